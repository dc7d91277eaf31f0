// bench/bench_ref.cpp
//
// ref [--read] FILE...: the reference reader alone (with --read, the plain
// read); prints its seconds and throughput.
#include "bench_ref.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>

#include <simdjson.h>

#include "bench_util.h"

namespace skrivo::bench {

namespace {

// Sorts its own copy and takes the middle value, or the mean of the two middle values for an even
// count: {3,1,4,2} sorts to {1,2,3,4}, mid is 2, and the result is (2+3)/2 = 2.5. An empty vector
// gives 0.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Runs this program again with `args` and gives the seconds= figure it
// printed on standard output, or 0 when it failed or printed none.
double seconds_of_fresh_run(const std::vector<std::string>& args) {
  // Only argv[0] is a name here; the program run is /proc/self/exe, so the subcommand and its
  // arguments follow it.
  std::vector<std::string> argv_text = {"skrivo_bench"};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int pipe_ends[2];
  // Both ends are close-on-exec; in the child, dup2 makes a copy on standard output without that
  // flag, so that copy is the only end the exec'd program keeps.
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return 0;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    return 0;
  }
  // In the child: standard output becomes the pipe's write end, and _exit(127) ends a failed exec
  // without running the parent's destructors or flushing its buffers.
  if (child == 0) {
    ::dup2(pipe_ends[1], STDOUT_FILENO);
    ::execv("/proc/self/exe", argv.data());
    ::_exit(127);
  }
  ::close(pipe_ends[1]);
  // The parent closed its write end just above; otherwise the read below would never see end of
  // file. EINTR is retried, and any other error ends the read.
  std::string out;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(pipe_ends[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(pipe_ends[0]);
  int status = 0;
  // Reaps the child, retrying when a signal interrupts the wait.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A signalled death or a nonzero exit counts as no figure.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 0;
  // Takes "seconds=" only at the start or after a space, so "cpu_seconds=" or "read_seconds=" are
  // not taken. In "lines=3 bytes=9 seconds=0.25" this gives 0.25; the offset 8 is the length of
  // "seconds=".
  for (std::size_t at = out.find("seconds="); at != std::string::npos;
       at = out.find("seconds=", at + 1)) {
    if (at == 0 || out[at - 1] == ' ') return std::atof(out.c_str() + at + 8);
  }
  return 0;
}

}  // namespace

// One parser and one buffer serve every file. A file that cannot be opened or stat'd is skipped.
// The time includes opening and reading.
RefPass reference_parse(const std::vector<std::string>& paths) {
  RefPass pass;
  const Stopwatch watch;
  simdjson::dom::parser parser;
  std::unique_ptr<char[]> buffer;
  std::size_t capacity = 0;
  for (const std::string& path : paths) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      ::close(fd);
      continue;
    }
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    // The parser reads up to SIMDJSON_PADDING bytes past a line's end.
    if (size + simdjson::SIMDJSON_PADDING > capacity) {
      // The buffer only grows; its old contents are dropped, since each file is read afresh.
      capacity = size + simdjson::SIMDJSON_PADDING;
      buffer.reset(new char[capacity]);
    }
    // Stops at end of file or on an error, so `have` can fall short of the stat'd size; bytes
    // counts only what was read.
    std::size_t have = 0;
    while (have < size) {
      const ssize_t n = ::read(fd, buffer.get() + have, size - have);
      if (n <= 0) break;
      have += static_cast<std::size_t>(n);
    }
    ::close(fd);
    std::memset(buffer.get() + have, 0, simdjson::SIMDJSON_PADDING);
    pass.bytes += have;
    const char* at = buffer.get();
    const char* end = at + have;
    // Splits on '\n'. An empty line (stop == at) is neither parsed nor counted. A last line
    // without a newline ends at `end`, and at = stop + 1 then passes `end`.
    while (at < end) {
      const char* newline = static_cast<const char*>(std::memchr(at, '\n', end - at));
      const char* stop = newline != nullptr ? newline : end;
      if (stop > at) {
        simdjson::dom::element root;
        const simdjson::error_code error =
            parser.parse(at, static_cast<std::size_t>(stop - at), false).get(root);
        // A line counts whether or not it parsed.
        ++pass.lines;
        if (error) ++pass.bad_lines;
      }
      at = stop + 1;
    }
  }
  pass.seconds = watch.seconds();
  return pass;
}

// Every byte read goes into one buffer and is dropped. Unopenable files are skipped, and a read
// error ends that file.
RefPass plain_read(const std::vector<std::string>& paths) {
  RefPass pass;
  const Stopwatch watch;
  std::vector<char> buffer(128 * 1024);
  for (const std::string& path : paths) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    for (;;) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n <= 0) break;
      pass.bytes += static_cast<std::uint64_t>(n);
    }
    ::close(fd);
  }
  pass.seconds = watch.seconds();
  return pass;
}

// Each round runs subject, reference and read in turn in this process. Each ratio is s / r; a zero
// reference gives 0 rather than a division by zero. With with_parse false, vs_ref stays empty and
// its median is 0.
RefRatios ratios_to_reference(int rounds, const std::vector<std::string>& paths,
                              const std::function<double()>& subject, bool with_parse) {
  std::vector<double> vs_ref;
  std::vector<double> vs_read;
  std::vector<double> refs;
  std::vector<double> reads;
  for (int i = 0; i < rounds; ++i) {
    const double s = subject();
    const double r = with_parse ? reference_parse(paths).seconds : 0;
    const double p = plain_read(paths).seconds;
    std::fprintf(stderr, "round %d: subject %.4f s, ref %.4f s, read %.4f s\n", i + 1, s, r, p);
    if (with_parse) vs_ref.push_back(r > 0 ? s / r : 0);
    vs_read.push_back(p > 0 ? s / p : 0);
    refs.push_back(r);
    reads.push_back(p);
  }
  // Each median is taken on its own, so vs_ref need not equal ref_seconds divided into the
  // subject's median.
  return RefRatios{median(vs_ref), median(vs_read), median(refs), median(reads)};
}

RefRatios ratios_to_reference_in_fresh_processes(int rounds, const std::vector<std::string>& paths,
                                                 const std::vector<std::string>& subject_args) {
  std::vector<std::string> ref_args = {"ref"};
  ref_args.insert(ref_args.end(), paths.begin(), paths.end());
  std::vector<std::string> read_args = {"ref", "--read"};
  read_args.insert(read_args.end(), paths.begin(), paths.end());
  std::vector<double> vs_ref;
  std::vector<double> vs_read;
  std::vector<double> refs;
  std::vector<double> reads;
  for (int i = 0; i < rounds; ++i) {
    // A failed run gives 0, so s = 0 makes both ratios 0 for that round.
    const double s = seconds_of_fresh_run(subject_args);
    const double r = seconds_of_fresh_run(ref_args);
    const double p = seconds_of_fresh_run(read_args);
    std::fprintf(stderr, "round %d: subject %.4f s, ref %.4f s, read %.4f s (fresh processes)\n",
                 i + 1, s, r, p);
    vs_ref.push_back(r > 0 ? s / r : 0);
    vs_read.push_back(p > 0 ? s / p : 0);
    refs.push_back(r);
    reads.push_back(p);
  }
  return RefRatios{median(vs_ref), median(vs_read), median(refs), median(reads)};
}

int run_ref(int argc, char** argv) {
  // argv begins after the subcommand; an optional leading "--read" picks the plain read.
  const bool read_only = argc >= 1 && std::strcmp(argv[0], "--read") == 0;
  if (read_only) {
    --argc;
    ++argv;
  }
  if (argc < 1) {
    std::fprintf(stderr, "usage: skrivo_bench ref [--read] FILE...\n");
    return 2;
  }
  const std::vector<std::string> paths(argv, argv + argc);
  const RefPass pass = read_only ? plain_read(paths) : reference_parse(paths);
  // plain_read never counts lines, so for it this tests bytes alone.
  if (pass.bytes == 0 && pass.lines == 0) {
    std::fprintf(stderr, "%s: nothing read\n", argv[0]);
    return 1;
  }
  // The " seconds=" field is what seconds_of_fresh_run reads back.
  std::printf("lines=%ju bad_lines=%ju bytes=%ju seconds=%.6f mb_per_s=%.1f\n",
              static_cast<std::uintmax_t>(pass.lines), static_cast<std::uintmax_t>(pass.bad_lines),
              static_cast<std::uintmax_t>(pass.bytes), pass.seconds,
              mb_per_s(static_cast<double>(pass.bytes), pass.seconds));
  return 0;
}

}  // namespace skrivo::bench
