// src/desktop/url_opener.h
//
// Opening a web address with the system's default handler (xdg-open), for the
// page's links and for switching to the browser. Only http: and https:
// addresses are opened; anything else is refused before a program starts.
//
// xdg-open may hand the address to a running browser and end at once, or
// start the browser and wait for it to close. The opener therefore waits only
// a few seconds: an early non-zero exit is a failure, a handler still running
// after that counts as opened and is left alone (in a session of its own, its
// output going nowhere). Safe to call from any thread; it blocks for at most
// `wait`.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace skrivo::desktop {

// True for an address whose scheme is http or https, in any letter case.
bool is_web_address(std::string_view url);

struct OpenerOptions {
  std::vector<std::string> program{"xdg-open"};  // the address is appended
  std::chrono::milliseconds wait{5000};
};

// Errors: "refusing to open <url>: only http and https addresses are opened";
// "<program>: not found"; the system's description of a failed start ("...
// (os error N)"); "<program> failed with exit code N".
Result<void> open_url(std::string_view url, const OpenerOptions& options = {});

}  // namespace skrivo::desktop
