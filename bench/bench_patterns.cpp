// bench/bench_patterns.cpp
//
// skrivo_bench patterns: runs every wrapper pattern, render_command_message
// and sanitize_text over about ten megabytes of hostile text (a million
// opening tags that are never closed, which would make a backtracking engine
// go quadratic) and prints the throughput. Each pattern finds all its matches.
#include <re2/re2.h>

#include <array>
#include <cstdio>
#include <string>
#include <string_view>

#include "bench_util.h"
#include "parser/patterns.h"
#include "parser/sanitize.h"

namespace skrivo::bench {

namespace {

constexpr std::size_t kOpeningTags = 1'000'000;

std::string hostile_text() {
  // A bare "<" is an unclosed tag too, for the any-tag pattern.
  static constexpr std::array<std::string_view, 8> kOpen = {
      "<bash-stdout>", "<status>", "<teammate-message ", "<summary>",
      "<bash-input>",  "<",        "<system-reminder>",  "<command-args>",
  };
  std::string text;
  text.reserve(10u << 20);
  // The first opening tag makes render_command_message treat the whole text
  // as local-command output before it falls through to the removal passes.
  text += "<local-command-stdout>";
  for (std::size_t i = 0; i < kOpeningTags; ++i) {
    text += kOpen[i % kOpen.size()];
    if (i % 1000 == 0) {
      // A few complete wrappers, so that the passes have something to remove.
      text += "<bash-input>ls $1</bash-input>\u00a0\u3000<system-reminder>r</system-reminder>\n";
    }
  }
  text += "Full output saved to: /tmp/out.txt\r\n";
  return text;
}

std::size_t count_matches(const RE2& re, std::string_view text) {
  std::size_t count = 0;
  std::size_t pos = 0;
  re2::StringPiece match;
  while (pos <= text.size() && re.Match(text, pos, text.size(), RE2::UNANCHORED, &match, 1)) {
    ++count;
    const std::size_t end = static_cast<std::size_t>(match.data() - text.data()) + match.size();
    pos = match.empty() ? end + 1 : end;
  }
  return count;
}

}  // namespace

int run_patterns(int, char**) {
  using namespace skrivo::parser;
  const std::string text = hostile_text();
  const RE2* const patterns[] = {
      &command_name_re(),         &command_args_re(),
      &local_command_stdout_re(), &local_command_stderr_re(),
      &bash_stdout_re(),          &bash_stderr_re(),
      &bash_input_re(),           &summary_tag_re(),
      &status_tag_re(),           &teammate_message_start_re(),
      &teammate_id_re(),          &teammate_message_body_re(),
      &teammate_summary_re(),     &teammate_color_re(),
      &team_protocol_type_re(),   &full_output_path_re(),
      ignored_wrapper_res()[0],   ignored_wrapper_res()[1],
      command_tag_res()[0],       command_tag_res()[1],
      command_tag_res()[2],
  };

  const Stopwatch clock;
  std::size_t matches = 0;
  std::size_t passes = 0;
  for (const RE2* re : patterns) {
    matches += count_matches(*re, text);
    ++passes;
  }
  const std::size_t rendered = render_command_message(text).size();
  const std::size_t sanitized = sanitize_text(text).size();
  passes += 2;
  const double seconds = clock.seconds();

  std::printf("bytes=%zu passes=%zu seconds=%.3f mb_per_s=%.1f matches=%zu out_bytes=%zu\n",
              text.size(), passes, seconds, mb_per_s(static_cast<double>(text.size()), seconds),
              matches, rendered + sanitized);
  return 0;
}

}  // namespace skrivo::bench
