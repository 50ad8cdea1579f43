// Silent installations under Wine: files, times, attributes, the install log written
// into the uninstaller, the registrations, and the exit codes of failures.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <utime.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "format/bytes.h"
#include "format/install_log.h"
#include "format/package.h"
#include "wine_harness.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}
using harness::ReadText;
using harness::WriteText;

// One record of the file-list chunk of an install log.
struct FileRecord {
  std::string folder;
  std::string name;
  uint8_t flags;
  bool operator==(const FileRecord&) const = default;
};

// One installation's part of a log: its file records and the ids of the chunks.
struct LogRun {
  std::vector<FileRecord> files;
  std::vector<uint16_t> chunks;
};

// Reads the chunks that follow the uninstaller image: the uninstaller's own text
// chunk, then per installation a file-list chunk and further chunks, then the
// trailer {0x7F7F, 2, 0}, which must end the file.
std::vector<LogRun> ParseLog(const Bytes& file, size_t imageSize, std::string* fault) {
  namespace log = fmt::log;
  std::vector<LogRun> runs;
  const fmt::Block whole{file.data(), file.size()};
  fmt::ChunkCursor cursor(imageSize);
  auto fail = [&](const std::string& why) {
    *fault = why + " at " + std::to_string(cursor.Next());
    return runs;
  };
  if (!fmt::TakeChunk(whole, &cursor) || cursor.header.id != log::kChunkUninstallerTexts)
    return fail("no uninstaller text chunk");
  for (;;) {
    const uint64_t at = cursor.Next();
    if (!fmt::TakeChunk(whole, &cursor)) {
      *fault = "no trailer at " + std::to_string(at);
      return runs;
    }
    const fmt::ChunkHeader& h = cursor.header;
    if (h.id == log::kChunkEnd) {
      if (h.flags != log::kTrailerFlags || h.length != 0) return fail("bad trailer");
      if (cursor.Next() != file.size()) return fail("bytes after the trailer");
      return runs;
    }
    if (!cursor.BodyWithin(file.size())) return fail("chunk past the end");
    if (h.id == log::kChunkFileRecords) {
      runs.push_back({});
      const fmt::Block body{file.data() + cursor.body, h.length};
      uint32_t count = 0;
      fmt::ReadU32(body, 0, &count);
      size_t p = log::kRecordCountSize;
      for (uint32_t i = 0; i < count; ++i) {
        fmt::log::FileRecordView v;
        if (!fmt::log::ReadFileRecord(body, &p, &v)) return fail("file record past its chunk");
        runs.back().files.push_back({std::string(v.folder.text, v.folder.length), std::string(v.name.text, v.name.length), v.flags});
      }
      if (p != h.length) return fail("file records do not fill their chunk");
    }
    if (runs.empty()) return fail("chunk before the first file list");
    runs.back().chunks.push_back(h.id);
  }
}

class Install : public testing::Test {
 protected:
  fs::path dir;       // the project
  fs::path target;    // the install folder as Linux sees it
  std::string windowsTarget;

  void SetUp() override {
    std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    dir = harness::TestFolder("install-" + name);
    fs::remove_all(dir);
    windowsTarget = "C:\\FerryE2E\\" + name;
    target = harness::DriveC() / "FerryE2E" / name;
    fs::remove_all(target);
    WriteText(dir / "payload" / "a.txt", "alpha\n");
    WriteText(dir / "payload" / "sub" / "deeper" / "b.bin", std::string(70000, 'b') + "end");
    WriteText(dir / "payload" / "empty.txt", "");
    WriteText(dir / "extra" / "stamped.txt", "kept times\n");
    WriteText(dir / "extra" / "flags.txt", "hidden and read-only\n");
    struct utimbuf t{1400000000, 1400000000};
    utime((dir / "extra" / "stamped.txt").c_str(), &t);
  }
  void TearDown() override {
    fs::remove_all(dir);
    // Read-only files must be made writable before they can go.
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(target, ec))
      fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add, ec);
    fs::remove_all(target, ec);
  }

  std::string Project(const std::string& extra = "") {
    std::string folder = windowsTarget;
    const std::string escaped = harness::TomlEscaped(folder);
    return "product = \"Ferry Test " + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) +
           "\"\nsilent = true\ndefault-folder = \"" + escaped + "\"\nuninstaller = \"" FERRY_PLACEHOLDER_UNINSTALLER
           "\"\n" + extra +
           "\n[[files]]\nsource = \"payload\"\n"
           "\n[[files]]\nsource = \"extra/stamped.txt\"\nkeep-times = true\n"
           "\n[[files]]\nsource = \"extra/flags.txt\"\nhidden = true\nread-only = true\n";
  }

  fs::path Build(const std::string& project) {
    harness::Command c = harness::BuildProject(dir, project);
    EXPECT_EQ(c.status, 0) << c.output;
    return dir / "setup.exe";
  }
};

TEST_F(Install, SilentInstallPutsEveryFileInPlaceAndLogsIt) {
  // One file outside the install folder, logged with its absolute folder and the
  // must-not-be-in-use flag.
  WriteText(dir / "extra" / "ferry-abs-test.txt", "outside\n");
  fs::path setup = Build(Project() +
                         "\n[[files]]\nsource = \"extra/ferry-abs-test.txt\"\ndestination = \"windows\"\n"
                         "must-not-be-in-use = true\n");
  harness::InstallerRun run = harness::RunUnderWine(setup);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(run.boxes.empty()) << run.output;

  EXPECT_EQ(ReadText(target / "a.txt"), "alpha\n");
  EXPECT_EQ(ReadText(target / "sub" / "deeper" / "b.bin"), std::string(70000, 'b') + "end");
  ASSERT_TRUE(fs::exists(target / "empty.txt"));
  EXPECT_EQ(fs::file_size(target / "empty.txt"), 0u);
  struct stat st;
  ASSERT_EQ(stat((target / "stamped.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1400000000);
  ASSERT_EQ(stat((target / "flags.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & S_IWUSR, 0u) << "read-only";
  char attributes[64] = "";
  ssize_t n = getxattr((target / "flags.txt").c_str(), "user.DOSATTRIB", attributes, sizeof attributes - 1);
  ASSERT_GT(n, 0);
  EXPECT_NE(std::stoul(std::string(attributes, size_t(n)), nullptr, 16) & 0x2, 0u) << "hidden";
  // No temporary files are left anywhere in the install folder.
  for (auto& e : fs::recursive_directory_iterator(target))
    EXPECT_EQ(e.path().string().find(".$$"), std::string::npos) << e.path();

  // The log in the uninstaller: one record per installed file, relative folders,
  // and the uninstaller itself not among them.
  Bytes uninstaller = ReadAll(target / "uninstall.exe");
  std::string fault;
  std::vector<LogRun> runs = ParseLog(uninstaller, fs::file_size(FERRY_PLACEHOLDER_UNINSTALLER), &fault);
  ASSERT_TRUE(fault.empty()) << fault;
  ASSERT_EQ(runs.size(), 1u);
  std::vector<FileRecord> want = {
      {".", "a.txt", 0},       {".", "empty.txt", 0}, {".\\sub\\deeper", "b.bin", 0},
      {".", "stamped.txt", 0}, {".", "flags.txt", 0}, {"C:\\windows", "ferry-abs-test.txt", 0x08}};
  std::vector<FileRecord> got = runs[0].files;
  std::sort(got.begin(), got.end(), [](auto& a, auto& b) { return a.folder + a.name < b.folder + b.name; });
  std::sort(want.begin(), want.end(), [](auto& a, auto& b) { return a.folder + a.name < b.folder + b.name; });
  EXPECT_EQ(got, want);
  EXPECT_EQ(runs[0].chunks, std::vector<uint16_t>{fmt::log::kChunkFileRecords}) << "no shortcuts, no prepared block";
  fs::remove(harness::DriveC() / "windows" / "ferry-abs-test.txt");

  // The uninstall registration, in the current user's part of the registry.
  std::string type, data;
  std::string key = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ferry Test SilentInstallPutsEveryFileInPlaceAndLogsIt";
  ASSERT_TRUE(harness::QueryRegistry(key, "UninstallString", &type, &data));
  EXPECT_EQ(type, "REG_SZ");
  EXPECT_EQ(data, "\"" + windowsTarget + "\\uninstall.exe\"") << "quoted: the path may hold blanks";
  harness::RunWine({"reg", "delete", key, "/f"});
}

TEST_F(Install, AppendModeKeepsTheFirstLog) {
  // An add-on in append mode without a finished uninstaller in place writes no log.
  fs::path addOn = Build(Project("append-log = true"));
  fs::rename(addOn, dir / "addon.exe");
  addOn = dir / "addon.exe";
  ASSERT_EQ(harness::RunUnderWine(addOn).exitCode, 0);
  Bytes alone = ReadAll(target / "uninstall.exe");
  ASSERT_GE(alone.size(), 8u);
  EXPECT_EQ(Bytes(alone.end() - 8, alone.end()), (Bytes{0x7F, 0x7F, 0, 0, 0, 0, 0, 0})) << "still the placeholder";
  std::string fault;

  // The main product writes the first log; the add-on then finds a finished
  // uninstaller and adds its own log behind the first.
  fs::path setup = Build(Project());
  ASSERT_EQ(harness::RunUnderWine(setup).exitCode, 0);
  Bytes first = ReadAll(target / "uninstall.exe");
  harness::InstallerRun run = harness::RunUnderWine(addOn);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  Bytes second = ReadAll(target / "uninstall.exe");
  ASSERT_GT(second.size(), first.size());
  EXPECT_TRUE(std::equal(first.begin(), first.end() - 8, second.begin())) << "the first log is unchanged";
  fault.clear();
  std::vector<LogRun> runs = ParseLog(second, fs::file_size(FERRY_PLACEHOLDER_UNINSTALLER), &fault);
  ASSERT_TRUE(fault.empty()) << fault;
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].files.size(), 5u);
  EXPECT_EQ(runs[1].files.size(), 5u);
  harness::RunWine({"reg", "delete",
                    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ferry Test AppendModeKeepsTheFirstLog", "/f"});
}

TEST_F(Install, FailuresEndWithTheirStatusAndLeaveNoTemporaryFiles) {
  struct Case {
    const char* name;
    std::string extra;
    long exitCode;
  } cases[] = {
      {"required file missing", "required-file = \"C:\\\\no\\\\such\\\\file.dll\"", 35},
      {"required file present", "required-file = \"#Windows#\\\\win.ini\"", 0},
      {"forbidden file present", "required-file = \":!:#Windows#\\\\win.ini\"", 35},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(target);
    fs::path setup = Build(Project(c.extra));
    harness::InstallerRun run = harness::RunUnderWine(setup);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_TRUE(run.boxes.empty()) << run.output;
    EXPECT_EQ(fs::exists(target / "a.txt"), c.exitCode == 0);
  }

  // Damaged data: the run stops with status 31 (/R is not given and the run is silent,
  // so the damaged data question is answered by the test driver: No gives 21).
  fs::remove_all(target);
  fs::path setup = Build(Project());
  Bytes bytes = ReadAll(setup);
  // The 70 KB file's stream lies in the archive; damage a byte well inside it.
  size_t at = bytes.size() - 200;
  bytes[at] ^= 0x5A;
  { std::ofstream(setup, std::ios::binary).write(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size())); }
  harness::InstallerRun run = harness::RunUnderWine(setup);
  EXPECT_EQ(run.exitCode, 31) << run.output;
  if (fs::exists(target))
    for (auto& e : fs::recursive_directory_iterator(target))
      EXPECT_EQ(e.path().string().find(".$$"), std::string::npos) << e.path();
}

}  // namespace

namespace {

// Makes Wine report Windows version `version` (win98, win2k, winxp, win7) to programs
// named exeName.
void PretendWindowsVersion(const std::string& exeName, const std::string& version) {
  harness::RunWine({"reg", "add", "HKCU\\Software\\Wine\\AppDefaults\\" + exeName, "/v", "Version", "/d", version, "/f"});
}

TEST_F(Install, LockedDestinationStaysWhenIdenticalAndIsReplacedAtRestartOtherwise) {
  fs::path setup = Build(Project());
  ASSERT_EQ(harness::RunUnderWine(setup).exitCode, 0);
  const std::string lockedA = windowsTarget + "\\a.txt";

  // The same content while a.txt is held: nothing to replace, no restart.
  harness::InstallerRun run = harness::RunUnderWine(setup, {}, harness::Answer::Ok, 60000, {lockedA});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_FALSE(fs::exists(target / "a.$$A"));

  // New content: the replacement waits for the restart, the exit code says so, the
  // pending rename is registered and the temporary file stays for it.
  WriteText(dir / "payload" / "a.txt", "alpha, second edition\n");
  setup = Build(Project());
  harness::RunWine({"reg", "delete", "HKLM\\System\\CurrentControlSet\\Control\\Session Manager", "/v",
                    "PendingFileRenameOperations", "/f"});
  run = harness::RunUnderWine(setup, {}, harness::Answer::Ok, 60000, {lockedA});
  EXPECT_EQ(run.exitCode, -2) << run.output;
  EXPECT_EQ(ReadText(target / "a.txt"), "alpha\n");
  ASSERT_TRUE(fs::exists(target / "a.$$A"));
  EXPECT_EQ(ReadText(target / "a.$$A"), "alpha, second edition\n");
  std::string type, data;
  ASSERT_TRUE(harness::QueryRegistry("HKLM\\System\\CurrentControlSet\\Control\\Session Manager",
                                     "PendingFileRenameOperations", &type, &data));
  EXPECT_EQ(type, "REG_MULTI_SZ");
  EXPECT_NE(data.find("a.$$A"), std::string::npos) << data;
  harness::RunWine({"reg", "delete", "HKLM\\System\\CurrentControlSet\\Control\\Session Manager", "/v",
                    "PendingFileRenameOperations", "/f"});
  harness::RunWine({"reg", "delete",
                    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ferry Test "
                    "LockedDestinationStaysWhenIdenticalAndIsReplacedAtRestartOtherwise",
                    "/f"});
}

TEST_F(Install, OnWindows98ReplacementsAtRestartGoToWininit) {
  fs::path setup = Build(Project());
  fs::path setup98 = dir / "setup-ferry98.exe";
  fs::rename(setup, setup98);
  PretendWindowsVersion("setup-ferry98.exe", "win98");
  fs::path wininit = harness::DriveC() / "windows" / "wininit.ini";
  fs::remove(wininit);
  ASSERT_EQ(harness::RunUnderWine(setup98).exitCode, 0);
  WriteText(dir / "payload" / "a.txt", "alpha, second edition\n");
  setup = Build(Project());
  fs::rename(setup, setup98);
  harness::InstallerRun run = harness::RunUnderWine(setup98, {}, harness::Answer::Ok, 60000, {windowsTarget + "\\a.txt"});
  EXPECT_EQ(run.exitCode, -2) << run.output;
  // Wine keeps the file name's case as written; look for it without regard to case.
  fs::path found;
  for (auto& e : fs::directory_iterator(harness::DriveC() / "windows"))
    if (harness::EqualsNoCase(e.path().filename().string(), "wininit.ini")) found = e.path();
  ASSERT_FALSE(found.empty()) << "no WININIT.INI";
  std::string ini = ReadText(found);
  EXPECT_NE(ini.find("[Rename]"), std::string::npos) << ini;
  std::string lower = ini;
  for (char& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  // "target=temporary", both in their short forms.
  EXPECT_NE(lower.find("\\a.txt="), std::string::npos) << ini;
  EXPECT_NE(lower.find("\\a.$$a"), std::string::npos) << ini;
  fs::remove(found);
  harness::RunWine({"reg", "delete", "HKCU\\Software\\Wine\\AppDefaults\\setup-ferry98.exe", "/f"});
  harness::RunWine({"reg", "delete",
                    "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ferry Test "
                    "OnWindows98ReplacementsAtRestartGoToWininit",
                    "/f"});
}

TEST_F(Install, OperatingSystemMasksPickTheFiles) {
  WriteText(dir / "os" / "only98.txt", "98");
  WriteText(dir / "os" / "only2000.txt", "2000");
  WriteText(dir / "os" / "onlyxp.txt", "xp");
  WriteText(dir / "os" / "onlyvista.txt", "vista");
  std::string files;
  for (const char* os : {"98", "2000", "xp", "vista"})
    files += std::string("\n[[files]]\nsource = \"os/only") + os + ".txt\"\nos = [\"" + os + "\"]\n";
  fs::path built = Build(Project() + files);
  struct Case {
    const char* wine;
    const char* file;
  } cases[] = {{"win98", "only98.txt"}, {"win2k", "only2000.txt"}, {"winxp", "onlyxp.txt"}, {"win7", "onlyvista.txt"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wine);
    fs::remove_all(target);
    std::string exe = std::string("setup-os-") + c.wine + ".exe";
    fs::copy_file(built, dir / exe, fs::copy_options::overwrite_existing);
    PretendWindowsVersion(exe, c.wine);
    harness::InstallerRun run = harness::RunUnderWine(dir / exe);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    for (const char* f : {"only98.txt", "only2000.txt", "onlyxp.txt", "onlyvista.txt"})
      EXPECT_EQ(fs::exists(target / f), std::string(f) == c.file) << f;
    EXPECT_TRUE(fs::exists(target / "a.txt"));
    harness::RunWine({"reg", "delete", "HKCU\\Software\\Wine\\AppDefaults\\" + exe, "/f"});
  }
  for (const char* root : {"HKCU", "HKLM"})
    harness::RunWine({"reg", "delete",
                      std::string(root) + "\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ferry Test "
                                          "OperatingSystemMasksPickTheFiles",
                      "/f"});
}

}  // namespace

namespace {

TEST_F(Install, AFolderThatCannotBeCreatedEndsWithStatusFive) {
  std::string project = Project();
  size_t at = project.find("default-folder = ");
  size_t end = project.find('\n', at);
  project.replace(at, end - at, "default-folder = \"Q:\\\\no\\\\such\\\\drive\"");
  fs::path setup = Build(project);
  harness::InstallerRun run = harness::RunUnderWine(setup);
  EXPECT_EQ(run.exitCode, 5) << run.output;
  EXPECT_TRUE(run.boxes.empty()) << run.output;
}

TEST_F(Install, TheStoredFolderIsFoundByTheNextRun) {
  const std::string key = "HKCU\\Software\\FerryTest\\Discovery";
  harness::RunWine({"reg", "delete", key, "/f"});
  std::string registry = "\n[folder-registry]\nroot = \"HKCU\"\nkey = \"Software\\\\FerryTest\\\\Discovery\"\nvalue = \"Path\"\n";
  // The first run installs to its default folder and stores it.
  fs::path setup = Build(Project() + registry);
  ASSERT_EQ(harness::RunUnderWine(setup).exitCode, 0);
  std::string type, data;
  ASSERT_TRUE(harness::QueryRegistry(key, "Path", &type, &data));
  EXPECT_EQ(data, windowsTarget);

  // Moved elsewhere by hand: the next run, whose own default differs, follows the
  // stored value. A quoted program path names its folder.
  fs::path moved = target.parent_path() / (target.filename().string() + "-moved");
  fs::remove_all(moved);
  fs::create_directories(moved);
  std::string movedWindows = windowsTarget + "-moved";
  harness::RunWine({"reg", "add", key, "/v", "Path", "/d", "\"" + movedWindows + "\\app.exe\"", "/f"});
  ASSERT_EQ(harness::RunUnderWine(setup).exitCode, 0);
  EXPECT_TRUE(fs::exists(moved / "a.txt"));
  ASSERT_TRUE(harness::QueryRegistry(key, "Path", &type, &data));
  EXPECT_EQ(data, movedWindows) << "stored again as a plain folder";
  fs::remove_all(moved);

  // An INI location works the same way.
  harness::RunWine({"reg", "delete", key, "/f"});
  fs::path ini = harness::DriveC() / "ferry-discovery.ini";
  WriteText(ini, "[Setup]\nFolder=" + movedWindows + "\n");
  fs::create_directories(moved);
  setup = Build(Project() + "\n[folder-ini]\nfile = \"C:\\\\ferry-discovery.ini\"\nsection = \"Setup\"\nkey = \"Folder\"\n");
  ASSERT_EQ(harness::RunUnderWine(setup).exitCode, 0);
  EXPECT_TRUE(fs::exists(moved / "a.txt"));
  fs::remove(ini);
  fs::remove_all(moved);
  harness::RunWine({"reg", "delete", "HKCU\\Software\\FerryTest", "/f"});
  harness::RunWine({"reg", "delete",
                    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ferry Test "
                    "TheStoredFolderIsFoundByTheNextRun",
                    "/f"});
}

TEST_F(Install, RemovingThePreviousVersionRunsItsUninstaller) {
  // A folder with blanks: the registration is written quoted and read back as one path.
  windowsTarget = "C:\\FerryE2E\\Program Files x\\Remove";
  target = harness::DriveC() / "FerryE2E" / "Program Files x" / "Remove";
  fs::remove_all(target);
  fs::path log = harness::DriveC() / "ferry-placeholder-uninstall.log";
  fs::remove(log);
  fs::path setup = Build(Project("remove-previous-version = true"));
  ASSERT_EQ(harness::RunUnderWine(setup).exitCode, 0);
  EXPECT_FALSE(fs::exists(log)) << "nothing to remove the first time";
  // The second run finds the registration and runs the stand-in uninstaller, which
  // carries the uninstaller's dialog: "/X /S" for the group's own earlier version.
  ASSERT_EQ(harness::RunUnderWine(setup).exitCode, 0);
  std::string calls = ReadText(log);
  EXPECT_NE(calls.find("uninstall.exe | /X /S"), std::string::npos) << calls;
  EXPECT_TRUE(fs::exists(target / "uninstall.exe")) << "the new installation brings its own";
  fs::remove(log);
  harness::RunWine({"reg", "delete",
                    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ferry Test "
                    "RemovingThePreviousVersionRunsItsUninstaller",
                    "/f"});
}

// Links planted under the temporary names beside the destinations: one to a file
// elsewhere, one to a file that does not exist yet. Neither is written through; the
// installation takes the next free names.
TEST_F(Install, PlantedLinksAtTemporaryNamesAreNeverWrittenThrough) {
  fs::path setup = Build(Project());
  fs::create_directories(target / "sub" / "deeper");
  WriteText(dir / "outside.txt", "not yours\n");
  fs::create_symlink(dir / "outside.txt", target / "a.$$A");
  fs::create_symlink(dir / "ghost.txt", target / "sub" / "deeper" / "b.$$A");
  harness::InstallerRun run = harness::RunUnderWine(setup);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(ReadText(dir / "outside.txt"), "not yours\n");
  EXPECT_FALSE(fs::exists(dir / "ghost.txt"));
  EXPECT_EQ(ReadText(target / "a.txt"), "alpha\n");
  EXPECT_EQ(ReadText(target / "sub" / "deeper" / "b.bin"), std::string(70000, 'b') + "end");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(target / "a.$$A")));
  harness::RunWine({"reg", "delete",
                    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ferry Test "
                    "PlantedLinksAtTemporaryNamesAreNeverWrittenThrough",
                    "/f"});
}

// A per-user registration can be written by any program of the user. The elevated
// installer starts from it only its own uninstaller in its own install folder; a
// registration naming a program elsewhere (even a copy of an uninstaller) is neither
// run nor deleted.
TEST_F(Install, APlantedPerUserRegistrationRunsNothing) {
  const std::string key =
      "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ferry Test APlantedPerUserRegistrationRunsNothing";
  fs::path log = harness::DriveC() / "ferry-placeholder-uninstall.log";
  fs::remove(log);
  fs::path planted = harness::DriveC() / "FerryE2E" / "planted" / "uninstall.exe";
  fs::create_directories(planted.parent_path());
  fs::copy_file(FERRY_PLACEHOLDER_UNINSTALLER, planted, fs::copy_options::overwrite_existing);
  for (const char* value : {"\"C:\\FerryE2E\\planted\\uninstall.exe\"", "C:\\FerryE2E\\planted\\uninstall.exe"}) {
    SCOPED_TRACE(value);
    ASSERT_EQ(harness::RunWine({"reg", "add", key, "/v", "UninstallString", "/d", value, "/f"}).status, 0);
    fs::path setup = Build(Project("remove-previous-version = true"));
    harness::InstallerRun run = harness::RunUnderWine(setup);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_FALSE(fs::exists(log)) << ReadText(log);
    EXPECT_TRUE(fs::exists(planted)) << "not deleted either";
    EXPECT_EQ(ReadText(target / "a.txt"), "alpha\n") << "the installation goes on";
    harness::RunWine({"reg", "delete", key, "/f"});
  }
  fs::remove_all(planted.parent_path());
}

}  // namespace

namespace {

TEST_F(Install, ANewerExistingFileStaysWhenTheVersionIsChecked) {
  // Wine's own kernel32.dll carries a version resource far above 1.0.
  fs::path system = harness::DriveC() / "windows" / "system32" / "kernel32.dll";
  ASSERT_TRUE(fs::exists(system));
  Bytes newer = ReadAll(system);
  WriteText(dir / "lib" / "engine.dll", "an old build of the library");
  std::string files =
      "\n[[files]]\nsource = \"lib/engine.dll\"\nversion = \"1.0.0.0\"\nversion-check = true\n";
  fs::path setup = Build(Project() + files);
  fs::create_directories(target);
  fs::copy_file(system, target / "engine.dll");
  harness::InstallerRun run = harness::RunUnderWine(setup);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(run.boxes.empty()) << "a silent run does not ask";
  EXPECT_EQ(ReadAll(target / "engine.dll"), newer) << "the newer file stays";
  EXPECT_EQ(ReadText(target / "a.txt"), "alpha\n");

  // An older existing file (no version resource counts as nothing to compare) is
  // replaced.
  fs::remove(target / "engine.dll");
  WriteText(target / "engine.dll", "no version resource");
  ASSERT_EQ(harness::RunUnderWine(setup).exitCode, 0);
  EXPECT_EQ(ReadText(target / "engine.dll"), "an old build of the library");
  harness::RunWine({"reg", "delete",
                    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ferry Test "
                    "ANewerExistingFileStaysWhenTheVersionIsChecked",
                    "/f"});
}

TEST_F(Install, ThePreparedBlockFollowsTheFileRecords) {
  fs::path setup = Build(Project("uninstall-registry-keys = [\"HKCU\\\\Software\\\\FerryTest\\\\Prepared\"]"));
  ASSERT_EQ(harness::RunUnderWine(setup).exitCode, 0);
  std::string fault;
  Bytes uninstaller = ReadAll(target / "uninstall.exe");
  std::vector<LogRun> runs = ParseLog(uninstaller, fs::file_size(FERRY_PLACEHOLDER_UNINSTALLER), &fault);
  ASSERT_TRUE(fault.empty()) << fault;
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].chunks, (std::vector<uint16_t>{fmt::log::kChunkFileRecords, fmt::log::kChunkRegistryKeys}));
  // The key list as the builder stored it: count, root, length, path.
  std::string text(uninstaller.begin(), uninstaller.end());
  EXPECT_NE(text.find("Software\\FerryTest\\Prepared"), std::string::npos);
  harness::RunWine({"reg", "delete",
                    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ferry Test "
                    "ThePreparedBlockFollowsTheFileRecords",
                    "/f"});
}

}  // namespace

namespace {

TEST_F(Install, AFileThatMustNotBeInUseStopsTheInstallationWhenItIs) {
  std::string files = "\n[[files]]\nsource = \"extra/engine.dll\"\nmust-not-be-in-use = true\n";
  WriteText(dir / "extra" / "engine.dll", "library");
  fs::path setup = Build(Project() + files);
  ASSERT_EQ(harness::RunUnderWine(setup).exitCode, 0);
  harness::InstallerRun run =
      harness::RunUnderWine(setup, {}, harness::Answer::Ok, 60000, {windowsTarget + "\\engine.dll"});
  EXPECT_EQ(run.exitCode, 10) << run.output;
  harness::RunWine({"reg", "delete",
                    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ferry Test "
                    "AFileThatMustNotBeInUseStopsTheInstallationWhenItIs",
                    "/f"});
}

}  // namespace

namespace {

TEST_F(Install, ATemporaryCopyDeletesItselfAtTheNextRestart) {
  const std::string session = "HKLM\\System\\CurrentControlSet\\Control\\Session Manager";
  harness::RunWine({"reg", "delete", session, "/v", "PendingFileRenameOperations", "/f"});
  fs::path setup = Build(Project());
  fs::path copy = dir / "setup-copy.exe";
  fs::copy_file(setup, copy);
  ASSERT_EQ(harness::RunUnderWine(copy, {"/DEL"}).exitCode, 0);
  std::string type, data;
  ASSERT_TRUE(harness::QueryRegistry(session, "PendingFileRenameOperations", &type, &data));
  EXPECT_NE(data.find("setup-copy.exe"), std::string::npos) << data;
  harness::RunWine({"reg", "delete", session, "/v", "PendingFileRenameOperations", "/f"});

  // Windows 98 has no pending renames: the deletion is a NUL line of WININIT.INI.
  fs::path copy98 = dir / "setup-del98.exe";
  fs::copy_file(setup, copy98);
  PretendWindowsVersion("setup-del98.exe", "win98");
  for (auto& e : fs::directory_iterator(harness::DriveC() / "windows"))
    if (harness::EqualsNoCase(e.path().filename().string(), "wininit.ini")) fs::remove(e.path());
  ASSERT_EQ(harness::RunUnderWine(copy98, {"/DEL"}).exitCode, 0);
  std::string ini;
  for (auto& e : fs::directory_iterator(harness::DriveC() / "windows"))
    if (harness::EqualsNoCase(e.path().filename().string(), "wininit.ini")) {
      ini = ReadText(e.path());
      fs::remove(e.path());
    }
  std::string lower = ini;
  for (char& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_NE(lower.find("nul="), std::string::npos) << ini;
  EXPECT_EQ(lower.find("xyz="), std::string::npos) << ini;
  harness::RunWine({"reg", "delete", "HKCU\\Software\\Wine\\AppDefaults\\setup-del98.exe", "/f"});
  for (const char* root : {"HKCU", "HKLM"})
    harness::RunWine({"reg", "delete",
                      std::string(root) + "\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ferry Test "
                                          "ATemporaryCopyDeletesItselfAtTheNextRestart",
                      "/f"});
}

}  // namespace
