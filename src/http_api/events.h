// src/http_api/events.h
//
// The event stream (GET /api/events): every event of the AppState's events
// channel, from the moment the request arrived, as a server-sent event
//
//   event: session-update\n
//   data: {...}\n
//   \n
//
// and a ":\n\n" comment after each quiet keep-alive interval. A stream that
// falls more than the channel's 64 events behind goes on with the oldest
// events still held; nothing marks the loss.
//
// Each stream owns its receiver. Streams wait on Asio timers, not threads:
// one EventHub thread per server watches the channel and wakes the streams,
// so a thousand idle streams cost no thread each.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

#include "platform/steady_clock.h"
#include "state/app_state.h"

namespace skrivo::http_api {

// The bytes of one event on the stream.
std::string event_frame(const state::AppEvent& event);

inline constexpr std::string_view kKeepAliveFrame = ":\n\n";

// Calls every registered wake function whenever the events channel gets an
// item or closes. While no stream is registered it holds no receiver of its
// own. The wake functions run on the hub's thread and must not block.
class EventHub {
 public:
  explicit EventHub(std::shared_ptr<state::AppState> state);
  ~EventHub();  // joins the thread; every Registration must be gone
  EventHub(const EventHub&) = delete;
  EventHub& operator=(const EventHub&) = delete;

  // Keeps `wake` registered for its lifetime.
  class Registration {
   public:
    Registration(EventHub* hub, std::uint64_t id) : hub_(hub), id_(id) {}
    ~Registration() { hub_->remove(id_); }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

   private:
    EventHub* hub_;
    std::uint64_t id_;
  };

  std::unique_ptr<Registration> add(std::function<void()> wake);

 private:
  void remove(std::uint64_t id);
  void run();

  std::shared_ptr<state::AppState> state_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, std::function<void()>> wakers_;
  std::shared_ptr<platform::Signal> signal_;      // notified by the channel; null when idle
  std::optional<state::EventReceiver> receiver_;  // only keeps signal_ attached
  std::thread thread_;
};

// How an event stream measures its keep-alive interval and its writes. The
// interval is measured on `clock` (null: the real steady clock, whose
// deadline is waited for exactly); with any other clock the stream looks at
// the time again after each real `step`, so a test can move time on its own.
// The write stall is always real time. A clock given here must outlive the
// stream.
struct EventStreamTiming {
  std::chrono::milliseconds keep_alive = std::chrono::seconds(15);
  std::chrono::milliseconds write_stall = std::chrono::seconds(60);
  const platform::SteadyClock* clock = nullptr;
  std::chrono::milliseconds step{10};
};

// Writes `header` (status and headers of the stream's reply) and then the
// stream, until the client goes, the channel closes, or a write finds the
// client taking nothing for `timing.write_stall`. `receiver` must have been
// subscribed when the request arrived. HTTP/1.1 clients get a chunked body;
// older ones an unframed body ended by closing the connection.
boost::asio::awaitable<void> stream_events(
    boost::beast::tcp_stream& stream,
    boost::beast::http::response<boost::beast::http::empty_body> header,
    state::EventReceiver receiver, EventHub& hub, EventStreamTiming timing);

}  // namespace skrivo::http_api
