// tests/http_api/static_files_test.cpp
//
// The static fallback over real connections: a folder with a secret file
// beside it that no path may reach, folders and index.html, caching and
// ranges; and the embedded page when no folder is set.
#include "http_api/static_files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <memory>

#include "http_api/server.h"
#include "platform/page_assets.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace skrivo::http_api {
namespace {

using test::http_request;
using test::ScopedEnv;

// The secret file's contents; each traversal case checks that this text never appears in a body,
// so a response that read the file fails even if its status is 404.
constexpr const char* kSecret = "TOP-SECRET";
// The root index.html body. It differs from the sub folder's "sub index" so the cases can tell
// which folder's index answered.
constexpr const char* kIndex = "<!doctype html><p>index</p>";

// The folder "site" (served) beside "secret.txt" (never served).
class StaticFolderTest : public ::testing::Test {
 protected:
  // Builds dir/secret.txt beside dir/site, whose tree holds a root index, a sub folder with its
  // own index, a name that needs percent-decoding and a .bin file. static_dir is a local, so its
  // setting lasts only until SetUp returns; the server constructed below must take the folder from
  // it during construction.
  void SetUp() override {
    test::write_file(dir_.path() / "secret.txt", kSecret);
    test::write_file(dir_.path() / "site" / "index.html", kIndex);
    test::write_file(dir_.path() / "site" / "sub" / "page.txt", "0123456789");
    test::write_file(dir_.path() / "site" / "sub" / "index.html", "sub index");
    test::write_file(dir_.path() / "site" / "a b+c.js", "spaced");
    test::write_file(dir_.path() / "site" / "data.bin", "bin");
    // The modification time is fixed after the file is written, since writing would move it. This
    // lets Last-Modified and the conditional cases compare against a known value.
    set_mtime(dir_.path() / "site" / "sub" / "page.txt", kModified);
    ScopedEnv static_dir("SKRIVO_STATIC_DIR", (dir_.path() / "site").c_str());
    auto api = std::make_shared<ApiState>();
    api->state = std::make_shared<state::AppState>();
    ::testing::internal::CaptureStderr();
    server_ = std::make_unique<HttpServer>(api, std::vector<Route>{});
    // messages_ holds only what the server printed while it was being constructed, for
    // AnnouncesTheFolderBeforeListening to check.
    messages_ = ::testing::internal::GetCapturedStderr();
    // ASSERT here stops the test before any request is sent to a server that did not bind.
    ASSERT_TRUE(server_->listening());
  }

  // Sets both the access and the modification time to `when`, with zero nanoseconds. AT_FDCWD
  // resolves a relative path against the working directory, and flag 0 follows symlinks.
  static void set_mtime(const std::filesystem::path& path, std::time_t when) {
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  test::HttpResponse get(std::string_view target, std::string_view headers = "") {
    return http_request(server_->port(), "GET", target, headers);
  }

  static constexpr std::time_t kModified = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
  // Members are built in declaration order, so these two settings take effect before SetUp runs
  // and outlive server_, which is destroyed first. Port 0 lets the system pick the port, and
  // port() reports the one it picked.
  ScopedEnv port_env_{"SKRIVO_HTTP_PORT", "0"};
  ScopedEnv host_env_{"SKRIVO_HTTP_HOST", nullptr};
  test::TempDir dir_;
  std::unique_ptr<HttpServer> server_;
  std::string messages_;
};

// rfind(…, 0) can match only at position 0, so this is a prefix check: the folder line must come
// first, with the listening line right after it. The listening line names port 0 as configured,
// not the port the system picked.
TEST_F(StaticFolderTest, AnnouncesTheFolderBeforeListening) {
  const std::string folder = (dir_.path() / "site").string();
  EXPECT_EQ(messages_.rfind("HTTP API: serving static assets from " + folder +
                                "\nHTTP API: listening on http://127.0.0.1:0\n",
                            0),
            0u)
      << messages_;
}

// Each target tries a different way out of the folder: dot segments, plain or percent-encoded in
// either case; encoded slashes and backslashes; the secret's absolute path with one or two leading
// slashes; drive letters; and an encoded NUL. A bare "/.." that names the parent itself must also
// give 404.
TEST_F(StaticFolderTest, NoPathReachesAFileOutsideTheFolder) {
  const std::string secret = (dir_.path() / "secret.txt").string();
  const std::string targets[] = {
      "/../secret.txt",
      "/%2e%2e/secret.txt",
      "/%2E%2E/secret.txt",
      "/sub/../../secret.txt",
      "/sub/%2e%2e/%2e%2e/secret.txt",
      "/..%2fsecret.txt",
      "/..%2Fsecret.txt",
      "/..\\secret.txt",
      "/%5c..%5csecret.txt",
      "/sub%5c..%5c..%5csecret.txt",
      "/" + secret,
      "//" + secret.substr(1),
      "/%2f" + secret.substr(1),
      "/C:/secret.txt",
      "/c:%5csecret.txt",
      "/secret.txt%00",
      "/index.html%00../../secret.txt",
      "/..",
      "/%2e%2e",
  };
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    const auto r = get(target);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body.find(kSecret), std::string::npos);
  }
}

// location is compared even when it is expected empty, so only the two /sub cases may carry a
// redirect header. type is checked only when one is given.
TEST_F(StaticFolderTest, ServesFilesFoldersAndTheirIndex) {
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* body;
    const char* type;      // content-type, "" not checked
    const char* location;  // "" for none
  };
  // /sub without its slash answers 307 to /sub/ and keeps the query string. A trailing slash on a
  // file gives 404, and empty and "." segments are skipped. %20 decodes to a space while '+' stays
  // literal. Methods other than GET and HEAD get 405.
  const Case cases[] = {
      {"GET", "/", 200, kIndex, "text/html; charset=utf-8", ""},
      {"GET", "/index.html", 200, kIndex, "text/html; charset=utf-8", ""},
      {"GET", "/sub", 307, "", "", "/sub/"},
      {"GET", "/sub?x=1&y", 307, "", "", "/sub/?x=1&y"},
      {"GET", "/sub/", 200, "sub index", "", ""},
      {"GET", "/sub/./page.txt", 200, "0123456789", "text/plain; charset=utf-8", ""},
      {"GET", "/sub//page.txt", 200, "0123456789", "", ""},
      {"GET", "/a%20b+c.js", 200, "spaced", "text/javascript; charset=utf-8", ""},
      {"GET", "/data.bin", 200, "bin", "application/octet-stream", ""},
      {"GET", "/missing", 404, "", "", ""},
      {"GET", "/index.html/", 404, "", "", ""},
      {"HEAD", "/sub/page.txt", 200, "", "", ""},
      {"POST", "/sub/page.txt", 405, "", "", ""},
      {"DELETE", "/", 405, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    const auto r = http_request(server_->port(), c.method, c.target);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    if (*c.type != '\0') { EXPECT_EQ(r.header("content-type"), c.type); }
    EXPECT_EQ(r.header("location"), c.location);
    if (c.status == 405) { EXPECT_EQ(r.header("allow"), "GET,HEAD"); }
    if (c.status == 200) { EXPECT_EQ(r.header("accept-ranges"), "bytes"); }
  }
  // HEAD sends no body, yet content-length still reports the file's 10 bytes.
  const auto head = http_request(server_->port(), "HEAD", "/sub/page.txt");
  EXPECT_EQ(head.header("content-length"), "10");
}

TEST_F(StaticFolderTest, AnswersConditionalAndRangeRequests) {
  const std::string modified = "Sun, 06 Nov 1994 08:49:37 GMT";
  struct Case {
    const char* name;
    std::string headers;
    int status;
    const char* body;
    const char* content_range;
  };
  // If-Modified-Since equal to the mtime gives 304, an earlier date gives 200 and an unreadable
  // date is ignored. An If-Unmodified-Since earlier than the mtime fails with 412. Several ranges
  // are refused with a message and no Content-Range, and another unit is ignored, so the whole
  // file is sent.
  const Case cases[] = {
      {"plain", "", 200, "0123456789", ""},
      {"not modified", "If-Modified-Since: " + modified + "\r\n", 304, "", ""},
      {"modified since", "If-Modified-Since: Sat, 05 Nov 1994 08:49:37 GMT\r\n", 200,
       "0123456789", ""},
      {"unreadable date", "If-Modified-Since: yesterday\r\n", 200, "0123456789", ""},
      {"precondition holds", "If-Unmodified-Since: " + modified + "\r\n", 200, "0123456789", ""},
      {"precondition fails", "If-Unmodified-Since: Sat, 05 Nov 1994 08:49:37 GMT\r\n", 412, "",
       ""},
      {"range", "Range: bytes=2-4\r\n", 206, "234", "bytes 2-4/10"},
      {"open range", "Range: bytes=7-\r\n", 206, "789", "bytes 7-9/10"},
      {"suffix range", "Range: bytes=-3\r\n", 206, "789", "bytes 7-9/10"},
      {"range past the end", "Range: bytes=8-100\r\n", 206, "89", "bytes 8-9/10"},
      {"unsatisfiable", "Range: bytes=10-12\r\n", 416, "", "bytes */10"},
      {"reversed", "Range: bytes=5-2\r\n", 416, "", "bytes */10"},
      {"malformed", "Range: bytes=x-y\r\n", 416, "", "bytes */10"},
      {"several ranges", "Range: bytes=0-1,4-5\r\n", 416, "Cannot serve multipart range requests",
       ""},
      {"other unit", "Range: pages=1-2\r\n", 200, "0123456789", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = get("/sub/page.txt", c.headers);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.header("content-range"), c.content_range);
    // Last-Modified is required only on answers that describe the file; the 412 and 416 cases
    // leave it unchecked.
    if (c.status == 200 || c.status == 206 || c.status == 304) {
      EXPECT_EQ(r.header("last-modified"), modified);
    }
  }
}

// A folder that does not exist is still announced. It then answers 404 everywhere, even at "/",
// rather than serving the embedded page.
TEST(StaticFolderMissing, EveryUnroutedPathIs404) {
  test::TempDir dir;
  ScopedEnv port("SKRIVO_HTTP_PORT", "0");
  ScopedEnv host("SKRIVO_HTTP_HOST", nullptr);
  ScopedEnv static_dir("SKRIVO_STATIC_DIR", (dir.path() / "nope").c_str());
  auto api = std::make_shared<ApiState>();
  api->state = std::make_shared<state::AppState>();
  ::testing::internal::CaptureStderr();
  HttpServer server(api, {});
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("serving static assets from "),
            std::string::npos);
  for (const char* target : {"/", "/index.html", "/x/"}) {
    EXPECT_EQ(http_request(server.port(), "GET", target).status, 404) << target;
  }
}

// Without a folder the page built into the program is served, by the same
// rules.
TEST(EmbeddedPage, ServedWhenNoFolderIsSet) {
  // With the folder setting given no value, startup prints only the listening line and no folder
  // line.
  ScopedEnv port("SKRIVO_HTTP_PORT", "0");
  ScopedEnv host("SKRIVO_HTTP_HOST", nullptr);
  ScopedEnv static_dir("SKRIVO_STATIC_DIR", "");
  auto api = std::make_shared<ApiState>();
  api->state = std::make_shared<state::AppState>();
  ::testing::internal::CaptureStderr();
  HttpServer server(api, {});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "HTTP API: listening on http://127.0.0.1:0\n");

  // The asset table supplies the expected type and size, so the test holds for whatever page is
  // built in.
  const platform::PageAsset* index = platform::find_page_asset("/index.html");
  ASSERT_NE(index, nullptr);
  const auto page = http_request(server.port(), "GET", "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("content-type"), index->content_type);
  EXPECT_EQ(page.body.size(), index->size);
  EXPECT_EQ(page.header("last-modified").empty(), false);
  // bytes=0-4 is inclusive, so five bytes come back.
  EXPECT_EQ(http_request(server.port(), "GET", "/index.html", "Range: bytes=0-4\r\n").body,
            page.body.substr(0, 5));
  // Sending the page's own Last-Modified back must give 304, the same rule that applies to files
  // served from a folder.
  EXPECT_EQ(http_request(server.port(), "GET", "/",
                         "If-Modified-Since: " + page.header("last-modified") + "\r\n")
                .status,
            304);
  for (const char* target : {"/../index.html", "/%2e%2e/index.html", "/nothing.js", "/%00"}) {
    EXPECT_EQ(http_request(server.port(), "GET", target).status, 404) << target;
  }
  EXPECT_EQ(http_request(server.port(), "POST", "/").status, 405);
  // A folder of the page named without its slash is redirected.
  for (const platform::PageAsset& asset : platform::page_assets()) {
    const std::string_view path = asset.path;
    const std::size_t slash = path.rfind('/');
    // A last slash at index 0 marks an asset at the top level, which has no folder to redirect.
    if (slash == 0) continue;
    const std::string folder(path.substr(0, slash));
    const auto r = http_request(server.port(), "GET", folder);
    EXPECT_EQ(r.status, 307);
    EXPECT_EQ(r.header("location"), folder + "/");
    // One folder is enough. If every asset sits at the top level, the loop ends without checking
    // anything.
    break;
  }
}

}  // namespace
}  // namespace skrivo::http_api
