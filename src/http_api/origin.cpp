// src/http_api/origin.cpp
#include "http_api/origin.h"

#include <arpa/inet.h>

#include <algorithm>
#include <string>

#include "util/ascii.h"

namespace skrivo::http_api {
namespace {

// The host part of a Host header: "[::1]:8080" gives "[::1]", "a:80" gives "a".
std::string_view host_without_port(std::string_view host) {
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.find(']');
    // An unclosed bracket keeps the whole text.
    return close == std::string_view::npos ? host : host.substr(0, close + 1);
  }
  // With no colon, find gives npos and substr keeps all of host.
  return host.substr(0, host.find(':'));
}

bool is_loopback_v4(const std::string& host) {
  in_addr address{};
  if (inet_pton(AF_INET, host.c_str(), &address) != 1) return false;
  return (ntohl(address.s_addr) >> 24) == 127;
}

// A URI host name: unreserved characters, sub-delimiters and percent escapes.
bool is_reg_name(std::string_view name) {
  static constexpr std::string_view kAllowed = "-._~!$&'()*+,;=";
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (is_ascii_alnum(c) || kAllowed.find(c) != std::string_view::npos) continue;
    // A percent sign must be followed by two hex digits, as in "%2F"; i then skips past them.
    if (c == '%' && i + 2 < name.size() && is_ascii_hex_digit(name[i + 1]) &&
        is_ascii_hex_digit(name[i + 2])) {
      i += 2;
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace

bool is_valid_host(std::string_view host) {
  std::string_view port;
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    // The text between the brackets must parse as an IPv6 address; "[::1]:8080" gives "::1" with
    // port "8080".
    const std::string address(host.substr(1, close - 1));
    in6_addr parsed{};
    if (inet_pton(AF_INET6, address.c_str(), &parsed) != 1) return false;
    const std::string_view rest = host.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
    }
  } else {
    const std::size_t colon = host.find(':');
    if (!is_reg_name(host.substr(0, colon))) return false;
    if (colon != std::string_view::npos) port = host.substr(colon + 1);
  }
  // An empty port, as in "a:", passes, as does a missing one; only non-digits fail.
  return std::all_of(port.begin(), port.end(), is_ascii_digit);
}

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
  // The comparison ignores letter case and the port.
  const std::string name = lower_ascii(host_without_port(host));
  if (name.empty()) return false;
  if (name == "localhost" || name == "[::1]" || is_loopback_v4(name)) return true;
  const std::string configured = lower_ascii(configured_host);
  if (name == configured) return true;
  // A configured IPv6 address written without brackets also matches its bracketed Host form, so
  // configured "fd00::5" accepts the Host "[fd00::5]:80".
  std::string bracketed = "[";  // an IPv6 address in a Host header
  bracketed += configured;
  bracketed += "]";
  return name == bracketed;
}

}  // namespace skrivo::http_api
