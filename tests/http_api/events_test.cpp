// tests/http_api/events_test.cpp
//
// The event stream over a real connection: the reply's head, the exact
// bytes of events and keep-alives (with a short keep-alive interval), every
// client getting every event, and the receiver let go when a client leaves.
#include "http_api/events.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "http_api/server.h"
#include "support/http_client.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace skrivo::http_api {
namespace {

using namespace std::chrono_literals;
using test::HttpConnection;

class EventStreamTest : public ::testing::Test {
 protected:
  void start(std::chrono::milliseconds keep_alive) {
    auto api = std::make_shared<ApiState>();
    api->state = state_;
    ServeOptions options;
    options.keep_alive = keep_alive;
    options.keep_alive_clock = &clock_;
    server_ = std::make_unique<HttpServer>(api, std::vector<Route>{}, options);
    ASSERT_TRUE(server_->listening());
  }

  // Opens a stream and waits until the server has subscribed it.
  std::unique_ptr<HttpConnection> open_stream(std::string_view headers = "") {
    const std::size_t before = state_->events.receiver_count();
    auto connection = std::make_unique<HttpConnection>(server_->port());
    connection->send("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(headers) +
                     "\r\n");
    head_ = connection->read_stream_head();
    wait_for_receivers([&](std::size_t n) { return n > before; });
    return connection;
  }

  template <class Predicate>
  bool wait_for_receivers(Predicate done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done(state_->events.receiver_count())) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  void send(std::string name, std::string payload) {
    state_->events.send(state::AppEvent{std::move(name), std::move(payload)});
  }

  // Streams measure their keep-alive interval here; it outlives the server.
  test::ManualClock clock_;
  test::ScopedEnv port_env_{"SKRIVO_HTTP_PORT", "0"};
  test::ScopedEnv host_env_{"SKRIVO_HTTP_HOST", nullptr};
  std::shared_ptr<state::AppState> state_ = std::make_shared<state::AppState>();
  std::unique_ptr<HttpServer> server_;
  test::HttpResponse head_;
};

TEST_F(EventStreamTest, WritesEventsAsServerSentEvents) {
  start(1h);
  send("picker-refresh", "{}");  // before the client: never delivered
  const std::string origin = "http://localhost:" + std::to_string(server_->port());
  auto stream = open_stream("Origin: " + origin + "\r\n");
  EXPECT_EQ(head_.status, 200);
  EXPECT_EQ(head_.header("content-type"), "text/event-stream");
  EXPECT_EQ(head_.header("cache-control"), "no-cache");
  EXPECT_EQ(head_.header("access-control-allow-origin"), origin);
  EXPECT_EQ(head_.header("access-control-expose-headers"), "*");

  send("session-update", R"({"path":"/a.jsonl","count":3})");
  send("picker-refresh", "{}");
  EXPECT_EQ(stream->read_stream_until("event: picker-refresh"),
            "event: session-update\ndata: {\"path\":\"/a.jsonl\",\"count\":3}\n\n"
            "event: picker-refresh\ndata: {}\n\n");
}

TEST_F(EventStreamTest, KeepAliveFollowsTheLastQuietInterval) {
  start(1s);
  auto stream = open_stream();
  // Each step: move time on, let the stream look at it, and see what it sent.
  const auto step = [&](std::chrono::milliseconds by, std::string_view until,
                        std::chrono::milliseconds wait = test::kClientTimeout) {
    clock_.advance(by);
    EXPECT_TRUE(clock_.settle());
    return stream->read_stream_until(until, wait);
  };
  EXPECT_TRUE(clock_.settle());  // the stream has taken its first deadline
  EXPECT_EQ(step(999ms, ":\n\n", 100ms), "") << "a keep-alive before the interval ended";
  EXPECT_EQ(step(1ms, ":\n\n"), ":\n\n");

  clock_.advance(500ms);
  send("picker-refresh", "{}");
  const std::string event = ":\n\nevent: picker-refresh\ndata: {}\n\n";
  EXPECT_EQ(stream->read_stream_until(event), event);
  // Sent now and taken in by the stream: it has looked at the time since.
  clock_.pause({});
  EXPECT_TRUE(clock_.settle());
  // The interval starts again with the event, not with the last keep-alive.
  EXPECT_EQ(step(999ms, event + ":\n\n", 100ms), "") << "the event did not restart the interval";
  EXPECT_EQ(step(1ms, event + ":\n\n"), event + ":\n\n");
}

TEST_F(EventStreamTest, EveryClientGetsEveryEventAndLetsGoWhenItLeaves) {
  start(1h);
  auto first = open_stream();
  auto second = open_stream();
  for (int i = 0; i < 100; ++i) send("session-update", "{\"n\":" + std::to_string(i) + "}");
  for (HttpConnection* c : {first.get(), second.get()}) {
    const std::string got = c->read_stream_until("{\"n\":99}\n\n");
    // The channel holds 64 events; a client may lose older ones, never
    // reorder them, and always ends with the newest.
    ASSERT_FALSE(got.empty());
    std::size_t at = 0;
    int last = -1;
    while ((at = got.find("data: {\"n\":", at)) != std::string::npos) {
      const int n = std::stoi(got.substr(at + 11));
      EXPECT_GT(n, last);
      last = n;
      at += 11;
    }
    EXPECT_EQ(last, 99);
  }
  first.reset();
  second.reset();
  // Gone clients are noticed without waiting for a keep-alive.
  EXPECT_TRUE(wait_for_receivers([](std::size_t n) { return n == 0; }));
}

TEST_F(EventStreamTest, OldClientsGetAnUnframedStream) {
  start(1h);
  HttpConnection c(server_->port());
  c.send("GET /api/events HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
  const auto head = c.read_stream_head();
  EXPECT_EQ(head.status, 200);
  EXPECT_FALSE(head.has("transfer-encoding"));
  wait_for_receivers([](std::size_t n) { return n > 0; });
  send("picker-refresh", "{}");
  EXPECT_EQ(c.read_stream_until("\n\n"), "event: picker-refresh\ndata: {}\n\n");
}

}  // namespace
}  // namespace skrivo::http_api
