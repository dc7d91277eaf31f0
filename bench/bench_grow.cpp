// bench/bench_grow.cpp
//
// grow FILE: copies FILE (with its subagent folder) to a temporary folder,
// opens it as the page does (header, then the last window of 100), appends
// 10 lines, and times the reload of the last window and then the detail of
// the last message.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "bench_util.h"
#include "state/app_state.h"
#include "state/loading.h"
#include "state/usage.h"

namespace skrivo::bench {
namespace {

namespace fs = std::filesystem;

// Ten prompts and answers chained to the file's last uuid.
std::string new_lines(const std::string& last_uuid) {
  // Chains each new line to the one before: grow-0 (user) has last_uuid as its parent, grow-1
  // (assistant) has grow-0, and so on. Even i gives user lines and odd i gives assistant lines,
  // five of each.
  std::string text;
  std::string parent = last_uuid;
  for (int i = 0; i < 10; ++i) {
    const std::string uuid = "grow-" + std::to_string(i);
    const bool user = i % 2 == 0;
    // Timestamps run from 00:00:00 to 00:00:09; the single-digit seconds hold only while i stays
    // below 10.
    nlohmann::json j = {{"type", user ? "user" : "assistant"},
                        {"uuid", uuid},
                        {"parentUuid", parent},
                        {"timestamp", "2030-01-01T00:00:0" + std::to_string(i) + "Z"}};
    if (user) {
      j["message"] = {{"role", "user"}, {"content", "one more thing " + std::to_string(i)}};
    } else {
      j["message"] = {{"role", "assistant"},
                      {"model", "corvin-alpha-1-20250101"},
                      {"stop_reason", "end_turn"},
                      {"content", {{{"type", "text"}, {"text", "done " + std::to_string(i)}}}}};
    }
    text += j.dump() + "\n";
    parent = uuid;
  }
  return text;
}

// Parsing with exceptions off turns a bad line into a non-object, which is skipped, as are
// sidechain entries. The uuid of the last main-chain line wins, or the result is empty when no
// line has one.
std::string last_uuid_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  std::string uuid;
  while (std::getline(in, line)) {
    const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_object() && j.contains("uuid") && j["uuid"].is_string() &&
        !(j.contains("isSidechain") && j["isSidechain"] == true)) {
      uuid = j["uuid"].get<std::string>();
    }
  }
  return uuid;
}

}  // namespace

int run_grow(int argc, char** argv) {
  if (argc != 1) {
    std::fprintf(stderr, "usage: skrivo_bench grow FILE\n");
    return 2;
  }
  const std::optional<std::string> copied = copy_session_for_bench(argv[0], "grow");
  if (!copied) return 1;
  const std::string& path = *copied;
  std::fprintf(stderr, "copied to %s\n", path.c_str());

  state::AppState app;
  // header->count is the message total before the append; the later {start, 100, ...} call shows
  // that the first two fields are a window's start and size.
  const Result<state::SessionView> header = state::load_session_view(app, path, {0, 0, {}, {}});
  if (!header) {
    std::fprintf(stderr, "%s\n", header.error().c_str());
    return 1;
  }
  // Read before appending, so the new lines chain to the file's old last uuid; append mode adds
  // them without rewriting the copy.
  const std::string lines = new_lines(last_uuid_of(path));
  {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << lines;
  }

  // The reload time spans both loads, the one that learns the grown count and the window load; a
  // count of 250 gives start 150, the last 100 messages, and a count of 60 gives start 0.
  const Stopwatch reload_watch;
  const Result<state::SessionView> grown = state::load_session_view(app, path, {0, 0, {}, {}});
  if (!grown) return 1;
  const std::size_t start = grown->count > 100 ? grown->count - 100 : 0;
  const Result<state::SessionView> window =
      state::load_session_view(app, path, {start, 100, {}, {}});
  const double reload_s = reload_watch.seconds();
  // Checked after the clock stops; a count of 0 would make count - 1 below wrap around.
  if (!window || grown->count == 0) return 1;

  const Stopwatch detail_watch;
  const Result<std::optional<parser::DisplayMessage>> detail =
      state::load_session_message(app, path, grown->count - 1);
  const double detail_s = detail_watch.seconds();
  if (!detail || !detail->has_value()) return 1;

  std::error_code ec;
  // Removes the copy's whole parent folder; ec takes any failure so the figures still print.
  fs::remove_all(fs::path(path).parent_path(), ec);
  std::printf("messages_before=%zu messages_after=%zu reload_ms=%.1f detail_ms=%.3f "
              "peak_rss_mb=%.1f\n",
              header->count, grown->count, reload_s * 1e3, detail_s * 1e3, peak_rss_mb());
  return 0;
}

}  // namespace skrivo::bench
