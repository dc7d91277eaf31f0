// tests/platform/real_path_test.cpp
//
// Real paths and containment: links that lead out of a folder, names that
// climb out with "..", and a folder whose name is a prefix of another's.
#include "platform/real_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace skrivo::platform {
namespace {

namespace fs = std::filesystem;

// Containment is decided per path component, not by text prefix.
TEST(IsStrictlyBelow, ComparesWholeComponents) {
  struct Case {
    const char* inner;
    const char* outer;
    bool below;
  };
  // "/a/bc" shares the text "/a/b" but is not below it; a path is never strictly below itself;
  // everything except "/" is below "/".
  const Case cases[] = {
      {"/a/b/c", "/a/b", true}, {"/a/b", "/a/b", false},    {"/a/bc", "/a/b", false},
      {"/a", "/a/b", false},    {"/etc/passwd", "/", true}, {"/", "/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.inner) + " in " + c.outer);
    EXPECT_EQ(is_strictly_below(c.inner, c.outer), c.below);
  }
}

TEST(IsBelowAny, FollowsLinksBeforeComparing) {
  test::TempDir dir;
  const fs::path inside = dir.path() / "inside";
  const fs::path outside = dir.path() / "inside-not";  // a prefix of the name
  test::write_file(inside / "kept.txt", "k");
  test::write_file(outside / "secret.txt", "s");
  fs::create_symlink(outside / "secret.txt", inside / "out.txt");
  fs::create_symlink(inside / "kept.txt", outside / "in.txt");
  // The missing root is dropped, leaving only the resolved "inside".
  const std::vector<fs::path> roots = real_paths({inside, dir.path() / "missing"});
  ASSERT_EQ(roots.size(), 1u);

  struct Case {
    fs::path path;
    bool below;
  };
  // A link counts by its target, not by where it sits; ".." is resolved before comparing; the root
  // itself and a file that does not exist are never below.
  const Case cases[] = {
      {inside / "kept.txt", true},
      {outside / "in.txt", true},  // a link from outside that leads in
      {inside / "out.txt", false},
      {outside / "secret.txt", false},
      {inside / ".." / "inside-not" / "secret.txt", false},
      {inside, false},
      {inside / "missing.txt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(is_below_any(c.path, roots), c.below);
    // Every path that opens is checked again through its descriptor, which must agree with the
    // path check; missing.txt does not open and is only checked by name.
    const int fd = ::open(c.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    EXPECT_EQ(is_open_file_below_any(fd, roots), c.below);
    ::close(fd);
  }
}

TEST(RealPathOfOpen, NothingOnceTheFileIsRemoved) {
  test::TempDir dir;
  const fs::path file = dir.path() / "gone.txt";
  test::write_file(file, "x");
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // While the file exists, its descriptor resolves to the same real path as its name.
  EXPECT_EQ(real_path_of_open(fd), real_path(file));
  fs::remove(file);
  // After the name is removed the descriptor still works, yet no real path is reported for it.
  EXPECT_EQ(real_path_of_open(fd), std::nullopt);
  ::close(fd);
}

}  // namespace
}  // namespace skrivo::platform
