// src/http_api/server.cpp
#include "http_api/server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include "http_api/events.h"
#include "http_api/origin.h"
#include "http_api/request.h"
#include "http_api/static_files.h"
#include "platform/memory.h"
#include "platform/peer_owner.h"
#include "util/ascii.h"
#include "util/os_error.h"
#include "util/utf8.h"

namespace skrivo::http_api {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// Request lines and headers together; a longer head closes the connection.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
constexpr int kListenBacklog = 128;
// Freeing a reply this large leaves pages the allocator would keep for good.
constexpr std::size_t kLargeReplyBytes = std::size_t{1} << 20;
// What one read between requests takes at most.
constexpr std::size_t kReadPiece = 4096;

void report(const std::string& line) {
  const std::string text = "HTTP API: " + line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// An environment variable that is set, valid UTF-8 and not empty.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0' || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// Every idle connection and event stream holds a descriptor; the usual soft
// limit of 1,024 would let a client lock the user's own page out.
void raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

// ---------------------------------------------------------------------------
// Binding

struct Listener {
  int fd = -1;
  int family = AF_INET;
};

Result<Listener> bind_one(const sockaddr* address, socklen_t length) {
  const int fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error{os_error_text(errno)};
  // Address reuse lets a restart bind while old connections linger in
  // TIME_WAIT; port reuse (two live listeners on one port) stays off.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd, address, length) != 0 || ::listen(fd, kListenBacklog) != 0) {
    const int code = errno;
    ::close(fd);
    return Error{os_error_text(code)};
  }
  return Listener{fd, address->sa_family};
}

Result<Listener> bind_address(const HttpAddress& address) {
  // A literal address is used as it is; anything else goes to the resolver.
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(address.port);
  if (::inet_pton(AF_INET, address.host.c_str(), &v4.sin_addr) == 1) {
    return bind_one(reinterpret_cast<const sockaddr*>(&v4), sizeof v4);
  }
  if (address.host.size() > 2 && address.host.front() == '[' && address.host.back() == ']') {
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(address.port);
    const std::string inner = address.host.substr(1, address.host.size() - 2);
    if (::inet_pton(AF_INET6, inner.c_str(), &v6.sin6_addr) == 1) {
      return bind_one(reinterpret_cast<const sockaddr*>(&v6), sizeof v6);
    }
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(address.port);
  const int rc = ::getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) {
    if (rc == EAI_SYSTEM) return Error{os_error_text(errno)};
    return Error{std::string("failed to lookup address information: ") + ::gai_strerror(rc)};
  }
  Result<Listener> last = Error{"could not resolve to any address"};
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    last = bind_one(a->ai_addr, a->ai_addrlen);
    if (last) break;
  }
  ::freeaddrinfo(found);
  return last;
}

std::uint16_t local_port(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  if (address.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
  }
  return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
}

// ---------------------------------------------------------------------------
// Request pieces

std::optional<std::string_view> header_value(const http::request<http::string_body>& request,
                                             http::field field) {
  const auto it = request.find(field);
  if (it == request.end()) return std::nullopt;
  return std::string_view(it->value().data(), it->value().size());
}

HttpReply plain_reply(unsigned status, std::string text) {
  HttpReply reply;
  reply.status = status;
  reply.content_type = "text/plain; charset=utf-8";
  reply.body = std::move(text);
  return reply;
}

HttpReply empty_reply(unsigned status) {
  HttpReply reply;
  reply.status = status;
  return reply;
}

// A request whose body length is read one way here and another way by a
// proxy or client library before it could smuggle a second request in its
// body: every Transfer-Encoding must end in "chunked", as the parser then
// reads it.
bool has_bad_framing(const http::request_parser<http::string_body>& parser) {
  const auto& request = parser.get();
  auto [begin, end] = request.equal_range(http::field::transfer_encoding);
  if (begin == end) return false;
  std::string_view last;
  for (auto it = begin; it != end; ++it) {
    std::string_view value(it->value().data(), it->value().size());
    for (;;) {
      const std::size_t comma = value.find(',');
      const std::string_view token = trim_ascii_blanks(value.substr(0, comma));
      if (!token.empty()) last = token;
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
  }
  return !beast::iequals(last, "chunked") || !parser.chunked();
}

// A request's method and target as routing reads them.
struct RequestLine {
  std::string method;
  std::string path;                  // the target up to '?', not decoded
  std::optional<std::string> query;  // after the first '?', when there is one
};

RequestLine request_line(const http::request<http::string_body>& request) {
  const std::string_view target(request.target().data(), request.target().size());
  const std::size_t question = target.find('?');
  RequestLine line;
  line.method = std::string(request.method_string());
  line.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) line.query = std::string(target.substr(question + 1));
  return line;
}

// A reply given before routing, and how it is written.
struct EarlyReply {
  HttpReply reply;
  bool preflight = false;
  bool close = false;  // the connection ends after it
};

// What a request's path and method name.
struct RouteMatch {
  const Route* route = nullptr;  // the first route of the path and the method
  bool events = false;           // the event stream's path and method
  std::string allow;             // every method of the path, for a 405
};

// The refusal of a request its path cannot take: a method the path does not
// have (405), or a route's JSON body sent as another type (415).
std::optional<HttpReply> refuse_match(const RouteMatch& match,
                                      const http::request<http::string_body>& request) {
  if (match.route == nullptr && !match.events && !match.allow.empty()) {
    HttpReply refused = empty_reply(405);
    refused.headers.emplace_back("allow", match.allow);
    return refused;
  }
  if (match.route != nullptr && match.route->json_body) {
    const auto content_type = header_value(request, http::field::content_type);
    if (!content_type || !is_json_content_type(*content_type)) {
      return plain_reply(415, "Expected request with `Content-Type: application/json`");
    }
  }
  return std::nullopt;
}

// Closes a connection's socket once its deadline passes. Moving the deadline
// is a plain store, so a request costs no timer operation: one wait per
// connection sleeps until the deadline it saw last and looks again. Used only
// on the connection's strand.
class Deadline {
 public:
  explicit Deadline(tcp::socket& socket) : state_(std::make_shared<State>(socket.get_executor())) {
    state_->socket = &socket;
  }
  ~Deadline() {
    state_->socket = nullptr;
    state_->timer.cancel();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  void after(std::chrono::milliseconds limit) {
    state_->deadline = std::chrono::steady_clock::now() + limit;
    if (state_->waiting) return;
    state_->waiting = true;
    asio::co_spawn(state_->timer.get_executor(), watch(state_), asio::detached);
  }
  void clear() { state_->deadline = std::chrono::steady_clock::time_point::max(); }

 private:
  struct State {
    explicit State(const asio::any_io_executor& executor) : timer(executor) {}
    asio::steady_timer timer;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    tcp::socket* socket = nullptr;  // null once the connection is done
    bool waiting = false;
  };

  static asio::awaitable<void> watch(std::shared_ptr<State> state) {
    while (state->socket != nullptr &&
           state->deadline != std::chrono::steady_clock::time_point::max()) {
      if (std::chrono::steady_clock::now() >= state->deadline) {
        // Ends the pending read or write with an error.
        boost::system::error_code ignored;
        state->socket->close(ignored);
        break;
      }
      state->timer.expires_at(state->deadline);
      co_await state->timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    state->waiting = false;
  }

  std::shared_ptr<State> state_;
};

}  // namespace

std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (!is_ascii_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

HttpAddress http_address_from_env() {
  HttpAddress address;
  address.host = env_text("SKRIVO_HTTP_HOST").value_or(kDefaultHost);
  if (const auto port = env_text("SKRIVO_HTTP_PORT")) {
    address.port = parse_port(*port).value_or(kDefaultPort);
  }
  return address;
}

// ---------------------------------------------------------------------------
// The server

class HttpServerImpl {
 public:
  HttpServerImpl(std::shared_ptr<const ApiState> api, std::vector<Route> routes,
                 ServeOptions options)
      : api_(std::move(api)),
        routes_(std::move(routes)),
        options_(options),
        hub_(api_->state),
        pool_(options.handler_threads == 0 ? 1 : options.handler_threads),
        acceptor_(io_) {
    raise_open_file_limit();
    if (const auto dir = env_text("SKRIVO_STATIC_DIR")) {
      static_dir_ = std::filesystem::path(".") / *dir;
      report("serving static assets from " + *dir);
    }
    const HttpAddress address = http_address_from_env();
    configured_host_ = address.host;
    Result<Listener> listener = bind_address(address);
    if (!listener) {
      bind_error_ = "failed to bind " + address.text() + ": " + listener.error();
      report(bind_error_);
      return;
    }
    port_ = local_port(listener->fd);
    boost::system::error_code ec;
    acceptor_.assign(listener->family == AF_INET ? tcp::v4() : tcp::v6(), listener->fd, ec);
    if (ec) {
      ::close(listener->fd);
      bind_error_ = "failed to bind " + address.text() + ": " +
                    (ec.category() == boost::system::system_category() ? os_error_text(ec.value())
                                                                         : ec.message());
      report(bind_error_);
      return;
    }
    report("listening on http://" + address.text());
    listening_ = true;
    asio::co_spawn(io_, accept_loop(), asio::detached);
    const unsigned count = options_.io_threads == 0 ? 1 : options_.io_threads;
    for (unsigned i = 0; i < count; ++i) {
      threads_.emplace_back([this] { run_io(); });
    }
  }

  ~HttpServerImpl() {
    stop();
    wait();
    // Handlers already queued still run, so that each comes back to its
    // (now stopped) connection before the context destroys them all.
    pool_.join();
  }

  bool listening() const { return listening_; }
  std::uint16_t port() const { return listening_ ? port_ : 0; }
  const std::string& bind_error() const { return bind_error_; }

  void wait() {
    std::lock_guard<std::mutex> lock(join_mutex_);
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

  void stop() { io_.stop(); }

 private:
  void run_io() {
    try {
      io_.run();
    } catch (const std::exception& e) {
      // Only the first thread to fail reports; the others stop with it.
      if (!failed_.exchange(true)) report(std::string("server error: ") + e.what());
      io_.stop();
    }
  }

  asio::awaitable<void> accept_loop() {
    asio::steady_timer pause(io_);
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(asio::make_strand(io_),
                                                          asio::as_tuple(asio::use_awaitable));
      if (ec == asio::error::operation_aborted) co_return;
      if (ec) {
        // Out of descriptors or memory, or a connection reset before it was
        // taken: wait a little rather than spin, and go on.
        pause.expires_after(std::chrono::milliseconds(50));
        co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
        continue;
      }
      if (!is_own_user(socket.native_handle())) {
        socket.close(ec);
        continue;
      }
      socket.set_option(tcp::no_delay(true), ec);
      auto executor = socket.get_executor();
      asio::co_spawn(executor, serve_connection(std::move(socket)), asio::detached);
    }
  }

  // Whether the peer socket of connection `fd` belongs to the server's own user;
  // reports a refusal, at most once a second. Runs on the accept loop only.
  bool is_own_user(int fd) {
    const std::optional<uid_t> owner = platform::tcp_peer_owner(fd);
    if (owner && *owner == ::geteuid()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_refusal_report_ >= std::chrono::seconds(1)) {
      last_refusal_report_ = now;
      report(owner ? "refused a connection of user " + std::to_string(*owner)
                   : std::string("refused a connection whose owner is unknown"));
    }
    return false;
  }

  asio::awaitable<void> serve_connection(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    Deadline deadline(stream.socket());
    beast::flat_buffer buffer;
    for (bool first = true;; first = false) {
      if (!first && buffer.size() == 0) {
        // Between requests: the next one's first bytes.
        deadline.after(options_.idle_timeout);
        auto [ec, n] = co_await stream.async_read_some(buffer.prepare(kReadPiece),
                                                       asio::as_tuple(asio::use_awaitable));
        if (ec) break;
        buffer.commit(n);
      }
      deadline.after(options_.head_timeout);
      http::request_parser<http::string_body> parser;
      parser.header_limit(kMaxHeaderBytes);
      parser.body_limit(boost::none);  // checked once the route is known
      auto [ec, n] = co_await http::async_read_header(stream, buffer, parser,
                                                      asio::as_tuple(asio::use_awaitable));
      deadline.clear();
      // Garbage, an oversized head, a client that left or took too long:
      // close, no reply.
      if (ec) break;
      // The HTTP/2 preface reads as "PRI * HTTP/2.0": close without a reply.
      const unsigned version = parser.get().version();
      if (version != 10 && version != 11) break;
      if (!co_await serve_request(stream, deadline, buffer, parser)) break;
    }
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream.socket().close(ignored);
  }

  // Cross-origin headers of every reply: the origin echoed only when it is
  // the page's own.
  void add_cross_origin(http::fields& fields, const http::request<http::string_body>& request,
                        bool preflight) const {
    if (const auto origin = header_value(request, http::field::origin)) {
      if (is_page_origin(*origin, port_)) {
        fields.set(http::field::access_control_allow_origin, *origin);
      }
    }
    fields.set(http::field::vary,
               "origin, access-control-request-method, access-control-request-headers");
    if (preflight) {
      fields.set(http::field::access_control_allow_methods, "*");
      fields.set(http::field::access_control_allow_headers, "*");
    } else {
      fields.set(http::field::access_control_expose_headers, "*");
    }
  }

  // Writes `reply`; false when the connection must end (always with `close`).
  asio::awaitable<bool> write_reply(beast::tcp_stream& stream, Deadline& deadline,
                                    http::request_parser<http::string_body>& parser,
                                    HttpReply reply, bool preflight = false, bool close = false) {
    if (reply.body_parts) {
      const bool go_on = co_await write_parts_reply(stream, deadline, parser, std::move(reply), close);
      // A reply made in parts holds a whole session: hand its memory back.
      platform::release_free_memory();
      co_return go_on;
    }
    const bool large = reply.body.size() > kLargeReplyBytes;
    const bool go_on =
        co_await write_response(stream, deadline, parser, std::move(reply), preflight, close);
    // The reply is freed by now.
    if (large) platform::release_free_memory();
    co_return go_on;
  }

  asio::awaitable<bool> write_response(beast::tcp_stream& stream, Deadline& deadline,
                                       http::request_parser<http::string_body>& parser,
                                       HttpReply reply, bool preflight, bool close) {
    const auto& request = parser.get();
    http::response<http::string_body> response{static_cast<http::status>(reply.status),
                                               request.version()};
    if (!reply.content_type.empty()) response.set(http::field::content_type, reply.content_type);
    for (auto& [name, value] : reply.headers) response.insert(name, value);
    add_cross_origin(response, request, preflight);
    const bool no_length = reply.status == 304 || reply.status == 204 || reply.status < 200;
    if (!no_length) response.content_length(reply.body.size());
    if (request.method() != http::verb::head && !no_length) response.body() = std::move(reply.body);
    // A body left unread would be taken for the next request.
    const bool keep_alive = !close && request.keep_alive() && parser.is_done();
    response.keep_alive(keep_alive);
    http::response_serializer<http::string_body> serializer(response);
    const bool written = co_await write_all(stream, deadline, serializer);
    co_return written&& keep_alive;
  }

  // Writes what `serializer` holds, giving up when the client takes nothing
  // for write_stall.
  template <class Serializer>
  asio::awaitable<bool> write_all(beast::tcp_stream& stream, Deadline& deadline,
                                  Serializer& serializer) {
    boost::system::error_code ec;
    while (!ec && !serializer.is_done()) {
      deadline.after(options_.write_stall);
      std::tie(ec, std::ignore) =
          co_await http::async_write_some(stream, serializer, asio::as_tuple(asio::use_awaitable));
    }
    deadline.clear();
    co_return !ec;
  }

  // Writes a reply whose body is made a part at a time on the handler pool,
  // each part sent before the next is made: in chunks, or up to the
  // connection's end for HTTP/1.0. A part that throws ends the connection, so
  // that the client sees a cut reply rather than a complete wrong one.
  asio::awaitable<bool> write_parts_reply(beast::tcp_stream& stream, Deadline& deadline,
                                          http::request_parser<http::string_body>& parser,
                                          HttpReply reply, bool close) {
    const auto& request = parser.get();
    http::response<http::buffer_body> response{static_cast<http::status>(reply.status),
                                               request.version()};
    if (!reply.content_type.empty()) response.set(http::field::content_type, reply.content_type);
    for (auto& [name, value] : reply.headers) response.insert(name, value);
    add_cross_origin(response, request, false);
    const bool chunked = request.version() >= 11;
    const bool keep_alive = !close && chunked && request.keep_alive() && parser.is_done();
    response.keep_alive(keep_alive);
    if (chunked) response.chunked(true);
    response.body().data = nullptr;
    response.body().more = true;
    http::response_serializer<http::buffer_body> serializer{response};
    {
      deadline.after(options_.write_stall);
      auto [ec, n] = co_await http::async_write_header(stream, serializer,
                                                       asio::as_tuple(asio::use_awaitable));
      deadline.clear();
      if (ec) co_return false;
    }
    if (request.method() == http::verb::head) co_return keep_alive;
    std::string part;
    for (bool more = true; more;) {
      part.clear();
      const std::optional<bool> made = co_await on_pool_value<std::optional<bool>>(
          [&]() -> std::optional<bool> { return reply.body_parts(&part); }, std::nullopt);
      if (!made) co_return false;
      more = *made;
      if (part.empty()) continue;
      response.body().data = part.data();
      response.body().size = part.size();
      response.body().more = true;
      deadline.after(options_.write_stall);
      auto [ec, n] = co_await http::async_write(stream, serializer,
                                                asio::as_tuple(asio::use_awaitable));
      deadline.clear();
      if (ec && ec != http::error::need_buffer) co_return false;
    }
    response.body().data = nullptr;
    response.body().size = 0;
    response.body().more = false;
    deadline.after(options_.write_stall);
    auto [ec, n] = co_await http::async_write(stream, serializer, asio::as_tuple(asio::use_awaitable));
    deadline.clear();
    co_return !ec && keep_alive;
  }

  // Reads the rest of the body (at most kMaxBodyBytes); a refusal when it
  // cannot.
  asio::awaitable<std::optional<HttpReply>> read_body(
      beast::tcp_stream& stream, Deadline& deadline, beast::flat_buffer& buffer,
      http::request_parser<http::string_body>& parser) {
    if (parser.is_done()) co_return std::nullopt;
    const auto length = parser.content_length();
    if (length && *length > kMaxBodyBytes) {
      co_return plain_reply(413, "Failed to buffer the request body: length limit exceeded");
    }
    if (const auto expect = header_value(parser.get(), http::field::expect);
        expect && beast::iequals(*expect, "100-continue") && parser.get().version() >= 11) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      co_await asio::async_write(stream, asio::buffer(kContinue.data(), kContinue.size()),
                                 asio::as_tuple(asio::use_awaitable));
    }
    parser.body_limit(kMaxBodyBytes);
    deadline.after(options_.idle_timeout);
    auto [ec, n] = co_await http::async_read(stream, buffer, parser,
                                             asio::as_tuple(asio::use_awaitable));
    deadline.clear();
    if (ec == http::error::body_limit) {
      co_return plain_reply(413, "Failed to buffer the request body: length limit exceeded");
    }
    if (ec) co_return plain_reply(400, "Failed to buffer the request body: " + ec.message());
    co_return std::nullopt;
  }

  // Runs `fn` on the handler pool and comes back to the connection's strand
  // with its value; `on_throw` when it throws.
  template <class T, class F>
  asio::awaitable<T> on_pool_value(F fn, T on_throw) {
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(T)>(
        [this, &fn, &on_throw](auto handler) {
          asio::post(pool_, [&fn, &on_throw, handler = std::move(handler)]() mutable {
            T value;
            try {
              value = fn();
            } catch (const std::exception&) {
              value = std::move(on_throw);
            }
            auto executor = asio::get_associated_executor(handler);
            asio::dispatch(executor, [handler = std::move(handler), value = std::move(value)]() mutable {
              std::move(handler)(std::move(value));
            });
          });
        },
        asio::use_awaitable);
  }

  // The same for a handler's reply; a handler that throws gets 500.
  template <class F>
  asio::awaitable<HttpReply> on_pool(F fn) {
    co_return co_await on_pool_value<HttpReply>(std::move(fn), empty_reply(500));
  }

  // Serves one request whose head is read; false when the connection ends.
  asio::awaitable<bool> serve_request(beast::tcp_stream& stream, Deadline& deadline,
                                      beast::flat_buffer& buffer,
                                      http::request_parser<http::string_body>& parser) {
    const RequestLine line = request_line(parser.get());
    if (auto early = answer_before_routing(parser, line.path)) {
      co_return co_await write_reply(stream, deadline, parser, std::move(early->reply),
                                     early->preflight, early->close);
    }
    const RouteMatch match = match_route(line);
    if (auto refused = refuse_match(match, parser.get())) {
      co_return co_await write_reply(stream, deadline, parser, std::move(*refused));
    }
    if (auto refused = co_await read_body(stream, deadline, buffer, parser)) {
      co_return co_await write_reply(stream, deadline, parser, std::move(*refused));
    }
    if (match.events) co_return co_await serve_events(stream, deadline, parser);
    HttpReply reply;
    if (match.route != nullptr) {
      reply = co_await call_route(*match.route, line, parser.get());
    } else {
      reply = co_await serve_file(line, parser.get());
    }
    co_return co_await write_reply(stream, deadline, parser, std::move(reply));
  }

  // The answer to a request that routing never sees: one read differently by
  // another party or naming no single valid host (400, and nothing more is
  // read from the connection), a foreign host or, under /api/, a foreign
  // origin (403), and a preflight.
  std::optional<EarlyReply> answer_before_routing(
      const http::request_parser<http::string_body>& parser, const std::string& path) const {
    const auto& request = parser.get();
    if (has_bad_framing(parser) || request.count(http::field::host) != 1) {
      return EarlyReply{empty_reply(400), false, /*close=*/true};
    }
    const auto host = header_value(request, http::field::host);
    if (!is_valid_host(*host)) return EarlyReply{empty_reply(400), false, /*close=*/true};
    if (!is_allowed_host(*host, configured_host_)) return EarlyReply{empty_reply(403)};
    const auto origin = header_value(request, http::field::origin);
    if (origin && path.rfind("/api/", 0) == 0 && !is_page_origin(*origin, port_)) {
      return EarlyReply{empty_reply(403)};
    }
    if (request.method() == http::verb::options) {
      return EarlyReply{empty_reply(200), /*preflight=*/true};
    }
    return std::nullopt;
  }

  // Routing by exact path; HEAD reaches GET routes.
  RouteMatch match_route(const RequestLine& line) const {
    RouteMatch match;
    auto consider = [&](const std::string& route_method, const std::string& route_path) {
      if (route_path != line.path) return false;
      if (!match.allow.empty()) match.allow += ",";
      match.allow += route_method == "GET" ? "GET,HEAD" : route_method;
      return route_method == line.method || (route_method == "GET" && line.method == "HEAD");
    };
    for (const Route& r : routes_) {
      if (consider(r.method, r.path) && match.route == nullptr) match.route = &r;
    }
    if (options_.events_route && consider("GET", kEventsPath)) match.events = true;
    return match;
  }

  // Runs `route`'s handler on the pool; the call takes the request's body.
  asio::awaitable<HttpReply> call_route(const Route& route, const RequestLine& line,
                                        http::request<http::string_body>& request) {
    HttpRequest call;
    call.method = line.method;
    call.path = line.path;
    call.query = line.query.value_or("");
    if (const auto content_type = header_value(request, http::field::content_type)) {
      call.content_type = std::string(*content_type);
    }
    call.body = std::move(request.body());
    co_return co_await on_pool([&] { return route.handler(*api_, call); });
  }

  // The file of the static folder, else of the embedded page, that the
  // request names; read on the pool.
  asio::awaitable<HttpReply> serve_file(const RequestLine& line,
                                        const http::request<http::string_body>& request) {
    StaticRequest file_request;
    file_request.method = line.method;
    file_request.path = line.path;
    if (line.query) file_request.query = *line.query;
    file_request.if_modified_since = header_value(request, http::field::if_modified_since);
    file_request.if_unmodified_since = header_value(request, http::field::if_unmodified_since);
    file_request.range = header_value(request, http::field::range);
    co_return co_await on_pool([&] {
      return static_dir_ ? serve_static_folder(*static_dir_, file_request)
                         : serve_embedded_page(file_request);
    });
  }

  asio::awaitable<bool> serve_events(beast::tcp_stream& stream, Deadline& deadline,
                                     http::request_parser<http::string_body>& parser) {
    const auto& request = parser.get();
    // Subscribed now: events sent before the request are not delivered.
    state::EventReceiver receiver = api_->state->events.subscribe();
    http::response<http::empty_body> header{http::status::ok, request.version()};
    header.set(http::field::content_type, "text/event-stream");
    header.set(http::field::cache_control, "no-cache");
    add_cross_origin(header, request, false);
    if (request.method() == http::verb::head) {
      header.keep_alive(false);
      http::response_serializer<http::empty_body> serializer(header);
      co_await write_all(stream, deadline, serializer);
      co_return false;
    }
    co_await stream_events(stream, std::move(header), std::move(receiver), hub_,
                           EventStreamTiming{options_.keep_alive, options_.write_stall,
                                             options_.keep_alive_clock, options_.keep_alive_step});
    co_return false;
  }

  std::shared_ptr<const ApiState> api_;
  std::vector<Route> routes_;
  ServeOptions options_;
  std::optional<std::filesystem::path> static_dir_;
  std::string configured_host_;
  std::chrono::steady_clock::time_point last_refusal_report_{};
  std::uint16_t port_ = 0;
  bool listening_ = false;
  std::string bind_error_;
  std::atomic<bool> failed_{false};
  EventHub hub_;
  asio::thread_pool pool_;
  // Destroyed before the hub and the pool: destroying the context destroys
  // the connections' suspended coroutines, which still use them.
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::mutex join_mutex_;
  std::vector<std::thread> threads_;
};

HttpServer::HttpServer(std::shared_ptr<const ApiState> api, std::vector<Route> routes,
                       ServeOptions options)
    : impl_(std::make_unique<HttpServerImpl>(std::move(api), std::move(routes), options)) {}

HttpServer::~HttpServer() = default;

bool HttpServer::listening() const { return impl_->listening(); }
std::uint16_t HttpServer::port() const { return impl_->port(); }
std::string HttpServer::bind_error() const { return impl_->bind_error(); }
Result<std::uint16_t> HttpServer::bound() const {
  if (!listening()) return Error{bind_error()};
  return port();
}
void HttpServer::wait() { impl_->wait(); }
void HttpServer::stop() { impl_->stop(); }

void serve_routes(std::shared_ptr<const ApiState> api, std::vector<Route> routes,
                  const BoundHandler& bound, ServeOptions options) {
  HttpServer server(std::move(api), std::move(routes), options);
  if (bound) bound(server.bound());
  if (server.listening()) server.wait();
}

}  // namespace skrivo::http_api
