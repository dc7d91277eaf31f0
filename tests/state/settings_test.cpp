/*
 * Tests the settings store: reading a JSON settings file into Settings, saving Settings back as
 * exact indented text, normalizing distro names, resolving the projects root, and building and
 * serializing the view shown to a user. Each SettingsTest fixture points HOME and XDG_CONFIG_HOME
 * at a fresh temporary folder and unsets CORVIN_PROJECTS_DIR, so reads and saves touch only
 * config/skrivo/settings.json under that folder. The tests expect several things. Reading never
 * rewrites the file, and an unusable file yields defaults plus one stderr line. Saves replace the
 * file whole, keep its mode, write through a link and leave no temporary files behind.
 */
#include "state/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "support/temp_dir.h"

namespace skrivo::state {
namespace {

namespace fs = std::filesystem;

// Reads raw bytes in binary mode, so comparisons see the exact saved text, including a byte-order
// mark or bytes that are not UTF-8.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// HOME and the config folder in a temporary folder, CORVIN_PROJECTS_DIR unset.
class SettingsTest : public ::testing::Test {
 protected:
  // Writes the text as the settings file before reading, so each table case starts from exactly
  // its own input whatever the previous case left.
  Settings read(std::string_view text) {
    test::write_file(file_, text);
    return read_settings();
  }

  // Members initialize in declaration order, so dir_ must come first: every path and environment
  // guard below is derived from it.
  test::TempDir dir_;
  fs::path home_ = dir_.path() / "home";
  fs::path config_ = dir_.path() / "config";
  // The same path read_settings and save_settings use once XDG_CONFIG_HOME points at config_.
  fs::path file_ = config_ / "skrivo" / "settings.json";
  test::ScopedEnv home_env_{"HOME", home_.c_str()};
  test::ScopedEnv config_env_{"XDG_CONFIG_HOME", config_.c_str()};
  // A null value leaves the variable unset, so projects_root sees only the override passed to it.
  test::ScopedEnv projects_env_{"CORVIN_PROJECTS_DIR", nullptr};
};

// One read case: the file text and the Settings it must produce.
struct ReadCase {
  const char* name;
  std::string_view text;
  Settings want;
};

// Value-initialized Settings with no projects_dir and no distros; this is the expected result for
// every file the reader rejects.
const Settings kDefaults{};

// The reader is strict. A repeated known key, a null wsl_distros, a non-string name, a byte-order
// mark, trailing text or invalid UTF-8 each reject the whole file. Unknown keys, even repeated or
// nested, are skipped, a null projects_dir is accepted, and names are kept untrimmed (" x "
// stays).
const ReadCase kReadCases[] = {
    {"empty object", "{}", kDefaults},
    {"empty file", "", kDefaults},
    {"both fields", R"({"projects_dir": "C:\\p", "wsl_distros": ["Ubuntu", " x "]})",
     Settings{"C:\\p", {"Ubuntu", " x "}}},
    {"null dir, one name, unknown key",
     "\n\t {\"projects_dir\": null, \"wsl_distros\": [\"Ubuntu\"], \"theme\": {\"a\": [1]}}",
     Settings{std::nullopt, {"Ubuntu"}}},
    {"unknown key given twice", R"({"x": 1, "x": 2, "projects_dir": "/p"})", Settings{"/p", {}}},
    {"projects_dir twice", R"({"projects_dir": "/a", "projects_dir": "/b"})", kDefaults},
    {"wsl_distros null", R"({"projects_dir": "/a", "wsl_distros": null})", kDefaults},
    {"number among names", R"({"projects_dir": "/a", "wsl_distros": ["U", 3]})", kDefaults},
    {"projects_dir a number", R"({"projects_dir": 1})", kDefaults},
    {"byte-order mark", "\xEF\xBB\xBF{\"projects_dir\": \"/a\"}", kDefaults},
    {"top-level array", R"(["/a"])", kDefaults},
    {"top-level null", "null", kDefaults},
    {"text after the object", R"({"projects_dir": "/a"} x)", kDefaults},
    {"truncated", R"({"projects_dir": "/a")", kDefaults},
    {"not UTF-8", "{\"projects_dir\": \"\xFF\"}", kDefaults},
};

// After each case the file bytes are compared too, showing a rejected file is left exactly as
// written.
TEST_F(SettingsTest, ReadTable) {
  for (const ReadCase& c : kReadCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read(c.text), c.want);
    EXPECT_EQ(read_file(file_), c.text);  // never rewritten by reading
  }
}

TEST_F(SettingsTest, MissingFileOrConfigFolderGivesDefaults) {
  // Runs first with no settings file at all under the temporary config folder.
  EXPECT_EQ(read_settings(), kDefaults);
  // With both variables unset only the distro count is checked, since the result may depend on the
  // system's home entry.
  test::ScopedEnv no_config("XDG_CONFIG_HOME", nullptr);
  test::ScopedEnv no_home("HOME", nullptr);
  // The password file may still name a home; either way nothing fails.
  EXPECT_EQ(read_settings().wsl_distros.size(), 0u);
}

// The expected texts show the format: two-space indent, projects_dir before wsl_distros, absent
// fields omitted, plain "{}" for defaults, and backslashes and quotes escaped.
TEST_F(SettingsTest, SavedTextIsExact) {
  struct Case {
    const char* name;
    Settings settings;
    std::string_view text;
  };
  const Case cases[] = {
      {"defaults", {}, "{}"},
      {"dir only", {"C:\\Users\\a\\p", {}}, "{\n  \"projects_dir\": \"C:\\\\Users\\\\a\\\\p\"\n}"},
      {"distros only", {std::nullopt, {"Ubuntu"}}, "{\n  \"wsl_distros\": [\n    \"Ubuntu\"\n  ]\n}"},
      {"both", {"/p \"q\"", {"Ubuntu", "Debian"}},
       "{\n  \"projects_dir\": \"/p \\\"q\\\"\",\n  \"wsl_distros\": [\n    \"Ubuntu\",\n"
       "    \"Debian\"\n  ]\n}"},
  };
  // Saves run in sequence into the same file, each replacing the text of the previous case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(save_settings(c.settings).ok());
    EXPECT_EQ(read_file(file_), c.text);
    EXPECT_EQ(read_settings(), c.settings);  // reads back the same
  }
  // Only the settings file is left in the folder: no temporary files.
  EXPECT_EQ(std::distance(fs::directory_iterator(file_.parent_path()), fs::directory_iterator()),
            1);
}

// A save is built from the Settings alone, so the unmodelled "zoom" key and the null projects_dir
// both vanish.
TEST_F(SettingsTest, UnknownKeyIsGoneAfterTheNextSave) {
  const Settings s = read(R"({"projects_dir": null, "wsl_distros": ["U"], "zoom": 2})");
  ASSERT_TRUE(save_settings(s).ok());
  EXPECT_EQ(read_file(file_), "{\n  \"wsl_distros\": [\n    \"U\"\n  ]\n}");
}

// A regular file named skrivo blocks creating the folder; the error must carry an "(os error N)"
// suffix and the blocking file must stay untouched.
TEST_F(SettingsTest, SaveIntoAFolderThatIsAFileFailsAndKeepsTheFileAlone) {
  test::write_file(config_ / "skrivo", "not a folder");
  Result<void> saved = save_settings(Settings{"/p", {}});
  ASSERT_FALSE(saved.ok());
  EXPECT_NE(saved.error().find("(os error "), std::string::npos) << saved.error();
  EXPECT_EQ(read_file(config_ / "skrivo"), "not a folder");
}

// A relative XDG_CONFIG_HOME is ignored and HOME is unset, so no folder can be derived and save
// fails with the fixed message.
TEST_F(SettingsTest, SaveWithoutConfigFolder) {
  test::ScopedEnv no_config("XDG_CONFIG_HOME", "relative/ignored");
  test::ScopedEnv no_home("HOME", nullptr);
  // Without HOME the config folder is unknown even when the password file
  // names a home.
  Result<void> saved = save_settings(Settings{});
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "no config directory");
}

// Eight threads each save twenty times, odd ones a and even ones b. The final file must equal one
// whole rendering, never a mix of both or a partial write.
TEST_F(SettingsTest, RacingSavesLeaveOneCompleteFile) {
  const Settings a{"/a", {"A1", "A2"}};
  const Settings b{std::nullopt, {"B"}};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < 20; ++k) ASSERT_TRUE(save_settings(i % 2 ? a : b).ok());
    });
  }
  for (auto& t : threads) t.join();
  const std::string text = read_file(file_);
  // settings_text is the exact text save_settings writes for a Settings.
  EXPECT_TRUE(text == settings_text(a) || text == settings_text(b)) << text;
}

// Names are trimmed of surrounding whitespace, including the Unicode spaces around Alpine, and
// blank names are dropped. The second "Ubuntu" is dropped as a repeat, but "ubuntu" differs in
// case and stays. First-seen order is kept.
TEST(NormalizeDistros, TrimsDropsEmptyAndRepeatsKeepsCase) {
  EXPECT_EQ(normalize_distros({"  Ubuntu ", "", "Debian", "Ubuntu", " \t", "ubuntu",
                               "\u00a0Alpine\u3000"}),
            (std::vector<std::string>{"Ubuntu", "Debian", "ubuntu", "Alpine"}));
}

// An override that exists, even as a file, wins. A missing override falls to CORVIN_PROJECTS_DIR
// if that exists, even as a file. Otherwise the result is home/.corvin/projects, returned without
// checking that it exists.
TEST_F(SettingsTest, ProjectsRootFallbacks) {
  const fs::path default_root = home_ / ".corvin" / "projects";
  const fs::path env_dir = dir_.path() / "env-projects";
  const fs::path override_file = dir_.path() / "override-is-a-file";
  test::write_file(override_file, "x");
  fs::create_directories(env_dir);

  struct Case {
    const char* name;
    std::optional<std::string> dir;
    const char* env;
    fs::path want;
  };
  const Case cases[] = {
      {"nothing set: home, unchecked", std::nullopt, nullptr, default_root},
      {"override that is a file", override_file.string(), env_dir.c_str(), override_file},
      {"stale override: the variable", "/no/such/dir", env_dir.c_str(), env_dir},
      {"stale override and variable: home", "/no/such/dir", "/no/such/env", default_root},
      {"variable names a file", std::nullopt, override_file.c_str(), override_file},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set per case; a null c.env unsets the variable.
    test::ScopedEnv env("CORVIN_PROJECTS_DIR", c.env);
    Result<fs::path> root = projects_root(c.dir);
    ASSERT_TRUE(root.ok()) << root.error();
    EXPECT_EQ(*root, c.want);
  }
}

// The view keeps a stale override as stored, and default_dir is always the home path.
// effective_dir is resolved like projects_root, with a flag saying whether it exists.
TEST_F(SettingsTest, ViewShowsStaleOverrideAndDefaultIgnoresEverything) {
  const fs::path env_dir = dir_.path() / "env-projects";
  fs::create_directories(env_dir);
  test::ScopedEnv env("CORVIN_PROJECTS_DIR", env_dir.c_str());
  const SettingsView view = build_settings_view(Settings{"/gone", {"Ubuntu"}});
  EXPECT_EQ(view.projects_dir, "/gone");
  EXPECT_EQ(view.default_dir, (home_ / ".corvin" / "projects").string());
  EXPECT_EQ(view.effective_dir, env_dir.string());
  EXPECT_TRUE(view.effective_dir_exists);
  EXPECT_EQ(view.wsl_distros, std::vector<std::string>{"Ubuntu"});

  const SettingsView plain = build_settings_view(Settings{});
  EXPECT_EQ(plain.effective_dir, env_dir.string());
  // Only after the variable is unset does effective_dir fall back to default_dir. That folder was
  // never created in the temporary home, so the flag is false.
  test::ScopedEnv unset("CORVIN_PROJECTS_DIR", nullptr);
  const SettingsView fallback = build_settings_view(Settings{});
  EXPECT_EQ(fallback.effective_dir, fallback.default_dir);
  EXPECT_FALSE(fallback.effective_dir_exists);
}

// Output is compact, with keys in a fixed order; an unset projects_dir is written as null and an
// empty distro list as [].
TEST(WriteSettingsViewJson, KeysInOrderAndNullDir) {
  SettingsView view;
  view.default_dir = "/h/.corvin/projects";
  view.effective_dir = "C:\\p";
  view.wsl_distros = {"U", "D"};
  EXPECT_EQ(write_settings_view_json(view),
            R"({"projects_dir":null,"default_dir":"/h/.corvin/projects","effective_dir":"C:\\p",)"
            R"("effective_dir_exists":false,"wsl_distros":["U","D"]})");
  view.projects_dir = "/x";
  view.wsl_distros.clear();
  // Only the two changed fields are searched for, since the rest of the text is fixed by the first
  // check.
  EXPECT_NE(write_settings_view_json(view).find(R"("projects_dir":"/x")"), std::string::npos);
  EXPECT_NE(write_settings_view_json(view).find(R"("wsl_distros":[]})"), std::string::npos);
}

// Three ways the file can be unusable. Each read must give defaults and write exactly one stderr
// line naming the file path and the reason. For the link case the reason is the OS error text.
TEST_F(SettingsTest, AFileThatCannotBeUsedIsNamedOnceAndKeptByTheNextSave) {
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* reason;
  };
  const Case cases[] = {
      {"a typo", [&] { test::write_file(file_, R"({"projects_dir": "/p",})"); },
       "not a valid settings file"},
      {"a folder", [&] { fs::create_directories(file_); }, "not a regular file"},
      {"a link that loops", [&] { fs::create_symlink(file_.filename(), file_); },
       "Too many levels of symbolic links (os error 40)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Wiping the config folder keeps one case's file or folder from leaking into the next.
    fs::remove_all(config_);
    fs::create_directories(file_.parent_path());
    // In the link case settings.json points at its own name, so opening it loops.
    c.make();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(read_settings(), kDefaults);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find(file_.string()), std::string::npos) << err;
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
  }

  // The next save keeps the bad file, replacing an older backup; later saves
  // leave the backup alone.
  fs::remove_all(config_);
  fs::create_directories(file_.parent_path());
  // The backup is the settings path with ".bak" appended.
  const fs::path backup = file_.string() + ".bak";
  test::write_file(backup, "older backup");
  test::write_file(file_, R"({"projects_dir": "/mine", "wsl_distros": ["U",]})");
  // Owner-only mode lets the test check that a save carries the mode over to the new file.
  fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write);
  // This save finds an unusable file and moves its text into the backup, replacing "older backup".
  ASSERT_TRUE(save_settings(Settings{std::nullopt, {"D"}}).ok());
  EXPECT_EQ(read_file(backup), R"({"projects_dir": "/mine", "wsl_distros": ["U",]})");
  EXPECT_EQ(read_settings(), (Settings{std::nullopt, {"D"}}));
  EXPECT_EQ(fs::status(file_).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // The file is now valid, so this save leaves the backup alone.
  ASSERT_TRUE(save_settings(Settings{"/x", {}}).ok());
  EXPECT_EQ(read_file(backup), R"({"projects_dir": "/mine", "wsl_distros": ["U",]})");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(read_settings(), (Settings{"/x", {}}));
  // Reading valid saved text writes nothing to stderr.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// settings.json is a relative link into dotfiles. A save must replace the target's contents while
// keeping both the link and the target's mode.
TEST_F(SettingsTest, SaveKeepsTheModeAndWritesThroughALink) {
  const fs::path dotfiles = dir_.path() / "dotfiles";
  const fs::path real = dotfiles / "skrivo.json";
  test::write_file(real, "{}");
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_directories(file_.parent_path());
  // The link target is relative to the config folder, so it resolves from where the link sits.
  fs::create_symlink(fs::relative(real, file_.parent_path()), file_);

  ASSERT_TRUE(save_settings(Settings{"/p", {}}).ok());
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file_)));
  EXPECT_EQ(read_file(real), settings_text(Settings{"/p", {}}));
  EXPECT_EQ(fs::status(real).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(read_settings(), (Settings{"/p", {}}));
  // Nothing left beside either.
  EXPECT_EQ(std::distance(fs::directory_iterator(dotfiles), fs::directory_iterator()), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(file_.parent_path()), fs::directory_iterator()),
            1);
}

// When reading, temporary files named settings.json.tmp.<pid>.<n> whose process is gone are
// removed. Those of a live process, here this test's own, and names not in that pattern are kept.
TEST_F(SettingsTest, StartRemovesTheTemporaryFilesOfSavesThatDied) {
  fs::create_directories(file_.parent_path());
  const fs::path folder = file_.parent_path();
  // No process has this id (above any pid_max); the test's own may be saving.
  const std::string dead = "settings.json.tmp.2147483646.0";
  const std::string alive = "settings.json.tmp." + std::to_string(::getpid()) + ".7";
  const std::string other = "settings.json.tmp.notours";
  // Each holds a lone "{", as a save that died mid-write might leave.
  for (const std::string& name : {dead, alive, other}) test::write_file(folder / name, "{");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(read_settings(), kDefaults);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // a missing file is no fault
  EXPECT_FALSE(fs::exists(folder / dead));
  EXPECT_TRUE(fs::exists(folder / alive));
  EXPECT_TRUE(fs::exists(folder / other));
}

}  // namespace
}  // namespace skrivo::state
