// A session that grows by appends reads the same through the followers as
// afresh: the list scan (meta, totals, first prompt, ...) and the view cache
// (every window, the details, the watcher's header and its totals).
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "parser/display.h"
#include "parser/session_tail.h"
#include "state/app_state.h"
#include "state/loading.h"
#include "state/scan.h"
#include "support/random_session.h"
#include "support/temp_dir.h"

namespace skrivo::state {
namespace {

namespace fs = std::filesystem;

// Opened in binary append mode, so the text lands byte for byte after the existing content, and
// the file is created if absent.
void append(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << text;
}

// Joins every compared field into one string, so a mismatch prints all fields at once. The cost
// goes through to_string and is compared to six decimals.
std::string scan_text(const SessionScan& s) {
  std::string out = s.first_message + "|" + s.model + "|" + s.cwd + "|" + s.git_branch + "|" +
                    s.permission_mode;
  for (const std::int64_t n : {s.totals.total_tokens, s.totals.input_tokens,
                               s.totals.output_tokens, s.totals.cache_read_tokens,
                               s.totals.cache_creation_tokens, s.duration_ms}) {
    out += "|" + std::to_string(n);
  }
  out += "|" + std::to_string(s.totals.cost_usd) + "|" + std::to_string(s.turn_count);
  out += s.ongoing ? "|ongoing" : "|idle";
  return out;
}

// Appends in pieces cut anywhere, with the changes a live session sees
// between them: new and growing subagent transcripts, and now and then a
// file written anew from the start.
class Growth {
 public:
  // Builds the whole text in three rounds, each adding 4 to 23 lines and sometimes a subagent. It
  // then picks 1 to 5 random cuts plus the end, sorted, and writes the text up to the first cut.
  // Cuts may fall inside a line or repeat, so a piece can be empty.
  Growth(const fs::path& dir, std::uint32_t seed) : session_(dir, seed), dir_(dir) {
    std::mt19937& random = session_.random();
    for (int round = 0; round < 3; ++round) {
      if (random() % 3 == 0) session_.add_subagent();
      text_ += session_.lines(4 + static_cast<int>(random() % 20));
    }
    const int pieces = 2 + static_cast<int>(random() % 5);
    for (int i = 1; i < pieces; ++i) cuts_.push_back(random() % (text_.size() + 1));
    cuts_.push_back(text_.size());
    std::sort(cuts_.begin(), cuts_.end());
    test::write_file(session_.path(), text_.substr(0, cuts_[0]));
  }

  const fs::path& path() const { return session_.path(); }
  // One step per piece after the first, so cuts_ must hold at least one element.
  std::size_t steps() const { return cuts_.size() - 1; }

  void step(std::size_t k) {
    std::mt19937& random = session_.random();
    append(path(), text_.substr(cuts_[k], cuts_[k + 1] - cuts_[k]));
    // After each piece: with a chance of 1 in 8 each, a new subagent with 1 to 3 more lines, a
    // late line appended to the first subagent transcript listed, or the same file written anew.
    // In the other 5 cases nothing else happens.
    switch (random() % 8) {
      case 0:
        session_.add_subagent();
        append(path(), session_.lines(1 + static_cast<int>(random() % 3)));
        break;
      case 1: {
        std::error_code ec;
        // The error_code overload, so a missing subagents folder ends the case quietly instead of
        // throwing.
        fs::directory_iterator agents(dir_ / "s" / "subagents", ec);
        if (!ec && agents != fs::directory_iterator()) {
          append(agents->path(),
                 R"({"type":"assistant","uuid":"late","isSidechain":true,)"
                 R"("timestamp":"2025-03-01T11:00:00Z","requestId":"r-late","message":)"
                 R"({"role":"assistant","model":"corvin-alpha-1","content":"late",)"
                 R"("usage":{"input_tokens":7,"output_tokens":2}}})"
                 "\n");
        }
        break;
      }
      case 2: {
        // The same bytes, written anew: another file at the path.
        const std::string whole = text_.substr(0, cuts_[k + 1]);
        fs::remove(path());
        test::write_file(path(), whole);
        break;
      }
      default:
        break;
    }
  }

 private:
  test::RandomSession session_;
  fs::path dir_;
  std::string text_;
  std::vector<std::size_t> cuts_;
};

TEST(SessionScanFollower, AppendsScanAsAWholeScan) {
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    test::TempDir dir;
    Growth growth(dir.path(), seed);
    const std::string path = growth.path().string();
    SessionScanFollower follower;
    // Compared once before any step, then after each step against a fresh scan.
    EXPECT_EQ(scan_text(follower.scan(path)), scan_text(scan_session_info(path)));
    for (std::size_t k = 0; k < growth.steps(); ++k) {
      SCOPED_TRACE(k);
      growth.step(k);
      EXPECT_EQ(scan_text(follower.scan(path)), scan_text(scan_session_info(path)));
    }
  }
}

// A tail read once for several followers is taken up only by a scan that
// stands at its mark; one read from anywhere else is read again from the
// scan's own mark, so no new line is lost or counted twice.
TEST(SessionScanFollower, TakesUpATailFromItsOwnMarkOnly) {
  const std::string line =
      R"({"type":"assistant","uuid":"a1","timestamp":"2025-03-01T10:00:00Z",)"
      R"("message":{"role":"assistant","model":"corvin-alpha-1","stop_reason":"end_turn",)"
      R"("content":"ok","usage":{"input_tokens":5,"output_tokens":1}}})"
      "\n";
  struct Case {
    const char* name;
    int from;  // the tail's mark: 0 the scan's own, 1 a fresh reader's, 2 one behind
  };
  const Case cases[] = {{"its own mark", 0}, {"a fresh reader's", 1}, {"behind", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path path = dir.path() / "s.jsonl";
    test::write_file(path, R"({"type":"user","uuid":"u0","message":{"content":"go"}})"
                           "\n");
    SessionScanFollower follower;
    // The comma operator scans first and then takes the mark, so start is the mark just after the
    // first line.
    const parser::TailMark start = (follower.scan(path.string()), follower.mark());
    append(path, line);
    // Here the follower moves past the first append, so start is now behind its own mark.
    if (c.from == 2) follower.scan(path.string());
    // Half a line, so the tail ends in a line still being written.
    append(path, line.substr(0, 20));
    const parser::TailMark mark = c.from == 0   ? follower.mark()
                                  : c.from == 1 ? parser::TailMark{}
                                                : start;
    // Whichever mark the tail was read from, the result must match a fresh scan; a tail read from
    // a different mark would otherwise skip or repeat the first appended line.
    EXPECT_EQ(scan_text(follower.scan(path.string(),
                                      parser::read_session_tail(path.string(), mark))),
              scan_text(scan_session_info(path.string())));
    // Completing the half line; the next scan must count it exactly once.
    append(path, line.substr(20));
    EXPECT_EQ(scan_text(follower.scan(path.string())),
              scan_text(scan_session_info(path.string())));
  }
}

// An append too long to hold is read from the file by the scan itself.
TEST(SessionScanFollower, ScansAnAppendTooLongToHold) {
  test::TempDir dir;
  const fs::path path = dir.path() / "s.jsonl";
  test::write_file(path, R"({"type":"user","uuid":"u0","message":{"content":"go"}})"
                         "\n");
  SessionScanFollower follower;
  follower.scan(path.string());
  // The content alone is kHeldTailBytes long, so the tail reports growth but does not hold the
  // appended bytes.
  const std::string line =
      R"({"type":"assistant","uuid":"a1","timestamp":"2025-03-01T10:00:00Z",)"
      R"("message":{"role":"assistant","model":"corvin-alpha-1","stop_reason":"end_turn",)"
      R"("content":")" +
      std::string(parser::kHeldTailBytes, 'o') +
      R"(","usage":{"input_tokens":5,"output_tokens":1}}})"
      "\n";
  append(path, line + line.substr(0, 20));
  const parser::SessionTail tail = parser::read_session_tail(path.string(), follower.mark());
  ASSERT_TRUE(tail.grown);
  EXPECT_FALSE(tail.held);
  EXPECT_EQ(scan_text(follower.scan(path.string(), tail)),
            scan_text(scan_session_info(path.string())));
  append(path, line.substr(20));
  EXPECT_EQ(scan_text(follower.scan(path.string())),
            scan_text(scan_session_info(path.string())));
}

// Where two texts part, with a little of each around it.
std::string first_difference(const std::string& a, const std::string& b) {
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  if (at == a.size() && at == b.size()) return "same";
  // Starts up to 80 characters before the first difference and shows 240 from each text, so both
  // sides of the split are visible.
  const std::size_t from = at > 80 ? at - 80 : 0;
  return "at " + std::to_string(at) + ":\n" + a.substr(from, 240) + "\n" + b.substr(from, 240);
}

std::string view_json(const Result<SessionView>& view) {
  if (!view) return "error: " + view.error();
  std::string out;
  write_session_view_json(&out, *view);
  return out;
}

std::string fresh_view_json(const std::string& path, const SessionWindow& window) {
  // The uncached load, which the cached view is checked against.
  Result<SessionData> data = load_session_data(path, std::nullopt, std::nullopt);
  if (!data) return "error: " + data.error();
  // The cache serves light copies.
  return view_json(page_messages(strip_message_payloads(data->messages), data->teams,
                                 data->ongoing, data->meta, data->session_totals, path, window));
}

std::string totals_text(const SessionTotals& totals) {
  std::string out;
  write_session_totals_json(&out, totals);
  return out;
}

std::string message_json(const Result<std::optional<parser::DisplayMessage>>& message) {
  if (!message) return "error: " + message.error();
  if (!*message) return "none";
  std::string out;
  parser::write_display_messages_json(&out, {**message});
  return out;
}

TEST(SessionViewCache, GrownSessionLoadsAsAFreshOne) {
  for (std::uint32_t seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE(seed);
    test::TempDir dir;
    Growth growth(dir.path(), seed);
    const std::string path = growth.path().string();
    AppState state;
    // The window named all, starting at 0 with no end given.
    const SessionWindow all{0, std::nullopt, {}, {}};
    EXPECT_EQ(first_difference(view_json(load_session_view(state, path, all)),
                               fresh_view_json(path, all)),
              "same");
    for (std::size_t k = 0; k < growth.steps(); ++k) {
      SCOPED_TRACE(k);
      // A reply written from the cache while the session grows keeps the
      // messages it was made with.
      const std::string before = fresh_view_json(path, all);
      Result<std::shared_ptr<SessionViewJsonParts>> reply =
          load_session_view_parts(state, path, all);
      ASSERT_TRUE(reply) << reply.error();
      growth.step(k);
      // On even steps the header is loaded first, so the cache has been refreshed before the view
      // is loaded; on odd steps the view load meets the growth itself.
      if (k % 2 == 0) {
        // The watcher brings the cache up to date first.
        Result<SessionHeader> header = load_session_header(state, path);
        ASSERT_TRUE(header) << header.error();
        EXPECT_EQ(totals_text(header->session_totals),
                  totals_text(session_totals_of(scan_session_info(path))));
      }
      const std::string fresh = fresh_view_json(path, all);
      EXPECT_EQ(first_difference(view_json(load_session_view(state, path, all)), fresh), "same");
      std::string written;
      // Drains the reply through next, with 64 passed each time, until it reports nothing left.
      while ((*reply)->next(&written, 64)) {
      }
      EXPECT_EQ(first_difference(written, before), "same");
      const SessionWindow last{1, 2, {}, {}};
      EXPECT_EQ(first_difference(view_json(load_session_view(state, path, last)),
                                 fresh_view_json(path, last)),
                "same");
      // Loaded only for its count, so the last message can be fetched by index through the cache
      // and directly.
      Result<SessionView> counted = load_session_view(state, path, SessionWindow{0, 0, {}, {}});
      ASSERT_TRUE(counted);
      if (counted->count > 0) {
        EXPECT_EQ(message_json(load_session_message(state, path, counted->count - 1)),
                  message_json(load_session_message(path, counted->count - 1)));
      }
    }
  }
}

// An agent line of request `request` ("" for none) with `usage`; `extra`
// members go first, `model` and `stop` into its message ("" leaves them out).
std::string usage_line(const std::string& uuid, const std::string& request,
                       const std::string& usage, const std::string& extra = "",
                       const std::string& model = "corvin-alpha-1",
                       const std::string& stop = "end_turn") {
  // extra goes first, so it must end with a comma; an empty uuid or request leaves that member
  // out.
  std::string line = "{" + extra + R"("type":"assistant",)";
  if (!uuid.empty()) line += R"("uuid":")" + uuid + R"(",)";
  if (!request.empty()) line += R"("requestId":")" + request + R"(",)";
  line += R"("timestamp":"2025-03-01T10:00:00Z","message":{"role":"assistant",)";
  if (!model.empty()) line += R"("model":")" + model + R"(",)";
  if (!stop.empty()) line += R"("stop_reason":")" + stop + R"(",)";
  // The same text is on every line, so lines without a stop reason have words to estimate from.
  return line + R"("content":[{"type":"text","text":"some words to estimate"}],"usage":)" + usage +
         "}}\n";
}

// A grown session whose totals reach the page two ways, the load's and the
// watcher's header: after each change both are a fresh scan's.
TEST(SessionHeader, TotalsAreAFreshScansAfterEachChange) {
  struct Change {
    bool subagent;  // the subagent transcript, else the session file
    bool anew;      // written anew, else appended to
    std::string text;
  };
  struct Case {
    const char* name;
    std::vector<Change> changes;
  };
  const std::string u5 = R"({"input_tokens":5,"output_tokens":1})";
  const std::string u7 = R"({"input_tokens":7,"output_tokens":1})";
  const std::string line = usage_line("a1", "r1", u5);
  // The usages u5 and u7 have the same length, so rewriting s1 with u7 keeps the file size: size
  // alone cannot show that the file changed. The cases also cover half-written, non-UTF-8,
  // truncated, replaced, shrunk, synthetic, forked, streaming and uuid-less lines, and a request
  // whose last line lacks usage.
  const Case cases[] = {
      {"a line still being written",
       {{false, false, line.substr(0, line.size() - 1)},
        {false, false, "\n"},
        {false, false, usage_line("a2", "r2", u7).substr(0, 30)}}},
      {"a line that is not UTF-8", {{false, false, "{\"x\":\"\xff\"}\n" + line}}},
      {"truncated", {{false, false, line + usage_line("a2", "r2", u7)}, {false, true, line}}},
      {"replaced by a longer file",
       {{false, false, line},
        {false, true,
         usage_line("b1", "q1", u7) + usage_line("b2", "q2", u7) + usage_line("b3", "q3", u7)}}},
      {"subagent written anew at the same size",
       {{false, false, line},
        {true, true, usage_line("s1", "t1", u5)},
        {true, true, usage_line("s1", "t1", u7)}}},
      {"subagent shrunk",
       {{true, true, usage_line("s1", "t1", u5) + usage_line("s2", "t2", u7)},
        {true, true, usage_line("s1", "t1", u5)}}},
      {"synthetic lines",
       {{false, false, usage_line("a1", "r1", u5, "", "<synthetic>")},
        {true, false, usage_line("s1", "t1", u7, "", "<synthetic>")},
        {false, false, line}}},
      {"the model of the session's own main line",
       {{true, false, usage_line("s1", "t1", u7, "", "corvin-grande-2")},
        {false, false, usage_line("a0", "r0", u5, R"("isSidechain":true,)", "corvin-piccolo-2")},
        {false, false, usage_line("a1", "", "{}", "", "corvin-alpha-1")},
        {false, false, usage_line("a2", "r2", u7, "", "corvin-grande-2")}}},
      {"subagent lines still streaming",
       {{false, false, line}, {true, false, usage_line("s1", "t1", u5, "", "corvin-alpha-1", "")}}},
      {"forked lines",
       {{false, false, line},
        {true, false, usage_line("s1", "t1", u7, R"("forkedFrom":{},)")},
        {false, false, usage_line("a2", "r2", u7, R"("forkedFrom":{},)")}}},
      {"a line without uuid", {{false, false, line + usage_line("", "r2", u7)}}},
      {"a request's last line without usage",
       {{false, false,
         usage_line("a1", "r1", R"({"input_tokens":5})") +
             usage_line("a2", "r1", R"({"input_tokens":0})")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path session = dir.path() / "s.jsonl";
    const fs::path subagent = dir.path() / "s" / "subagents" / "agent-x.jsonl";
    test::write_file(session, R"({"type":"user","uuid":"u0","cwd":"/w","message":{"content":"go"}})"
                              "\n");
    AppState state;
    // The first header load fills the cache, so every later load is an update after a change.
    ASSERT_TRUE(load_session_header(state, session.string()));
    for (const Change& change : c.changes) {
      const fs::path& file = change.subagent ? subagent : session;
      // Removing before appending makes a new file at the same path, which is the "written anew"
      // case.
      if (change.anew) fs::remove(file);
      fs::create_directories(file.parent_path());
      append(file, change.text);
      // A fresh scan of the session after each change, with its subagent transcript included.
      const std::string fresh = totals_text(session_totals_of(scan_session_info(session.string())));
      Result<SessionHeader> header = load_session_header(state, session.string());
      ASSERT_TRUE(header) << header.error();
      EXPECT_EQ(totals_text(header->session_totals), fresh) << change.text;
    }
  }
}

}  // namespace
}  // namespace skrivo::state
