// tests/state/loading_test.cpp
#include "state/loading.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "state/app_state.h"
#include "support/temp_dir.h"

namespace skrivo::state {
namespace {

namespace fs = std::filesystem;
using parser::DisplayItem;
using parser::DisplayMessage;

// The largest size_t, used to show that a huge start or limit is clamped instead of wrapping
// around.
constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();

// A session of `n` prompts "p0".."p<n-1>", one message each.
std::string prompts(int n, int first = 0) {
  // Each line is a user entry chained to the one before it by parentUuid. The seconds are i % 60,
  // zero-padded: i=5 and i=65 both give "10:00:05Z".
  std::string text;
  for (int i = first; i < first + n; ++i) {
    nlohmann::json j = {{"type", "user"},
                        {"uuid", "u" + std::to_string(i)},
                        {"timestamp", "2025-03-01T10:00:" + std::string(i % 60 < 10 ? "0" : "") +
                                          std::to_string(i % 60) + "Z"},
                        {"cwd", "/work"},
                        {"message", {{"role", "user"}, {"content", "p" + std::to_string(i)}}}};
    // Only i == 0 gets a null parent. With first=4, u4 points at u3, which is not in the text.
    j["parentUuid"] = i == 0 ? nlohmann::json(nullptr) : nlohmann::json("u" + std::to_string(i - 1));
    text += j.dump() + "\n";
  }
  return text;
}

// Visits every message, nested subagent messages included.
void each_message(const std::vector<DisplayMessage>& messages,
                  const std::function<void(const DisplayMessage&)>& visit) {
  for (const DisplayMessage& m : messages) {
    visit(m);
    // Recurses into the subagent messages of each item, so nested messages are visited in order
    // after their parent.
    for (const DisplayItem& item : m.items()) each_message(item.subagent_messages, visit);
  }
}

class LoadSessionViewTest : public ::testing::Test {
 protected:
  // dir_ is declared before home_, so its path exists when HOME is pointed inside it. tzset makes
  // the C time functions pick up TZ=UTC.
  LoadSessionViewTest() : home_("HOME", (dir_.path() / "home").c_str()), tz_("TZ", "UTC") {
    tzset();
  }

  Result<SessionView> load(std::size_t start, std::optional<std::size_t> limit) {
    // since and before are left empty, so this is the unfiltered load, the one that uses
    // view_cache.
    return load_session_view(state_, path_.string(), SessionWindow{start, limit, {}, {}});
  }
  std::vector<std::string> contents(const SessionView& view) {
    std::vector<std::string> out;
    for (const DisplayMessage& m : view.messages) out.push_back(m.content);
    return out;
  }
  // Copies the example webshop session (with its subagent) into the test folder.
  void use_example_session() {
    // Copies the transcript and its same-named folder, which holds the subagent transcripts that
    // the parse reads.
    const fs::path project = test::examples_dir() / "projects" / "-home-dev-webshop";
    const std::string name = "1f0c2a9e-5b7d-4c3e-9a41-7d2e8b6c0f13";
    fs::copy(project / (name + ".jsonl"), dir_.path() / (name + ".jsonl"));
    fs::copy(project / name, dir_.path() / name, fs::copy_options::recursive);
    path_ = dir_.path() / (name + ".jsonl");
  }

  test::TempDir dir_;
  test::ScopedEnv home_;
  test::ScopedEnv tz_;
  AppState state_;
  fs::path path_ = dir_.path() / "s.jsonl";
};

TEST_F(LoadSessionViewTest, Windows) {
  test::write_file(path_, prompts(100));
  struct Case {
    const char* name;
    std::size_t start;
    std::optional<std::size_t> limit;
    std::size_t expected_start;
    std::vector<std::string> expected;
  };
  // A start past the end clamps to the 100 messages, a window past the end is cut short, and a
  // limit of 0 gives no messages. kAll for both start and limit shows that adding them cannot
  // overflow.
  const Case cases[] = {
      {"header only", 0, 0, 0, {}},
      {"start clamped", 150, std::nullopt, 100, {}},
      {"window past the end", 95, 10, 95, {"p95", "p96", "p97", "p98", "p99"}},
      {"no limit", 98, std::nullopt, 98, {"p98", "p99"}},
      {"huge limit", 97, kAll, 97, {"p97", "p98", "p99"}},
      {"huge limit, start clamped", kAll, kAll, 100, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<SessionView> view = load(c.start, c.limit);
    ASSERT_TRUE(view.ok()) << view.error();
    EXPECT_EQ(contents(*view), c.expected);
    EXPECT_EQ(view->start, c.expected_start);
    // count and roles always cover the whole session, whatever the window.
    EXPECT_EQ(view->count, 100u);
    ASSERT_EQ(view->roles.size(), 100u);
    EXPECT_EQ(view->roles[42], "user");
    EXPECT_EQ(view->path, path_.string());
    EXPECT_EQ(view->meta.cwd, "/work");
    // "default" comes back even though no entry sets a permission mode.
    EXPECT_EQ(view->meta.permission_mode, "default");
  }
}

TEST_F(LoadSessionViewTest, CacheFollowsPathAndSize) {
  test::write_file(path_, prompts(3));
  ASSERT_EQ(contents(*load(0, std::nullopt)), (std::vector<std::string>{"p0", "p1", "p2"}));
  // These checks prove that the same-size rewrites below really keep the byte count: p4..p6 have
  // as many digits as p0..p2.
  ASSERT_EQ(prompts(3, 4).size(), prompts(3).size());
  ASSERT_EQ(prompts(4, 4).size(), prompts(4).size());

  // Same path and size: the cached view, even though the text changed.
  test::write_file(path_, prompts(3, 4));  // the same size
  // Stale text shows the file was not read again while its path and size matched.
  EXPECT_EQ(contents(*load(0, std::nullopt)), (std::vector<std::string>{"p0", "p1", "p2"}));

  // Grown: parsed again.
  test::write_file(path_, prompts(4));
  EXPECT_EQ(load(0, std::nullopt)->count, 4u);

  // Gone: its size counts as 0, so the parse runs, fails, and the entry stays.
  fs::remove(path_);
  const Result<SessionView> gone = load(0, std::nullopt);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().rfind("opening " + path_.string() + ": ", 0), 0u) << gone.error();
  test::write_file(path_, prompts(4, 4));  // the same size
  // The kept four-message parse answers with "p3", not the "p7" now on disk, because the size is
  // the same again.
  EXPECT_EQ(contents(*load(3, 1)), std::vector<std::string>{"p3"});

  // Another path replaces the entry.
  const fs::path other = dir_.path() / "other.jsonl";
  test::write_file(other, prompts(1));
  ASSERT_TRUE(load_session_view(state_, other.string(), {}).ok());
  // The cache holds one entry, and the new path took its place.
  EXPECT_EQ((*state_.view_cache.lock())->path, other.string());
}

// A poisoned view_cache lock fails only the unfiltered load. A load with since set does not use
// the cache and still succeeds.
TEST_F(LoadSessionViewTest, PoisonedCacheFailsUnfilteredLoadsOnly) {
  test::write_file(path_, prompts(2));
  state_.view_cache.lock().mark_poisoned();
  const Result<SessionView> view = load(0, std::nullopt);
  ASSERT_FALSE(view.ok());
  EXPECT_EQ(view.error(), "poisoned lock: another task failed inside");
  SessionWindow filtered;
  filtered.since = UtcTime{0, 0};
  EXPECT_TRUE(load_session_view(state_, path_.string(), filtered).ok());
}

// Messages in the view lack last output and tool input, result and JSON at every nesting depth.
// load_session_message without state parses the file again and returns the message whole, with the
// same content.
TEST_F(LoadSessionViewTest, CachedMessagesAreLightAtEveryDepthWhileOneMessageComesWhole) {
  use_example_session();
  const Result<SessionView> view = load(0, std::nullopt);
  ASSERT_TRUE(view.ok()) << view.error();

  std::size_t nested = 0;
  std::size_t with_payload = 0;
  for (std::size_t i = 0; i < view->messages.size(); ++i) {
    // Wraps one message in a vector so each_message can walk it and its subagents.
    each_message({view->messages[i]}, [&](const DisplayMessage& m) {
      EXPECT_FALSE(m.last_output().has_value());
      for (const DisplayItem& item : m.items()) {
        EXPECT_EQ(item.tool_input(), "");
        EXPECT_EQ(item.tool_result(), "");
        EXPECT_EQ(item.tool_result_json(), "");
        nested += item.subagent_messages.size();
      }
    });
    const Result<std::optional<DisplayMessage>> whole =
        load_session_message(path_.string(), i);
    ASSERT_TRUE(whole.ok() && whole->has_value());
    bool payload = false;
    each_message({**whole}, [&](const DisplayMessage& m) {
      for (const DisplayItem& item : m.items()) payload |= !item.tool_input().empty();
    });
    // The bool adds as 0 or 1, counting messages that carry at least one payload.
    with_payload += payload;
    EXPECT_EQ((*whole)->content, view->messages[i].content);
  }
  // The example must exercise what is checked.
  EXPECT_GT(nested, 0u);
  EXPECT_GT(with_payload, 0u);

  // An index equal to count is not an error, just no message; a missing file is an error.
  const Result<std::optional<DisplayMessage>> past =
      load_session_message(path_.string(), view->count);
  ASSERT_TRUE(past.ok());
  EXPECT_FALSE(past->has_value());
  EXPECT_FALSE(load_session_message((dir_.path() / "missing.jsonl").string(), 0).ok());
}

// A filtered load never fills the cache and keeps payloads. A before of the epoch leaves no
// messages and no roles. The meta and the session totals still come from the whole file.
TEST_F(LoadSessionViewTest, FilteredWindowIsWholeAndLeavesTheCacheAlone) {
  use_example_session();
  SessionWindow everything;
  everything.since = UtcTime{0, 0};
  const Result<SessionView> filtered = load_session_view(state_, path_.string(), everything);
  ASSERT_TRUE(filtered.ok()) << filtered.error();
  EXPECT_FALSE(*state_.view_cache.lock());
  bool payload = false;
  each_message(filtered->messages, [&](const DisplayMessage& m) {
    for (const DisplayItem& item : m.items()) payload |= !item.tool_input().empty();
  });
  EXPECT_TRUE(payload);

  SessionWindow nothing;
  nothing.before = UtcTime{0, 0};
  const Result<SessionView> empty = load_session_view(state_, path_.string(), nothing);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->count, 0u);
  EXPECT_TRUE(empty->roles.empty());
  // The header does not depend on the window.
  EXPECT_EQ(empty->meta.cwd, "/home/dev/webshop");
  EXPECT_GT(empty->session_totals.total_tokens, 0);
}

// Empties what a light copy leaves out, where it stands.
void strip_by_hand(std::vector<DisplayMessage>& messages) {
  for (DisplayMessage& m : messages) {
    if (!m.has_agent_part()) continue;
    m.edit_agent().last_output.reset();
    for (DisplayItem& item : m.edit_agent().items) {
      item.set(parser::ItemText::kToolInput, "");
      item.set(parser::ItemText::kToolResult, "");
      item.set(parser::ItemText::kToolResultJson, "");
      strip_by_hand(item.subagent_messages);
    }
  }
}

// Sets both access and modification times to whole seconds; AT_FDCWD resolves a relative path from
// the working directory.
void set_mtime(const fs::path& path, std::int64_t seconds) {
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST_F(LoadSessionViewTest, LightCopiesKeepEveryOtherField) {
  use_example_session();
  Result<SessionData> data = load_session_data(path_.string(), std::nullopt, std::nullopt);
  ASSERT_TRUE(data.ok()) << data.error();
  std::string light;
  // strip_message_payloads returns a light copy; data->messages is stripped by hand only
  // afterwards.
  parser::write_display_messages_json(&light, strip_message_payloads(data->messages));
  strip_by_hand(data->messages);
  std::string expected;
  parser::write_display_messages_json(&expected, data->messages);
  EXPECT_EQ(light, expected);
}

// load_session_message with state answers from the kept parse while the file is unchanged. A new
// modification time forces a fresh parse. So does a different file renamed in with the same size
// and time, so the check is more than path, size and time.
TEST_F(LoadSessionViewTest, DetailComesFromTheKeptParseWhileTheFileIsTheSame) {
  test::write_file(path_, prompts(3));
  set_mtime(path_, 1000);
  ASSERT_TRUE(load(0, 0).ok());
  auto detail = [&] {
    const Result<std::optional<DisplayMessage>> m = load_session_message(state_, path_.string(), 2);
    EXPECT_TRUE(m.ok() && m->has_value());
    return m.ok() && m->has_value() ? (*m)->content : std::string();
  };

  // Written again in place with the same size and time: still the kept parse.
  test::write_file(path_, prompts(3, 4));
  set_mtime(path_, 1000);
  EXPECT_EQ(detail(), "p2");
  // Three messages exist, so index 3 gives no message.
  EXPECT_FALSE(load_session_message(state_, path_.string(), 3)->has_value());

  // A new time: parsed afresh, and the cache is left as it was.
  set_mtime(path_, 2000);
  EXPECT_EQ(detail(), "p6");
  // The fresh parse serves the detail only; the cached entry still holds the old "p2".
  EXPECT_EQ((*state_.view_cache.lock())->messages->at(2).content, "p2");

  // Another file under the same name, with the old time: parsed afresh.
  const fs::path replacement = dir_.path() / "new.jsonl";
  test::write_file(replacement, prompts(3, 4));
  set_mtime(replacement, 1000);
  fs::rename(replacement, path_);
  EXPECT_EQ(detail(), "p6");
}

// The kept parse is also checked against the other files it read: a subagent transcript and a
// saved tool output.
TEST_F(LoadSessionViewTest, DetailSeesWhatChangedInAnyFileTheParseRead) {
  // The whole message as JSON text, from the kept parse where it may.
  const auto detail_text = [&](std::size_t index) {
    const Result<std::optional<DisplayMessage>> m = load_session_message(state_, path_.string(), index);
    EXPECT_TRUE(m.ok() && m->has_value());
    std::string out;
    if (m.ok() && m->has_value()) parser::write_display_messages_json(&out, {**m});
    return out;
  };

  {
    SCOPED_TRACE("a subagent transcript grows");
    use_example_session();
    const Result<SessionView> view = load(0, std::nullopt);
    ASSERT_TRUE(view.ok()) << view.error();
    std::size_t holder = view->count;
    // Stops at the first message with a subagent item; holder stays at count if there is none,
    // which the assert below rejects.
    for (std::size_t i = 0; i < view->messages.size() && holder == view->count; ++i) {
      for (const DisplayItem& item : view->messages[i].items()) {
        if (!item.subagent_messages.empty()) holder = i;
      }
    }
    ASSERT_LT(holder, view->count);
    EXPECT_EQ(detail_text(holder).find("a line written later"), std::string::npos);
    const fs::path transcript =
        path_.parent_path() / path_.stem() / "subagents" / "agent-a71c3e9.jsonl";
    nlohmann::json line = {
        {"type", "assistant"},
        {"uuid", "late-1"},
        {"parentUuid", "08b42ac6-8807-5dbc-850a-f3e2bb9bb111"},
        {"timestamp", "2026-11-20T09:15:10.000Z"},
        {"isSidechain", false},
        {"agentId", "a71c3e9"},
        {"message",
         {{"role", "assistant"},
          {"model", "corvin-quill-4-5-20261001"},
          {"content", {{{"type", "text"}, {"text", "a line written later"}}}}}}};
    // Appending to the subagent transcript changes a file the parse read, so the next detail
    // parses again and shows the new line.
    std::ofstream(transcript, std::ios::app) << line.dump() << "\n";
    EXPECT_NE(detail_text(holder).find("a line written later"), std::string::npos);
  }
  {
    SCOPED_TRACE("a saved output is written again");
    path_ = dir_.path() / "saved.jsonl";
    const fs::path saved = dir_.path() / "tool-output.txt";
    test::write_file(saved, "first output");
    // The tool result only points at the saved file; its text is read from that file.
    const std::string note = "<persisted-output>\nOutput too large.\nFull output saved to: " +
                             saved.string() + "\n</persisted-output>";
    const nlohmann::json lines[] = {
        {{"type", "user"}, {"uuid", "u1"}, {"parentUuid", nullptr},
         {"timestamp", "2025-03-01T10:00:00Z"},
         {"message", {{"role", "user"}, {"content", "go"}}}},
        {{"type", "assistant"}, {"uuid", "a1"}, {"parentUuid", "u1"},
         {"timestamp", "2025-03-01T10:00:01Z"},
         {"message",
          {{"role", "assistant"},
           {"model", "m"},
           {"content", {{{"type", "tool_use"}, {"id", "t1"}, {"name", "Bash"},
                         {"input", {{"command", "ls"}}}}}}}}},
        {{"type", "user"}, {"uuid", "u2"}, {"parentUuid", "a1"},
         {"timestamp", "2025-03-01T10:00:02Z"},
         {"message",
          {{"role", "user"},
           {"content", {{{"type", "tool_result"}, {"tool_use_id", "t1"}, {"content", note}}}}}}}};
    std::string text;
    for (const nlohmann::json& l : lines) text += l.dump() + "\n";
    test::write_file(path_, text);
    const Result<SessionView> view = load(0, std::nullopt);
    ASSERT_TRUE(view.ok()) << view.error();
    // The three entries make two messages, and index 1 holds the Bash call whose result is the
    // saved output.
    ASSERT_EQ(view->count, 2u);
    EXPECT_NE(detail_text(1).find("first output"), std::string::npos);
    // Rewriting the saved file, even under the same main transcript, must show through in the next
    // detail.
    test::write_file(saved, "second, longer output");
    EXPECT_NE(detail_text(1).find("second, longer output"), std::string::npos);
  }
}

// This thread holds view_cache_loading the whole time. The task can finish only if detail loads
// and clear_session_cache never take that lock. After the clear the cache is empty, and the next
// detail parses the file.
TEST_F(LoadSessionViewTest, ClearAndDetailNeverWaitForALoadInProgress) {
  test::write_file(path_, prompts(3));
  ASSERT_TRUE(load(0, 0).ok());
  // A load (a watcher's re-parse, say) holds its turn meanwhile.
  auto busy = state_.view_cache_loading.lock();
  auto done = std::async(std::launch::async, [&] {
    const Result<std::optional<DisplayMessage>> kept =
        load_session_message(state_, path_.string(), 2);
    clear_session_cache(state_);
    const Result<std::optional<DisplayMessage>> fresh =
        load_session_message(state_, path_.string(), 1);
    return kept.ok() && kept->has_value() && (*kept)->content == "p2" && fresh.ok() &&
           fresh->has_value() && (*fresh)->content == "p1";
  });
  // The task ran to completion while the loading lock was still held here.
  ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(done.get());
  EXPECT_FALSE(*state_.view_cache.lock());
}

// A failed re-parse keeps the entry but makes it light: no sources and no payloads. Once the file
// is back at the same size, that light entry serves the same view. A reply made from
// load_session_view_parts before the failure still writes the same text.
TEST_F(LoadSessionViewTest, FailedParseKeepsTheEntryInItsLightFormOnly) {
  use_example_session();
  const auto view_text = [](const Result<SessionView>& view) {
    std::string out;
    if (view) write_session_view_json(&out, *view);
    return out;
  };
  const std::string before = view_text(load(0, std::nullopt));
  ASSERT_FALSE(before.empty());
  for (const bool reply_open : {false, true}) {
    SCOPED_TRACE(reply_open);
    ASSERT_TRUE(load(0, std::nullopt).ok());
    std::shared_ptr<SessionViewJsonParts> reply;
    if (reply_open) reply = *load_session_view_parts(state_, path_.string(), {});

    const fs::path aside = dir_.path() / "aside";
    fs::rename(path_, aside);
    EXPECT_FALSE(load(0, std::nullopt).ok());
    {
      const std::shared_ptr<SessionViewCache> entry = *state_.view_cache.lock();
      ASSERT_TRUE(entry);
      EXPECT_TRUE(entry->sources.empty());
      each_message(*entry->messages, [&](const DisplayMessage& m) {
        EXPECT_FALSE(m.last_output().has_value());
        for (const DisplayItem& item : m.items()) {
          EXPECT_EQ(item.tool_input(), "");
          EXPECT_EQ(item.tool_result(), "");
          EXPECT_EQ(item.tool_result_json(), "");
        }
      });
    }
    // Back at the same size: the light entry serves the same view, and a
    // reply made before still writes what it was made with.
    fs::rename(aside, path_);
    EXPECT_EQ(view_text(load(0, std::nullopt)), before);
    if (reply) {
      std::string written;
      // Each call appends a part of at least 64 bytes until next returns false.
      while (reply->next(&written, 64)) {
      }
      EXPECT_EQ(written, before);
    }
    // Drops the entry, so the next round's load parses from scratch.
    state_.view_cache.lock()->reset();
  }
}

// The leaf's payloads sit at two depths: on the outer message's item and inside that item's
// subagent message. The summary must survive at both.
TEST(StripMessagePayloads, EmptiesPayloadsAtEveryDepthAndKeepsTheRest) {
  using parser::ItemText;
  DisplayItem leaf;
  leaf.set(ItemText::kToolInput, "{}");
  leaf.set(ItemText::kToolResult, "r");
  leaf.set(ItemText::kToolResultJson, "[]");
  leaf.set(ItemText::kToolSummary, "kept");
  DisplayMessage inner;
  inner.edit_agent().last_output.emplace();
  inner.edit_agent().items.push_back(leaf);
  DisplayItem parent = leaf;
  parent.subagent_messages.push_back(inner);
  DisplayMessage outer;
  outer.content = "kept";
  outer.edit_agent().last_output.emplace();
  outer.edit_agent().items.push_back(parent);

  const std::vector<DisplayMessage> light = strip_message_payloads({outer});
  ASSERT_EQ(light.size(), 1u);
  EXPECT_EQ(light[0].content, "kept");
  EXPECT_FALSE(light[0].last_output().has_value());
  const DisplayItem& item = light[0].items()[0];
  EXPECT_EQ(std::string(item.tool_input()) + std::string(item.tool_result()) +
                std::string(item.tool_result_json()),
            "");
  EXPECT_EQ(item.tool_summary(), "kept");
  const DisplayMessage& nested = item.subagent_messages.at(0);
  EXPECT_FALSE(nested.last_output().has_value());
  EXPECT_EQ(nested.items()[0].tool_input(), "");
  EXPECT_EQ(nested.items()[0].tool_summary(), "kept");
}

// The result is the context of the last Corvin message with a nonzero context. Later messages with
// other roles are ignored, and 0 means none was found.
TEST(LastContextTokens, LastCorvinMessageWithAContext) {
  using Role = parser::MessageRole;
  auto msg = [](Role role, std::int64_t context) {
    DisplayMessage m;
    m.role = role;
    m.edit_agent().context_tokens = context;
    return m;
  };
  struct Case {
    const char* name;
    std::vector<DisplayMessage> messages;
    std::int64_t expected;
  };
  const Case cases[] = {
      {"none", {}, 0},
      {"all zero", {msg(Role::Corvin, 0), msg(Role::Corvin, 0)}, 0},
      {"later other roles are ignored",
       {msg(Role::Corvin, 7), msg(Role::User, 9), msg(Role::System, 3)},
       7},
      {"last with a context wins",
       {msg(Role::Corvin, 7), msg(Role::Corvin, 8), msg(Role::Corvin, 0)},
       8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(last_context_tokens(c.messages), c.expected);
  }
}

// start equals count and context_tokens is -1, so the writer is shown to copy values as they are;
// the description holds a quote to check escaping.
SessionView sample_view() {
  SessionView view;
  parser::TeamInfo team;
  team.name = "t";
  team.description = "d\"q";
  team.tasks.push_back({"1", "s", "pending", ""});
  team.members = {"a", "b"};
  team.member_colors = {{"a", "blue"}};
  team.member_ongoing = {{"a", true}};
  view.teams.push_back(team);
  view.path = "/p/s.jsonl";
  view.ongoing = true;
  view.meta = {"/w", "main", "default"};
  view.session_totals = {10, 1, 2, 3, 4, 0.5, "m"};
  view.count = 2;
  view.start = 2;
  view.roles = {"user", "corvin"};
  view.context_tokens = -1;
  return view;
}

// Key order is fixed. The teams array and the meta object written alone appear verbatim inside the
// whole text.
TEST(SessionViewJson, WritesTheViewAndItsMembers) {
  const SessionView view = sample_view();
  std::string text;
  write_session_view_json(&text, view);
  EXPECT_EQ(text,
            R"({"messages":[],"teams":[{"name":"t","description":"d\"q","tasks":[{"id":"1",)"
            R"("subject":"s","status":"pending","owner":""}],"members":["a","b"],)"
            R"("member_colors":{"a":"blue"},"member_ongoing":{"a":true},"deleted":false}],)"
            R"("path":"/p/s.jsonl","ongoing":true,"meta":{"cwd":"/w","git_branch":"main",)"
            R"("permission_mode":"default"},"session_totals":{"total_tokens":10,)"
            R"("input_tokens":1,"output_tokens":2,"cache_read_tokens":3,)"
            R"("cache_creation_tokens":4,"cost_usd":0.5,"model":"m"},"count":2,"start":2,)"
            R"("roles":["user","corvin"],"context_tokens":-1})");
  // The member writers are the same pieces.
  std::string teams;
  write_teams_json(&teams, view.teams);
  EXPECT_NE(text.find(teams), std::string::npos);
  std::string meta = "\"meta\":";
  write_session_meta_json(&meta, view.meta);
  EXPECT_NE(text.find(meta), std::string::npos);
}

// At every minimum part size, the parts joined together equal the whole text. The contents end in
// a quote and a two-byte character, so escaping must hold across part boundaries. The 20-call cap
// stops a next that never returns false.
TEST(SessionViewJson, PartsAddUpToTheWholeTextAtAnyPartSize) {
  for (const int count : {0, 1, 5}) {
    SessionView view = sample_view();
    for (int i = 0; i < count; ++i) {
      DisplayMessage m;
      m.role = parser::MessageRole::User;
      m.content = std::string(static_cast<std::size_t>(10 * (i + 1)), 'x') + "\"\u00e9";
      view.messages.push_back(std::move(m));
    }
    std::string whole;
    write_session_view_json(&whole, view);
    for (const std::size_t min_size : {std::size_t{0}, std::size_t{1}, std::size_t{150},
                                       std::size_t{1} << 20}) {
      SCOPED_TRACE(testing::Message() << count << " messages, parts of " << min_size);
      SessionViewJsonParts parts(view);
      std::string joined;
      std::size_t calls = 0;
      for (bool more = true; more; ++calls) {
        std::string part;
        more = parts.next(&part, min_size);
        joined += part;
        ASSERT_LT(calls, 20u);
      }
      EXPECT_EQ(joined, whole);
      // Small parts hold one message each; the last ends the view.
      if (min_size <= 1) {
        // With 0 messages one call writes everything. With 5 messages there are 5 calls, and the
        // last one also carries the closing fields.
        EXPECT_EQ(calls, static_cast<std::size_t>(std::max(count, 1)));
      }
    }
  }
}

// 0.1 + 0.2 needs all 17 digits to read back exactly, and 3.0 keeps ".0". NaN and infinity become
// null because JSON has no such numbers.
TEST(SessionTotalsJson, CostIsShortestFormOrNull) {
  struct Case {
    double cost;
    const char* expected;
  };
  const Case cases[] = {
      {0.1 + 0.2, "\"cost_usd\":0.30000000000000004"},
      {3.0, "\"cost_usd\":3.0"},
      {std::nan(""), "\"cost_usd\":null"},
      {std::numeric_limits<double>::infinity(), "\"cost_usd\":null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    SessionTotals totals;
    totals.cost_usd = c.cost;
    std::string totals_text;
    write_session_totals_json(&totals_text, totals);
    EXPECT_NE(totals_text.find(c.expected), std::string::npos);
  }
}

}  // namespace
}  // namespace skrivo::state
