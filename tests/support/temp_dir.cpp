/*
 * Test fixtures for the filesystem and environment: a unique temporary folder made by mkdtemp and
 * removed with its contents on destruction, a file writer that first creates parent folders, and
 * an environment guard that restores the earlier value or unsets the variable.
 */
#include "support/temp_dir.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace skrivo::test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "skrivo-test-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place, so afterwards tmpl holds the path it created.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, std::string_view content) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  // The old value is copied before setenv, which may invalidate the pointer getenv returned.
  if (const char* old = std::getenv(name)) {
    had_old_ = true;
    old_ = old;
  }
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (had_old_) {
    setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

std::filesystem::path examples_dir() {
#ifdef SKRIVO_SOURCE_DIR
  return std::filesystem::path(SKRIVO_SOURCE_DIR) / "examples" / "corvin";
#else
  return "examples/corvin";
#endif
}

}  // namespace skrivo::test
