// src/http_api/origin.h
//
// Who may talk to the server. It reads the user's files, runs git and
// changes settings, so a web page from anywhere else must not reach /api/:
// only the page's own origins are echoed in access-control-allow-origin, and
// a Host header must name a loopback host or the configured host, so that a
// DNS name rebound to 127.0.0.1 gets nothing. Pure functions, no state.
#pragma once

#include <cstdint>
#include <string_view>

namespace skrivo::http_api {

// The port of the page's development server, whose origin is the page's too.
inline constexpr std::uint16_t kDevelopmentPort = 1420;

// True for http://127.0.0.1, http://localhost and http://[::1] with the
// server's port or the development port, and for the desktop window's
// skrivo://app. Compared exactly, as browsers send the header.
bool is_page_origin(std::string_view origin, std::uint16_t server_port);

// True when `host` is a well-formed Host header value: a name of letters,
// digits and the other characters a URI allows in a host, an IPv4 address, or
// an IPv6 address in brackets, then optionally ":" and digits. The empty name
// is well-formed (and is no allowed host).
bool is_valid_host(std::string_view host);

// True when `host` (a Host header: a name or address, optionally with a port)
// names a loopback host (localhost, 127.0.0.0/8, [::1]) or `configured_host`.
// Letters compare without regard to case.
bool is_allowed_host(std::string_view host, std::string_view configured_host);

}  // namespace skrivo::http_api
