// tests/support/temp_dir.h
//
// Temporary folders and fixture files for tests.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace skrivo::test {

// A fresh folder under the system's temporary folder, removed with everything
// inside it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Writes `content` to `path` (creating parent folders), replacing the file.
void write_file(const std::filesystem::path& path, std::string_view content);

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);  // value nullptr: unset
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool had_old_ = false;
};

// The repository's examples/corvin folder.
std::filesystem::path examples_dir();

}  // namespace skrivo::test
