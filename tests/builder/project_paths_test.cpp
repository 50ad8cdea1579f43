// Project texts that become places on the target machine: every way out of the
// install folder (or into a folder the packager did not mean) is refused with the
// file, the line, what is wrong and what would be right; links in the source tree
// are followed and named by their place in the tree; a file too large for its
// entry is refused from its size alone.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>

#include "builder/errors.h"
#include "builder/package_writer.h"
#include "builder/project_paths.h"
#include "builder/project_reader.h"
#include "test_support.h"

namespace ferry {
namespace {

namespace fs = std::filesystem;

// The source tree every case can use: plain files, files Windows cannot name, a
// link loop, a link to nothing and a pipe.
void WriteTree(const test::TempDir& dir) {
  dir.Write("a.txt", "a");
  dir.Write("d/one.txt", "1");
  dir.Write("odd/ab:c.txt", "colon");
  dir.Write("sneaky/..\\..\\evil.txt", "backslashes in a Linux name");
  dir.Write("loop/x.txt", "x");
  fs::create_directory_symlink(".", dir.path() / "loop/back");
  dir.Write("self/x.txt", "x");
  fs::create_symlink("me", dir.path() / "self/me");
  fs::create_symlink("itself", dir.path() / "itself");
  dir.Write("dangling/x.txt", "x");
  fs::create_symlink("gone.txt", dir.path() / "dangling/lost.txt");
  fs::create_directories(dir.path() / "pipes");
  ASSERT_EQ(mkfifo((dir.path() / "pipes/p").c_str(), 0600), 0);
}

struct BadPlace {
  const char* name;
  const char* toml;  // the whole project file
  int line;
  std::vector<std::string> fragments;  // all must appear in the message
  friend void PrintTo(const BadPlace& c, std::ostream* os) { *os << c.name; }
};

const BadPlace kBadPlaces[] = {
    // [[files]] into: a folder below the destination.
    {"into climbs out", "product = \"P\"\n[[files]]\nsource = \"a.txt\"\ninto = \"..\\\\..\\\\x\"\n", 4,
     {"\"into\" must be a folder below the destination", "not \"..\\..\\x\"", "\"..\" would climb out"}},
    {"into climbs out at the end", "product = \"P\"\n[[files]]\nsource = \"a.txt\"\ninto = \"docs/..\"\n", 4,
     {"\"..\" would climb out"}},
    {"into names a drive", "product = \"P\"\n[[files]]\nsource = \"a.txt\"\ninto = \"C:\\\\x\"\n", 4,
     {"not \"C:\\x\"", "\"C:\" names a drive", "folder = \"#AppData#\\\\Acme\""}},
    {"into names a drive relative to its current folder",
     "product = \"P\"\n[[files]]\nsource = \"a.txt\"\ninto = \"C:x\"\n", 4, {"\"C:\" names a drive"}},
    {"into is a network path", "product = \"P\"\n[[files]]\nsource = \"a.txt\"\ninto = \"\\\\\\\\srv\\\\share\"\n", 4,
     {"it is a network path"}},
    {"into starts at the root", "product = \"P\"\n[[files]]\nsource = \"a.txt\"\ninto = \"/x\"\n", 4,
     {"starts at the root of a drive"}},
    {"into holds a folder variable", "product = \"P\"\n[[files]]\nsource = \"a.txt\"\ninto = \"#AppData#\\\\Acme\"\n", 4,
     {"\"#AppData#\" is not expanded here"}},
    {"into holds a character Windows refuses", "product = \"P\"\n[[files]]\nsource = \"a.txt\"\ninto = \"a|b\"\n", 4,
     {"Windows does not allow '|' in names"}},
    {"into names a device", "product = \"P\"\n[[files]]\nsource = \"a.txt\"\ninto = \"nul\"\n", 4,
     {"\"nul\" is the name of a device"}},
    {"into ends in a dot", "product = \"P\"\n[[files]]\nsource = \"a.txt\"\ninto = \"docs.\"\n", 4,
     {"drops the dots and spaces at the end of a name"}},
    // Names of installed files.
    {"name with a colon", "product = \"P\"\n[[files]]\nsource = \"a.txt\"\nname = \"a:b\"\n", 4,
     {"\"name\" must be a file name", "Windows does not allow ':'"}},
    {"name climbs", "product = \"P\"\n[[files]]\nsource = \"a.txt\"\nname = \"..\"\n", 4, {"\"..\" would climb out"}},
    {"source file Windows cannot name", "product = \"P\"\n[[files]]\nsource = \"odd\"\n", 3,
     {"the file \"ab:c.txt\" of \"odd\" cannot be installed under its name", "':'", "rename it"}},
    {"source file named with backslashes", "product = \"P\"\n[[files]]\nsource = \"sneaky\"\n", 3,
     {"cannot be installed under its name", "\"..\" would climb out"}},
    {"uninstaller name climbs", "product = \"P\"\nuninstaller-name = \"..\\\\u.exe\"\n", 2,
     {"\"uninstaller-name\" must be a file name below the install folder", "\"..\" would climb out"}},
    {"empty folder climbs", "product = \"P\"\nfolders = [\"data\", \"..\\\\x\"]\n", 2,
     {"\"folders\" must be folder paths below the install folder", "not \"..\\x\""}},
    // The source tree.
    {"link loop", "product = \"P\"\n[[files]]\nsource = \"loop\"\n", 3,
     {"\"loop/back\" leads back to \"loop\" through a link", "remove the link"}},
    {"link loop through a pattern", "product = \"P\"\n[[files]]\nsource = \"loop/**/*.txt\"\n", 3,
     {"\"loop/back\" leads back to \"loop\" through a link"}},
    {"link to itself", "product = \"P\"\n[[files]]\nsource = \"self\"\n", 3, {"cannot read \"self/me\""}},
    {"source that is a link to itself", "product = \"P\"\n[[files]]\nsource = \"itself\"\n", 3, {"cannot read \"itself\""}},
    {"link to nothing", "product = \"P\"\n[[files]]\nsource = \"dangling\"\n", 3,
     {"the link \"dangling/lost.txt\" leads to \"gone.txt\", which does not exist"}},
    {"pipe", "product = \"P\"\n[[files]]\nsource = \"pipes\"\n", 3, {"\"pipes/p\" is neither a file nor a folder"}},
    // Whole folders with folder variables.
    {"misspelt folder variable", "product = \"P\"\n[[files]]\nsource = \"a.txt\"\nfolder = \"#ProgramFiles#\\\\Acme\"\n", 4,
     {"\"folder\" must be a whole folder", "\"#ProgramFiles#\" is not a folder variable",
      "did you mean \"#Program Files#\""}},
    {"unknown folder variable lists the known ones",
     "product = \"P\"\n[[files]]\nsource = \"a.txt\"\nfolder = \"#Nowhere#\\\\Acme\"\n", 4,
     {"\"#Nowhere#\" is not a folder variable; known variables: #Windows#, #System#"}},
    {"unpaired #", "product = \"P\"\n[[files]]\nsource = \"a.txt\"\nfolder = \"#Program Files\\\\Acme\"\n", 4,
     {"has no partner", "#Name#"}},
    {"relative folder", "product = \"P\"\n[[files]]\nsource = \"a.txt\"\nfolder = \"Acme\"\n", 4,
     {"relative to whatever folder is current", "\"#Program Files#\""}},
    {"drive-relative folder", "product = \"P\"\n[[files]]\nsource = \"a.txt\"\nfolder = \"C:Acme\"\n", 4,
     {"without a backslash means the current folder of that drive", "\"C:\\Acme\""}},
    {"folder at the root of the current drive", "product = \"P\"\n[[files]]\nsource = \"a.txt\"\nfolder = \"\\\\Acme\"\n",
     4, {"root of whichever drive is current"}},
    {"folder of a text variable", "product = \"P\"\n[[files]]\nsource = \"a.txt\"\nfolder = \"#Year#\\\\x\"\n", 4,
     {"\"#Year#\" is a text, not a folder"}},
    {"folder climbs out of its variable", "product = \"P\"\n[[files]]\nsource = \"a.txt\"\nfolder = \"#Windows#\\\\..\\\\x\"\n",
     4, {"\"..\" would climb out"}},
    {"folder variable without a backslash", "product = \"P\"\n[[files]]\nsource = \"a.txt\"\nfolder = \"#AppData#Acme\"\n", 4,
     {"put a backslash after \"#AppData#\""}},
    {"network folder without a share", "product = \"P\"\n[[files]]\nsource = \"a.txt\"\nfolder = \"\\\\\\\\srv\"\n", 4,
     {"needs a server and a share"}},
    {"misspelt default folder", "product = \"P\"\ndefault-folder = \"#ProgramFiles#\\\\Acme\"\n", 2,
     {"\"default-folder\" must be a whole folder", "did you mean \"#Program Files#\""}},
    {"unpaired # in the default folder", "product = \"P\"\n\ndefault-folder = \"#Program Files\\\\Acme\"\n", 3,
     {"has no partner"}},
    {"parent without a place to find it", "product = \"P\"\ndefault-folder = \"#parent#\"\n", 2,
     {"\"#parent#\" takes the parent", "give [folder-registry] or [folder-ini]"}},
    {"misspelt group default folder", "product = \"P\"\n[[group]]\nname = \"G\"\ndefault-folder = \"#AppDta#\\\\G\"\n", 4,
     {"did you mean \"#AppData#\""}},
    {"misspelt required file", "product = \"P\"\nrequired-file = \":!:#Sytem#\\\\x.dll\"\n", 2,
     {"\"required-file\" must be a whole path", "did you mean \"#System#\""}},
    {"relative required file", "product = \"P\"\nrequired-file = \"x.dll\"\n", 2, {"relative to whatever folder is current"}},
    {"misspelt INI file", "product = \"P\"\n[[ini]]\nfile = \"#Windws#\\\\a.ini\"\nsection = \"s\"\nkey = \"k\"\n", 3,
     {"\"file\" must be an installed file's name or a path", "did you mean \"#Windows#\""}},
    {"file edit climbs", "product = \"P\"\n[[file-edit]]\nfile = \"#InstallDir#\\\\..\\\\..\\\\x\"\nat = 0\ntext = \"t\"\n", 3,
     {"\"..\" would climb out"}},
    {"misspelt folder INI", "product = \"P\"\n[folder-ini]\nfile = \"#Windos#\\\\a.ini\"\nsection = \"s\"\nkey = \"k\"\n", 3,
     {"\"file\" of [folder-ini]", "did you mean \"#Windows#\""}},
    // Shortcuts.
    {"start menu folder climbs", "product = \"P\"\n[[files]]\nsource = \"a.txt\"\nshortcut.start-menu = \"..\\\\..\\\\Startup\"\n",
     4, {"a start-menu folder must be a folder below Programs", "\"..\" would climb out"}},
    {"start menu folder names a drive", "product = \"P\"\n[[files]]\nsource = \"a.txt\"\nshortcut.start-menu = \"C:\\\\x\"\n",
     4, {"\"C:\" names a drive"}},
    {"misspelt shortcut place",
     "product = \"P\"\n[[files]]\nsource = \"a.txt\"\nshortcut.start-menu = [\"Acme\", \"#StartMenu#\\\\Acme\"]\n", 4,
     {"\"#StartMenu#\" is not a shortcut place", "did you mean \"#Start Menu#\""}},
    {"startup with a folder below it", "product = \"P\"\n[[files]]\nsource = \"a.txt\"\nshortcut.start-menu = \"#Startup#\\\\Acme\"\n",
     4, {"\"#Startup#\" takes no folder below it"}},
    {"folder variable in a start menu folder",
     "product = \"P\"\n[[files]]\nsource = \"a.txt\"\nshortcut.start-menu = \"#AppData#\\\\Acme\"\n", 4,
     {"\"#AppData#\" is not a shortcut place"}},
    {"link name with folders", "product = \"P\"\n[[files]]\nsource = \"a.txt\"\nshortcut.start-menu = \"A\"\nshortcut.name = \"..\\\\x\"\n",
     5, {"the shortcut's \"name\" must be a file name", "it holds folders"}},
    {"desktop link name", "product = \"P\"\n[[files]]\nsource = \"a.txt\"\nshortcut.desktop = \"a|b\"\n", 4,
     {"\"desktop\" must be true or a file name", "'|'"}},
    {"icon climbs", "product = \"P\"\n[[files]]\nsource = \"a.txt\"\nshortcut.start-menu = \"A\"\nshortcut.icon = \"..\\\\x.ico\"\n",
     5, {"\"icon\" must be a file below the install folder", "\"..\" would climb out"}},
};

class BadPlaces : public testing::TestWithParam<BadPlace> {};

TEST_P(BadPlaces, AreRefusedWithFileLineAndRemedy) {
  const BadPlace& c = GetParam();
  test::TempDir dir;
  WriteTree(dir);
  try {
    test::ReadFromText(dir, c.toml);
    FAIL() << "accepted: " << c.toml;
  } catch (const UserError& e) {
    EXPECT_EQ(e.file(), "test.toml");
    EXPECT_EQ(e.line(), c.line) << e.Describe();
    for (const std::string& f : c.fragments) EXPECT_NE(std::string(e.what()).find(f), std::string::npos) << e.what();
    EXPECT_EQ(e.Describe().find('\n'), std::string::npos) << "one line: " << e.Describe();
  }
}

INSTANTIATE_TEST_SUITE_P(Table, BadPlaces, testing::ValuesIn(kBadPlaces), test::NameOfCase());

// Links in the source tree, followed: what lies behind a link is named by the link's
// own place in the tree.
struct LinkedTree {
  const char* name;
  std::function<void(const test::TempDir&)> make;
  const char* toml;
  std::vector<std::string> names;  // stored names of the files, in order
  friend void PrintTo(const LinkedTree& c, std::ostream* os) { *os << c.name; }
};

const LinkedTree kLinkedTrees[] = {
    {"folder link inside the tree",
     [](const test::TempDir& dir) {
       dir.Write("src/real/f.txt", "f");
       fs::create_directory_symlink("real", dir.path() / "src/alias");
     },
     "[[files]]\nsource = \"src\"\n", {"alias\\f.txt", "real\\f.txt"}},
    {"folder link out of the tree",
     [](const test::TempDir& dir) {
       dir.Write("extdir/e.txt", "e");
       dir.Write("src/sub/own.txt", "o");
       fs::create_directory_symlink("../../extdir", dir.path() / "src/sub/ext");
     },
     "[[files]]\nsource = \"src\"\n", {"sub\\ext\\e.txt", "sub\\own.txt"}},
    {"file link out of the tree",
     [](const test::TempDir& dir) {
       dir.Write("outside.txt", "o");
       fs::create_directories(dir.path() / "src");
       fs::create_symlink("../outside.txt", dir.path() / "src/inside.txt");
     },
     "[[files]]\nsource = \"src\"\ninto = \"./docs/\"\n", {"docs\\inside.txt"}},
    {"pattern through a link",
     [](const test::TempDir& dir) {
       dir.Write("extdir/e.txt", "e");
       dir.Write("extdir/e.bin", "b");
       fs::create_directories(dir.path() / "src");
       fs::create_directory_symlink("../extdir", dir.path() / "src/ext");
     },
     "[[files]]\nsource = \"src/**/*.txt\"\n", {"ext\\e.txt"}},
    {"two links to one folder",
     [](const test::TempDir& dir) {
       dir.Write("src/real/f.txt", "f");
       fs::create_directory_symlink("real", dir.path() / "src/one");
       fs::create_directory_symlink("real", dir.path() / "src/two");
     },
     "[[files]]\nsource = \"src\"\n", {"one\\f.txt", "real\\f.txt", "two\\f.txt"}},
};

class LinkedTrees : public testing::TestWithParam<LinkedTree> {};

TEST_P(LinkedTrees, AreNamedByTheirPlaceInTheTree) {
  const LinkedTree& c = GetParam();
  test::TempDir dir;
  c.make(dir);
  Project p = test::ReadFromText(dir, std::string("product = \"P\"\nuninstaller = false\n") + c.toml);
  std::vector<std::string> names;
  for (const FileItem& f : p.groups.at(0).files) names.push_back(f.strings[0]);
  EXPECT_EQ(names, c.names);
  for (const std::string& n : names) EXPECT_EQ(n.find(".."), std::string::npos) << n;
}

INSTANTIATE_TEST_SUITE_P(Table, LinkedTrees, testing::ValuesIn(kLinkedTrees), test::NameOfCase());

// Wildcards of a source: '*' any run of characters (a leading dot too), '?' one, every
// other character itself ('[' included, as Windows names hold it).
struct SourcePattern {
  const char* name;
  const char* source;
  std::vector<std::string> names;  // stored names of the files found, in order
  friend void PrintTo(const SourcePattern& c, std::ostream* os) { *os << c.name; }
};

const SourcePattern kSourcePatterns[] = {
    {"question mark is one character", "src/a?.txt", {"a1.txt", "ab.txt"}},
    {"star is any run", "src/a*.txt", {"a1.txt", "ab.txt", "abc.txt"}},
    {"star takes a leading dot", "src/*.txt", {".h.txt", "a1.txt", "ab.txt", "abc.txt", "report [draft].txt"}},
    {"bracket is itself", "src/*[draft]*", {"report [draft].txt"}},
    {"two stars backtrack", "src/a*c*.txt", {"abc.txt"}},
    {"question marks in the extension", "src/*.?i?", {"x.bin"}},
    {"star at both ends", "src/*b*", {"ab.txt", "abc.txt", "x.bin"}},
};

class SourcePatterns : public testing::TestWithParam<SourcePattern> {};

TEST_P(SourcePatterns, FindTheMatchingFiles) {
  const SourcePattern& c = GetParam();
  test::TempDir dir;
  for (const char* f : {"src/a1.txt", "src/ab.txt", "src/abc.txt", "src/report [draft].txt", "src/.h.txt", "src/x.bin"})
    dir.Write(f, "x");
  Project p = test::ReadFromText(
      dir, std::string("product = \"P\"\nuninstaller = false\n[[files]]\nsource = \"") + c.source + "\"\n");
  std::vector<std::string> names;
  for (const FileItem& f : p.groups.at(0).files) names.push_back(f.strings[0]);
  EXPECT_EQ(names, c.names);
}

INSTANTIATE_TEST_SUITE_P(Table, SourcePatterns, testing::ValuesIn(kSourcePatterns), test::NameOfCase());

TEST(SoundPlaces, AreAcceptedAsWritten) {
  test::TempDir dir;
  dir.Write("a.txt", "a");
  dir.Write("b.txt", "b");
  Project p = test::ReadFromText(dir, R"(product = "P"
uninstaller = false
default-folder = "#PARENT#"
required-file = ":!:#System#\\old*.dll"
uninstaller-name = "bin/./uninstall.exe"
folders = ["data/./cache/"]
[folder-registry]
key = "Software\\P"
[[files]]
source = "a.txt"
folder = "#program files (x64)#\\P"
shortcut.start-menu = ["#Start Menu#\\P", "#Startup#", "#QuickLaunch#", "#desktop#", "P\\Tools"]
[[files]]
source = "b.txt"
folder = "\\\\server\\share\\P"
[[files]]
source = "a.txt"
folder = "C:\\P"
)");
  const GroupSettings& g = p.groups.at(0);
  EXPECT_EQ(g.defaultFolder, "#PARENT#");
  EXPECT_EQ(p.setup.requiredFile, ":!:#System#\\old*.dll");
  ASSERT_EQ(g.files.size(), 4u);
  EXPECT_EQ(g.files[0].strings[0], "data\\cache\\");
  EXPECT_EQ(g.files[1].strings[1], "#Start Menu#\\P;#Startup#;#QuickLaunch#;#desktop#;P\\Tools");
  EXPECT_EQ(g.files[1].strings[9], "#program files (x64)#\\P");
  EXPECT_EQ(g.files[2].strings[9], "\\\\server\\share\\P");
  EXPECT_EQ(g.files[3].strings[9], "C:\\P");
}

// Reads the project in a child process that runs as an unprivileged user when the
// tests run as root (root reads any folder whatever its mode). Returns the error's
// line and text, "accepted", or nothing when the child could not give up root.
std::optional<std::pair<int, std::string>> ReadAsUnprivileged(const test::TempDir& dir, const std::string& toml) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(77);
    std::string answer = "0\naccepted";
    try {
      test::ReadFromText(dir, toml);
    } catch (const UserError& e) {
      answer = std::to_string(e.line()) + "\n" + e.what();
    }
    ssize_t ignored = write(fds[1], answer.data(), answer.size());
    (void)ignored;
    _exit(0);
  }
  close(fds[1]);
  std::string got;
  char buffer[512];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) got.append(buffer, size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got.find('\n') == std::string::npos) return std::nullopt;
  return std::make_pair(std::stoi(got.substr(0, got.find('\n'))), got.substr(got.find('\n') + 1));
}

TEST(UnreadableFolder, IsReportedAsUnreadableNotAsMissing) {
  test::TempDir dir;
  dir.Write("src/a.txt", "a");
  dir.Write("src/secret/b.txt", "b");
  // The unprivileged reader needs to pass through the scratch folder.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(dir.path() / "src/secret", fs::perms::none);
  auto result = ReadAsUnprivileged(dir, "product = \"P\"\n\n[[files]]\nsource = \"src\"\n");
  fs::permissions(dir.path() / "src/secret", fs::perms::owner_all);
  if (!result) GTEST_SKIP() << "running as root, the test could not switch to an unprivileged user to make a folder unreadable";
  EXPECT_EQ(result->first, 4) << result->second;
  EXPECT_NE(result->second.find("cannot read the folder \"src/secret\""), std::string::npos) << result->second;
  EXPECT_EQ(result->second.find("cannot find"), std::string::npos) << result->second;
}

// Files larger than a file entry can record, as sparse files that take no room.
TEST(FileSizes, AFileTooLargeForItsEntryIsRefusedFromItsSize) {
  test::TempDir dir;
  dir.Write("big.bin", "");
  dir.Write("largest.bin", "");
  fs::resize_file(dir.path() / "big.bin", uint64_t(1) << 32);
  fs::resize_file(dir.path() / "largest.bin", (uint64_t(1) << 32) - 1);
  try {
    test::ReadFromText(dir, "product = \"P\"\n[[files]]\nsource = \"big.bin\"\n");
    FAIL() << "a 4 GiB file was accepted";
  } catch (const UserError& e) {
    EXPECT_EQ(e.line(), 3) << e.Describe();
    EXPECT_NE(std::string(e.what()).find("\"big.bin\" is 4294967296 bytes, but a package holds files of at most "
                                         "4294967295 bytes"),
              std::string::npos)
        << e.what();
  }
  // One byte less fits the entry (the reader never reads the file).
  Project p = test::ReadFromText(dir, "product = \"P\"\nuninstaller = false\n[[files]]\nsource = \"largest.bin\"\n");
  EXPECT_EQ(p.groups.at(0).files.size(), 1u);
}

// Limits this process's address space to what it uses now and `room` more, for as
// long as the object lives.
class AddressSpaceLimit {
 public:
  explicit AddressSpaceLimit(uint64_t room) {
    getrlimit(RLIMIT_AS, &old_);
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    rlimit limited = old_;
    limited.rlim_cur = rlim_t(uint64_t(pages) * uint64_t(sysconf(_SC_PAGESIZE)) + room);
    active_ = pages > 0 && (old_.rlim_cur == RLIM_INFINITY || limited.rlim_cur < old_.rlim_cur) &&
              setrlimit(RLIMIT_AS, &limited) == 0;
  }
  ~AddressSpaceLimit() {
    if (active_) setrlimit(RLIMIT_AS, &old_);
  }
  bool active() const { return active_; }

 private:
  rlimit old_{};
  bool active_ = false;
};

TEST(FileSizes, TheWriterRefusesAFileTooLargeBeforeReadingIt) {
  test::TempDir dir;
  dir.Write("a.txt", "a");
  dir.Write("big.bin", "");
  Project p = test::ReadFromText(dir, "product = \"P\"\nuninstaller = false\n[[files]]\nsource = \"a.txt\"\n");
  // The file grows after the project was read: the writer checks again, from the size.
  fs::resize_file(dir.path() / "big.bin", uint64_t(1) << 32);
  p.groups.at(0).files.at(0).source = dir.path() / "big.bin";
  std::string message;
  {
    // Reading the file whole would need 4 GiB; with 512 MiB to spare it cannot happen.
    AddressSpaceLimit limit(512u << 20);
    ASSERT_TRUE(limit.active()) << "could not limit the address space";
    try {
      BuildInstaller(p, test::FakeStub(1100));
    } catch (const UserError& e) {
      message = e.Describe();
    } catch (const std::bad_alloc&) {
      message = "ran out of memory: the file was being read";
    }
  }
  EXPECT_NE(message.find("big.bin is 4294967296 bytes, but a package holds files of at most 4294967295 bytes"),
            std::string::npos)
      << message;
  EXPECT_TRUE(message.starts_with("test.toml:3: ")) << message;  // the [[files]] table
}

}  // namespace
}  // namespace ferry
