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
using tcp = asio::ip::tcp;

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

// The connection a stream writes to and how its body is framed.
struct StreamBody {
  beast::tcp_stream& stream;
  bool chunked;
  std::chrono::milliseconds write_stall;
};

// Has the hub mark `waiter` and end its wait, on the connection's strand,
// whenever the channel moves; nothing once the waiter is gone.
std::unique_ptr<EventHub::Registration> wake_on_events(
    EventHub& hub, const asio::any_io_executor& executor,
    const std::shared_ptr<StreamWaiter>& waiter) {
  return hub.add([weak = std::weak_ptr<StreamWaiter>(waiter), executor] {
    asio::post(executor, [weak] {
      if (const auto w = weak.lock()) {
        w->pending = true;
        w->timer.cancel();
      }
    });
  });
}

// Writes the reply's status and headers; false when the client is gone or
// takes nothing for the write stall.
asio::awaitable<bool> write_head(const StreamBody& body, http::response<http::empty_body> header) {
  header.chunked(body.chunked);
  header.keep_alive(body.chunked);
  http::response_serializer<http::empty_body> serializer(header);
  body.stream.expires_after(body.write_stall);
  auto [ec, n] = co_await http::async_write_header(body.stream, serializer,
                                                   asio::as_tuple(asio::use_awaitable));
  if (ec) co_return false;
  body.stream.expires_never();
  co_return true;
}

// The client never sends anything more; a finished read means it went.
// Touches only the waiter once its read has ended.
asio::awaitable<void> watch_for_leaving(tcp::socket& socket, std::weak_ptr<StreamWaiter> waiter) {
  char scratch[64];
  for (;;) {
    auto [ec, n] =
        co_await socket.async_read_some(asio::buffer(scratch), asio::as_tuple(asio::use_awaitable));
    if (ec) break;
  }
  if (const auto w = waiter.lock()) {
    w->gone = true;
    w->timer.cancel();
  }
}

// Writes `bytes` as one piece of the body; false when the write failed.
asio::awaitable<bool> write_piece(const StreamBody& body, std::string_view bytes) {
  boost::system::error_code ec;
  // The whole write: a frame is small, so a client that takes none of it
  // for this long has stopped reading.
  body.stream.expires_after(body.write_stall);
  if (body.chunked) {
    std::tie(ec, std::ignore) = co_await asio::async_write(
        body.stream, http::make_chunk(asio::buffer(bytes.data(), bytes.size())),
        asio::as_tuple(asio::use_awaitable));
  } else {
    std::tie(ec, std::ignore) = co_await asio::async_write(
        body.stream, asio::buffer(bytes.data(), bytes.size()), asio::as_tuple(asio::use_awaitable));
  }
  body.stream.expires_never();
  co_return !ec;
}

// Ends a chunked body; an unframed one ends with the connection.
asio::awaitable<void> write_end(const StreamBody& body) {
  if (!body.chunked) co_return;
  body.stream.expires_after(body.write_stall);
  co_await asio::async_write(body.stream, http::make_chunk_last(),
                             asio::as_tuple(asio::use_awaitable));
}

// Appends the frames of every event `receiver` holds to `frames`; true when
// the channel has closed.
bool take_events(state::EventReceiver& receiver, std::string& frames) {
  using Kind = platform::BroadcastReceive<state::AppEvent>::Kind;
  for (;;) {
    platform::BroadcastReceive<state::AppEvent> next = receiver.try_recv();
    if (next.kind == Kind::kItem) {
      frames += event_frame(*next.item);
    } else if (next.kind == Kind::kLagged) {
      continue;  // goes on with the oldest event still held
    } else {
      return next.kind == Kind::kClosed;
    }
  }
}

// Waits until `deadline` on `clock`, or until a wake cancels the timer. The
// real clock's deadline is waited for exactly; any other clock is looked at
// again after a real `step`.
asio::awaitable<void> wait_until(asio::steady_timer& timer, const platform::SteadyClock& clock,
                                 std::chrono::milliseconds step,
                                 platform::SteadyClock::time_point deadline) {
  if (&clock == &platform::real_steady_clock()) {
    timer.expires_at(deadline);
  } else {
    timer.expires_after(step);
  }
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// The stream's body: the events as they come and a keep-alive after each
// quiet interval, until the channel closes, the client goes or a write fails.
asio::awaitable<void> send_frames(const StreamBody& body, state::EventReceiver& receiver,
                                  StreamWaiter& waiter, const EventStreamTiming& timing) {
  const platform::SteadyClock& clock =
      timing.clock != nullptr ? *timing.clock : platform::real_steady_clock();
  auto deadline = clock.now() + timing.keep_alive;
  std::string frames;
  for (;;) {
    waiter.pending = false;
    const bool closed = take_events(receiver, frames);
    if (!frames.empty()) {
      if (!co_await write_piece(body, frames)) co_return;
      frames.clear();
      deadline = clock.now() + timing.keep_alive;
    }
    if (closed) {
      co_await write_end(body);
      co_return;
    }
    if (waiter.gone) co_return;
    if (clock.now() >= deadline) {
      if (!co_await write_piece(body, kKeepAliveFrame)) co_return;
      deadline = clock.now() + timing.keep_alive;
      continue;
    }
    if (waiter.pending) continue;
    co_await wait_until(waiter.timer, clock, timing.step, deadline);
  }
}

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
                                    EventStreamTiming timing) {
  const auto executor = stream.get_executor();
  auto waiter = std::make_shared<StreamWaiter>(executor);
  const std::unique_ptr<EventHub::Registration> registration =
      wake_on_events(hub, executor, waiter);
  const StreamBody body{stream, header.version() >= 11, timing.write_stall};
  if (!co_await write_head(body, std::move(header))) co_return;
  asio::co_spawn(executor, watch_for_leaving(stream.socket(), waiter), asio::detached);
  co_await send_frames(body, receiver, *waiter, timing);
}

}  // namespace skrivo::http_api
