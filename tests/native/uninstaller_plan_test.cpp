// The uninstaller's decisions that need no system: where a record's file lies, how
// far the walk up through empty folders may go, which registry keys may be deleted,
// the command line and the exit code.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "uninstaller/removal_plan.h"

namespace {

using uninstall::kPathCapacity;

fmt::log::CountedView View(const std::string& s) { return {s.data(), uint16_t(s.size())}; }

// The uninstaller's own folder for every RecordPath case, with a trailing backslash: folder "."
// and a name give kOwn followed by the name, and "." with an empty name gives kOwn without its
// final backslash.
constexpr char kOwn[] = "C:\\Program Files\\Acme\\";

// The cases fix three outcomes. A folder starting with "." is joined to kOwn and flagged relative.
// A drive or share folder passes through unflagged. Anything that climbs with "..", doubles a
// separator, uses '/', carries a colon, ends in a separator or names a bare drive is refused.
TEST(RecordPath, RelativeFoldersLieInTheUninstallersFolder) {
  struct Case {
    std::string folder, name;
    // When path is nullptr, RecordPath must return false, and out and relative are then not
    // checked.
    const char* path;  // nullptr: refused
    // The flag that RecordPath should report for a case it accepts.
    bool relative;
  };
  // 300 characters. The cases expect RecordPath to refuse this string both as a name and after
  // "C:\\" as a folder.
  const std::string tooLong(300, 'x');
  const Case cases[] = {
      {".", "acme.exe", "C:\\Program Files\\Acme\\acme.exe", true},
      {".\\docs\\en", "readme.txt", "C:\\Program Files\\Acme\\docs\\en\\readme.txt", true},
      {".\\data", "", "C:\\Program Files\\Acme\\data", true},
      {".", "", "C:\\Program Files\\Acme", true},
      {"C:\\Windows\\System32", "acme.dll", "C:\\Windows\\System32\\acme.dll", false},
      {"C:\\", "boot.txt", "C:\\boot.txt", false},
      {"\\\\server\\share\\acme", "a.txt", "\\\\server\\share\\acme\\a.txt", false},
      {"D:\\Data\\Acme", "", "D:\\Data\\Acme", false},
      // Refused: they would lead out of where the installation wrote.
      {".\\..", "x.txt", nullptr, true},
      {".\\docs\\..\\..\\Windows", "x.txt", nullptr, true},
      {".\\docs\\\\en", "x.txt", nullptr, true},
      {".\\docs/../..", "x.txt", nullptr, true},
      {".\\c:\\x", "y", nullptr, true},
      {".\\", "x.txt", nullptr, true},
      {"..", "x.txt", nullptr, false},
      {"docs", "x.txt", nullptr, false},
      {"\\Windows", "x.txt", nullptr, false},
      {"C:\\Windows\\..\\Users", "x.txt", nullptr, false},
      {"C:\\Windows\\", "x.txt", nullptr, false},
      {"C:\\", "", nullptr, false},
      {".", "..", nullptr, true},
      {".", ".", nullptr, true},
      {".", "a/b", nullptr, true},
      {".", "file.txt:stream", nullptr, true},
      {".", tooLong, nullptr, true},
      {"C:\\" + tooLong, "x", nullptr, false},
      {"", "x.txt", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("folder \"" + c.folder + "\", name \"" + c.name + "\"");
    char out[kPathCapacity];
    // Starts as the opposite of the expected flag, so a RecordPath that accepts without writing it
    // fails the check below.
    bool relative = !c.relative;
    const bool ok = uninstall::RecordPath(kOwn, View(c.folder), View(c.name), out, &relative);
    // The return value alone tells acceptance. An expected path of nullptr means false.
    EXPECT_EQ(ok, c.path != nullptr);
    if (c.path) {
      EXPECT_STREQ(out, c.path);
      EXPECT_EQ(relative, c.relative);
    }
  }
}

// "C:\\Acme" differs from kOwn in lacking the trailing backslash. It is refused just like an empty
// folder, even for the plain "." entry.
TEST(RecordPath, NeedsAFullUninstallerFolder) {
  char out[kPathCapacity];
  bool relative = false;
  EXPECT_FALSE(uninstall::RecordPath("", View("."), View("a.txt"), out, &relative));
  EXPECT_FALSE(uninstall::RecordPath("C:\\Acme", View("."), View("a.txt"), out, &relative));
}

// Each accepted call cuts path back to its parent in place, comparing against top without case.
// The third call would reach the top itself, so it returns false.
TEST(ParentBelow, WalksUpToButNotIntoTheTop) {
  char path[kPathCapacity] = "C:\\Program Files\\Acme\\docs\\en\\readme.txt";
  const char* top = "c:\\program files\\acme";  // compared without case
  ASSERT_TRUE(uninstall::ParentBelow(path, top));
  EXPECT_STREQ(path, "C:\\Program Files\\Acme\\docs\\en");
  ASSERT_TRUE(uninstall::ParentBelow(path, top));
  EXPECT_STREQ(path, "C:\\Program Files\\Acme\\docs");
  EXPECT_FALSE(uninstall::ParentBelow(path, top));  // the top itself

  // "AcmeTools" begins with the top's text but is not below it. The parent must also be followed
  // by a separator to count as inside.
  char sibling[kPathCapacity] = "C:\\Program Files\\AcmeTools\\x\\a.txt";
  EXPECT_FALSE(uninstall::ParentBelow(sibling, "C:\\Program Files\\Acme"));
  // A path with no backslash has no parent to walk to.
  char bare[kPathCapacity] = "nobackslash";
  EXPECT_FALSE(uninstall::ParentBelow(bare, "C:\\x"));
}

// True means keep. The cases keep each root, every folder that holds a root (such as "C:\\Users"),
// drive roots, bare share roots, relative paths and paths with "..". "C:\\Users\\x\\Desk" is not
// kept, although it is a prefix of "Desktop".
TEST(ProtectedFolder, SpecialFoldersAndWhatHoldsThemStay) {
  const char* roots[] = {"C:\\Users\\x\\Start Menu\\Programs\\", "C:\\Users\\x\\Desktop", nullptr, ""};
  struct Case {
    const char* folder;
    bool kept;
  };
  const Case cases[] = {
      {"C:\\Users\\x\\Start Menu\\Programs", true},
      {"c:\\users\\x\\start menu\\programs", true},
      {"C:\\Users\\x\\Start Menu", true},
      {"C:\\Users", true},
      {"C:\\Users\\x\\Desktop", true},
      {"C:\\", true},
      {"C:", true},
      {"\\\\server\\share", true},
      {"relative\\folder", true},
      {"C:\\Users\\x\\..\\y", true},
      {"C:\\Users\\x\\Start Menu\\Programs\\Acme", false},
      {"C:\\Users\\x\\Start Menu\\Programs\\Acme\\Tools", false},
      {"C:\\Users\\x\\Desktop\\Acme", false},
      {"C:\\Users\\x\\Desk", false},
      {"\\\\server\\share\\acme", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    // The count 4 includes the nullptr and empty entries. Neither may make every folder protected.
    EXPECT_EQ(uninstall::ProtectedFolder(c.folder, roots, 4), c.kept);
  }
}

// Only roots 0x80000000 through 0x80000003 pass. The path needs at least two non-empty parts, and
// one leading and one trailing backslash are dropped: "\\Software\\Acme\\Widget\\" gives
// "Software\\Acme\\Widget".
TEST(RemovableKey, OnlyKeysWellBelowAPredefinedRoot) {
  struct Case {
    uint32_t root;
    std::string path;
    const char* key;  // nullptr: refused
  };
  const Case cases[] = {
      {0x80000002u, "Software\\Acme", "Software\\Acme"},
      {0x80000001u, "\\Software\\Acme\\Widget\\", "Software\\Acme\\Widget"},
      {0x80000000u, "CLSID\\{1}", "CLSID\\{1}"},
      {0x80000003u, ".DEFAULT\\Software", ".DEFAULT\\Software"},
      {0x80000002u, "Software", nullptr},
      {0x80000002u, "Software\\", nullptr},
      {0x80000002u, "", nullptr},
      {0x80000002u, "\\\\", nullptr},
      {0x80000002u, "Software\\\\Acme", nullptr},
      {0x80000002u, std::string("Software\\A\0b", 12), nullptr},
      {0x80000004u, "Software\\Acme", nullptr},
      {0x7FFFFFFFu, "Software\\Acme", nullptr},
      {2u, "Software\\Acme", nullptr},
      {0x80000002u, "Software\\" + std::string(300, 'k'), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    char out[kPathCapacity];
    // The length is passed apart from the data, so the embedded NUL in the 12-byte case lies
    // inside the counted text and must cause a refusal.
    EXPECT_EQ(uninstall::RemovableKey(c.root, c.path.data(), uint16_t(c.path.size()), out), c.key != nullptr);
    if (c.key) EXPECT_STREQ(out, c.key);
  }
}

// True only when the string is exactly this program's path, quoted or not, ignoring case and
// trailing spaces. An argument after it, such as "/S", or a different folder gives false.
TEST(NamesProgram, TheUninstallStringOfThisProgramOnly) {
  const char* self = "C:\\Program Files\\Acme\\uninstall.exe";
  EXPECT_TRUE(uninstall::NamesProgram("\"C:\\Program Files\\Acme\\uninstall.exe\"", self));
  EXPECT_TRUE(uninstall::NamesProgram("\"c:\\program files\\acme\\UNINSTALL.EXE\"  ", self));
  EXPECT_TRUE(uninstall::NamesProgram("C:\\Program Files\\Acme\\uninstall.exe", self));
  EXPECT_FALSE(uninstall::NamesProgram("\"C:\\Program Files\\Acme2\\uninstall.exe\"", self));
  EXPECT_FALSE(uninstall::NamesProgram("\"C:\\Program Files\\Acme\\uninstall.exe\" /S", self));
  EXPECT_FALSE(uninstall::NamesProgram("", self));
  EXPECT_FALSE(uninstall::NamesProgram("\"\"", self));
}

// A bare file name matches the font's last path part without case, while a full path must equal
// the font's path.
TEST(NamesFontFile, ByFileNameOrFullPath) {
  const char* font = "C:\\Windows\\Fonts\\acme.ttf";
  EXPECT_TRUE(uninstall::NamesFontFile("acme.ttf", font));
  EXPECT_TRUE(uninstall::NamesFontFile("ACME.TTF", font));
  EXPECT_TRUE(uninstall::NamesFontFile("C:\\Windows\\Fonts\\acme.ttf", font));
  EXPECT_FALSE(uninstall::NamesFontFile("acme2.ttf", font));
  EXPECT_FALSE(uninstall::NamesFontFile("", font));
}

// Switches start with '/' or '-', either case, and each letter stands alone, so "/SX" fails. "/W"
// takes a decimal handle and "/Z" a path, quoted or not. Each needs the other, and together they
// set cleanup. "/W99999999999" is refused, as it exceeds 4294967295.
TEST(ParseOptions, SwitchesAndTheHelpersLine) {
  struct Case {
    const char* line;
    bool ok, silent, byInstaller, cleanup;
    uint32_t handle;
    const char* path;
  };
  const Case cases[] = {
      {"", true, false, false, false, 0, ""},
      {"  /S", true, true, false, false, 0, ""},
      {"/X /S", true, true, true, false, 0, ""},
      {"/x", true, false, true, false, 0, ""},
      {"-s -x", true, true, true, false, 0, ""},
      {"/W120 /Z\"C:\\Program Files\\Acme\\uninstall.exe\"", true, false, false, true, 120,
       "C:\\Program Files\\Acme\\uninstall.exe"},
      {"/w7 /zC:\\Acme\\u.exe ", true, false, false, true, 7, "C:\\Acme\\u.exe"},
      {"/SX", false},
      {"/Q", false},
      {"S", false},
      {"/Z\"C:\\Acme\\u.exe\"", false},          // a helper line without its handle
      {"/W12", false},                            // a handle without a path
      {"/W /ZC:\\u.exe", false},
      {"/W99999999999 /ZC:\\u.exe", false},
      {"/W1 /Z\"\"", false},
      {"/W1 /Z\"C:\\a\"b\"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    uninstall::Options o;
    // ASSERT ends the whole test at the first line whose acceptance differs. Refused lines skip
    // the field checks.
    ASSERT_EQ(uninstall::ParseOptions(c.line, &o), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(o.silent, c.silent);
    EXPECT_EQ(o.calledByInstaller, c.byInstaller);
    EXPECT_EQ(o.cleanup, c.cleanup);
    EXPECT_EQ(o.waitHandle, c.handle);
    EXPECT_STREQ(o.cleanupPath, c.path);
  }
}

// A nonzero first field gives kExitIncomplete whatever the second holds. With the first zero, a
// second of 2 gives -2 and 0 gives 0.
TEST(ExitCodeFor, FailuresOutweighARestart) {
  EXPECT_EQ(uninstall::ExitCodeFor({0, 0}), 0);
  EXPECT_EQ(uninstall::ExitCodeFor({0, 2}), -2);
  EXPECT_EQ(uninstall::ExitCodeFor({1, 0}), uninstall::kExitIncomplete);
  EXPECT_EQ(uninstall::ExitCodeFor({1, 1}), uninstall::kExitIncomplete);
  // Every outcome has its own code.
  const int codes[] = {uninstall::kExitRemoved, uninstall::kExitCancelled, uninstall::kExitLogDamaged,
                       uninstall::kExitIncomplete, uninstall::kExitRestart, uninstall::kExitUsage};
  // Compares each pair of the six constants once, 15 checks in all.
  for (size_t i = 0; i < std::size(codes); ++i)
    for (size_t j = i + 1; j < std::size(codes); ++j) EXPECT_NE(codes[i], codes[j]);
}

}  // namespace

namespace {

// A file system of folders for the walk: the folders that exist, and the ones that
// hold something besides sub-folders. A folder can go when it holds nothing.
struct Folders {
  // Paths that exist. In the walk test this also holds the uninstaller's file, so its folder is
  // never empty.
  std::set<std::string> present;
  // Folders holding something besides sub-folders. RemoveIfEmpty refuses these outright.
  std::set<std::string> holding;
  // Folders in the order RemoveIfEmpty removed them, checked against each case's expected order.
  std::vector<std::string> removed;
};

// The removal callback handed to RemoveEmptyChain. It fails for an absent folder, a holding one,
// or one with any present path beneath it. The separator test keeps "C:\\AppData" from counting as
// inside "C:\\App".
bool RemoveIfEmpty(const char* path, void* context) {
  Folders* f = static_cast<Folders*>(context);
  const std::string p = path;
  if (!f->present.count(p) || f->holding.count(p)) return false;
  for (const std::string& other : f->present)
    if (other.size() > p.size() && other.compare(0, p.size(), p) == 0 && other[p.size()] == '\\') return false;
  f->present.erase(p);
  f->removed.push_back(p);
  return true;
}

// The walk removes the start, then each parent, while the callback succeeds and the folder stays
// below top. With no top, at most levels folders go. It never removes a protected root.
// "C:\\Other\\a" is removable by the callback, yet nothing may go, so a start outside top is
// refused before any call.
TEST(RemoveEmptyChain, BottomUpAndNeverAFolderThatHoldsAnything) {
  const char* roots[] = {"C:\\Menu\\Programs"};
  struct Case {
    const char* name;
    const char* start;
    // With no top, levels bound the walk. With levels 1 only the start goes, with 2 its parent
    // too.
    const char* top;  // nullptr: no top, the levels bound the walk
    unsigned levels;
    std::vector<std::string> holding;
    std::vector<std::string> removed;
  };
  const Case cases[] = {
      {"an emptied chain up to the uninstaller's folder", "C:\\App\\a\\b\\c", "C:\\App", 99, {},
       {"C:\\App\\a\\b\\c", "C:\\App\\a\\b", "C:\\App\\a"}},
      {"a folder with a user's file stops the walk", "C:\\App\\a\\b\\c", "C:\\App", 99, {"C:\\App\\a"},
       {"C:\\App\\a\\b\\c", "C:\\App\\a\\b"}},
      {"a folder still holding a sibling stays", "C:\\App\\x\\y", "C:\\App", 99, {}, {"C:\\App\\x\\y"}},
      {"the top is never removed", "C:\\App\\s", "C:\\App", 99, {}, {"C:\\App\\s"}},
      {"the top itself is no start", "C:\\App", "C:\\App", 99, {}, {}},
      {"a start outside the top", "C:\\Other\\a", "C:\\App", 99, {}, {}},
      {"a sibling named like the top", "C:\\AppData\\a", "C:\\App", 99, {}, {}},
      {"a link folder two levels deep", "C:\\Menu\\Programs\\Acme\\Tools", nullptr, 2, {},
       {"C:\\Menu\\Programs\\Acme\\Tools", "C:\\Menu\\Programs\\Acme"}},
      {"levels bound the walk", "C:\\Menu\\Programs\\Acme\\Tools", nullptr, 1, {},
       {"C:\\Menu\\Programs\\Acme\\Tools"}},
      {"a special folder is never removed", "C:\\Menu\\Programs", nullptr, 3, {}, {}},
      {"the walk stops below a special folder", "C:\\Menu\\Programs\\Acme\\Tools", nullptr, 5, {},
       {"C:\\Menu\\Programs\\Acme\\Tools", "C:\\Menu\\Programs\\Acme"}},
      {"a folder holding a sub-folder is not empty", "C:\\Menu\\Programs\\Acme", nullptr, 5, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folders f;
    // Every case starts again from this same tree, since removals erase entries from present.
    for (const char* p : {"C:\\App", "C:\\App\\a", "C:\\App\\a\\b", "C:\\App\\a\\b\\c", "C:\\App\\s", "C:\\App\\x",
                          "C:\\App\\x\\y", "C:\\App\\x\\z", "C:\\AppData", "C:\\AppData\\a", "C:\\Other",
                          "C:\\Other\\a", "C:\\Menu", "C:\\Menu\\Programs", "C:\\Menu\\Programs\\Acme",
                          "C:\\Menu\\Programs\\Acme\\Tools"})
      f.present.insert(p);
    // A file inside C:\\App, so RemoveIfEmpty never finds the top empty.
    f.present.insert("C:\\App\\uninstall.exe");  // the top holds the uninstaller
    f.holding.insert(c.holding.begin(), c.holding.end());
    char folder[kPathCapacity];
    std::strcpy(folder, c.start);
    const unsigned n = uninstall::RemoveEmptyChain(folder, c.top, c.levels, roots, 1, RemoveIfEmpty, &f);
    EXPECT_EQ(f.removed, c.removed);
    // The count returned must equal the number of folders the callback actually removed.
    EXPECT_EQ(n, c.removed.size());
  }
}

}  // namespace
