// src/http_api/origin.cpp
#include "http_api/origin.h"

#include <arpa/inet.h>

#include <string>

namespace skrivo::http_api {
namespace {

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The host part of a Host header: "[::1]:8080" gives "[::1]", "a:80" gives "a".
std::string_view host_without_port(std::string_view host) {
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.find(']');
    return close == std::string_view::npos ? host : host.substr(0, close + 1);
  }
  return host.substr(0, host.find(':'));
}

bool is_loopback_v4(const std::string& host) {
  in_addr address{};
  if (inet_pton(AF_INET, host.c_str(), &address) != 1) return false;
  return (ntohl(address.s_addr) >> 24) == 127;
}

}  // namespace

bool is_page_origin(std::string_view origin, std::uint16_t server_port) {
  if (origin == "skrivo://app") return true;
  for (const std::uint16_t port : {server_port, kDevelopmentPort}) {
    const std::string port_text = std::to_string(port);
    for (const std::string_view host : {"http://127.0.0.1:", "http://localhost:", "http://[::1]:"}) {
      if (origin.size() == host.size() + port_text.size() && origin.starts_with(host) &&
          origin.ends_with(port_text)) {
        return true;
      }
    }
  }
  return false;
}

bool is_allowed_host(std::string_view host, std::string_view configured_host) {
  const std::string name = lower_ascii(host_without_port(host));
  if (name.empty()) return false;
  if (name == "localhost" || name == "[::1]" || is_loopback_v4(name)) return true;
  const std::string configured = lower_ascii(configured_host);
  if (name == configured) return true;
  std::string bracketed = "[";  // an IPv6 address in a Host header
  bracketed += configured;
  bracketed += "]";
  return name == bracketed;
}

}  // namespace skrivo::http_api
