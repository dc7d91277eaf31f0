// tests/state/scan_line_test.cpp
#include "state/scan_line.h"

#include <gtest/gtest.h>

#include <string>

#include "parser/sanitize.h"
#include "platform/json.h"
#include "state/usage.h"

namespace skrivo::state {
namespace {

TEST(ReadScanLine, ReadsWhatTheScanUsesAndSkipsTheRest) {
  // Members the scan reads are mixed with ones it skips, and some values have unexpected types.
  // isMeta given as 1 reads false, a null forkedFrom still counts as forked, an object
  // toolUseResult is not kept, and a numeric tool_use_id sets has_tool_use_id with an empty id.
  const std::optional<ScanLine> line = read_scan_line(
      R"({"type":"user","uuid":"u1","isSidechain":true,"isMeta":1,"forkedFrom":null,)"
      R"("toolUseResult":{"big":[1,2,3]},"cwd":"/w","requestId":"r",)"
      R"("message":{"model":"m","stop_reason":null,"usage":{"input_tokens":3},)"
      R"("content":[{"type":"tool_result","tool_use_id":7,"content":"skipped"},)"
      R"("plain",{"type":"document","source":{"media_type":"application/pdf"}}]}})");
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->type, "user");
  EXPECT_TRUE(line->is_sidechain);
  EXPECT_FALSE(line->is_meta);
  EXPECT_TRUE(line->forked);
  EXPECT_FALSE(line->tool_use_result.has_value());
  ASSERT_TRUE(line->message.has_value());
  EXPECT_EQ(line->message->model, "m");
  EXPECT_FALSE(line->message->stop_reason.has_value());
  EXPECT_EQ(line->message->usage, nlohmann::json::parse(R"({"input_tokens":3})"));
  // Every content element gets a slot, so indexes match the JSON array. The bare string "plain"
  // leaves an empty slot at index 1.
  const std::vector<std::optional<ScanBlock>>& blocks = line->message->content.blocks;
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_TRUE(blocks[0]->has_tool_use_id);
  EXPECT_EQ(blocks[0]->tool_use_id, "");
  EXPECT_FALSE(blocks[1].has_value());
  EXPECT_EQ(blocks[2]->source_media_type, "application/pdf");
}

TEST(ReadScanLine, RepeatedMembersKeepTheLastValue) {
  // A later duplicate replaces the earlier value even when its type is wrong: type 5 leaves type
  // empty, and a string message drops the object read before it.
  const std::optional<ScanLine> line = read_scan_line(
      R"({"type":"assistant","type":5,"uuid":"a","uuid":"b","message":{"model":"m"},)"
      R"("message":"text"})");
  ASSERT_TRUE(line.has_value());
  EXPECT_FALSE(line->type.has_value());
  EXPECT_EQ(line->uuid, "b");
  EXPECT_FALSE(line->message.has_value());
}

TEST(ReadScanLine, RefusesWhatIsNoJsonObject) {
  // Refused: empty text, arrays and strings, trailing text or commas, a lone surrogate escape, an
  // invalid UTF-8 byte, and a malformed array. The last three sit in members the scan skips, so
  // skipped values are still checked.
  const char* cases[] = {
      "", "[1]", "\"x\"", R"({"type":"user"} x)", R"({"type":"user",})",
      R"({"toolUseResult":"\ud800"})", "{\"skipped\":\"\xff\"}", R"({"skipped":[1,}])",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(read_scan_line(text).has_value());
  }
  // Values that are only skipped may nest deeper than values that are read.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  EXPECT_TRUE(read_scan_line(R"({"data":)" + deep + "}").has_value());
}

// The scan's content text and output estimate must agree with the readers
// of a generic JSON value.
TEST(ScanContentText, AgreesWithTheGenericReaders) {
  const char* contents[] = {
      R"("plain text")",
      R"([{"type":"text","text":"a"},{"type":"image"},{"type":"text","text":""},)"
      R"({"type":"document","source":{"media_type":"text/csv"}},{"type":"document"},)"
      R"({"type":"document","source":"x"},{"type":7},"loose",{"type":"text","text":"b"}])",
      R"([{"type":"thinking","thinking":"ééé"},{"type":"tool_use","input":{ "k" : [1.50, 2] }},)"
      R"({"type":"tool_use"},{"type":"text","text":5}])",
      "12",
      "{}",
  };
  for (const char* content : contents) {
    SCOPED_TRACE(content);
    const std::string text = std::string(R"({"message":{"content":)") + content + "}}";
    const std::optional<ScanLine> line = read_scan_line(text);
    const Result<nlohmann::json> generic = platform::parse_json(text);
    // Both readers must accept the line, or comparing their results would prove nothing.
    ASSERT_TRUE(line.has_value() && line->message.has_value() && generic.ok());
    EXPECT_EQ(scan_content_text(line->message->content),
              parser::content_to_text((*generic)["message"]["content"]));
    // The estimate from the scan's blocks must equal the generic estimate taken over the whole
    // parsed line.
    EXPECT_EQ(scan_output_estimate(line->message->content), estimate_output_tokens(*generic));
  }
}

}  // namespace
}  // namespace skrivo::state
