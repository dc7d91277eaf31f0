// bench/bench_ref.h
//
// The references a figure is measured against in the same run, so that the
// ratio travels between machines where the seconds do not: a plain read of
// the same bytes, and a reader that parses every line into a simdjson DOM on
// one thread. Both run under the program's heap settings, as every
// subcommand does: without them the reference's buffer of the whole file is
// faulted in 4 KiB at a time, and a ratio to it would tell how dear the
// machine makes a page fault rather than how fast the parse is.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace skrivo::bench {

// What one reference pass saw.
struct RefPass {
  double seconds = 0;
  std::uint64_t bytes = 0;
  std::uint64_t lines = 0;        // lines parsed (empty ones are skipped)
  std::uint64_t bad_lines = 0;    // lines simdjson refused
};

// Reads every file whole and parses each of its lines into a DOM.
RefPass reference_parse(const std::vector<std::string>& paths);

// Reads every file through one 128 KiB buffer, as cat does.
RefPass plain_read(const std::vector<std::string>& paths);

// The ratios of one subject to the two references.
struct RefRatios {
  double vs_ref = 0;
  double vs_read = 0;
  double ref_seconds = 0;   // the median of the reference's runs
  double read_seconds = 0;  // the median of the plain reads
};

// Runs `subject` (which answers its seconds), the reference parse (unless
// `with_parse` is false; its figures are then 0) and the plain read in turn
// `rounds` times and gives the median of each ratio.
RefRatios ratios_to_reference(int rounds, const std::vector<std::string>& paths,
                              const std::function<double()>& subject, bool with_parse = true);

// The same with each run in a fresh process of this program, so that no run
// finds the heap, the page cache of the process or the threads another one
// left: `subject_args` (a subcommand and its arguments, which prints a
// seconds= figure), then `ref PATHS...`, then `ref --read PATHS...`, in turn.
// A run that fails or prints no figure counts as 0 seconds.
RefRatios ratios_to_reference_in_fresh_processes(int rounds, const std::vector<std::string>& paths,
                                                 const std::vector<std::string>& subject_args);

}  // namespace skrivo::bench
