// Portable rules of shortcuts (folder texts, depths, the actual folder) and
// the font-name reader over hand-made TrueType bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/platform_host.h"
#include "system/font_name.h"
#include "system/shortcut_folders.h"

namespace {

// Each row gives a folder text, the all-users switch, and what MapShortcutFolder must report:
// shell folder number, quick-launch flag, sub-folder and depth. Depth counts the backslashes left
// in the sub-folder, so "A\B\C\D" gives 3. Tokens match without regard to case. #Startup# and
// #QuickLaunch# count only as the whole text. #Start Menu# and #Desktop# may carry a tail, from
// which one leading backslash is dropped, so "#Start Menu#\\Tools" keeps "\Tools" at depth 1.
TEST(ShortcutFolders, FolderTextsMapToTheirFolderSubFolderAndDepth) {
  struct Case {
    const char* folderText;
    bool allUsers;
    int folder;
    bool quickLaunch;
    const char* sub;
    unsigned depth;
  } cases[] = {
      {"Acme", false, 2, false, "Acme", 0},
      {"Acme", true, 23, false, "Acme", 0},
      {"B\\C", false, 2, false, "B\\C", 1},
      {"A\\B\\C\\D", false, 2, false, "A\\B\\C\\D", 3},
      {"", false, 2, false, "", 0},
      {"#Start Menu#", false, 11, false, "", 0},
      {"#start menu#", true, 22, false, "", 0},
      {"#Start Menu#\\Tools", false, 11, false, "Tools", 0},
      {"#Start Menu#Tools\\X", false, 11, false, "Tools\\X", 1},
      {"#Start Menu#\\\\Tools", false, 11, false, "\\Tools", 1},
      {"#Startup#", false, 7, false, "", 0},
      {"#STARTUP#", true, 24, false, "", 0},
      {"#Startup#\\X", false, 2, false, "#Startup#\\X", 1},  // only the exact text is the token
      {"#QuickLaunch#", false, 26, true, "", 0},
      {"#QuickLaunch#", true, 35, true, "", 0},
      {"#QuickLaunch#\\X", false, 2, false, "#QuickLaunch#\\X", 1},
      {"#Desktop#", false, 16, false, "", 0},
      {"#Desktop#\\X", true, 25, false, "X", 0},
      {"#Desktop#\\X\\Y", false, 16, false, "X\\Y", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folderText);
    ShortcutPlace p = MapShortcutFolder(c.folderText, std::strlen(c.folderText), c.allUsers);
    EXPECT_EQ(p.shellFolder, c.folder);
    EXPECT_EQ(p.quickLaunch, c.quickLaunch);
    // The sub-folder comes back as a pointer and a length, not a terminated text, so it is turned
    // into a string by its length.
    EXPECT_EQ(std::string(p.subFolder, p.subFolderLength), c.sub);
    EXPECT_EQ(p.depth, c.depth);
  }
}

TEST(ShortcutFolders, OnlyTheGivenLengthOfAFolderTextCounts) {
  // A list "A;B\C" is mapped piece by piece without copying.
  const char* list = "#Startup#;B\\C";
  // Length 9 covers exactly "#Startup#", so the exact-token rule is met although the buffer goes
  // on with ";B\C". Folder 7 with an empty sub-folder shows that nothing past the ninth byte was
  // used.
  ShortcutPlace p = MapShortcutFolder(list, 9, false);
  EXPECT_EQ(p.shellFolder, 7);
  EXPECT_EQ(p.subFolderLength, 0u);
}

TEST(ShortcutFolders, ActualFolderOnlyWhenTheShellSavedElsewhere) {
  struct Case {
    const char* saved;
    const char* link;
    size_t linkNameLength;
    const char* actual;
  } cases[] = {
      {"C:\\P\\a.lnk", "C:\\P\\a.lnk", 5, ""},                       // the same place
      {"c:\\p\\A.LNK", "C:\\P\\a.lnk", 5, ""},                       // the same, ignoring case
      {"C:\\Virtual\\P\\a.lnk", "C:\\P\\a.lnk", 5, "C:\\Virtual\\P"},  // redirected
      {"C:\\Virtual\\P\\b.lnk", "C:\\P\\a.lnk", 5, ""},              // another name
      {"a.lnk", "C:\\P\\a.lnk", 5, ""},                              // not longer than the name
      {"X\\a.lnk", "C:\\P\\a.lnk", 5, "X"},
      {"C:\\V\\a.pif", "C:\\P\\a.pif", 5, "C:\\V"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.saved);
    // The buffer starts as "junk", so the rows expecting an empty result prove that the function
    // writes the terminator itself.
    char out[260] = "junk";
    // The result is empty when the paths match ignoring case, when the names differ, or when the
    // saved path is no longer than the name. Otherwise it is the saved path minus the name and its
    // backslash, so "C:\Virtual\P\a.lnk" gives "C:\Virtual\P".
    ActualLinkFolder(c.saved, c.link, c.linkNameLength, out, sizeof out);
    EXPECT_STREQ(out, c.actual);
  }
  // A small buffer stays terminated.
  char small[4];
  // With 4 bytes, "C:\Virtual" is cut to its first 3 characters and the fourth byte holds the
  // terminator.
  ActualLinkFolder("C:\\Virtual\\a.lnk", "C:\\P\\a.lnk", 5, small, sizeof small);
  EXPECT_STREQ(small, "C:\\");
}

// AllUsersAppDataFrom puts "All Users" in place of the folder just above "Application Data", so
// "C:\ann\Application Data" becomes "C:\All Users\Application Data". When no folder stands in
// front of that user folder, or the text is empty, it returns false and writes "c:\" instead.
TEST(ShortcutFolders, AllUsersApplicationDataFromTheUsersOwn) {
  struct Case {
    const char* user;
    const char* out;
    bool suffix;
  } cases[] = {
      {"C:\\Documents and Settings\\ann\\Application Data", "C:\\Documents and Settings\\All Users\\Application Data", true},
      {"C:\\WINNT\\Profiles\\ann\\Application Data", "C:\\WINNT\\Profiles\\All Users\\Application Data", true},
      {"C:\\ann\\Application Data", "C:\\All Users\\Application Data", true},
      {"ann\\Application Data", "c:\\", false},
      {"Application Data", "c:\\", false},
      {"", "c:\\", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    char out[260];
    EXPECT_EQ(AllUsersAppDataFrom(c.user, out, sizeof out), c.suffix);
    EXPECT_STREQ(out, c.out);
  }
  // A result that does not fit is no folder.
  char small[20];
  // The all-users path here is 52 characters plus the terminator, far beyond 20 bytes, so the call
  // fails and falls back to "c:\", which does fit.
  EXPECT_FALSE(AllUsersAppDataFrom("C:\\Documents and Settings\\ann\\Application Data", small, sizeof small));
  EXPECT_STREQ(small, "c:\\");
}

// TakeSavedExtension gives the link the saved path's extension in place, but only when that
// extension is no longer than the link's own. So ".pif" replaces ".lnk" while ".longer" does not.
// An extension is looked for only after the last backslash, so "C:\P.x\a" has none.
TEST(ShortcutFolders, SavedExtensionReplacesTheLinksWhenNotLonger) {
  struct Case {
    const char* link;
    const char* saved;
    const char* out;
  } cases[] = {
      {"C:\\P\\a.lnk", "C:\\P\\a.pif", "C:\\P\\a.pif"},
      {"C:\\P\\a.lnk", "C:\\P\\a.lnk", "C:\\P\\a.lnk"},
      {"C:\\P\\a.lnk", "C:\\P\\a.longer", "C:\\P\\a.lnk"},
      {"C:\\P\\a.lnk", "C:\\P.x\\a", "C:\\P\\a.lnk"},  // a dot in a folder is no extension
      {"C:\\P.x\\a", "C:\\P\\a.pif", "C:\\P.x\\a"},
  };
  for (const Case& c : cases) {
    char link[260];
    // The link is copied into a writable buffer because the function changes it where it stands.
    std::strcpy(link, c.link);
    TakeSavedExtension(link, c.saved);
    EXPECT_STREQ(link, c.out) << c.link << " " << c.saved;
  }
}

// "C:\A" is 4 characters, and adding "\bcd" makes 8 plus the terminator, which fits in 12 bytes. A
// further "\xyz" would need 13 bytes, so the second call fails and must leave the path as it was.
TEST(ShortcutFolders, AppendPathPartRefusesWhatDoesNotFit) {
  char path[12] = "C:\\A";
  EXPECT_TRUE(AppendPathPart(path, "bcd", 3, sizeof path));
  EXPECT_STREQ(path, "C:\\A\\bcd");
  EXPECT_FALSE(AppendPathPart(path, "xyz", 3, sizeof path));
  EXPECT_STREQ(path, "C:\\A\\bcd");
}

// --- TrueType name tables -------------------------------------------------------

using Bytes = std::vector<uint8_t>;

// Writes the low 16 bits of v high byte first, the byte order TrueType uses. Big32 writes the high
// half and then the low half.
void Big16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
void Big32(Bytes& b, uint32_t v) {
  Big16(b, v >> 16);
  Big16(b, v & 0xFFFF);
}

struct NameRecord {
  uint16_t platform, encoding, language, nameId;
  std::string text;
  int32_t offsetShift = 0;  // moves the record's text offset (damage)
  int32_t lengthShift = 0;  // adds to its length (damage)
};

// A font file: offset table, `otherTables` table records before "name", the name
// table with the records.
Bytes Font(const std::vector<NameRecord>& records, int otherTables = 1, int32_t nameTableShift = 0) {
  const int tables = otherTables + 1;
  Bytes b;
  Big32(b, 0x00010000);
  Big16(b, uint32_t(tables));
  Big16(b, 0);
  Big16(b, 0);
  Big16(b, 0);
  // Each table record takes 16 bytes (tag, checksum, offset, length), so the name table starts
  // right behind the records. With one other table that is 12 + 16 * 2 = 44.
  const uint32_t nameOffset = 12 + 16 * uint32_t(tables);
  for (int i = 0; i < otherTables; ++i) {
    b.insert(b.end(), {'h', 'e', 'a', 'd'});
    Big32(b, 0);
    Big32(b, 0);
    Big32(b, 0);
  }
  b.insert(b.end(), {'n', 'a', 'm', 'e'});
  Big32(b, 0);
  // The shift is added in 64 bits and then cut to 32, so a negative shift wraps: 44 - 60 gives
  // 0xFFFFFFF0, an offset near 4 GiB.
  Big32(b, uint32_t(int64_t(nameOffset) + nameTableShift));
  Big32(b, 0);
  // The name table header is three 16-bit fields, six bytes in all, and each record takes twelve,
  // so the strings follow the last record. The text offsets below count from this storage start.
  const uint32_t storage = 6 + 12 * uint32_t(records.size());
  Big16(b, 0);
  Big16(b, uint32_t(records.size()));
  Big16(b, storage);
  std::string strings;
  for (const NameRecord& r : records) {
    Big16(b, r.platform);
    Big16(b, r.encoding);
    Big16(b, r.language);
    Big16(b, r.nameId);
    Big16(b, uint32_t(int32_t(r.text.size()) + r.lengthShift));
    // Each text's offset is the size of the texts before it, so the texts lie end to end. The
    // shifts are added before the value is cut to 16 bits.
    Big16(b, uint32_t(int32_t(strings.size()) + r.offsetShift));
    strings += r.text;
  }
  b.insert(b.end(), strings.begin(), strings.end());
  return b;
}

std::string NameOf(const Bytes& font) {
  HostRegisterMemoryFile("font.ttf", font.data(), font.size());
  char name[kFontNameSize];
  // With the buffer filled with 'x', an empty result can only come from the reader writing a
  // terminator at the start.
  std::memset(name, 'x', sizeof name);
  ReadFontName("font.ttf", name);
  HostRegisterMemoryFile("font.ttf", nullptr, 0);
  return name;
}

// Only name ID 4 on platform 1 is taken, and a later such record replaces an earlier one, whatever
// its encoding or language. A name record in 31st place among the table records is found, one in
// 41st place is not. A 600-character name is cut to kFontNameSize - 1 characters.
TEST(FontName, MacintoshFullNameIsTaken) {
  std::string longName(600, 'L');
  struct Case {
    const char* what;
    Bytes font;
    std::string name;
  } cases[] = {
      {"full name", Font({{1, 0, 0, 4, "Ferry Sans"}}), "Ferry Sans"},
      {"other records are passed over",
       Font({{3, 1, 0x409, 4, std::string("W\0i\0n", 5)}, {1, 0, 0, 1, "Family"}, {1, 0, 0, 4, "Ferry Mac"}}),
       "Ferry Mac"},
      {"a later record wins", Font({{1, 0, 0, 4, "First"}, {1, 0, 0x11, 4, "Second"}}), "Second"},
      {"encoding and language are not checked", Font({{1, 3, 7, 4, "Any"}}), "Any"},
      {"no Macintosh full name", Font({{3, 1, 0x409, 4, "W"}, {1, 0, 0, 1, "Family"}}), ""},
      {"the name table after other tables", Font({{1, 0, 0, 4, "Deep"}}, 30), "Deep"},
      {"more than 40 tables before it", Font({{1, 0, 0, 4, "Too deep"}}, 40), ""},
      {"a name longer than the buffer is cut", Font({{1, 0, 0, 4, longName}}), std::string(kFontNameSize - 1, 'L')},
  };
  for (const Case& c : cases) EXPECT_EQ(NameOf(c.font), c.name) << c.what;
}

// Each damaged font must give an empty name without reading outside its bytes. Damage spoils only
// its own record: the "Bad" text points 9000 bytes away, yet the good record behind it is still
// taken.
TEST(FontName, DamagedFilesGiveNoNameAndNoReadOutside) {
  // The good font's name table starts at 44. Eight bytes stop inside the 12-byte offset table, and
  // 30 bytes stop inside the table records. Dropping the last 16 bytes removes the 10-byte text
  // and 6 bytes of the only name record.
  Bytes good = Font({{1, 0, 0, 4, "Ferry Sans"}});
  struct Case {
    const char* what;
    Bytes font;
    std::string name;
  } cases[] = {
      {"empty file", {}, ""},
      {"cut in the offset table", Bytes(good.begin(), good.begin() + 8), ""},
      {"cut in the table records", Bytes(good.begin(), good.begin() + 30), ""},
      {"name table past the end", Font({{1, 0, 0, 4, "X"}}, 1, 0x7FFFFF), ""},
      {"name table offset near 4 GiB", Font({{1, 0, 0, 4, "X"}}, 1, -60), ""},
      {"text past the end", Font({{1, 0, 0, 4, "Ferry", 40}}), ""},
      {"text longer than the file", Font({{1, 0, 0, 4, "Ferry", 0, 5000}}), ""},
      {"a damaged record, then a good one", Font({{1, 0, 0, 4, "Bad", 9000}, {1, 0, 0, 4, "Good"}}), "Good"},
      {"cut in the name records", Bytes(good.begin(), good.end() - 16), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(NameOf(c.font), c.name) << c.what;
  // The undamaged font still reads, so the empty names above come from the damage and not from the
  // helper.
  EXPECT_EQ(NameOf(good), "Ferry Sans");
}

TEST(FontName, AMissingFileHasNoName) {
  char name[kFontNameSize] = "junk";
  ReadFontName("/no/such/font.ttf", name);
  EXPECT_STREQ(name, "");
}

}  // namespace
