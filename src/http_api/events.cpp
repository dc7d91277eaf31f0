// src/http_api/events.cpp
#include "http_api/events.h"

#include <string_view>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

namespace skrivo::http_api {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;

namespace {

// How often the hub looks for a stop request while the channel is quiet.
constexpr std::chrono::milliseconds kHubPoll{200};

// What one stream's coroutine and the callbacks that wake it share. Touched
// only on the connection's strand.
struct StreamWaiter {
  explicit StreamWaiter(const asio::any_io_executor& executor) : timer(executor) {}
  asio::steady_timer timer;
  bool pending = false;  // the channel moved since the last look
  bool gone = false;     // the client closed its side
};

}  // namespace

std::string event_frame(const state::AppEvent& event) {
  std::string frame;
  frame.reserve(event.name.size() + event.payload.size() + 16);
  frame += "event: ";
  frame += event.name;
  frame += "\ndata: ";
  frame += event.payload;
  frame += "\n\n";
  return frame;
}

EventHub::EventHub(std::shared_ptr<state::AppState> state)
    : state_(std::move(state)), thread_([this] { run(); }) {}

EventHub::~EventHub() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

std::unique_ptr<EventHub::Registration> EventHub::add(std::function<void()> wake) {
  std::uint64_t id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    id = next_id_++;
    wakers_.emplace(id, std::move(wake));
    // Subscribed here, not on the hub's thread, so that no event sent after
    // the stream's first look at its receiver can pass unnoticed.
    if (!receiver_) {
      signal_ = std::make_shared<platform::Signal>();
      receiver_.emplace(state_->events.subscribe(signal_));
    }
  }
  cv_.notify_all();
  return std::make_unique<Registration>(this, id);
}

void EventHub::remove(std::uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  wakers_.erase(id);
  if (wakers_.empty()) {
    receiver_.reset();
    signal_.reset();
  }
}

void EventHub::run() {
  std::shared_ptr<platform::Signal> signal;
  std::uint64_t seen = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (!signal_) {
      signal.reset();
      cv_.wait(lock, [&] { return stopping_ || signal_ != nullptr; });
      continue;
    }
    if (signal != signal_) {
      signal = signal_;
      seen = 0;  // a new signal starts at generation 0
    }
    lock.unlock();
    const bool moved = signal->wait_until(seen, std::chrono::steady_clock::now() + kHubPoll);
    lock.lock();
    if (!moved) continue;
    // Read before waking: a send after this point moves the generation again.
    seen = signal->generation();
    for (auto& [id, wake] : wakers_) wake();
  }
}

asio::awaitable<void> stream_events(beast::tcp_stream& stream,
                                    http::response<http::empty_body> header,
                                    state::EventReceiver receiver, EventHub& hub,
                                    std::chrono::milliseconds keep_alive,
                                    std::chrono::milliseconds write_stall) {
  const auto executor = stream.get_executor();
  auto waiter = std::make_shared<StreamWaiter>(executor);
  const std::unique_ptr<EventHub::Registration> registration =
      hub.add([weak = std::weak_ptr<StreamWaiter>(waiter), executor] {
        asio::post(executor, [weak] {
          if (const auto w = weak.lock()) {
            w->pending = true;
            w->timer.cancel();
          }
        });
      });

  const bool chunked = header.version() >= 11;
  header.chunked(chunked);
  header.keep_alive(chunked);
  http::response_serializer<http::empty_body> serializer(header);
  stream.expires_after(write_stall);
  if (auto [ec, n] = co_await http::async_write_header(stream, serializer,
                                                       asio::as_tuple(asio::use_awaitable));
      ec) {
    co_return;
  }
  stream.expires_never();

  // The client never sends anything more; a finished read means it went.
  asio::co_spawn(
      executor,
      [&socket = stream.socket(), weak = std::weak_ptr<StreamWaiter>(waiter)]() -> asio::awaitable<void> {
        char scratch[64];
        for (;;) {
          auto [ec, n] = co_await socket.async_read_some(asio::buffer(scratch),
                                                         asio::as_tuple(asio::use_awaitable));
          if (ec) break;
        }
        if (const auto w = weak.lock()) {
          w->gone = true;
          w->timer.cancel();
        }
      },
      asio::detached);

  auto write = [&](std::string_view bytes) -> asio::awaitable<bool> {
    boost::system::error_code ec;
    // The whole write: a frame is small, so a client that takes none of it
    // for this long has stopped reading.
    stream.expires_after(write_stall);
    if (chunked) {
      std::tie(ec, std::ignore) = co_await asio::async_write(
          stream, http::make_chunk(asio::buffer(bytes.data(), bytes.size())),
          asio::as_tuple(asio::use_awaitable));
    } else {
      std::tie(ec, std::ignore) = co_await asio::async_write(
          stream, asio::buffer(bytes.data(), bytes.size()), asio::as_tuple(asio::use_awaitable));
    }
    stream.expires_never();
    co_return !ec;
  };

  auto deadline = std::chrono::steady_clock::now() + keep_alive;
  std::string frames;
  for (;;) {
    waiter->pending = false;
    bool closed = false;
    for (;;) {
      platform::BroadcastReceive<state::AppEvent> next = receiver.try_recv();
      using Kind = platform::BroadcastReceive<state::AppEvent>::Kind;
      if (next.kind == Kind::kItem) {
        frames += event_frame(*next.item);
      } else if (next.kind == Kind::kLagged) {
        continue;  // goes on with the oldest event still held
      } else {
        closed = next.kind == Kind::kClosed;
        break;
      }
    }
    if (!frames.empty()) {
      if (!co_await write(frames)) co_return;
      frames.clear();
      deadline = std::chrono::steady_clock::now() + keep_alive;
    }
    if (closed) {
      if (chunked) {
        stream.expires_after(write_stall);
        co_await asio::async_write(stream, http::make_chunk_last(),
                                   asio::as_tuple(asio::use_awaitable));
      }
      co_return;
    }
    if (waiter->gone) co_return;
    if (std::chrono::steady_clock::now() >= deadline) {
      if (!co_await write(kKeepAliveFrame)) co_return;
      deadline = std::chrono::steady_clock::now() + keep_alive;
      continue;
    }
    if (waiter->pending) continue;
    waiter->timer.expires_at(deadline);
    co_await waiter->timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

}  // namespace skrivo::http_api
