// tests/state/usage_test.cpp
#include "state/usage.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "platform/json.h"
#include "support/temp_dir.h"
#include "support/usage_helpers.h"

namespace skrivo::state {
namespace {

using nlohmann::json;

// An agent line of request `id` (none when empty) with the given usage and
// content, and a stop reason when `stop` is set.
std::string agent_line(std::string_view id, std::string_view usage, bool stop,
                       std::string_view content = "[]", std::string_view model = "m-1",
                       std::string_view extra = "") {
  // Builds the JSON by plain concatenation without escaping, so callers pass plain ids and models.
  // extra goes in raw before "message" and must end with a comma.
  std::string line = R"({"type":"assistant",)";
  // An empty id omits requestId entirely, giving a line without a request.
  if (!id.empty()) line += R"("requestId":")" + std::string(id) + R"(",)";
  line += extra;
  line += R"("message":{"model":")" + std::string(model) + R"(","content":)" + std::string(content);
  // stop=false writes an explicit null stop_reason, which the tally treats as a streaming line.
  line += stop ? R"(,"stop_reason":"end_turn")" : R"(,"stop_reason":null)";
  line += R"(,"usage":)" + std::string(usage) + "}}";
  return line;
}

// Per request only one line's usage is kept. A line with a stop reason replaces any line without
// one, whatever its count. Among stopped lines, an equal or larger count replaces and a smaller
// one is dropped. A line without a stop reason never replaces a stopped one. Among streaming lines
// the largest count stays.
TEST(TallyUsageLine, KeepsTheFinalLineOfEachRequest) {
  struct Step {
    std::int64_t output;
    bool stop;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::int64_t expected_output;
  };
  const Case cases[] = {
      {"stop reason wins over a larger count", {{5, false}, {40, false}, {12, true}}, 12},
      {"equal counts replace", {{30, true}, {30, true}}, 30},
      {"streaming lines keep the largest", {{40, false}, {10, false}}, 40},
      {"a stop reason is never replaced by a line without", {{12, true}, {99, false}}, 12},
      {"smaller count after a stop reason is dropped", {{12, true}, {3, true}}, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UsageTotals totals;
    for (const Step& s : c.steps) {
      tally_usage_line(totals, agent_line("req-1", R"({"output_tokens":)" +
                                                       std::to_string(s.output) + "}",
                                          s.stop));
    }
    ASSERT_EQ(totals.by_request.size(), 1u);
    EXPECT_EQ(totals.by_request.at("req-1").output_tokens, c.expected_output);
    EXPECT_EQ(session_totals(totals).output_tokens, c.expected_output);
  }
}

// Streaming: 400 bytes of text give an estimate of 400/4 = 100, which replaces the written 1.
TEST(TallyUsageLine, EstimatesTheOutputOfStreamingLines) {
  const std::string text(400, 'x');
  UsageTotals streaming;
  tally_usage_line(streaming, agent_line("r", R"({"output_tokens":1})", false,
                                         R"([{"type":"text","text":")" + text + R"("}])"));
  EXPECT_EQ(streaming.by_request.at("r").output_tokens, 100);

  // A finished line keeps the count as written.
  UsageTotals finished;
  tally_usage_line(finished, agent_line("r", R"({"output_tokens":1})", true,
                                        R"([{"type":"text","text":")" + text + R"("}])"));
  EXPECT_EQ(finished.by_request.at("r").output_tokens, 1);
}

// Each tool_use counts 20 bytes plus its input serialized compactly, and text and thinking count
// UTF-8 bytes. The total is divided by 4, rounding down: 20+2+2=24→6, 20+11=31→7, 20→5, and the
// six bytes of "ééé"→1. Other block types, non-string text and non-array content add nothing.
TEST(EstimateOutputTokens, CountsTextThinkingAndToolInputs) {
  struct Case {
    const char* name;
    const char* content;
    std::int64_t expected;
  };
  const Case cases[] = {
      {"empty tool input adds 22", R"([{"type":"tool_use","input":{}},{"type":"text","text":"ab"}])",
       6},
      {"tool input as compact text", R"([{"type":"tool_use","input":{ "a" : [1, 2] }}])", 7},
      {"tool call without input", R"([{"type":"tool_use"}])", 5},
      {"thinking in bytes", R"([{"type":"thinking","thinking":"ééé"}])", 1},
      {"other types and non-strings", R"([{"type":"image"},{"type":"text","text":7},"x",3])", 0},
      {"string content", R"("a long text that is not an array of blocks")", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<json> line =
        platform::parse_json(std::string(R"({"message":{"content":)") + c.content + "}}");
    ASSERT_TRUE(line.ok());
    EXPECT_EQ(estimate_output_tokens(*line), c.expected);
  }
}

// Each of these lines is excluded: it fails to parse, is not an assistant line, has the synthetic
// model, has a forkedFrom key (even null), lacks usable usage, or has all-zero counts. None leaves
// any trace, not even the model.
TEST(TallyUsageLine, IgnoresLinesThatDoNotCount) {
  const std::string usage = R"({"input_tokens":10,"output_tokens":5})";
  struct Case {
    const char* name;
    std::string line;
  };
  const Case cases[] = {
      {"synthetic model", agent_line("r", usage, true, "[]", "<synthetic>")},
      {"forked line", agent_line("r", usage, true, "[]", "m-1", R"("forkedFrom":null,)")},
      {"user line", R"({"type":"user","message":{"usage":{"input_tokens":10}}})"},
      {"no usage", R"({"type":"assistant","message":{"model":"m-1","content":[]}})"},
      {"all counts zero", agent_line("r", R"({"input_tokens":0})", true)},
      {"usage not an object", agent_line("r", "[1]", true)},
      {"not json", "{\"type\":\"assistant\""},
      {"not an object", "[1,2]"},
      {"message not an object", R"({"type":"assistant","message":"hi"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UsageTotals totals;
    tally_usage_line(totals, c.line);
    EXPECT_TRUE(totals.by_request.empty());
    EXPECT_EQ(session_totals(totals).total_tokens, 0);
    EXPECT_EQ(totals.model, "");
  }
}

// Lines with a missing or empty requestId add to the direct counts, and the model is set only by
// the first counted line. So input is 3 direct + 1 from "r" = 4, and the total is 3+4+5+6+1 = 19.
TEST(TallyUsageLine, LinesWithoutRequestAddToTheDirectCountsAndTheFirstModelStays) {
  UsageTotals totals;
  tally_usage_line(totals, agent_line("", R"({"input_tokens":3,"output_tokens":4})", true, "[]",
                                      "first"));
  tally_usage_line(totals, R"({"type":"assistant","requestId":"","message":{"model":"second",)"
                           R"("stop_reason":"x","usage":{"cache_read_input_tokens":5,)"
                           R"("cache_creation_input_tokens":6}}})");
  tally_usage_line(totals, agent_line("r", R"({"input_tokens":1})", true, "[]", "third"));
  EXPECT_EQ(totals.model, "first");
  EXPECT_EQ(totals.direct.input_tokens, 3);
  EXPECT_EQ(totals.direct.cache_creation_tokens, 6);
  const SessionTotals sum = session_totals(totals);
  EXPECT_EQ(sum.input_tokens, 4);
  EXPECT_EQ(sum.total_tokens, 3 + 4 + 5 + 6 + 1);
  EXPECT_EQ(sum.model, "first");
}

// Only JSON integers within signed 64 bits count. Floats, exponent forms, strings, null and
// missing keys give 0, as does one past INT64_MAX.
TEST(ReadCount, TakesOnlyIntegersThatFitSigned64Bits) {
  struct Case {
    const char* value;
    std::int64_t expected;
  };
  const Case cases[] = {
      {"12", 12},
      {"-7", -7},
      {"12.5", 0},
      {"1e3", 0},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"9223372036854775808", 0},
      {"123456789012345678901234", 0},
      {R"("12")", 0},
      {"null", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const Result<json> usage = platform::parse_json(std::string(R"({"n":)") + c.value + "}");
    ASSERT_TRUE(usage.ok());
    EXPECT_EQ(read_count(*usage, "n"), c.expected);
    EXPECT_EQ(read_count(*usage, "missing"), 0);
  }
}

// The larger of the flat key and the nested cache_creation.input_tokens wins. A non-object gives
// 0.
TEST(ReadCacheCreationTokens, TakesTheLargerOfBothPlaces) {
  EXPECT_EQ(read_cache_creation_tokens(json::parse(
                R"({"cache_creation_input_tokens":100,"cache_creation":{"input_tokens":250}})")),
            250);
  EXPECT_EQ(read_cache_creation_tokens(json::parse(R"({"cache_creation_input_tokens":100})")),
            100);
  EXPECT_EQ(read_cache_creation_tokens(json::parse("[100]")), 0);
}

// Matching uses the lower-cased name and takes the first matching row. "piccolo-grande" gets the
// grande prices, so that row comes before the piccolo one. Unmatched and empty names get the
// default row.
TEST(ModelPrices, FirstMatchingRowOfTheLowerCasedName) {
  struct Case {
    const char* model;
    double input;
    double output;
    double cache_read;
    double cache_write;
  };
  const Case cases[] = {
      {"Big-GRANDE-4", 5.0, 25.0, 0.5, 6.25},
      {"piccolo-grande", 5.0, 25.0, 0.5, 6.25},
      {"Small-Piccolo-2", 1.0, 5.0, 0.1, 1.25},
      {"other", 3.0, 15.0, 0.3, 3.75},
      {"", 3.0, 15.0, 0.3, 3.75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    const ModelPrices p = model_prices(c.model);
    EXPECT_EQ(p.input, c.input);
    EXPECT_EQ(p.output, c.output);
    EXPECT_EQ(p.cache_read, c.cache_read);
    EXPECT_EQ(p.cache_write, c.cache_write);
  }
}

TEST(UsageCostUsd, PricesRequestsByModelAndDirectCountsAtTheDefaultRow) {
  RequestMap requests;
  // Prices are per million tokens: the default row charges 3.0 for input and 3.75 for cache
  // writes.
  EXPECT_EQ(usage_cost_usd(requests, TokenCounts{1000000, 0, 0, 0}), 3.0);
  EXPECT_EQ(usage_cost_usd(requests, TokenCounts{0, 0, 0, 1000000}), 3.75);
  // Direct counts that do not sum above zero add nothing.
  EXPECT_EQ(usage_cost_usd(requests, TokenCounts{-1000000, 0, 0, 0}), 0.0);

  requests["a"] = RequestUsage{"Big-GRANDE-4", 0, 1000000, 0, 0, true};
  EXPECT_EQ(usage_cost_usd(requests, TokenCounts{}), 25.0);
  requests["b"] = RequestUsage{"piccolo", 0, 0, 1000000, 0, true};
  // Request b adds 1,000,000 × 0.1 per million at the piccolo row, giving 25.1. The sum of doubles
  // is not exact, hence DOUBLE_EQ.
  EXPECT_DOUBLE_EQ(usage_cost_usd(requests, TokenCounts{}), 25.1);
}

// Adding 5 to INT64_MAX would overflow, so both sums clamp at the maximum.
TEST(SessionTotals, SumsSaturate) {
  UsageTotals totals;
  totals.direct.input_tokens = std::numeric_limits<std::int64_t>::max();
  totals.by_request["r"] = RequestUsage{"", 5, 1, 0, 0, true};
  const SessionTotals sum = session_totals(totals);
  EXPECT_EQ(sum.input_tokens, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(sum.total_tokens, std::numeric_limits<std::int64_t>::max());
}

// Only the final ".jsonl" is stripped to name the folder, so "abc.x" keeps its inner dot.
TEST(SubagentsDir, FolderNamedAfterTheSessionFile) {
  EXPECT_EQ(subagents_dir("proj/abc.jsonl"), std::filesystem::path("proj/abc/subagents"));
  EXPECT_EQ(subagents_dir("proj/abc.x.jsonl"), std::filesystem::path("proj/abc.x/subagents"));
}

// In the subagents folder only agent-*.jsonl files are read, so notes.jsonl and agent-b.json are
// ignored. In agent-a, r1 keeps its written count and the forked line without a request goes to
// direct. The zero-count r2, the synthetic r3 and the non-JSON line are skipped.
TEST(TallySubagentUsage, ReadsOnlyAgentTranscriptsAsTheListCountsThem) {
  test::TempDir dir;
  const std::filesystem::path session = dir.path() / "s.jsonl";
  const std::filesystem::path agents = dir.path() / "s" / "subagents";
  const std::string big_text = R"([{"type":"text","text":")" + std::string(400, 'x') + R"("}])";
  test::write_file(agents / "agent-a.jsonl",
                   agent_line("r1", R"({"output_tokens":1})", false, big_text) + "\n" +
                       agent_line("", R"({"input_tokens":7})", true, "[]", "m",
                                  R"("forkedFrom":{},)") +
                       "\n" + agent_line("r2", R"({"input_tokens":0})", true) + "\n" +
                       agent_line("r3", R"({"input_tokens":9})", true, "[]", "<synthetic>") +
                       "\nnot json\n");
  test::write_file(agents / "notes.jsonl", agent_line("n", R"({"input_tokens":1000})", true));
  test::write_file(agents / "agent-b.json", agent_line("b", R"({"input_tokens":1000})", true));

  // Older versions of the agent wrote transcripts beside the session: those
  // its tool results name count, unless the folder has one of that id.
  for (const char* id : {"a", "c", "acompact-1", "d"}) {
    // Going by the expected results, "a" is shadowed by subagents/agent-a.jsonl, "c" counts once
    // though listed twice, and "acompact-1" and the path-like id are not read. "d" is never listed
    // and "missing" has no file.
    test::write_file(dir.path() / ("agent-" + std::string(id) + ".jsonl"),
                     agent_line(std::string("beside-") + id, R"({"input_tokens":5})", true));
  }

  RequestMap requests;
  TokenCounts direct;
  std::vector<std::string> beside;
  tally_subagent_usage(session, {"a", "c", "c", "acompact-1", "../s/subagents/a", "missing"},
                       requests, direct, &beside);
  ASSERT_EQ(requests.size(), 2u);
  // No estimate: the count as written.
  EXPECT_EQ(requests.at("r1").output_tokens, 1);
  EXPECT_EQ(requests.at("beside-c").input_tokens, 5);
  // beside receives the path of each transcript read from beside the session, once each.
  EXPECT_EQ(beside, std::vector<std::string>{(dir.path() / "agent-c.jsonl").string()});
  // Forked lines count here.
  EXPECT_EQ(direct.input_tokens, 7);

  RequestMap none;
  TokenCounts none_direct;
  // With no session folder and no ids nothing is added, and the beside list may be left out.
  tally_subagent_usage(dir.path() / "missing.jsonl", {}, none, none_direct);
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace skrivo::state
