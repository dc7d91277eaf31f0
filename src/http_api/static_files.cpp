// src/http_api/static_files.cpp
#include "http_api/static_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "http_api/percent.h"
#include "platform/page_assets.h"
#include "platform/real_path.h"
#include "util/ascii.h"
#include "util/result.h"

namespace skrivo::http_api {
namespace {

// A reply that carries nothing but a status. Every refusal below is built from it, so refusals
// have no body unless a header or body is added afterwards.
HttpReply empty_reply(unsigned status) {
  HttpReply reply;
  reply.status = status;
  return reply;
}

// 405 for any method other than the two that both entry points accept, with an allow header that
// names them.
HttpReply method_not_allowed() {
  HttpReply reply = empty_reply(405);
  reply.headers.emplace_back("allow", "GET,HEAD");
  return reply;
}

// The decoded path's components below the base, or nothing when the path
// must not be served: a parent or root component, a Windows drive, a
// backslash (a separator on Windows) or a NUL anywhere.
std::optional<std::vector<std::string>> safe_components(std::string_view raw_path) {
  // Decoding happens before any check, so an encoded "%2e%2e" or "%5c" is refused just like its
  // plain form.
  const std::string decoded = percent_decode(raw_path, Plus::kItself);
  if (decoded.empty() || decoded.front() != '/') return std::nullopt;
  if (decoded.find('\\') != std::string::npos) return std::nullopt;
  if (decoded.find('\0') != std::string::npos) return std::nullopt;
  std::string_view rest(decoded);
  rest.remove_prefix(1);
  if (!rest.empty() && rest.front() == '/') return std::nullopt;  // "//etc": a root
  std::vector<std::string> components;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    // Empty and "." components are dropped: "/a/./b//c" gives a, b and c. A bare "/" gives an
    // empty list, not nothing, so it names the base itself.
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    // The drive test applies only to the first kept component: "/C:/x" is refused, while "/a/C:"
    // is kept as an ordinary name.
    if (components.empty() && part.size() >= 2 && part[1] == ':' && is_ascii_letter(part[0])) {
      return std::nullopt;
    }
    components.emplace_back(part);
  }
  return components;
}

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// "Sun, 06 Nov 1994 08:49:37 GMT", whatever the process locale.
std::string http_date(std::int64_t seconds) {
  // gmtime_r fills tm in UTC without touching shared state; tm_wday and tm_mon then index the
  // English tables directly.
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buffer;
}

// Two ASCII digits at `at`, or nothing when they run past the end or either one is not a digit:
// "07" gives 7 and "7a" gives nothing.
std::optional<int> two_digits(std::string_view text, std::size_t at) {
  if (at + 2 > text.size()) return std::nullopt;
  const int a = text[at] - '0';
  const int b = text[at + 1] - '0';
  if (a < 0 || a > 9 || b < 0 || b > 9) return std::nullopt;
  return a * 10 + b;
}

// Reads the fixed HTTP date form; other forms count as no date.
std::optional<std::int64_t> parse_http_date(std::string_view text) {
  // "Sun, 06 Nov 1994 08:49:37 GMT"
  if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' ||
      text[16] != ' ' || text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT") {
    return std::nullopt;
  }
  std::tm tm{};
  int month = -1;
  // The month must match a table name exactly, including case. The first three letters (the
  // weekday) are never compared, so any weekday is accepted.
  for (int i = 0; i < 12; ++i) {
    if (text.substr(8, 3) == kMonths[i]) month = i;
  }
  const auto day = two_digits(text, 5);
  const auto century = two_digits(text, 12);
  const auto year = two_digits(text, 14);
  const auto hour = two_digits(text, 17);
  const auto minute = two_digits(text, 20);
  const auto second = two_digits(text, 23);
  if (month < 0 || !day || !century || !year || !hour || !minute || !second) return std::nullopt;
  tm.tm_mday = *day;
  tm.tm_mon = month;
  // The year comes from two digit pairs: a century of 20 and a year of 31 give 20*100+31-1900 =
  // 131, which is the tm_year form.
  tm.tm_year = *century * 100 + *year - 1900;
  tm.tm_hour = *hour;
  tm.tm_min = *minute;
  tm.tm_sec = *second;
  // timegm reads tm as UTC, so the result is seconds since the epoch and can be compared with a
  // file's modification time.
  return static_cast<std::int64_t>(timegm(&tm));
}

// Every character must be consumed, so "12x", "-1", "+5" and blanks are rejected; a value too
// large for 64 bits makes from_chars fail, which also gives nothing.
std::optional<std::uint64_t> parse_decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
};

enum class RangeOutcome : std::uint8_t { kWhole, kSingle, kUnsatisfiable, kSeveral };

// A Range header against a file of `size` bytes. Units other than bytes are
// ignored (the whole file is sent).
RangeOutcome read_range(std::string_view header, std::uint64_t size, ByteRange* range) {
  // The "bytes=" prefix is compared case-sensitively; any other unit, or no "=", falls back to the
  // whole file, with no 416.
  header = trim_ascii_blanks(header);
  if (header.substr(0, 6) != "bytes=") return RangeOutcome::kWhole;
  header.remove_prefix(6);
  std::vector<std::string_view> specs;
  // The text is split at commas and each spec trimmed: "bytes=0-1, 5-6" gives the two specs "0-1"
  // and "5-6".
  while (true) {
    const std::size_t comma = header.find(',');
    specs.push_back(trim_ascii_blanks(header.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  std::optional<ByteRange> single;
  // Every spec is checked before the count is looked at, so one bad spec among several gives
  // kUnsatisfiable rather than kSeveral.
  for (const std::string_view spec : specs) {
    const std::size_t dash = spec.find('-');
    if (dash == std::string_view::npos) return RangeOutcome::kUnsatisfiable;
    const std::string_view from = spec.substr(0, dash);
    const std::string_view to = spec.substr(dash + 1);
    ByteRange r;
    // A suffix range takes the last N bytes. With size 1000, "-200" gives 800..999, and "-5000" is
    // clamped to 0..999. A suffix of 0, or an empty file, cannot be satisfied.
    if (from.empty()) {
      const auto suffix = parse_decimal(to);
      if (!suffix || *suffix == 0 || size == 0) return RangeOutcome::kUnsatisfiable;
      r.first = size - std::min(*suffix, size);
      r.last = size - 1;
    } else {
      // With size 1000: "500-" gives 500..999, "500-2000" is clamped to 500..999, and "900-800" is
      // refused because its end lies before its start.
      const auto first = parse_decimal(from);
      if (!first) return RangeOutcome::kUnsatisfiable;
      std::uint64_t last = size == 0 ? 0 : size - 1;
      if (!to.empty()) {
        const auto parsed = parse_decimal(to);
        if (!parsed || *parsed < *first) return RangeOutcome::kUnsatisfiable;
        last = std::min(last, *parsed);
      }
      // A start at or past the end is unsatisfiable. This also refuses every start-end range on an
      // empty file, since any first is at least 0.
      if (*first >= size) return RangeOutcome::kUnsatisfiable;
      r.first = *first;
      r.last = last;
    }
    single = r;
  }
  // Only a single spec reaches this point, and the loop ran exactly once without returning, so
  // `single` is always set here.
  if (specs.size() > 1) return RangeOutcome::kSeveral;
  *range = *single;
  return RangeOutcome::kSingle;
}

// What the two sources have in common: a file's size, time and type, and a
// way to read a part of it.
struct Source {
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  std::string content_type;
  std::function<Result<std::string>(std::uint64_t offset, std::uint64_t length)> read;
};

// Checks the preconditions, then the range, then reads only the chosen bytes through source.read.
// Times are compared in whole seconds, and a date header that cannot be parsed is ignored.
HttpReply serve_source(const StaticRequest& request, const Source& source) {
  const std::string last_modified = http_date(source.modified);
  // If-Unmodified-Since is tested before If-Modified-Since, so a request that carries both can get
  // 412 before it could get 304.
  if (request.if_unmodified_since) {
    const auto since = parse_http_date(trim_ascii_blanks(*request.if_unmodified_since));
    if (since && source.modified > *since) return empty_reply(412);
  }
  if (request.if_modified_since) {
    const auto since = parse_http_date(trim_ascii_blanks(*request.if_modified_since));
    if (since && source.modified <= *since) {
      HttpReply reply = empty_reply(304);
      reply.headers.emplace_back("last-modified", last_modified);
      return reply;
    }
  }
  HttpReply reply;
  // The default is the whole file. An empty file gets {0,0} here, but its length is forced to 0
  // below, so no byte is read.
  ByteRange range{0, source.size == 0 ? 0 : source.size - 1};
  bool partial = false;
  if (request.range) {
    switch (read_range(*request.range, source.size, &range)) {
      case RangeOutcome::kWhole:
        range = ByteRange{0, source.size == 0 ? 0 : source.size - 1};
        break;
      case RangeOutcome::kSingle:
        partial = true;
        break;
      case RangeOutcome::kUnsatisfiable: {
        HttpReply refused = empty_reply(416);
        refused.headers.emplace_back("content-range", "bytes */" + std::to_string(source.size));
        return refused;
      }
      case RangeOutcome::kSeveral: {
        HttpReply refused = empty_reply(416);
        refused.content_type = "text/plain; charset=utf-8";
        refused.body = "Cannot serve multipart range requests";
        return refused;
      }
    }
  }
  // The range is inclusive: 500..999 gives 999-500+1 = 500 bytes.
  const std::uint64_t length = source.size == 0 ? 0 : range.last - range.first + 1;
  Result<std::string> bytes = source.read(range.first, length);
  if (!bytes) return empty_reply(500);
  reply.status = partial ? 206 : 200;
  reply.content_type = source.content_type;
  reply.body = std::move(*bytes);
  reply.headers.emplace_back("last-modified", last_modified);
  reply.headers.emplace_back("accept-ranges", "bytes");
  if (partial) {
    // For 500..999 of 1000 bytes this header reads "bytes 500-999/1000".
    reply.headers.emplace_back("content-range", "bytes " + std::to_string(range.first) + "-" +
                                                    std::to_string(range.last) + "/" +
                                                    std::to_string(source.size));
  }
  return reply;
}

// A 307 keeps the method. The path stays as sent (not decoded), and the query is carried over:
// "/docs?x=1" goes to "/docs/?x=1".
HttpReply redirect_to_folder(const StaticRequest& request) {
  HttpReply reply = empty_reply(307);
  std::string location(request.path);
  location += '/';
  if (request.query) {
    location += '?';
    location += *request.query;
  }
  reply.headers.emplace_back("location", std::move(location));
  return reply;
}

// The extension is lowercased before the lookup, so "A.PNG" is served as image/png. No extension,
// or one missing from the table, gives application/octet-stream.
std::string media_type_for(const std::filesystem::path& path) {
  struct Type {
    const char* extension;
    const char* media_type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"}, {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},    {".json", "application/json"},
      {".map", "application/json"},           {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},              {".png", "image/png"},
      {".jpg", "image/jpeg"},                 {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},                  {".webp", "image/webp"},
      {".ico", "image/x-icon"},               {".woff", "font/woff"},
      {".woff2", "font/woff2"},               {".ttf", "font/ttf"},
      {".otf", "font/otf"},                   {".wasm", "application/wasm"},
      {".xml", "application/xml"},            {".pdf", "application/pdf"},
  };
  const std::string extension = lower_ascii(path.extension().string());
  for (const Type& t : kTypes) {
    if (extension == t.extension) return t.media_type;
  }
  return "application/octet-stream";
}

// Closes the descriptor when the reply is built.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Fills exactly `length` bytes from `offset` with pread, resuming after partial reads and retrying
// on EINTR. Reaching end of file early, for example because the file shrank after fstat, returns
// an error, which serve_source turns into a 500. A length of 0 returns an empty string without
// reading.
Result<std::string> read_part(int fd, std::uint64_t offset, std::uint64_t length) {
  std::string bytes(length, '\0');
  std::uint64_t done = 0;
  while (done < length) {
    const ssize_t n = ::pread(fd, bytes.data() + done, length - done,
                              static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Error{"short read"};
    done += static_cast<std::uint64_t>(n);
  }
  return bytes;
}

}  // namespace

HttpReply serve_static_folder(const std::filesystem::path& base, const StaticRequest& request) {
  if (request.method != "GET" && request.method != "HEAD") return method_not_allowed();
  const auto components = safe_components(request.path);
  if (!components) return empty_reply(404);
  std::filesystem::path file = base;
  // An empty component list leaves `file` as the base itself, which the directory test below turns
  // into its index.html.
  for (const std::string& c : *components) file /= c;

  struct stat info {};
  // stat follows links. A directory named without a trailing slash is redirected; one named with
  // it serves its index.html.
  if (::stat(file.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    if (request.path.empty() || request.path.back() != '/') return redirect_to_folder(request);
    file /= "index.html";
  } else if (!request.path.empty() && request.path.back() == '/') {
    // A file named with a trailing slash, as the file system itself says.
    file += "/";
  }
  // Non-blocking, so that a pipe put in the folder cannot hold the request.
  Fd fd{::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  // Errors that mean "no such readable file here" become 404; any other open failure becomes 500.
  if (fd.fd < 0) {
    switch (errno) {
      case ENOENT:
      case ENOTDIR:
      case EACCES:
      case EPERM:
      case ELOOP:
      case ENAMETOOLONG:
      case EISDIR:
        return empty_reply(404);
      default:
        return empty_reply(500);
    }
  }
  if (::fstat(fd.fd, &info) != 0) return empty_reply(500);
  // After a non-blocking open, anything that is not a regular file (a FIFO, a device, a directory)
  // is refused here before any read.
  if (!S_ISREG(info.st_mode)) return empty_reply(404);
  // A link inside the folder may lead anywhere; what was opened must lie in
  // the folder as the file system resolves it.
  const std::optional<std::filesystem::path> real_base = platform::real_path(base);
  // The base is resolved again on each request. If it cannot be resolved, every file is refused.
  if (!real_base || !platform::is_open_file_below_any(fd.fd, {*real_base})) {
    return empty_reply(404);
  }
  Source source;
  source.size = static_cast<std::uint64_t>(info.st_size);
  source.modified = static_cast<std::int64_t>(info.st_mtim.tv_sec);
  source.content_type = media_type_for(file);
  // The lambda captures the bare descriptor. Fd closes it when this function returns, so
  // source.read is valid only inside the serve_source call below.
  const int descriptor = fd.fd;
  source.read = [descriptor](std::uint64_t offset, std::uint64_t length) {
    return read_part(descriptor, offset, length);
  };
  return serve_source(request, source);
}

// Follows the same rules as the folder, but looks up a normalized path among the embedded assets
// instead of the file system.
HttpReply serve_embedded_page(const StaticRequest& request) {
  if (request.method != "GET" && request.method != "HEAD") return method_not_allowed();
  const auto components = safe_components(request.path);
  if (!components) return empty_reply(404);
  std::string path;
  for (const std::string& c : *components) path += "/" + c;
  const bool named_as_folder = !request.path.empty() && request.path.back() == '/';
  // "/" and "/docs/" become "/index.html" and "/docs/index.html". Decoded components are rejoined,
  // so "/a//./b" looks up "/a/b".
  if (named_as_folder || path.empty()) {
    path += "/index.html";
  }
  const platform::PageAsset* asset = platform::find_page_asset(path);
  if (asset == nullptr) {
    // A path named without a slash that matches no asset, but is a prefix of some asset's folder,
    // is redirected: "/docs" goes to "/docs/" when "/docs/..." exists.
    if (!named_as_folder) {
      const std::string prefix = path + "/";
      for (const platform::PageAsset& a : platform::page_assets()) {
        if (a.path.substr(0, prefix.size()) == prefix) return redirect_to_folder(request);
      }
    }
    return empty_reply(404);
  }
  Source source;
  source.size = asset->size;
  source.modified = asset->modified;
  source.content_type = std::string(asset->content_type);
  // Each read decompresses the whole asset and then cuts out the part; substr clips a length that
  // runs past the end.
  source.read = [asset](std::uint64_t offset, std::uint64_t length) -> Result<std::string> {
    Result<std::string> whole = platform::decompress_page_asset(*asset);
    if (!whole) return whole;
    return whole->substr(offset, length);
  };
  return serve_source(request, source);
}

}  // namespace skrivo::http_api
