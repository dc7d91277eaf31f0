/*
 * Checks the request readers of the HTTP layer, plus the time-bound parser and the reply builders.
 * Each reader takes an HttpRequest and returns a Read<T>. A Read<T> either holds the value,
 * reached through ok() and operator->, or holds a refusal with a status, a content type and a
 * plain-text body. Body readers check the content type and the size before they parse. Broken JSON
 * gives 400, and JSON that does not fit the target struct gives 422. Query readers decode form
 * data and refuse a missing or repeated name with 400.
 */
#include "http_api/request.h"

#include <gtest/gtest.h>

#include <string>

namespace skrivo::http_api {
namespace {

// Builds a POST with a JSON body; a caller passes another content type to reach the 415 refusal.
HttpRequest json_post(std::string body, std::string content_type = "application/json") {
  HttpRequest request;
  request.method = "POST";
  request.content_type = std::move(content_type);
  request.body = std::move(body);
  return request;
}

// The query is the raw text after the '?', without the '?' itself.
HttpRequest get_with(std::string query) {
  HttpRequest request;
  request.method = "GET";
  request.query = std::move(query);
  return request;
}

struct RefusalCase {
  const char* name;
  std::string body;
  // 400 when the text is not JSON at all, 422 when it is JSON but does not fit PathBody.
  unsigned status;
  std::string text;  // the whole body, or its start when `prefix`
  bool prefix = false;
};

// The refusals of the body readers, through PathBody unless said.
TEST(ReadPathBody, RefusesWhatDoesNotFitWithStatusAndText) {
  // The array form is positional (path, start, limit), so "[]" fits no struct and gives 422. A
  // fourth element, however, is reported as a parse error (400, trailing characters), not as a
  // length error.
  const RefusalCase cases[] = {
      {"empty object", "{}", 422,
       "Failed to deserialize the JSON body into the target type: missing field `path` at line 1 "
       "column 2"},
      {"empty body", "", 400, "Failed to parse the request body as JSON: ", true},
      {"duplicate key", R"({"path": "a", "path": "b"})", 422,
       "Failed to deserialize the JSON body into the target type: duplicate field `path` at line 1 "
       "column ",
       true},
      {"empty array", "[]", 422,
       "Failed to deserialize the JSON body into the target type: invalid length 0, expected "
       "struct PathBody with 3 elements at line 1 column 2"},
      {"array too long", R"(["a", 1, 2, 3])", 400,
       "Failed to parse the request body as JSON: trailing characters", true},
      {"text after the object", R"({"path": "a"} x)", 400,
       "Failed to parse the request body as JSON: trailing characters", true},
      {"not an object", R"("a")", 422,
       "Failed to deserialize the JSON body into the target type: invalid type: string \"a\", "
       "expected struct PathBody at line 1 column 3"},
      {"negative start", R"({"path": "a", "start": -1})", 422,
       "Failed to deserialize the JSON body into the target type: start: invalid value: integer "
       "`-1`, expected u64",
       true},
      {"fractional limit", R"({"path": "a", "limit": 1.5})", 422,
       "Failed to deserialize the JSON body into the target type: limit: invalid type: floating "
       "point `1.5`, expected u64",
       true},
      {"null path", R"({"path": null})", 422,
       "Failed to deserialize the JSON body into the target type: path: invalid type: null, "
       "expected a string at line 1 column 13"},
      {"malformed unknown value", R"({"path": "a", "x": [1, }})", 400,
       "Failed to parse the request body as JSON: ", true},
      {"second line", "{\n\"path\": 5}", 422,
       "Failed to deserialize the JSON body into the target type: path: invalid type: integer "
       "`5`, expected a string at line 2 column 9"},
  };
  // SCOPED_TRACE tags every failure in this loop with the case name, because all cases share these
  // assertions.
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    Read<PathBody> read = read_path_body(json_post(c.body));
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.refusal().status, c.status);
    // Refusals are always plain text, unlike error_reply further down, which answers in JSON.
    EXPECT_EQ(read.refusal().content_type, "text/plain; charset=utf-8");
    if (c.prefix) {
      // The prefix cases end where the text depends on a column number or on the parser's wording.
      EXPECT_EQ(read.refusal().body.substr(0, c.text.size()), c.text) << read.refusal().body;
    } else {
      EXPECT_EQ(read.refusal().body, c.text);
    }
  }
}

// The object form skips unknown keys, however deeply nested, and takes a null start as absent. The
// array form may stop after the path, leaving start and limit empty.
TEST(ReadPathBody, ReadsObjectAndArrayForms) {
  Read<PathBody> object =
      read_path_body(json_post(R"( {"path": "a", "start": null, "limit": 5, "extra": [1, {"y": [[]]}]} )"));
  // gtest only streams the refusal text when the assertion fails, so refusal() is only read on a
  // failed read.
  ASSERT_TRUE(object.ok()) << object.refusal().body;
  EXPECT_EQ(object->path, "a");
  EXPECT_FALSE(object->start);
  EXPECT_EQ(object->limit, 5u);

  Read<PathBody> short_array = read_path_body(json_post(R"(["a"])"));
  ASSERT_TRUE(short_array.ok());
  EXPECT_EQ(short_array->path, "a");
  EXPECT_FALSE(short_array->start);
  EXPECT_FALSE(short_array->limit);

  // 18446744073709551615 is 2^64-1, the largest u64, and it is taken without overflow.
  Read<PathBody> full_array = read_path_body(json_post(R"(["b", 2, 18446744073709551615])"));
  ASSERT_TRUE(full_array.ok());
  EXPECT_EQ(full_array->start, 2u);
  EXPECT_EQ(full_array->limit, 18446744073709551615u);
}

TEST(ReadPathBody, UnknownValuesNestDeeperThanTheReadersLimit) {
  // The unknown value "x" nests 5000 arrays deep, and the read still succeeds with the known
  // field.
  std::string deep = R"({"path": "a", "x": )" + std::string(5000, '[') + std::string(5000, ']') + "}";
  Read<PathBody> read = read_path_body(json_post(deep));
  ASSERT_TRUE(read.ok()) << read.refusal().body;
  EXPECT_EQ(read->path, "a");
}

TEST(ReadPathBody, ChecksContentTypeAndSize) {
  struct Case {
    const char* name;
    std::optional<std::string> content_type;
    std::size_t size;
    // A status of 0 marks a case that must read successfully.
    unsigned status;  // 0: read
  };
  const Case cases[] = {
      {"text/plain", "text/plain", 0, 415},
      {"none", std::nullopt, 0, 415},
      {"charset parameter", "application/json; charset=utf-8", 0, 0},
      {"+json suffix", "application/vnd.api+json", 0, 0},
      {"upper case", "Application/JSON", 0, 0},
      {"non-ASCII", "application/json\xc3\xa9", 0, 415},
      {"largest body", "application/json", kMaxBodyBytes, 0},
      {"one byte more", "application/json", kMaxBodyBytes + 1, 413},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string head = R"({"path":"a"})";
    // The object is padded with trailing spaces, which are still valid JSON, so the body is
    // exactly c.size bytes. For a size of 0 the body is just the 12-byte head.
    std::string body = head + std::string(c.size > head.size() ? c.size - head.size() : 0, ' ');
    HttpRequest request = json_post(body);
    // nullopt stands for a request with no Content-Type header at all.
    request.content_type = c.content_type;
    Read<PathBody> read = read_path_body(request);
    if (c.status == 0) {
      EXPECT_TRUE(read.ok()) << read.refusal().body;
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.refusal().status, c.status);
    }
  }
  // "{}" would give 422 if it were parsed, so getting this text shows that the content type is
  // checked first.
  Read<PathBody> plain = read_path_body(json_post("{}", "text/plain"));
  EXPECT_EQ(plain.refusal().body, "Expected request with `Content-Type: application/json`");
  // Spaces alone would fail to parse, so getting the length message shows that the size limit is
  // applied before parsing.
  Read<PathBody> large = read_path_body(json_post(std::string(kMaxBodyBytes + 1, ' ')));
  EXPECT_EQ(large.refusal().body, "Failed to buffer the request body: length limit exceeded");
}

TEST(ReadOtherBodies, FieldPathsLengthsAndNulls) {
  Read<DiscoverBody> dirs = read_discover_body(json_post(R"({"dirs": ["a", 7]})"));
  ASSERT_FALSE(dirs.ok());
  EXPECT_EQ(dirs.refusal().status, 422u);
  // Errors inside an array name the element index, here dirs[1].
  EXPECT_EQ(dirs.refusal().body,
            "Failed to deserialize the JSON body into the target type: dirs[1]: invalid type: "
            "integer `7`, expected a string at line 1 column 16");

  Read<MessageBody> negative = read_message_body(json_post(R"({"path": "a", "index": -1})"));
  ASSERT_FALSE(negative.ok());
  EXPECT_EQ(negative.refusal().status, 422u);
  Read<MessageBody> no_index = read_message_body(json_post(R"({"path": "a"})"));
  ASSERT_FALSE(no_index.ok());
  EXPECT_NE(no_index.refusal().body.find("missing field `index`"), std::string::npos);
  // The array form of MessageBody needs both members; index has no default, unlike the optional
  // fields of PathBody.
  Read<MessageBody> short_message = read_message_body(json_post(R"(["a"])"));
  ASSERT_FALSE(short_message.ok());
  EXPECT_NE(short_message.refusal().body.find(
                "invalid length 1, expected struct MessageBody with 2 elements"),
            std::string::npos);

  // SetDirBody's path is optional: "{}" and "[null]" both read as no path. "[]" is refused because
  // the array form still needs its one element.
  Read<SetDirBody> empty = read_set_dir_body(json_post("{}"));
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty->path);
  Read<SetDirBody> null_element = read_set_dir_body(json_post("[null]"));
  ASSERT_TRUE(null_element.ok());
  EXPECT_FALSE(null_element->path);
  Read<SetDirBody> no_element = read_set_dir_body(json_post("[]"));
  ASSERT_FALSE(no_element.ok());
  EXPECT_EQ(no_element.refusal().status, 422u);
  EXPECT_NE(no_element.refusal().body.find("expected struct SetDirBody with 1 element at"),
            std::string::npos);

  Read<WatchPickerBody> picker = read_watch_picker_body(json_post(R"([["x", "y"]])"));
  ASSERT_TRUE(picker.ok());
  EXPECT_EQ(picker->project_dirs, (std::vector<std::string>{"x", "y"}));
  // The JSON key is camelCase projectDirs, so the snake_case spelling counts as missing.
  Read<WatchPickerBody> wrong_key = read_watch_picker_body(json_post(R"({"project_dirs": []})"));
  ASSERT_FALSE(wrong_key.ok());
  EXPECT_NE(wrong_key.refusal().body.find("missing field `projectDirs`"), std::string::npos);

  Read<SetWslBody> wsl = read_set_wsl_body(json_post(R"({"distros": []})"));
  ASSERT_TRUE(wsl.ok());
  EXPECT_TRUE(wsl->distros.empty());
}

TEST(ReadQuery, DecodesFormDataAndRefusesMissingOrRepeatedNames) {
  // %5C decodes to a backslash and %2B to a literal '+'.
  Read<MetaQuery> escaped = read_meta_query(get_with("path=C:%5Cx%2By.jsonl"));
  ASSERT_TRUE(escaped.ok());
  EXPECT_EQ(escaped->path, "C:\\x+y.jsonl");
  // An unescaped '+' becomes a space, and unknown names such as "other" are ignored.
  Read<MetaQuery> plus = read_meta_query(get_with("path=a+b&other=1"));
  ASSERT_TRUE(plus.ok());
  EXPECT_EQ(plus->path, "a b");
  // Invalid UTF-8 after decoding is replaced, not refused.
  Read<MetaQuery> bad_utf8 = read_meta_query(get_with("path=%FF"));
  ASSERT_TRUE(bad_utf8.ok());
  EXPECT_EQ(bad_utf8->path, "\xef\xbf\xbd");
  // A name with no '=' reads as an empty value.
  Read<MetaQuery> bare = read_meta_query(get_with("path"));
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->path, "");

  // Query refusals are 400 with plain text. There is no 422 here, unlike the body readers.
  Read<GitInfoQuery> no_cwd = read_git_info_query(get_with(""));
  ASSERT_FALSE(no_cwd.ok());
  EXPECT_EQ(no_cwd.refusal().status, 400u);
  EXPECT_EQ(no_cwd.refusal().body, "Failed to deserialize query string: missing field `cwd`");
  Read<SessionQuery> twice = read_session_query(get_with("id=a&id=b"));
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.refusal().body, "Failed to deserialize query string: duplicate field `id`");

  // minLevel on the wire maps to min_level; an absent filterText leaves an empty optional.
  Read<DebugLogQuery> debug = read_debug_log_query(get_with("path=p&minLevel=warn"));
  ASSERT_TRUE(debug.ok());
  EXPECT_EQ(debug->min_level, "warn");
  EXPECT_FALSE(debug->filter_text);
}

TEST(ParseTimeBound, TakesRfc3339AndItsRelaxedForms) {
  // The last argument is nanoseconds, as the ".5Z" case further down shows with 500000000.
  const std::optional<UtcTime> ten = utc_from_civil(2025, 1, 15, 10, 0, 0, 0);
  struct Case {
    const char* text;
    std::optional<UtcTime> want;
  };
  // Offsets are folded into UTC: 12:00+02:00 and 09:30-00:30 both give 10:00Z. The 'T', the 'Z'
  // and "utc" are matched in any case, and trailing blanks are allowed. A date alone, a time
  // without a zone, text after the zone, a blank before the offset and month 13 all give nullopt.
  const Case cases[] = {
      {"2025-01-15T10:00:00Z", ten},
      {"2025-01-15t10:00:00z", ten},
      {"2025-01-15 12:00:00+02:00", ten},
      {"2025-01-15T09:30:00-00:30", ten},
      {"2025-01-15T10:00:00uTc", ten},
      {"2025-01-15T10:00:00Z  ", ten},
      {"2025-01-15T10:00:00.5Z", utc_from_civil(2025, 1, 15, 10, 0, 0, 500000000)},
      {"2025-01-15", std::nullopt},
      {"2025-01-15T10:00:00", std::nullopt},
      {"2025-01-15T10:00:00Zx", std::nullopt},
      {"2025-01-15T10:00:00 +02:00", std::nullopt},
      {"2025-13-15T10:00:00Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Both sides are optionals, so an expected nullopt is compared like any other value.
    EXPECT_EQ(parse_time_bound(c.text), c.want);
  }
}

TEST(Replies, ErrorAndOkBodies) {
  // error_reply wraps the message as {"error": ...} and escapes the quotes inside it.
  HttpReply error = error_reply(404, "message \"x\" not found");
  EXPECT_EQ(error.status, 404u);
  EXPECT_EQ(error.content_type, "application/json");
  EXPECT_EQ(error.body, R"({"error":"message \"x\" not found"})");
  HttpReply ok = ok_reply();
  EXPECT_EQ(ok.status, 200u);
  EXPECT_EQ(ok.content_type, "application/json");
  EXPECT_EQ(ok.body, R"({"ok":true})");
}

}  // namespace
}  // namespace skrivo::http_api
