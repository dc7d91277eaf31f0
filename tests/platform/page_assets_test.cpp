/*
 * Tests the built-in table of compressed page files and the tool that generates it. The first
 * tests use the linked table: paths are sorted, each brotli payload decompresses to its recorded
 * size, lookups return the same entry, the kept content is produced once even when threads ask at
 * the same time, and damaged bytes give an error. PageEmbedTool runs the tool binary on a
 * temporary "dist" folder and searches the generated source text for the expected rows and flags.
 */
#include "platform/page_assets.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace skrivo::platform {
namespace {

TEST(PageAssets, EveryEmbeddedFileDecompressesToItsSize) {
  ASSERT_FALSE(page_assets().empty());
  std::string_view previous;
  for (const PageAsset& asset : page_assets()) {
    SCOPED_TRACE(std::string(asset.path));
    EXPECT_LT(previous, asset.path);  // sorted, so lookups can bisect
    previous = asset.path;
    Result<std::string> content = decompress_page_asset(asset);
    ASSERT_TRUE(content.ok()) << content.error();
    EXPECT_EQ(content->size(), asset.size);
    EXPECT_EQ(find_page_asset(asset.path), &asset);
  }
}

TEST(PageAssets, KeptContentIsMadeOnceFromThreadsAtOnce) {
  std::vector<const char*> seen(8);
  std::vector<std::thread> threads;
  const PageAsset& asset = page_assets().back();
  for (const char*& at : seen) {
    // Eight threads ask for the kept content at once and each records its data pointer. All
    // pointers must equal the one returned later, so the content was made once and then shared.
    threads.emplace_back([&asset, &at] { at = page_asset_content(asset)->data(); });
  }
  for (std::thread& t : threads) t.join();
  prepare_page_assets();
  Result<std::string_view> kept = page_asset_content(asset);
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(*kept, *decompress_page_asset(asset));
  for (const char* at : seen) EXPECT_EQ(at, kept->data());
}

TEST(PageAssets, LooksUpPaths) {
  const PageAsset* index = find_page_asset("/index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->content_type, "text/html; charset=utf-8");
  // "/" resolves to the same entry as "/index.html". Lookups match bytes exactly, so a different
  // case, a missing leading slash, a trailing slash or a doubled slash all miss.
  EXPECT_EQ(find_page_asset("/"), index);
  Result<std::string> html = decompress_page_asset(*index);
  ASSERT_TRUE(html.ok());
  EXPECT_NE(html->find("<html"), std::string::npos);

  for (std::string_view missing : {"", "index.html", "/index.htm", "/INDEX.HTML", "/assets/",
                                   "/assets", "/index.html/", "//index.html"}) {
    EXPECT_EQ(find_page_asset(missing), nullptr) << missing;
  }
}

TEST(PageAssets, DamagedBytesAreAnError) {
  PageAsset asset = *find_page_asset("/index.html");
  // Half of the compressed bytes cannot decompress, and the error message names the asset's path.
  const std::string cut(asset.brotli.substr(0, asset.brotli.size() / 2));
  asset.brotli = cut;
  Result<std::string> content = decompress_page_asset(asset);
  ASSERT_FALSE(content.ok());
  EXPECT_EQ(content.error(), "damaged page file /index.html");
}

// The embedder the build runs, over folders of our own.
class PageEmbedTool : public testing::Test {
 protected:
  // Both paths are put in single quotes for the shell. std::system must return 0, and the
  // generated file is then read back whole.
  std::string run_tool() {
    const std::string command = std::string(SKRIVO_PAGE_EMBED_TOOL) + " '" +
                                (dir_.path() / "dist").string() + "' '" + out_ + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(out_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  test::TempDir dir_;
  std::string out_ = (dir_.path() / "out.cpp").string();
};

TEST_F(PageEmbedTool, TablesEveryFileWithItsTypeSortedByPath) {
  std::filesystem::create_directories(dir_.path() / "dist/assets/fonts");
  test::write_file((dir_.path() / "dist/index.html").string(), "<html></html>");
  std::string all_bytes;
  for (int b = 0; b < 256; ++b) all_bytes += static_cast<char>(b);
  test::write_file((dir_.path() / "dist/assets/index-Ab12.js").string(), all_bytes);
  test::write_file((dir_.path() / "dist/assets/index-Cd34.css").string(), "p{}");
  test::write_file((dir_.path() / "dist/assets/fonts/x.woff2").string(), "w");
  test::write_file((dir_.path() / "dist/logo.unknown").string(), "?");

  const std::string text = run_tool();
  // The rows must appear in this order, because each search starts where the previous row was
  // found. The sizes are the uncompressed byte counts (13 for "<html></html>"), an unknown
  // extension gets application/octet-stream, and the kDataN numbers follow the sorted order.
  const char* rows[] = {
      R"({"/assets/fonts/x.woff2", "font/woff2", {kData0, kSize0}, 1u, )",
      R"({"/assets/index-Ab12.js", "text/javascript; charset=utf-8", {kData1, kSize1}, 256u, )",
      R"({"/assets/index-Cd34.css", "text/css; charset=utf-8", {kData2, kSize2}, 3u, )",
      R"({"/index.html", "text/html; charset=utf-8", {kData3, kSize3}, 13u, )",
      R"({"/logo.unknown", "application/octet-stream", {kData4, kSize4}, 1u, )",
  };
  std::size_t at = 0;
  for (const char* row : rows) {
    const std::size_t found = text.find(row, at);
    ASSERT_NE(found, std::string::npos) << row << "\n" << text;
    at = found;
  }
  EXPECT_NE(text.find("bool page_is_placeholder() { return false; }"), std::string::npos);

  // An unchanged folder leaves the output file untouched.
  const struct timespec old_times[2] = {{1, 0}, {1, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, out_.c_str(), old_times, 0), 0);
  run_tool();
  struct stat after {};
  ASSERT_EQ(::stat(out_.c_str(), &after), 0);
  EXPECT_EQ(after.st_mtime, 1);
}

// Without an index.html, the table holds only a placeholder "/index.html" as kData0. Other files
// such as stale.js are left out, and page_is_placeholder returns true.
TEST_F(PageEmbedTool, WithoutIndexHtmlOnlyThePlaceholderIsTabled) {
  std::filesystem::create_directories(dir_.path() / "dist/assets");
  test::write_file((dir_.path() / "dist/assets/stale.js").string(), "x");
  const std::string text = run_tool();
  EXPECT_NE(text.find(R"({"/index.html", "text/html; charset=utf-8", {kData0, kSize0}, )"),
            std::string::npos);
  EXPECT_EQ(text.find("stale.js"), std::string::npos);
  EXPECT_EQ(text.find("kData1"), std::string::npos);
  EXPECT_NE(text.find("bool page_is_placeholder() { return true; }"), std::string::npos);
}

}  // namespace
}  // namespace skrivo::platform
