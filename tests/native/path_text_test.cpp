// Path text helpers and the text work of default folder discovery.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <map>
#include <string>

#include "package/install_group.h"
#include "text/path_text.h"

namespace {

TEST(PathText, CutAtLastBackslash) {
  struct Case {
    const char* path;
    bool keepRoot;
    bool cut;
    const char* result;
  } cases[] = {
      {"C:\\Apps\\Tool\\bin", false, true, "C:\\Apps\\Tool"},
      {"C:\\Apps", false, true, "C:"},
      {"C:\\Apps", true, true, "C:\\"},
      {"C:\\", true, true, "C:\\"},
      {"\\\\server\\share", true, true, "\\\\server"},
      {"name", true, false, "name"},
      {"", false, false, ""},
  };
  for (const Case& c : cases) {
    char buffer[64];
    std::strcpy(buffer, c.path);
    EXPECT_EQ(CutAtLastBackslash(buffer, c.keepRoot), c.cut) << c.path;
    EXPECT_STREQ(buffer, c.result) << c.path;
  }
}

TEST(PathText, FileNamePartAndCaseFreeComparison) {
  // FileNamePart returns what follows the last backslash, which is empty when the path ends in
  // one.
  EXPECT_STREQ(FileNamePart("sub\\dir\\a.dll"), "a.dll");
  EXPECT_STREQ(FileNamePart("a.dll"), "a.dll");
  EXPECT_STREQ(FileNamePart("dir\\"), "");
  EXPECT_TRUE(EqualsIgnoringCase("InstallDir", "iNSTALLdIR"));
  EXPECT_FALSE(EqualsIgnoringCase("InstallDir", "InstallDirs"));
  EXPECT_FALSE(EqualsIgnoringCase("Install", "InstallDir"));
  // The length form compares only the first n characters of its first argument, so dayx at 3
  // equals DAY while 2 or 4 do not.
  EXPECT_TRUE(EqualsIgnoringCase("dayx", 3, "DAY"));
  EXPECT_FALSE(EqualsIgnoringCase("dayx", 4, "DAY"));
  EXPECT_FALSE(EqualsIgnoringCase("da", 2, "DAY"));
}

TEST(PathText, AppendTextStaysInsideItsCapacity) {
  char buffer[8] = "abc";
  EXPECT_TRUE(AppendText(buffer, "de", sizeof buffer));
  EXPECT_STREQ(buffer, "abcde");
  // The capacity counts the NUL. With 8 bytes, fghij does not fit, yet fg is still appended up to
  // seven characters and false is returned.
  EXPECT_FALSE(AppendText(buffer, "fghij", sizeof buffer));
  EXPECT_STREQ(buffer, "abcdefg");
  // A capacity of 0 leaves no room, so the call returns false.
  EXPECT_FALSE(AppendText(buffer, "x", 0));
}

TEST(DefaultFolderText, ParentTokenAndQuotes) {
  // The token must match as a whole, in any case.
  for (const char* yes : {"#parent#", "#PARENT#", "#Parent#"}) EXPECT_TRUE(IsParentToken(yes)) << yes;
  for (const char* no : {"#parent", "#parent#x", "parent", ""}) EXPECT_FALSE(IsParentToken(no)) << no;

  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"\"C:\\Program Files\\App\\app.exe\"", "C:\\Program Files\\App\\app.exe"},
      {"\"C:\\App\\app.exe\" /run", "C:\\App\\app.exe"},
      {"\"\"", ""},
      {"\"C:\\App", "\"C:\\App"},
      {"C:\\App\"x\"", "C:\\App\"x\""},
      {"", ""},
  };
  // Only a quote at the start is taken, up to its closing quote. With no closing quote, or with
  // quotes elsewhere, the text stays as it is.
  for (const Case& c : cases) {
    char buffer[64];
    std::strcpy(buffer, c.in);
    TakeQuotedText(buffer);
    EXPECT_STREQ(buffer, c.out) << c.in;
  }
}

// A disk that knows some paths, looked up without regard to case.
struct FakeDisk {
  std::map<std::string, std::string> names;  // lower-case path so far -> stored name
  int lookups = 0;
};

// The lookup the canonicaliser calls for each component: the path so far is lowered and, when it
// is known, its stored name is copied into name.
bool FindFake(const char* soFar, char* name, void* context) {
  FakeDisk* disk = static_cast<FakeDisk*>(context);
  ++disk->lookups;
  std::string key = soFar;
  for (char& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
  auto it = disk->names.find(key);
  if (it == disk->names.end()) return false;
  std::strcpy(name, it->second.c_str());
  return true;
}

// Components are rewritten to stored names one at a time, and doubled and trailing backslashes go.
// An unknown component, a wildcard, a bare root, a UNC path or a relative path leaves the text
// unchanged and returns false.
TEST(DefaultFolderText, CanonicalisePath) {
  FakeDisk disk;
  disk.names = {{"c:\\program files", "Program Files"},
                {"c:\\program files\\app", "App"},
                {"c:\\progra~1", "Program Files"},
                {"c:\\progra~1\\app", "App"},
                {"c:\\program files\\app\\long", std::string(200, 'L')}};
  struct Case {
    const char* in;
    bool rewritten;
    const char* out;
  } cases[] = {
      {"c:\\program files\\app", true, "c:\\Program Files\\App"},
      {"C:\\PROGRA~1\\APP", true, "C:\\Program Files\\App"},
      {"c:\\\\program files\\\\app\\", true, "c:\\Program Files\\App"},
      {"c:\\program files\\missing", false, "c:\\program files\\missing"},
      {"c:\\", false, "c:\\"},
      {"\\\\server\\share\\app", false, "\\\\server\\share\\app"},
      {"relative\\app", false, "relative\\app"},
      {"c:\\program files\\a*", false, "c:\\program files\\a*"},
      {"c:\\program files\\ap?", false, "c:\\program files\\ap?"},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    char buffer[260];
    std::strcpy(buffer, c.in);
    EXPECT_EQ(CanonicalisePathWith(buffer, FindFake, &disk), c.rewritten) << c.in;
    EXPECT_STREQ(buffer, c.out) << c.in;
  }

  // Short names that grow past a path when rewritten leave the path as it is.
  char buffer[260];
  std::strcpy(buffer, "c:\\progra~1\\app\\long");
  EXPECT_TRUE(CanonicalisePathWith(buffer, FindFake, &disk));
  EXPECT_EQ(std::string(buffer), "c:\\Program Files\\App\\" + std::string(200, 'L'));
  std::string tooLong = "c:\\progra~1\\app\\long\\" + std::string(40, 'x');  // 61 characters, 262 rewritten
  // The key holds the rewritten name lowered, since each lookup is made with the components before
  // it already rewritten.
  disk.names["c:\\program files\\app\\" + std::string(200, 'l') + "\\" + std::string(40, 'x')] = std::string(40, 'X');
  std::strcpy(buffer, tooLong.c_str());
  // 21 + 200 + 1 + 40 = 262 characters plus the NUL would not fit in 260 bytes, so the call fails
  // and the buffer keeps its old text.
  EXPECT_FALSE(CanonicalisePathWith(buffer, FindFake, &disk));
  EXPECT_EQ(std::string(buffer), tooLong);
}

// The temporary names of the copy phase and the search for stale ones both come from
// this: the file name's extension replaced, a dot in a folder name left alone.
TEST(PathText, WithExtensionReplacesOnlyTheFileNamesExtension) {
  struct Case {
    const char* path;
    size_t capacity;
    const char* out;
    bool fits;
  } cases[] = {
      {"C:\\app\\file.txt", 64, "C:\\app\\file.$$A", true},
      {"C:\\app\\noext", 64, "C:\\app\\noext.$$A", true},
      {"C:\\a.b\\file", 64, "C:\\a.b\\file.$$A", true},
      {"C:\\app\\x.tar.gz", 64, "C:\\app\\x.tar.$$A", true},
      {"file.txt", 64, "file.$$A", true},
      {"C:\\f.txt", 9, "C:\\f.$$A", true},   // 8 characters and the NUL
      {"C:\\f.t", 8, "C:\\f.$$", false},     // the last character does not fit
  };
  for (const Case& c : cases) {
    char out[64];
    // The capacity counts the terminating NUL. When the result does not fit, out holds as much as
    // fits and false is returned.
    EXPECT_EQ(WithExtension(out, c.path, ".$$A", c.capacity), c.fits) << c.path << " in " << c.capacity;
    EXPECT_STREQ(out, c.out) << c.path << " in " << c.capacity;
  }
}

}  // namespace
