// tests/support/http_client.h
//
// A small blocking HTTP/1.1 client on raw sockets, for tests that talk to
// the server over loopback exactly as a browser or curl would, including
// requests no library would send (bad paths, broken bodies, garbage).
// Every wait has a generous time-out; a test fails instead of hanging.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace skrivo::test {

inline constexpr std::chrono::seconds kClientTimeout{20};

struct HttpResponse {
  int status = 0;                             // 0: no reply (the connection closed)
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;                           // de-chunked

  bool has(const std::string& name) const { return headers.count(name) != 0; }
  std::string header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class HttpConnection {
 public:
  explicit HttpConnection(std::uint16_t port);  // connects to 127.0.0.1
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  bool send(std::string_view bytes);
  void shutdown_write();

  // Reads one response. `head_only`: the request was HEAD (no body follows
  // whatever content-length says).
  HttpResponse read_response(bool head_only = false);

  // Reads the head of a streamed response; its body is then read piece by
  // piece with read_stream_until.
  HttpResponse read_stream_head();
  // Decoded body bytes of the stream until `text` has appeared in everything
  // read so far (returned whole), or the time-out; empty on a closed stream
  // that never showed it.
  std::string read_stream_until(std::string_view text,
                                std::chrono::milliseconds timeout = kClientTimeout);

  // True when the server closes the connection (EOF or reset) within the
  // time-out, with no reply byte before it.
  bool closes_without_reply(std::chrono::milliseconds timeout = kClientTimeout);

 private:
  bool fill(std::chrono::steady_clock::time_point deadline);
  std::optional<std::string> take_line(std::chrono::steady_clock::time_point deadline);
  bool take_exact(std::size_t n, std::string* out, std::chrono::steady_clock::time_point deadline);
  // Moves every whole chunk read so far into stream_.
  void decode_chunks();

  int fd_ = -1;
  std::string in_;       // read, not yet consumed
  std::string stream_;   // decoded stream body so far
  bool chunked_stream_ = false;
  bool eof_ = false;
  bool last_chunk_ = false;  // the chunked body read ends; the connection may go on
};

// One request on a fresh connection. `extra_headers` are whole lines with
// "\r\n" each; Host and Content-Length are added unless given.
HttpResponse http_request(std::uint16_t port, std::string_view method, std::string_view target,
                          std::string_view extra_headers = "", std::string_view body = "");

}  // namespace skrivo::test
