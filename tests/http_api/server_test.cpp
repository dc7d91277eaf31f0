// tests/http_api/server_test.cpp
//
// The server over real loopback connections: routing, the address from the
// environment, request bodies, cross-origin and Host checks, malformed input
// that must close a connection without hurting the others, clients of other
// users, and clients that hold on to a connection.
#include "http_api/server.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "http_api/origin.h"
#include "http_api/routes.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace skrivo::http_api {
namespace {

using test::HttpConnection;
using test::http_request;
using test::ScopedEnv;

// More than the loopback socket buffers hold.
constexpr std::size_t kBigReply = 32u << 20;

// Wraps a fixed body in a reply marked application/json, even though the echo routes send plain
// words through it; the length is known before sending.
HttpReply text_reply(std::string body) {
  HttpReply reply;
  reply.content_type = "application/json";
  reply.body = std::move(body);
  return reply;
}

// A reply of `count` parts "<i>:" followed by `size` dots each, counting the
// parts made in `made`; part `throw_at` throws instead.
HttpReply parts_reply(int count, std::size_t size, std::shared_ptr<std::atomic<int>> made,
                      int throw_at = -1) {
  HttpReply reply;
  reply.content_type = "application/json";
  // The server calls body_parts again and again; each call appends one part to out and returns
  // whether more follow. With count 5, calls i=0..3 return true and the fifth returns false, since
  // ++i reaches 5. The throw is checked before anything is appended, so with throw_at 2 only parts
  // 0 and 1 are written.
  reply.body_parts = [count, size, made, throw_at, i = 0](std::string* out) mutable {
    if (i == throw_at) throw std::runtime_error("x");
    *out += std::to_string(i) + ":" + std::string(size, '.');
    // Counted only after the part is appended. The shared_ptr lets a test read the count after the
    // reply has moved into the server.
    ++*made;
    return ++i < count;
  };
  return reply;
}

// Builds in one piece the same text that parts_reply gives over several calls. parts_text(2, 100)
// is "0:" and 100 dots, then "1:" and 100 dots: 204 bytes in all.
std::string parts_text(int count, std::size_t size) {
  std::string text;
  for (int i = 0; i < count; ++i) text += std::to_string(i) + ":" + std::string(size, '.');
  return text;
}

// Parts made by the /api/parts routes.
std::shared_ptr<std::atomic<int>> g_parts_made = std::make_shared<std::atomic<int>>(0);

// Routes that say who answered and what they got.
std::vector<Route> fake_routes() {
  // Each handler echoes its name, the method, the raw query and the body length, so a reply shows
  // which route ran. For example, GET /api/settings?a=1&b gives "settings GET q=a=1&b n=0".
  auto echo = [](std::string name) {
    return [name](const ApiState&, const HttpRequest& r) {
      return text_reply(name + " " + r.method + " q=" + r.query + " n=" + std::to_string(r.body.size()));
    };
  };
  // The last field is true on the routes whose bodies the tests require to be JSON. /api/sessions
  // refuses a body without that type with 415, while /api/plain takes any body.
  return {
      {"GET", "/api/settings", echo("settings"), false},
      {"GET", "/api/wsl/distros", echo("list"), false},
      {"POST", "/api/wsl/distros", echo("set"), true},
      {"POST", "/api/sessions", echo("discover"), true},
      {"POST", "/api/plain", echo("plain"), false},
      {"GET", "/api/throws",
       [](const ApiState&, const HttpRequest&) -> HttpReply { throw std::runtime_error("x"); },
       false},
      {"GET", "/api/parts",
       [](const ApiState&, const HttpRequest&) { return parts_reply(5, 100, g_parts_made); },
       false},
      {"GET", "/api/parts/huge",
       [](const ApiState&, const HttpRequest&) {
         // 1024 parts of 256 KiB make 256 MiB, far more than the socket buffers hold. So a server
         // that kept producing parts for a client that reads nothing would show up in the count.
         return parts_reply(1024, 256 * 1024, g_parts_made);
       },
       false},
      {"GET", "/api/parts/throws",
       [](const ApiState&, const HttpRequest&) { return parts_reply(5, 100, g_parts_made, 2); },
       false},
      {"GET", "/api/big",
       [](const ApiState&, const HttpRequest&) { return text_reply(std::string(kBigReply, 'b')); },
       false},
  };
}

// A server with the fake routes on an ephemeral port.
class ServerTest : public ::testing::Test {
 protected:
  // Builds a fresh ApiState around the fixture's state_ and a server with the fake routes. A
  // failed ASSERT here leaves only this helper, so port_ stays 0 when the server does not listen.
  void start(ServeOptions options = {}) {
    auto api = std::make_shared<ApiState>();
    api->state = state_;
    server_ = std::make_unique<HttpServer>(api, fake_routes(), options);
    ASSERT_TRUE(server_->listening());
    port_ = server_->port();
  }
  // Starts with default limits; ServerTimeoutTest overrides this to start with short ones instead.
  void SetUp() override { start(); }

  test::HttpResponse get(std::string_view target, std::string_view headers = "") {
    return http_request(port_, "GET", target, headers);
  }

  // These fields are built in the constructor, before SetUp starts the server. So the server reads
  // port "0", letting the system choose one, and no host or static directory, which the nullptr
  // values stand for here.
  ScopedEnv port_env_{"SKRIVO_HTTP_PORT", "0"};
  ScopedEnv host_env_{"SKRIVO_HTTP_HOST", nullptr};
  ScopedEnv static_env_{"SKRIVO_STATIC_DIR", nullptr};
  std::shared_ptr<state::AppState> state_ = std::make_shared<state::AppState>();
  std::unique_ptr<HttpServer> server_;
  // Holds the port the system chose, read back from the server once it listens.
  std::uint16_t port_ = 0;
};

struct RouteCase {
  const char* method;
  const char* target;
  int status;
  const char* allow;  // expected allow header, "" for none
  const char* body;   // expected body, nullptr: not checked
};

TEST_F(ServerTest, RoutesByExactPathAndMethod) {
  // Paths match exactly: a trailing slash or other letter case gives 404. A known path with an
  // unlisted method gives 405 with an allow list, where HEAD joins every GET. An unknown path
  // answers GET with 404 but other methods with 405 allowing GET,HEAD. /api/events, not among the
  // fake routes, is still known as GET-only.
  const RouteCase cases[] = {
      {"GET", "/api/settings", 200, "", "settings GET q= n=0"},
      {"GET", "/api/settings?a=1&b", 200, "", "settings GET q=a=1&b n=0"},
      {"HEAD", "/api/settings", 200, "", ""},
      {"PUT", "/api/settings", 405, "GET,HEAD", ""},
      {"POST", "/api/settings", 405, "GET,HEAD", ""},
      {"GET", "/api/sessions", 405, "POST", ""},
      {"DELETE", "/api/wsl/distros", 405, "GET,HEAD,POST", ""},
      {"GET", "/api/wsl/distros", 200, "", "list GET q= n=0"},
      {"GET", "/api/settings/", 404, "", ""},
      {"GET", "/API/settings", 404, "", ""},
      {"GET", "/api/nothing", 404, "", ""},
      {"POST", "/api/nothing", 405, "GET,HEAD", ""},
      {"PUT", "/api/events", 405, "GET,HEAD", ""},
      {"GET", "/api/throws", 500, "", ""},
  };
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    const test::HttpResponse r = http_request(port_, c.method, c.target);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.header("allow"), c.allow);
    // Every case gives a body, so each reply's body is checked; the 404 and 405 replies are
    // expected empty.
    if (c.body != nullptr) { EXPECT_EQ(r.body, c.body); }
    // These two headers are on every reply, errors included, even though no request here sends an
    // Origin.
    EXPECT_EQ(r.header("vary"),
              "origin, access-control-request-method, access-control-request-headers");
    EXPECT_EQ(r.header("access-control-expose-headers"), "*");
  }
}

TEST_F(ServerTest, HeadKeepsTheGetLengthWithoutABody) {
  HttpConnection c(port_);
  // Both requests go in one write, so the second reply can only be read correctly if the HEAD
  // reply carried no body bytes.
  c.send("HEAD /api/settings HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
         "GET /api/settings HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  const test::HttpResponse head = c.read_response(/*head_only=*/true);
  EXPECT_EQ(head.status, 200);
  // The handler runs with method HEAD, so the length is that of its own text: "settings"(8) + "
  // "(1) + "HEAD"(4) + " "(1) + "q="(2) + " "(1) + "n=0"(3) = 20.
  EXPECT_EQ(head.header("content-length"), "20");  // "settings HEAD q= n=0"
  EXPECT_EQ(head.header("content-type"), "application/json");
  // The next reply on the same connection proves no body bytes followed.
  const test::HttpResponse next = c.read_response();
  EXPECT_EQ(next.status, 200);
  EXPECT_EQ(next.body, "settings GET q= n=0");
}

TEST_F(ServerTest, RepliesMadeInPartsAreSentInChunksOrUpToTheEnd) {
  const std::string whole = parts_text(5, 100);
  HttpConnection c(port_);
  c.send("GET /api/parts HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
         "HEAD /api/parts HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
         "GET /api/settings HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  const test::HttpResponse got = c.read_response();
  EXPECT_EQ(got.status, 200);
  // Over HTTP/1.1, a reply made in parts has no length known up front, so it goes out chunked; the
  // client joins the chunks back into whole.
  EXPECT_EQ(got.header("transfer-encoding"), "chunked");
  EXPECT_EQ(got.header("content-type"), "application/json");
  EXPECT_EQ(got.body, whole);
  const test::HttpResponse head = c.read_response(/*head_only=*/true);
  EXPECT_EQ(head.status, 200);
  // The connection goes on: no body followed the HEAD reply.
  EXPECT_EQ(c.read_response().body, "settings GET q= n=0");

  // HTTP/1.0 knows no chunks: the body runs to the connection's end.
  HttpConnection old(port_);
  old.send("GET /api/parts HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
  const test::HttpResponse plain = old.read_response();
  EXPECT_EQ(plain.status, 200);
  // Without chunks, the body's end is marked only by the server closing the connection.
  EXPECT_FALSE(plain.has("transfer-encoding"));
  EXPECT_EQ(plain.body, whole);

  // A part that throws cuts the reply and ends the connection.
  HttpConnection cut(port_);
  cut.send("GET /api/parts/throws HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
           "GET /api/settings HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  const test::HttpResponse partial = cut.read_response();
  // Parts 0 and 1 were sent before part 2 threw. The client keeps what arrived before the
  // connection ended, and the pipelined GET is never answered.
  EXPECT_EQ(partial.body, parts_text(2, 100));
  EXPECT_TRUE(cut.closes_without_reply());
}

TEST_F(ServerTest, AClientThatReadsNothingHoldsBackTheParts) {
  HttpConnection c(port_);
  // g_parts_made is shared by every test in the process, so only the growth from here on is
  // counted.
  const int before = *g_parts_made;
  c.send("GET /api/parts/huge HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  // Wait for the first part (a loaded machine may take a while), then until
  // no part has been made for a while: the socket's buffers are full.
  for (int i = 0; i < 200 && *g_parts_made == before; ++i) {
    // Waits up to 200 × 100 ms = 20 s for the first part to be made.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  int seen = -1;
  // Stops once a whole 100 ms sleep passes without a new part, meaning production has stalled.
  // This also takes at most 20 s.
  for (int i = 0; i < 200 && *g_parts_made != seen; ++i) {
    seen = *g_parts_made;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The limit of 128 parts is 32 MiB, one eighth of the full reply. So a count below it means the
  // server stopped making parts while the client read nothing.
  const int made = *g_parts_made - before;
  EXPECT_GT(made, 0);
  // 256 MiB in all; what was made must fit the kernel's buffers and a part.
  EXPECT_LT(made, 128) << "parts of 256 KiB made for a client that reads nothing";
}

// Preflights get 200 and an empty body whatever the path: an unknown one, or one whose handler
// throws. So no route is looked up or run for OPTIONS.
TEST_F(ServerTest, OptionsIsAnsweredBeforeRouting) {
  for (const char* target : {"/api/sessions", "/nothing/here", "/api/throws"}) {
    SCOPED_TRACE(target);
    // The Origin given is the server's own loopback address and port, which is one of the allowed
    // ones.
    const auto r = http_request(port_, "OPTIONS", target,
                                "Origin: http://127.0.0.1:" + std::to_string(port_) + "\r\n");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.header("access-control-allow-origin"), "http://127.0.0.1:" + std::to_string(port_));
    EXPECT_EQ(r.header("access-control-allow-methods"), "*");
    EXPECT_EQ(r.header("access-control-allow-headers"), "*");
    EXPECT_FALSE(r.has("access-control-expose-headers"));
    EXPECT_FALSE(r.has("access-control-allow-credentials"));
    EXPECT_FALSE(r.has("access-control-max-age"));
  }
}

TEST_F(ServerTest, OnlyThePagesOwnOriginsReachTheApi) {
  const std::string port = std::to_string(port_);
  struct Case {
    std::string origin;
    int status;
    bool echoed;
  };
  // Accepted: loopback names on the server's own port, localhost on port 1420, and the skrivo
  // scheme. Refused: a foreign host, the same loopback host on another port, the https scheme, and
  // the literal "null".
  const Case cases[] = {
      {"http://127.0.0.1:" + port, 200, true},
      {"http://localhost:" + port, 200, true},
      {"http://[::1]:" + port, 200, true},
      {"http://localhost:1420", 200, true},
      {"skrivo://app", 200, true},
      {"http://evil.example", 403, false},
      {"http://127.0.0.1:1", 403, false},
      {"https://localhost:" + port, 403, false},
      {"null", 403, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin);
    const auto r = get("/api/settings", "Origin: " + c.origin + "\r\n");
    EXPECT_EQ(r.status, c.status);
    // An accepted origin is echoed back exactly as sent; a refused one gets no allow-origin header
    // at all.
    EXPECT_EQ(r.header("access-control-allow-origin"), c.echoed ? c.origin : "");
    const auto preflight =
        http_request(port_, "OPTIONS", "/api/settings", "Origin: " + c.origin + "\r\n");
    // A preflight from the same origin gets the same status as the request itself.
    EXPECT_EQ(preflight.status, c.status);
  }
  // No origin at all (curl, the page's own address): served, nothing echoed.
  const auto plain = get("/api/settings");
  // Without an Origin header the origin check does not apply, and no CORS header is added.
  EXPECT_EQ(plain.status, 200);
  EXPECT_FALSE(plain.has("access-control-allow-origin"));
  // A foreign page may still load the page's files, but cannot read them.
  const auto page = get("/", "Origin: http://evil.example\r\n");
  // "/" is served to a foreign origin with 200, but without an allow-origin header; the 403 above
  // applies to API paths.
  EXPECT_EQ(page.status, 200);
  EXPECT_FALSE(page.has("access-control-allow-origin"));
}

TEST_F(ServerTest, HostMustBeLoopbackOrTheConfiguredHost) {
  const std::string port = std::to_string(port_);
  struct Case {
    std::string host;
    int status;
  };
  // Loopback names match in any letter case, and any 127.x.y.z address passes. Names that only
  // start with a loopback name, and an empty Host, get 403.
  const Case cases[] = {
      {"127.0.0.1:" + port, 200}, {"localhost:" + port, 200}, {"LocalHost", 200},
      {"[::1]:" + port, 200},     {"127.1.2.3", 200},         {"evil.example:" + port, 403},
      {"127.0.0.1.evil.example", 403}, {"localhost.evil.example", 403}, {"", 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    // The same Host rule is checked for an API path and for "/", so both kinds of path are
    // guarded.
    EXPECT_EQ(get("/api/settings", "Host: " + c.host + "\r\n").status, c.status);
    EXPECT_EQ(get("/", "Host: " + c.host + "\r\n").status, c.status);
  }
}

// is_allowed_host takes the Host field and the configured host. The port is ignored, and brackets
// around an IPv6 literal are dropped before comparing: "[fe80::1]:80" matches "fe80::1".
TEST(HostCheck, AcceptsTheConfiguredHost) {
  ScopedEnv port("SKRIVO_HTTP_PORT", "0");
  ScopedEnv host("SKRIVO_HTTP_HOST", "localhost");
  auto api = std::make_shared<ApiState>();
  api->state = std::make_shared<state::AppState>();
  // A configured name other than a loopback one cannot be bound here, so
  // the check itself is what is tested.
  EXPECT_TRUE(is_allowed_host("skrivo.lan:8080", "skrivo.lan"));
  EXPECT_TRUE(is_allowed_host("[fe80::1]:80", "fe80::1"));
  EXPECT_FALSE(is_allowed_host("other.lan", "skrivo.lan"));
  HttpServer server(api, fake_routes());
  ASSERT_TRUE(server.listening());
  // With SKRIVO_HTTP_HOST set to localhost, the server binds there and accepts a bare "Host:
  // localhost" with no port.
  EXPECT_EQ(http_request(server.port(), "GET", "/api/settings", "Host: localhost\r\n").status, 200);
}

struct BodyCase {
  const char* name;
  const char* target;
  std::string headers;
  std::string body;
  int status;
  std::string reply;  // whole body expected, or its start when it ends in "..."
};

TEST_F(ServerTest, JsonBodiesAreCheckedForTypeThenLength) {
  // A body of exactly kMaxBodyBytes is the largest accepted; over is one byte past the limit.
  const std::string max(kMaxBodyBytes, 'x');
  const std::string over(kMaxBodyBytes + 1, 'x');
  const std::string kType = "Content-Type: application/json\r\n";
  const std::string k415 = "Expected request with `Content-Type: application/json`";
  const std::string k413 = "Failed to buffer the request body: length limit exceeded";
  // The JSON type matches in any case and may carry well-formed ASCII parameters. A "+json" suffix
  // counts only with a name before the plus. The type is checked before the length, so an
  // oversized text/plain body gets 415, not 413. Routes that take any type still enforce the
  // length limit.
  const BodyCase cases[] = {
      {"json", "/api/sessions", kType, "{}", 200, "discover POST q= n=2"},
      {"json with charset", "/api/sessions",
       "Content-Type: application/json; charset=utf-8\r\n", "{}", 200, "discover POST q= n=2"},
      {"suffix +json", "/api/sessions", "Content-Type: application/vnd.skrivo+json\r\n", "{}",
       200, "discover POST q= n=2"},
      {"upper case", "/api/sessions", "Content-Type: Application/JSON\r\n", "{}", 200,
       "discover POST q= n=2"},
      {"no content type", "/api/sessions", "", "{}", 415, k415},
      {"text/plain", "/api/sessions", "Content-Type: text/plain\r\n", "{}", 415, k415},
      {"json as text", "/api/sessions", "Content-Type: text/json\r\n", "{}", 415, k415},
      {"bare +json", "/api/sessions", "Content-Type: application/+json\r\n", "{}", 415, k415},
      {"no subtype", "/api/sessions", "Content-Type: application\r\n", "{}", 415, k415},
      {"bad parameter", "/api/sessions", "Content-Type: application/json; charset\r\n", "{}",
       415, k415},
      {"non-ASCII", "/api/sessions", "Content-Type: application/json; a=\xc3\xa9\r\n", "{}", 415,
       k415},
      {"exactly 2 MiB", "/api/sessions", kType, max, 200,
       "discover POST q= n=" + std::to_string(kMaxBodyBytes)},
      {"one byte more", "/api/sessions", kType, over, 413, k413},
      {"type before length", "/api/sessions", "Content-Type: text/plain\r\n", over, 415, k415},
      {"other routes: limit too", "/api/plain", "", over, 413, k413},
      {"other routes: no type needed", "/api/plain", "", "abc", 200, "plain POST q= n=3"},
  };
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = http_request(port_, "POST", c.target, c.headers, c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.reply);
    // Every refusal here is plain UTF-8 text, whatever type the route normally answers with.
    if (c.status >= 400) { EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8"); }
  }
}

// Splits the body into chunks of at most 65536 bytes, each with a hex size line. A 70000-byte body
// gives "10000\r\n" with 65536 bytes, then "1170\r\n" with 4464 bytes, then the final "0\r\n\r\n".
// An empty body gives only that final chunk.
std::string chunked(const std::string& body) {
  std::string out;
  for (std::size_t at = 0; at < body.size(); at += 65536) {
    const std::string part = body.substr(at, 65536);
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", part.size());
    out += size + part + "\r\n";
  }
  return out + "0\r\n\r\n";
}

// The limit applies to the decoded chunk data, just as it does to a Content-Length body.
TEST_F(ServerTest, ChunkedBodiesHaveTheSameLimit) {
  const std::string headers =
      "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n";
  auto r = http_request(port_, "POST", "/api/sessions", headers,
                        chunked(std::string(kMaxBodyBytes, 'x')));
  EXPECT_EQ(r.status, 200);
  r = http_request(port_, "POST", "/api/sessions", headers,
                   chunked(std::string(kMaxBodyBytes + 1, 'x')));
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.body, "Failed to buffer the request body: length limit exceeded");
}

TEST_F(ServerTest, BodyCutShortGets400) {
  HttpConnection c(port_);
  // The head promises 100 bytes but only 8 follow.
  c.send("POST /api/sessions HTTP/1.1\r\nHost: 127.0.0.1\r\n"
         "Content-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"dirs\":");
  // Closing the write side makes the server see the stream end at once, instead of waiting for the
  // missing bytes until a time limit runs out.
  c.shutdown_write();
  const auto r = c.read_response();
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body.rfind("Failed to buffer the request body: ", 0), 0u) << r.body;
}

TEST_F(ServerTest, KeepsServingAfterMalformedConnections) {
  // The literal holds zero bytes, so the string below is built from its full size minus the
  // terminating NUL; a C-string constructor would stop early.
  static constexpr char kGarbage[] = "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03 nonsense\r\n\r\n";
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Each case must end its own connection with no reply at all, and the server must still answer a
  // normal request right after.
  const Case cases[] = {
      {"HTTP/2 preface", std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n")},
      {"garbage", std::string(kGarbage, sizeof kGarbage - 1)},
      {"oversized head",
       "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(100000, 'a') + "\r\n\r\n"},
      {"bad version", std::string("GET / HTTP/3.7\r\n\r\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpConnection connection(port_);
    connection.send(c.bytes);
    EXPECT_TRUE(connection.closes_without_reply());
    EXPECT_EQ(get("/api/settings").status, 200);
  }
  // Many connections opened and dropped, some half-way through a request.
  for (int i = 0; i < 300; ++i) {
    HttpConnection connection(port_);
    // Every even connection sends half of a POST (2 of 10 promised bytes, no Host) and is then
    // dropped as it leaves scope.
    if (i % 2 == 0) connection.send("POST /api/plain HTTP/1.1\r\nContent-Length: 10\r\n\r\nab");
  }
  EXPECT_EQ(get("/api/settings").status, 200);
}

TEST_F(ServerTest, TransferEncodingMustEndInChunked) {
  // The body of each holds a second request; a server that reads the body
  // as absent would answer it too.
  const std::string smuggled = "GET /api/settings HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // None of these ends in a bare "chunked". Each must get 400 and Connection: close, with the
  // smuggled GET left unanswered.
  for (const char* encoding : {"xchunked", "identity", "gzip", "chunked, identity", "chunked,"}) {
    SCOPED_TRACE(encoding);
    HttpConnection c(port_);
    c.send("POST /api/plain HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: " +
           std::string(encoding) + "\r\n\r\n" + smuggled);
    const test::HttpResponse r = c.read_response();
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.header("connection"), "close");
    EXPECT_TRUE(c.closes_without_reply());
  }
  // Two fields are read as one list: the last one decides. (The parser may
  // refuse the head itself and close without a reply.)
  HttpConnection c(port_);
  // The two fields join into "chunked, identity", whose last coding is not chunked. A status of 0
  // means the head was refused with no reply at all.
  c.send(
      "POST /api/plain HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n"
      "Transfer-Encoding: identity\r\n\r\n0\r\n\r\n" +
      smuggled);
  const int status = c.read_response().status;
  EXPECT_TRUE(status == 400 || status == 0) << status;
  EXPECT_TRUE(c.closes_without_reply());
  // Chunked as the last coding is read as chunked.
  const auto r = http_request(port_, "POST", "/api/plain", "Transfer-Encoding: chunked\r\n",
                              "3\r\nabc\r\n0\r\n\r\n");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "plain POST q= n=3");
}

TEST_F(ServerTest, HostMustBeOneWellFormedField) {
  const std::string host = "Host: 127.0.0.1\r\n";
  struct Case {
    const char* name;
    std::string fields;
    int status;
  };
  // Exactly one Host field is needed, even under HTTP/1.0. Malformed values get 400, while
  // well-formed names that are not allowed get 403. A percent escape, even a well-formed one, is
  // not matched as localhost. An empty port after the colon is accepted.
  const Case cases[] = {
      {"none", "", 400},
      {"two", host + host, 400},
      {"two different", host + "Host: localhost\r\n", 400},
      {"a blank", "Host: local host\r\n", 400},
      {"user info", "Host: evil@127.0.0.1\r\n", 400},
      {"port not a number", "Host: 127.0.0.1:80a\r\n", 400},
      {"unclosed bracket", "Host: [::1\r\n", 400},
      {"not an IPv6 address", "Host: [zz]\r\n", 400},
      {"bad escape", "Host: a%zz\r\n", 400},
      {"well-formed, not loopback", "Host: evil.example\r\n", 403},
      {"well-formed escape", "Host: local%68ost\r\n", 403},
      {"empty port", "Host: localhost:\r\n", 200},
      {"IPv6 with port", "Host: [::1]:1\r\n", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* version : {"HTTP/1.1", "HTTP/1.0"}) {
      SCOPED_TRACE(version);
      HttpConnection connection(port_);
      connection.send(std::string("GET /api/settings ") + version + "\r\n" + c.fields +
                      "Connection: keep-alive\r\n\r\n");
      EXPECT_EQ(connection.read_response().status, c.status);
      // A 400 for a bad Host must also end the connection.
      if (c.status == 400) {
        EXPECT_TRUE(connection.closes_without_reply());
      }
    }
  }
}

// Lowers the soft limit on open files, starts a server, and expects the soft limit raised to the
// hard one. Afterwards the soft limit is put back, without checking the result.
TEST(ServerStart, RaisesTheOpenFileLimitToTheHardLimit) {
  ScopedEnv port("SKRIVO_HTTP_PORT", "0");
  ScopedEnv host("SKRIVO_HTTP_HOST", nullptr);
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlim_t before = limit.rlim_cur;
  // min keeps the new soft limit at or below the hard limit, which setrlimit requires; it is 256
  // unless the hard limit is lower.
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 256);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  auto api = std::make_shared<ApiState>();
  api->state = std::make_shared<state::AppState>();
  HttpServer server(api, fake_routes());
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  EXPECT_EQ(limit.rlim_cur, limit.rlim_max);
  limit.rlim_cur = before;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

// A server whose time limits are short enough to wait for.
class ServerTimeoutTest : public ServerTest {
 protected:
  void SetUp() override {
    ServeOptions options;
    // The head must arrive within 300 ms and an idle connection ends after 600 ms. A write may
    // stall at most 1 s, and an event stream sends a keep-alive every 100 ms.
    options.head_timeout = std::chrono::milliseconds(300);
    options.idle_timeout = std::chrono::milliseconds(600);
    options.write_stall = std::chrono::milliseconds(1000);
    options.keep_alive = std::chrono::milliseconds(100);
    start(options);
  }
};

TEST_F(ServerTimeoutTest, HeadThatNeverEndsIsClosed) {
  // The first connection sends nothing at all and the second a head without its closing blank
  // line; both must be closed within the head limit.
  for (const char* start : {"", "GET /api/settings HTTP/1.1\r\nHost: 127.0.0.1\r\n"}) {
    SCOPED_TRACE(start);
    HttpConnection c(port_);
    c.send(start);
    EXPECT_TRUE(c.closes_without_reply());
  }
  // A head sent a byte at a time, each within the limit but all of it not,
  // is closed as well.
  HttpConnection slow(port_);
  // The head is 47 bytes, so at 50 ms a byte it takes about 2.35 s, far past the 300 ms head
  // limit. Yet each gap stays under it.
  const std::string head = "GET /api/settings HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  bool sent_all = true;
  for (const char byte : head) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // A send fails once the server has closed, which ends the loop early.
    if (!slow.send(std::string(1, byte))) {
      sent_all = false;
      break;
    }
  }
  if (sent_all) {
    // Status 0: the connection closed with no reply.
    EXPECT_EQ(slow.read_response().status, 0);
  }
}

TEST_F(ServerTimeoutTest, IdleKeepAliveConnectionIsClosedButAStreamIsNot) {
  HttpConnection c(port_);
  c.send("GET /api/settings HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(c.read_response().status, 200);
  // Requests keep coming within the limit: each is answered.
  for (int i = 0; i < 3; ++i) {
    // Requests 200 ms apart stay under the 600 ms idle limit, so the connection lives on.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    c.send("GET /api/settings HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(c.read_response().status, 200);
  }
  // With no more requests, the idle limit closes the connection.
  EXPECT_TRUE(c.closes_without_reply());

  // An event stream lives on past both limits with its keep-alive.
  HttpConnection events(port_);
  // /api/events is not among the fake routes, yet the server answers it as a stream.
  events.send("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(events.read_stream_head().status, 200);
  // 1500 ms is past the 300 ms head limit, the 600 ms idle limit and the 1 s write limit.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // Twelve keep-alive comments: the stream lived past both limits.
  std::string frames;
  // Twelve ":\n\n" comments in a row, as sent about every 100 ms.
  for (int i = 0; i < 12; ++i) frames += ":\n\n";
  const std::string body = events.read_stream_until(frames);
  EXPECT_FALSE(body.empty());
}

TEST_F(ServerTimeoutTest, ReplyThatTheClientStopsTakingIsDropped) {
  HttpConnection c(port_);
  c.send("GET /api/big HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  // Four seconds of not reading is well past the 1 s write-stall limit, so the server gives up on
  // the reply.
  std::this_thread::sleep_for(std::chrono::seconds(4));
  const test::HttpResponse r = c.read_response();
  EXPECT_EQ(r.status, 200);
  // The head and part of the body had reached the buffers before the drop; the full 32 MiB never
  // arrives.
  EXPECT_LT(r.body.size(), kBigReply);
}

// The same 32 MiB reply as in the stalled case, but the client reads steadily under default
// limits, so it arrives in full.
TEST_F(ServerTest, LargeReplyReachesAClientThatReadsOn) {
  // Written piece by piece as the client takes it, each piece with its own
  // time limit.
  EXPECT_EQ(http_request(port_, "GET", "/api/big").body.size(), kBigReply);
}

// Runs `command` and returns what it printed; "" when it could not run.
std::string run(const std::string& command) {
  std::string out;
  // popen runs the command through the shell; only its standard output is read.
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> buffer;
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  ::pclose(pipe);
  return out;
}

TEST(SameUserOnly, ClientsOfOtherUsersAreClosedBeforeTheirRequestIsRead) {
  // Running curl as uid 65534 through setpriv needs root, so otherwise the test is skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "starting a client as another user needs root";
  test::TempDir home;
  ScopedEnv home_env("HOME", home.path().c_str());
  // HOME and the config directory point at a fresh temporary directory before the real routes are
  // served.
  ScopedEnv config_env("XDG_CONFIG_HOME", (home.path() / "config").c_str());
  ScopedEnv port_env("SKRIVO_HTTP_PORT", "0");
  ScopedEnv host_env("SKRIVO_HTTP_HOST", nullptr);
  ScopedEnv static_env("SKRIVO_STATIC_DIR", nullptr);
  auto api = std::make_shared<ApiState>();
  api->state = std::make_shared<state::AppState>();
  ::testing::internal::CaptureStderr();
  HttpServer server(api, api_routes());
  ASSERT_TRUE(server.listening());
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  // The prefix runs the following command with uid and gid 65534 and no extra groups.
  const std::string nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  // curl prints the status, 000 when the server closed without a reply.
  const auto status = [&](const std::string& as, const std::string& options,
                          const std::string& path) {
    // --max-time 2 bounds each call; the body is discarded and only the status code is printed.
    return run(as + "curl -s -o /dev/null --max-time 2 -w '%{http_code}' " + options + " " + base +
               path + " 2>/dev/null");
  };
  struct Case {
    const char* options;
    const char* path;
    const char* own;  // the status the server's own user gets
  };
  // The cases cover plain GETs, JSON POSTs, a query, the event stream and "/". The listed status
  // is what the server's own user gets, such as 422 for a body whose field has the wrong type.
  const Case cases[] = {
      {"", "/api/settings", "200"},
      {"", "/api/project-dirs", "200"},
      {"", "/api/wsl/distros", "200"},
      {"-X POST -H 'Content-Type: application/json' -d '{\"path\":7}'", "/api/settings/dir", "422"},
      {"-X POST -H 'Content-Type: application/json' -d '{\"dirs\":[]}'", "/api/sessions", "200"},
      {"", "/api/session?id=x", "404"},
      {"", "/api/events", "200"},
      {"", "/", "200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Even routes that would refuse the body with 422 give 000 to the other user. So the
    // connection is closed before anything of the request is read.
    EXPECT_EQ(status(nobody, c.options, c.path), "000");
    EXPECT_EQ(status("", c.options, c.path), c.own);
  }
  // A burst of twenty refused connections gets one or two report lines.
  const std::string port = std::to_string(server.port());
  // The refusal reports the other user's uid on stderr.
  const std::string before = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(before.find("HTTP API: refused a connection of user 65534\n"), std::string::npos)
      << before;
  // Waits past the second of the last report, so the burst below is counted on its own.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // past the last report's second
  ::testing::internal::CaptureStderr();
  // The burst's connections stay open while they are checked: a client gone
  // before its check leaves no socket whose owner could be read.
  run(nobody + "bash -c 'for i in $(seq 20); do exec {fd}<>/dev/tcp/127.0.0.1/" + port +
      "; done; sleep 2' 2>/dev/null");
  // The accept loop checks connections in turn: once a later one of the
  // server's own user is answered, the burst has been checked.
  EXPECT_EQ(status("", "", "/api/settings"), "200");
  // Counts each occurrence of "refused" in the burst's output; the search resumes one past each
  // hit.
  const std::string burst = ::testing::internal::GetCapturedStderr();
  std::size_t lines = 0;
  for (std::size_t at = burst.find("refused"); at != std::string::npos;
       at = burst.find("refused", at + 1)) {
    ++lines;
  }
  EXPECT_GE(lines, 1u);
  // Twenty refusals giving fewer than twenty lines shows that the reports are limited, while at
  // least one still appears.
  EXPECT_LT(lines, 20u);
}

// ---------------------------------------------------------------------------
// Address and start-up

TEST(ParsePort, FollowsTheDecimalRule) {
  struct Case {
    const char* text;
    std::optional<std::uint16_t> port;
  };
  // One optional plus and leading zeros are allowed. A minus sign, whitespace, an exponent, values
  // over 65535, and digits outside ASCII are refused. A value too long for any integer is refused,
  // not wrapped.
  const Case cases[] = {
      {"8080", 8080},    {"+8080", 8080}, {"065535", 65535}, {"0", 0},
      {"+0080", 80},     {"65535", 65535}, {"8080 ", std::nullopt}, {" 8080", std::nullopt},
      {"-1", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt}, {"65536", std::nullopt},
      {"1e3", std::nullopt}, {"", std::nullopt}, {"++1", std::nullopt},
      {"99999999999999999999", std::nullopt}, {"\xd9\xa1", std::nullopt},  // Arabic-Indic one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_port(c.text), c.port);
  }
}

TEST(HttpAddressFromEnv, FallsBackSilently) {
  struct Case {
    const char* host;
    const char* port;
    const char* text;
  };
  const Case cases[] = {
      {nullptr, nullptr, "127.0.0.1:11423"},
      {"", "", "127.0.0.1:11423"},
      {"localhost", "+0080", "localhost:80"},
      {" spaced ", "8080 ", " spaced :11423"},
      {"\xff", "\xff", "127.0.0.1:11423"},
      {"::1", "065535", "::1:65535"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ScopedEnv host("SKRIVO_HTTP_HOST", c.host);
    ScopedEnv port("SKRIVO_HTTP_PORT", c.port);
    EXPECT_EQ(http_address_from_env().text(), c.text);
  }
}

// Starts a server with the environment as it is and returns what it printed.
std::string start_messages(std::unique_ptr<HttpServer>* server) {
  // Only what the constructor prints is captured, including any bind failure.
  auto api = std::make_shared<ApiState>();
  api->state = std::make_shared<state::AppState>();
  ::testing::internal::CaptureStderr();
  *server = std::make_unique<HttpServer>(api, fake_routes());
  return ::testing::internal::GetCapturedStderr();
}

TEST(HttpServerStart, PrintsTheAddressAsConfigured) {
  ScopedEnv static_dir("SKRIVO_STATIC_DIR", nullptr);
  // "+0" parses as port 0, so the system picks the port.
  ScopedEnv port("SKRIVO_HTTP_PORT", "+0");
  std::unique_ptr<HttpServer> server;
  {
    ScopedEnv host("SKRIVO_HTTP_HOST", nullptr);
    // The message shows the configured port 0, not the port actually bound, which port() reports
    // as nonzero.
    EXPECT_EQ(start_messages(&server), "HTTP API: listening on http://127.0.0.1:0\n");
    EXPECT_TRUE(server->listening());
    EXPECT_NE(server->port(), 0);
  }
  {
    ScopedEnv host("SKRIVO_HTTP_HOST", "localhost");
    EXPECT_EQ(start_messages(&server), "HTTP API: listening on http://localhost:0\n");
    EXPECT_EQ(http_request(server->port(), "GET", "/api/settings").status, 200);
  }
}

// A failed bind prints the address and the system error, and leaves the server not listening
// without throwing.
TEST(HttpServerStart, ReportsBindFailures) {
  ScopedEnv static_dir("SKRIVO_STATIC_DIR", nullptr);
  ScopedEnv host("SKRIVO_HTTP_HOST", nullptr);
  std::unique_ptr<HttpServer> first;
  {
    ScopedEnv port("SKRIVO_HTTP_PORT", "0");
    start_messages(&first);
    ASSERT_TRUE(first->listening());
  }
  // The first server's port is still held, so binding to it again must fail.
  const std::string busy = std::to_string(first->port());
  ScopedEnv port("SKRIVO_HTTP_PORT", busy.c_str());
  std::unique_ptr<HttpServer> second;
  EXPECT_EQ(start_messages(&second), "HTTP API: failed to bind 127.0.0.1:" + busy +
                                         ": Address already in use (os error 98)\n");
  EXPECT_FALSE(second->listening());
  {
    ScopedEnv bad_host("SKRIVO_HTTP_HOST", "no-such-host.invalid");
    const std::string message = start_messages(&second);
    // Only the start is compared, since the name-lookup error text after it may vary.
    EXPECT_EQ(message.rfind("HTTP API: failed to bind no-such-host.invalid:" + busy + ": ", 0), 0u)
        << message;
    EXPECT_FALSE(second->listening());
  }
  // The first server is untouched.
  EXPECT_EQ(http_request(first->port(), "GET", "/api/settings").status, 200);
}

// Each BackgroundServer is released at the end of its block. The test passes if neither start nor
// release throws or hangs, even when the bind fails.
TEST(ServeWithApp, RunsInTheBackgroundUntilReleased) {
  ScopedEnv port("SKRIVO_HTTP_PORT", "0");
  ScopedEnv static_dir("SKRIVO_STATIC_DIR", nullptr);
  auto state = std::make_shared<state::AppState>();
  { BackgroundServer server = serve_in_background({}, state); }
  // A failing bind leaves the caller running too.
  ScopedEnv bad_host("SKRIVO_HTTP_HOST", "no-such-host.invalid");
  { BackgroundServer server = serve_in_background({}, state); }
}

// The API's own routes behind the server: what reaches a handler and what a
// body refusal looks like from outside.
TEST(ApiRouteTable, ServesTheApiRoutesAndTheEventStream) {
  test::TempDir home;
  ScopedEnv home_env("HOME", home.path().c_str());
  ScopedEnv config_env("XDG_CONFIG_HOME", (home.path() / "config").c_str());
  ScopedEnv port("SKRIVO_HTTP_PORT", "0");
  ScopedEnv host("SKRIVO_HTTP_HOST", nullptr);
  auto api = std::make_shared<ApiState>();
  api->state = std::make_shared<state::AppState>();
  // The real routes are served from the fresh directory.
  HttpServer server(api, api_routes());
  ASSERT_TRUE(server.listening());
  const auto settings = http_request(server.port(), "GET", "/api/settings");
  EXPECT_EQ(settings.status, 200);
  EXPECT_EQ(settings.header("content-type"), "application/json");
  const auto missing = http_request(server.port(), "POST", "/api/session/load",
                                    "Content-Type: application/json\r\n", "{}");
  // A JSON body missing a required field gets 422 with the deserializer's message; the same body
  // without a content type gets 415.
  EXPECT_EQ(missing.status, 422);
  EXPECT_EQ(missing.body,
            "Failed to deserialize the JSON body into the target type: missing field `path` at "
            "line 1 column 2");
  EXPECT_EQ(http_request(server.port(), "POST", "/api/session/load", "", "{}").status, 415);
  // The real routes keep the same allow lists: GET,HEAD,POST here, and GET,HEAD for the event
  // stream.
  EXPECT_EQ(http_request(server.port(), "DELETE", "/api/wsl/distros").header("allow"),
            "GET,HEAD,POST");
  EXPECT_EQ(http_request(server.port(), "POST", "/api/events").header("allow"), "GET,HEAD");
}

}  // namespace
}  // namespace skrivo::http_api
