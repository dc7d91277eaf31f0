// tests/support/http_client.cpp
#include "support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace skrivo::test {
namespace {

// Lowercases ASCII only, so header names and the transfer-encoding value compare
// case-insensitively; other bytes pass through unchanged.
std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

HttpConnection::HttpConnection(std::uint16_t port) {
  // SOCK_CLOEXEC keeps the descriptor out of any process started by exec.
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed socket() and a refused connect() both end in the same exception, so a server that is
  // not listening shows up as one error.
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot connect to port " + std::to_string(port));
  }
}

HttpConnection::~HttpConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool HttpConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE, so the
    // test process survives a server that hangs up early. The loop retries partial writes by
    // dropping the prefix already sent.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void HttpConnection::shutdown_write() { ::shutdown(fd_, SHUT_WR); }

bool HttpConnection::fill(std::chrono::steady_clock::time_point deadline) {
  // After EOF or a read error, nothing more is read and every caller sees false as "no more data".
  if (eof_) return false;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // The time left is rounded down to whole milliseconds, so less than 1 ms left counts as expired.
  if (left.count() <= 0) return false;
  pollfd p{fd_, POLLIN, 0};
  const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
  // A time-out or poll error returns false without setting eof_, so a later call with a new
  // deadline can still read.
  if (ready <= 0) return false;
  char buffer[16384];
  const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
  // Zero means the peer closed and a negative value means a reset or error; both mark EOF for
  // good.
  if (n <= 0) {
    eof_ = true;
    return false;
  }
  in_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

std::optional<std::string> HttpConnection::take_line(
    std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // Only CRLF ends a line, and the returned line excludes it.
    const std::size_t end = in_.find("\r\n");
    if (end != std::string::npos) {
      std::string line = in_.substr(0, end);
      in_.erase(0, end + 2);
      return line;
    }
    if (!fill(deadline)) return std::nullopt;
  }
}

bool HttpConnection::take_exact(std::size_t n, std::string* out,
                                std::chrono::steady_clock::time_point deadline) {
  while (in_.size() < n) {
    if (!fill(deadline)) return false;
  }
  // Appends to `out` rather than replacing it; any bytes past `n` stay buffered for the next read.
  out->append(in_, 0, n);
  in_.erase(0, n);
  return true;
}

HttpResponse HttpConnection::read_stream_head() {
  const auto deadline = std::chrono::steady_clock::now() + kClientTimeout;
  HttpResponse response;
  auto status_line = take_line(deadline);
  while (status_line && status_line->empty()) status_line = take_line(deadline);
  // "HTTP/1.1 200" is 12 characters and the code sits at offset 9. For example, "HTTP/1.1 404 Not
  // Found" gives 404. A shorter or missing line leaves status 0.
  if (!status_line || status_line->size() < 12) return response;
  response.status = std::stoi(status_line->substr(9, 3));
  for (;;) {
    auto line = take_line(deadline);
    if (!line || line->empty()) break;
    const std::size_t colon = line->find(':');
    std::string value = line->substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    std::string& slot = response.headers[lower(line->substr(0, colon))];
    // Repeated fields are joined: lines "a" and "b" under one name give "a, b".
    slot = slot.empty() ? value : slot + ", " + value;
  }
  // This flag decides how decode_chunks and read_response take the body that follows.
  chunked_stream_ = lower(response.header("transfer-encoding")) == "chunked";
  last_chunk_ = false;
  return response;
}

void HttpConnection::decode_chunks() {
  // Without chunking, every buffered byte is body.
  if (!chunked_stream_) {
    stream_ += in_;
    in_.clear();
    return;
  }
  while (!last_chunk_) {
    const std::size_t end = in_.find("\r\n");
    if (end == std::string::npos) return;
    // The size line is hex, and stoul stops at the first non-hex character: "1a;ext" gives 26.
    const std::size_t size = std::stoul(in_.substr(0, end), nullptr, 16);
    // Waits until the whole chunk and its CRLF are buffered. "5\r\nhello\r\n" needs 1+2+5+2 = 10
    // bytes; a shorter buffer is left for the next fill.
    if (in_.size() < end + 2 + size + 2) return;
    stream_.append(in_, end + 2, size);
    in_.erase(0, end + 2 + size + 2);
    // For the last chunk "0\r\n\r\n", the erase takes 1+2+0+2 = 5 bytes, which consumes the final
    // blank line as well.
    if (size == 0) {
      last_chunk_ = true;
      return;
    }
  }
}

std::string HttpConnection::read_stream_until(std::string_view text,
                                              std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    decode_chunks();
    // The whole decoded stream is searched, so text split across chunks is still found. stream_ is
    // kept, so later calls search it again from the start.
    if (stream_.find(text) != std::string::npos) return stream_;
    if (!fill(deadline)) {
      decode_chunks();
      return stream_.find(text) != std::string::npos ? stream_ : std::string();
    }
  }
}

HttpResponse HttpConnection::read_response(bool head_only) {
  const auto deadline = std::chrono::steady_clock::now() + kClientTimeout;
  HttpResponse response = read_stream_head();
  // These cases carry no body: no reply, HEAD, 304 and 1xx.
  if (response.status == 0 || head_only || response.status == 304 || response.status < 200) {
    return response;
  }
  if (chunked_stream_) {
    // stream_ is cleared before and after, so the body holds only this response's chunks.
    stream_.clear();
    do {
      decode_chunks();
    } while (!last_chunk_ && fill(deadline));
    response.body = stream_;
    stream_.clear();
  } else if (response.has("content-length")) {
    take_exact(std::stoul(response.header("content-length")), &response.body, deadline);
  } else {
    // With neither a length nor chunking, the body runs until the server closes or the deadline
    // passes.
    while (fill(deadline)) {
    }
    response.body = in_;
    in_.clear();
  }
  return response;
}

bool HttpConnection::closes_without_reply(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (fill(deadline)) {
  }
  // True only on EOF with nothing buffered; a plain time-out leaves eof_ false and gives false.
  return eof_ && in_.empty();
}

HttpResponse http_request(std::uint16_t port, std::string_view method, std::string_view target,
                          std::string_view extra_headers, std::string_view body) {
  HttpConnection connection(port);
  std::string request = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  // Each given field starts a line ("Origin: http://localhost" names no host).
  const std::string given = "\n" + lower(std::string(extra_headers));
  if (given.find("\nhost:") == std::string::npos) {
    request += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  }
  if (given.find("\ncontent-length:") == std::string::npos &&
      given.find("\ntransfer-encoding:") == std::string::npos &&
      (!body.empty() || method == "POST")) {
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  request += extra_headers;
  // Asking the server to close lets a body with no length end at EOF.
  request += "Connection: close\r\n\r\n";
  request += body;
  connection.send(request);
  // HEAD tells read_response not to wait for a body despite any content-length.
  return connection.read_response(method == "HEAD");
}

}  // namespace skrivo::test
