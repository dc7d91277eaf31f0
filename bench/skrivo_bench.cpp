// bench/skrivo_bench.cpp
//
// skrivo_bench SUBCOMMAND [ARGS]: measures one hot path and prints one line of
// key=value figures on standard output. Progress and warnings go to standard
// error.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_util.h"
#include "platform/memory.h"

namespace skrivo::bench {
int run_lines(int argc, char** argv);            // lines FILE
int run_classify(int argc, char** argv);         // classify FILE
int run_patterns(int argc, char** argv);         // patterns
int run_session_entries(int argc, char** argv);  // session-entries FILE
int run_session(int argc, char** argv);          // session [--print] FILE
int run_scan(int argc, char** argv);             // scan DIR
int run_view(int argc, char** argv);             // view FILE
int run_watch(int argc, char** argv);            // watch [SECONDS [LINES_PER_SECOND]]
int run_grow(int argc, char** argv);             // grow FILE
int run_discover(int argc, char** argv);         // discover DIR [THREADS]
int run_http(int argc, char** argv);             // http [IDLE_CLIENTS [SECONDS]]
int run_window(int argc, char** argv);           // window FILE [SECONDS [CONNECTIONS]]
int run_ref(int argc, char** argv);              // ref FILE...
int run_stop(int argc, char** argv);             // stop FILE
int run_odd(int argc, char** argv);              // odd DIR
int run_close(int argc, char** argv);            // close [CYCLES [FILE...]]

// startup [RUNS [CORVIN_HOME]]: runs skrivo_bench_startup, built beside this program, which
// links the window libraries this one leaves out.
int run_startup(int argc, char** argv) {
  std::string program = self_path();
  if (program.empty()) return 1;
  program = program.substr(0, program.rfind('/') + 1) + "skrivo_bench_startup";
  std::vector<char*> args = {program.data()};
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  execv(program.c_str(), args.data());
  std::fprintf(stderr, "%s: %s\n", program.c_str(), std::strerror(errno));
  return 1;
}
}  // namespace skrivo::bench

int main(int argc, char** argv) {
  using namespace skrivo::bench;
  struct Command {
    const char* name;
    int (*run)(int, char**);
  };
  static constexpr Command kCommands[] = {
      {"lines", run_lines},
      {"classify", run_classify},
      {"patterns", run_patterns},
      {"session-entries", run_session_entries},
      {"session", run_session},
      {"scan", run_scan},
      {"view", run_view},
      {"watch", run_watch},
      {"grow", run_grow},
      {"discover", run_discover},
      {"http", run_http},
      {"window", run_window},
      {"stop", run_stop},
      {"odd", run_odd},
      {"close", run_close},
      {"startup", run_startup},
      {"ref", run_ref},
  };
  // The heap as the program sets it up, for every subcommand: the reference
  // reader and the plain read too, so that a ratio to them compares the
  // reading and not how dear the system makes a page fault.
  skrivo::platform::restart_with_heap_settings(argv);
  if (argc >= 2) {
    for (const Command& c : kCommands) {
      if (std::strcmp(argv[1], c.name) == 0) {
        warn_if_unoptimised();
        return c.run(argc - 2, argv + 2);
      }
    }
  }
  std::fprintf(stderr,
               "usage: skrivo_bench lines FILE | classify FILE | patterns |"
               " session-entries FILE | session [--print] [--threads N] [--vs-ref] FILE | scan DIR |"
               " view FILE | watch [SECONDS [LINES_PER_SECOND]] | grow FILE |"
               " discover [--vs-ref] DIR [THREADS] | ref [--read] FILE... |"
               " http [IDLE_CLIENTS [SECONDS]] | window FILE [SECONDS [CONNECTIONS]] | stop FILE |"
               " startup [RUNS [CORVIN_HOME]] | odd DIR | close [CYCLES [FILE...]]\n");
  return 2;
}
