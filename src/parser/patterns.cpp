#include "parser/patterns.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "util/ascii.h"

namespace skrivo::parser {

namespace {

// Exactly the characters with the Unicode White_Space property: the ASCII
// controls, NEL, and every space, line and paragraph separator.
constexpr std::string_view kSpaceMembers = R"(\t\n\x0B\f\r\x{85}\p{Z})";
constexpr std::string_view kDigit = R"(\p{Nd})";
// A word boundary after a run of attribute text, as in `[^>]*\bsummary=`: the
// run must end on a character that is not a word character. Unicode word
// characters are letters, marks, decimal and letter numbers, connector
// punctuation and the two joiners.
constexpr std::string_view kAttributeRunBeforeBoundary = R"([^>]*\b)";
constexpr std::string_view kAttributeRunEndingOnNonWord =
    R"([^>]*[^>\p{L}\p{M}\p{Nd}\p{Nl}\p{Pc}\x{200C}\x{200D}])";

RE2::Options pattern_options() {
  // The engine's defaults (UTF-8, Unicode classes), except that a failure is
  // reported through ok() rather than written to standard error.
  RE2::Options options;
  options.set_log_errors(false);
  return options;
}

std::string_view view_of(const re2::StringPiece& piece) {
  return std::string_view(piece.data(), piece.size());
}

// Some callers hand in a default string_view whose data() is null; RE2 would
// then report an empty group that matched as one that took no part.
std::string_view non_null(std::string_view text) {
  return text.data() == nullptr ? std::string_view("", 0) : text;
}

std::size_t utf8_sequence_length(unsigned char lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// A rewrite template split once into literal text and group references.
struct RewritePiece {
  std::string literal;
  int group = -1;  // -1 for a literal piece
};

std::vector<RewritePiece> parse_rewrite(std::string_view rewrite, int* max_group) {
  std::vector<RewritePiece> pieces;
  std::string literal;
  *max_group = 0;
  for (std::size_t i = 0; i < rewrite.size(); ++i) {
    const char c = rewrite[i];
    if (c == '\\' && i + 1 < rewrite.size()) {
      const char next = rewrite[i + 1];
      if (is_ascii_digit(next)) {
        if (!literal.empty()) pieces.push_back({std::move(literal), -1});
        literal.clear();
        pieces.push_back({"", next - '0'});
        if (next - '0' > *max_group) *max_group = next - '0';
        ++i;
        continue;
      }
      if (next == '\\') {
        literal.push_back('\\');
        ++i;
        continue;
      }
    }
    literal.push_back(c);
  }
  if (!literal.empty()) pieces.push_back({std::move(literal), -1});
  return pieces;
}

}  // namespace

std::string with_unicode_classes(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size() + 64);
  bool in_class = false;
  std::size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (!in_class && pattern.substr(i).starts_with(kAttributeRunBeforeBoundary)) {
      out += kAttributeRunEndingOnNonWord;
      i += kAttributeRunBeforeBoundary.size();
      continue;
    }
    if (c == '\\' && i + 1 < pattern.size()) {
      // An escape is always two characters here, so an escaped backslash is
      // consumed whole and the letter after it stays a letter.
      const char next = pattern[i + 1];
      if (next == 's') {
        if (in_class) {
          out += kSpaceMembers;
        } else {
          out += '[';
          out += kSpaceMembers;
          out += ']';
        }
      } else if (next == 'd') {
        out += kDigit;
      } else {
        out += c;
        out += next;
      }
      i += 2;
      continue;
    }
    if (!in_class && c == '[') {
      // A ']' right after "[" or "[^" is a member, not the end of the class.
      in_class = true;
      out += c;
      ++i;
      if (i < pattern.size() && pattern[i] == '^') out += pattern[i++];
      if (i < pattern.size() && pattern[i] == ']') out += pattern[i++];
      continue;
    }
    if (in_class && c == '[' && i + 1 < pattern.size() && pattern[i + 1] == ':') {
      // A named class such as [:alpha:] inside a class.
      const std::size_t end = pattern.find(":]", i + 2);
      if (end != std::string_view::npos) {
        out += pattern.substr(i, end + 2 - i);
        i = end + 2;
        continue;
      }
    }
    if (in_class && c == ']') in_class = false;
    out += c;
    ++i;
  }
  return out;
}

const RE2& command_name_re() {
  static const RE2 COMMAND_NAME_RE(with_unicode_classes(R"(<command-name>/([^<]+)</command-name>)"),
                                   pattern_options());
  return COMMAND_NAME_RE;
}

const RE2& command_args_re() {
  static const RE2 COMMAND_ARGS_RE(with_unicode_classes(R"(<command-args>([^<]*)</command-args>)"),
                                   pattern_options());
  return COMMAND_ARGS_RE;
}

const RE2& local_command_stdout_re() {
  static const RE2 LOCAL_COMMAND_STDOUT_RE(
      with_unicode_classes(R"((?is)<local-command-stdout>(.*?)</local-command-stdout>)"),
      pattern_options());
  return LOCAL_COMMAND_STDOUT_RE;
}

const RE2& local_command_stderr_re() {
  static const RE2 LOCAL_COMMAND_STDERR_RE(
      with_unicode_classes(R"((?is)<local-command-stderr>(.*?)</local-command-stderr>)"),
      pattern_options());
  return LOCAL_COMMAND_STDERR_RE;
}

const RE2& bash_stdout_re() {
  static const RE2 BASH_STDOUT_RE(with_unicode_classes(R"((?is)<bash-stdout>(.*?)</bash-stdout>)"),
                                  pattern_options());
  return BASH_STDOUT_RE;
}

const RE2& bash_stderr_re() {
  static const RE2 BASH_STDERR_RE(with_unicode_classes(R"((?is)<bash-stderr>(.*?)</bash-stderr>)"),
                                  pattern_options());
  return BASH_STDERR_RE;
}

const RE2& bash_input_re() {
  static const RE2 BASH_INPUT_RE(with_unicode_classes(R"((?is)<bash-input>(.*?)</bash-input>)"),
                                 pattern_options());
  return BASH_INPUT_RE;
}

const RE2& summary_tag_re() {
  static const RE2 SUMMARY_TAG_RE(with_unicode_classes(R"((?is)<summary>(.*?)</summary>)"),
                                  pattern_options());
  return SUMMARY_TAG_RE;
}

const RE2& status_tag_re() {
  static const RE2 STATUS_TAG_RE(with_unicode_classes(R"((?is)<status>(.*?)</status>)"),
                                 pattern_options());
  return STATUS_TAG_RE;
}

const RE2& teammate_message_start_re() {
  // RE2's own \s is ASCII-only and would miss a no-break space after the tag
  // name; with_unicode_classes() gives it its Unicode meaning.
  static const RE2 TEAMMATE_MESSAGE_START_RE(
      with_unicode_classes(R"re(^<teammate-message\s+teammate_id="[^"]+")re"), pattern_options());
  return TEAMMATE_MESSAGE_START_RE;
}

const RE2& teammate_id_re() {
  static const RE2 TEAMMATE_ID_RE(with_unicode_classes(R"re(teammate_id="([^"]+)")re"),
                                  pattern_options());
  return TEAMMATE_ID_RE;
}

const RE2& teammate_message_body_re() {
  static const RE2 TEAMMATE_MESSAGE_BODY_RE(
      with_unicode_classes(R"((?s)<teammate-message[^>]*>(.*?)</teammate-message>)"),
      pattern_options());
  return TEAMMATE_MESSAGE_BODY_RE;
}

const RE2& teammate_summary_re() {
  // The word boundary keeps an attribute that merely ends in "summary" (say
  // topicsummary="...") from counting; RE2's \b is ASCII-only, so
  // with_unicode_classes() spells it out.
  static const RE2 TEAMMATE_SUMMARY_RE(
      with_unicode_classes(R"re(<teammate-message[^>]*\bsummary="([^"]+)")re"), pattern_options());
  return TEAMMATE_SUMMARY_RE;
}

const RE2& teammate_color_re() {
  static const RE2 TEAMMATE_COLOR_RE(
      with_unicode_classes(R"re(<teammate-message[^>]*\bcolor="([^"]+)")re"), pattern_options());
  return TEAMMATE_COLOR_RE;
}

const RE2& team_protocol_type_re() {
  static const RE2 TEAM_PROTOCOL_TYPE_RE(
      with_unicode_classes(R"re(^\s*\{\s*"type"\s*:\s*")re"
                           R"re((idle_notification|shutdown_approved|shutdown_request|)re"
                           R"re(teammate_terminated|task_assignment)")re"),
      pattern_options());
  return TEAM_PROTOCOL_TYPE_RE;
}

const RE2& full_output_path_re() {
  // (?m)'s $ stops before a line feed only, so a carriage return of a CR LF
  // line stays at the end of the path.
  static const RE2 FULL_OUTPUT_PATH_RE(with_unicode_classes(R"((?m)Full output saved to:\s*(.+)$)"),
                                       pattern_options());
  return FULL_OUTPUT_PATH_RE;
}

const std::array<const RE2*, 2>& ignored_wrapper_res() {
  static const RE2 caveat(
      with_unicode_classes(R"((?is)<local-command-caveat>.*?</local-command-caveat>)"),
      pattern_options());
  static const RE2 reminder(with_unicode_classes(R"((?is)<system-reminder>.*?</system-reminder>)"),
                            pattern_options());
  static const std::array<const RE2*, 2> IGNORED_WRAPPER_RES = {&caveat, &reminder};
  return IGNORED_WRAPPER_RES;
}

const std::array<const RE2*, 3>& command_tag_res() {
  static const RE2 name(with_unicode_classes(R"((?is)<command-name>.*?</command-name>)"),
                        pattern_options());
  static const RE2 message(with_unicode_classes(R"((?is)<command-message>.*?</command-message>)"),
                           pattern_options());
  static const RE2 args(with_unicode_classes(R"((?is)<command-args>.*?</command-args>)"),
                        pattern_options());
  static const std::array<const RE2*, 3> COMMAND_TAG_RES = {&name, &message, &args};
  return COMMAND_TAG_RES;
}

bool is_local_command_output(std::string_view text) {
  return text.starts_with("<local-command-stdout>") || text.starts_with("<local-command-stderr>");
}

bool re_search(const RE2& re, std::string_view text) {
  text = non_null(text);
  return re.Match(text, 0, text.size(), RE2::UNANCHORED, nullptr, 0);
}

std::optional<std::string_view> first_group(const RE2& re, std::string_view text) {
  if (re.NumberOfCapturingGroups() < 1) return std::nullopt;
  text = non_null(text);
  re2::StringPiece groups[2];
  if (!re.Match(text, 0, text.size(), RE2::UNANCHORED, groups, 2)) return std::nullopt;
  if (groups[1].data() == nullptr) return std::nullopt;
  return view_of(groups[1]);
}

std::string re_replace_all(const RE2& re, std::string_view text, std::string_view rewrite) {
  text = non_null(text);
  int max_group = 0;
  const std::vector<RewritePiece> pieces = parse_rewrite(rewrite, &max_group);
  // Ask only for the groups the template uses: without groups RE2 needs no
  // capture engine at all.
  const int wanted = std::min(max_group, re.NumberOfCapturingGroups()) + 1;
  std::vector<re2::StringPiece> groups(static_cast<std::size_t>(wanted));

  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;  // text before this offset is already in `out`
  std::size_t pos = 0;
  std::size_t last_end = std::string_view::npos;
  while (pos <= text.size() &&
         re.Match(text, pos, text.size(), RE2::UNANCHORED, groups.data(), wanted)) {
    const std::size_t start = static_cast<std::size_t>(groups[0].data() - text.data());
    const std::size_t end = start + groups[0].size();
    if (start == end && start == last_end) {
      // An empty match where the previous one ended adds nothing new.
      if (start >= text.size()) break;
      pos = start + utf8_sequence_length(static_cast<unsigned char>(text[start]));
      continue;
    }
    out.append(text.substr(copied, start - copied));
    for (const RewritePiece& piece : pieces) {
      if (piece.group < 0) {
        out += piece.literal;
      } else if (piece.group < wanted && groups[piece.group].data() != nullptr) {
        out += view_of(groups[piece.group]);
      }
    }
    copied = end;
    last_end = end;
    if (start == end) {
      if (end >= text.size()) break;
      pos = end + utf8_sequence_length(static_cast<unsigned char>(text[end]));
    } else {
      pos = end;
    }
  }
  if (copied < text.size()) out.append(text.substr(copied));
  return out;
}

}  // namespace skrivo::parser
