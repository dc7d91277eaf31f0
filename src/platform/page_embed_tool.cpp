// The build's page embedder: page_embed_tool DIST_DIR OUT_CPP
//
// Compresses every regular file below DIST_DIR with brotli and writes a C++
// source file that defines the table of platform/page_assets.h. When
// DIST_DIR holds no index.html (the page was not built), only a placeholder
// index.html is written into the table. OUT_CPP is rewritten only when its
// content changes, so an unchanged page rebuilds nothing.
#include <brotli/encode.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "util/ascii.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPlaceholderPage =
    "<!doctype html>\n"
    "<html lang=\"en\">\n"
    "<head><meta charset=\"utf-8\"><title>Skrivo</title>\n"
    "<style>body{margin:0;height:100vh;display:flex;align-items:center;"
    "justify-content:center;font:16px system-ui,sans-serif;background:#1e1f24;color:#d6d8de}"
    "code{color:#8fc1ff}</style></head>\n"
    "<body><main id=\"skrivo-placeholder\"><h1>Skrivo</h1>\n"
    "<p>The page was not built into this program. Build it with "
    "<code>npm run build</code> in <code>page/</code> and rebuild Skrivo.</p></main></body>\n"
    "</html>\n";

struct Input {
  std::string url_path;
  std::string content;
  long long modified = 0;
};

std::string content_type_for(const std::string& path) {
  const std::string ext = skrivo::lower_ascii(fs::path(path).extension().string());
  struct Type {
    const char* ext;
    const char* type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
  };
  for (const Type& t : kTypes) {
    if (ext == t.ext) return t.type;
  }
  return "application/octet-stream";
}

bool read_file(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buf;
  buf << in.rdbuf();
  out = buf.str();
  return static_cast<bool>(in) || in.eof();
}

std::string compress(const std::string& data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 64, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             data.size(), reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    std::cerr << "page_embed_tool: brotli compression failed\n";
    std::exit(1);
  }
  out.resize(size);
  return out;
}

// A C++ string literal of `bytes`, wrapped into lines; every byte that is
// not a plain printable character becomes a three-digit octal escape.
void write_literal(std::ostream& out, const std::string& bytes) {
  std::size_t column = 0;
  out << "    \"";
  for (unsigned char c : bytes) {
    if (column >= 100) {
      out << "\"\n    \"";
      column = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out << static_cast<char>(c);
      column += 1;
    } else {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\%03o", c);
      out << esc;
      column += 4;
    }
  }
  out << "\"";
}

std::string escape_text(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::vector<Input> collect(const fs::path& dist, bool& placeholder) {
  std::vector<Input> inputs;
  std::error_code ec;
  placeholder = !fs::is_regular_file(dist / "index.html", ec);
  if (placeholder) {
    inputs.push_back({"/index.html", std::string(kPlaceholderPage), 0});
    return inputs;
  }
  for (fs::recursive_directory_iterator it(dist, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    Input input;
    input.url_path = "/" + fs::relative(it->path(), dist).generic_string();
    if (!read_file(it->path(), input.content)) {
      std::cerr << "page_embed_tool: cannot read " << it->path() << "\n";
      std::exit(1);
    }
    struct stat st {};
    if (::stat(it->path().c_str(), &st) == 0) input.modified = st.st_mtime;
    inputs.push_back(std::move(input));
  }
  if (ec) {
    std::cerr << "page_embed_tool: cannot list " << dist << ": " << ec.message() << "\n";
    std::exit(1);
  }
  std::sort(inputs.begin(), inputs.end(),
            [](const Input& a, const Input& b) { return a.url_path < b.url_path; });
  return inputs;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: page_embed_tool DIST_DIR OUT_CPP\n";
    return 2;
  }
  bool placeholder = false;
  std::vector<Input> inputs = collect(argv[1], placeholder);

  std::ostringstream out;
  out << "// Generated by page_embed_tool from the page's build folder. Do not edit.\n"
      << "#include \"platform/page_assets.h\"\n\n"
      << "namespace skrivo::platform {\nnamespace {\n\n";
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    std::string packed = compress(inputs[i].content);
    out << "// " << inputs[i].url_path << "\nconstexpr char kData" << i << "[] =\n";
    write_literal(out, packed);
    out << ";\nconstexpr std::size_t kSize" << i << " = " << packed.size() << ";\n\n";
  }
  out << "constexpr PageAsset kAssets[] = {\n";
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    out << "    {\"" << escape_text(inputs[i].url_path) << "\", \""
        << content_type_for(inputs[i].url_path) << "\", {kData" << i << ", kSize" << i << "}, "
        << inputs[i].content.size() << "u, " << inputs[i].modified << "},\n";
  }
  out << "};\n\n}  // namespace\n\n"
      << "std::span<const PageAsset> page_assets() { return kAssets; }\n"
      << "bool page_is_placeholder() { return " << (placeholder ? "true" : "false") << "; }\n\n"
      << "}  // namespace skrivo::platform\n";

  std::string text = out.str();
  std::string old;
  if (read_file(argv[2], old) && old == text) return 0;
  std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
  file << text;
  if (!file) {
    std::cerr << "page_embed_tool: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
