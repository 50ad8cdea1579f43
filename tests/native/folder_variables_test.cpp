// Folder variables over a fake system: token scanning, the value rules and the
// fallbacks of older systems, without Windows.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "base/engine_state.h"
#include "base/memory.h"
#include "text/folder_variables.h"

namespace {

// What the fake system answers. A shell folder missing from the map is unknown.
struct FakeSystem {
  std::string windows = "C:\\WINDOWS";
  std::string system = "C:\\WINDOWS\\system32";
  // The trailing backslash is there so the tests can see the resolver drop it: VariableValues
  // expects #TempDir# to give C:\TEMP.
  std::string temp = "C:\\TEMP\\";
  // Keyed by shell folder id. SetUp fills it, and FakeShell answers an id that is missing here
  // with an empty string and false.
  std::map<int, std::string> shell;
  // When false, FakeValue returns -1 for every name. RegistryFolders shows that this leaves the
  // registry tokens in the text unchanged, unlike unknown names, which vanish.
  bool keyOpens = true;
  std::map<std::string, std::string> values;     // CurrentVersion values, 32-bit view
  std::map<std::string, std::string> values64;   // the same through the 64-bit view
  // Read through FakeDate. With these numbers #Date# gives 20140305, with month and day padded to
  // two digits, while #Month# and #Day# give the unpadded 3 and 5.
  int year = 2014, month = 3, day = 5;
};
// A single global, because the FolderSource entries are plain function pointers with no context
// argument. SetUp rebuilds it before every test, so changes a test makes do not leak into the
// next.
FakeSystem fake;

// Copies s with its terminator into out and reports success, so each fake below answers by filling
// the caller's buffer.
bool Put(const std::string& s, char* out) {
  std::strcpy(out, s.c_str());
  return true;
}
bool FakeWindows(char* out) { return Put(fake.windows, out); }
bool FakeSystemFolder(char* out) { return Put(fake.system, out); }
bool FakeTemp(char* out) { return Put(fake.temp, out); }
// An unknown id yields an empty, terminated string and false. That is the case that sends the
// resolver to the fallbacks in FallbacksOfOlderSystems.
bool FakeShell(int id, char* out) {
  auto it = fake.shell.find(id);
  if (it == fake.shell.end()) {
    out[0] = 0;
    return false;
  }
  return Put(it->second, out);
}
// Three results: -1 when the key cannot be opened, 0 when the name is absent, 1 when out was
// filled. out is emptied first, so it is a terminated string on every path. view64 selects
// values64 over values.
int FakeValue(const char* name, bool view64, char* out) {
  out[0] = 0;
  if (!fake.keyOpens) return -1;
  auto& values = view64 ? fake.values64 : fake.values;
  auto it = values.find(name);
  if (it == values.end()) return 0;
  Put(it->second, out);
  return 1;
}
void FakeDate(int* y, int* m, int* d) {
  *y = fake.year;
  *m = fake.month;
  *d = fake.day;
}
// Positional aggregate initialisation, so the order must follow FolderSource's members: Windows
// folder, system folder, temp folder, shell folder, registry value, date.
const FolderSource kFake = {FakeWindows, FakeSystemFolder, FakeTemp, FakeShell, FakeValue, FakeDate};

class FolderVariables : public testing::Test {
 protected:
  // Each test starts from this state and then changes single fields. Run buffers must be
  // allocated, with a result of 1, before anything is expanded, and TearDown releases them.
  void SetUp() override {
    ResetEngineState();
    ASSERT_EQ(AllocateRunBuffers(), 1);
    fake = FakeSystem();
    fake.shell = {
        {kShellPersonal, "C:\\Users\\bob\\Documents"},
        {kShellDesktopDirectory, "C:\\Users\\bob\\Desktop"},
        {kShellAppData, "C:\\Documents and Settings\\bob\\Application Data"},
        {kShellLocalAppData, "C:\\Users\\bob\\AppData\\Local"},
        {kShellCommonAppData, "C:\\ProgramData"},
        {kShellCommonDocuments, "C:\\Users\\Public\\Documents"},
        {kShellCommonDesktop, "C:\\Users\\Public\\Desktop"},
        {kShellProfile, "C:\\Users\\bob"},
    };
    // The 32-bit view holds both values and the 64-bit view only ProgramFilesDir. Hence #Program
    // Files# gives the (x86) folder, #Program Files (x64)# the 64-bit one, and #CommonFiles# reads
    // only the 32-bit view.
    fake.values = {{"ProgramFilesDir", "C:\\Program Files (x86)"}, {"CommonFilesDir", "C:\\Common32"}};
    fake.values64 = {{"ProgramFilesDir", "C:\\Program Files"}};
    gEngine.run.isNT = true;
    std::strcpy(gEngine.run.currentInstallDir, "D:\\Apps\\X");
    // #SourceDir# is the folder part of this path without its trailing backslash: E:\Downloads.
    std::strcpy(gEngine.run.modulePath, "E:\\Downloads\\setup.exe");
  }
  void TearDown() override { ReleaseRunBuffers(); }

  // The token, hashes included, is replaced in place by its value. An unknown name leaves an empty
  // string.
  static std::string Resolve(const std::string& token) {
    char buffer[kPathSize];
    std::strcpy(buffer, token.c_str());
    ResolveVariableFrom(kFake, buffer);
    return buffer;
  }
  // Two calls. The first passes a null destination and only measures, returning n. The second
  // fills a buffer of n + 1 prefilled with 0x7f, so a missing terminator or a short fill shows up.
  // For "#installdir#\bin", n is 13.
  static std::string Expand(const std::string& text) {
    size_t n = ExpandVariablesFrom(kFake, nullptr, text.c_str(), kExpandWorkSize);
    std::string out(n + 1, '\x7f');
    EXPECT_EQ(ExpandVariablesFrom(kFake, out.data(), text.c_str(), n + 1), n);
    EXPECT_EQ(out[n], 0) << "terminated";
    EXPECT_EQ(std::strlen(out.c_str()), n) << "the size query matches the fill";
    out.resize(n);
    return out;
  }
};

struct Case {
  const char* text;
  const char* expanded;
};

// Names match without regard to case. Text between two hashes is one name, and an unknown name
// vanishes together with its hashes. A hash with no partner stays. "50 # of 60 #" loses " of 60 "
// as an unknown name, "##" is an empty name, and in "x#Year#y#" the last hash is left alone.
TEST_F(FolderVariables, TokenScanning) {
  const Case cases[] = {
      {"#installdir#\\bin", "D:\\Apps\\X\\bin"},
      {"#INSTALLDIR#", "D:\\Apps\\X"},
      {"#Unknown#x", "x"},
      {"100#", "100#"},
      {"#", "#"},
      {"", ""},
      {"no tokens at all", "no tokens at all"},
      {"50 # of 60 #", "50 "},
      {"##", ""},
      {"a##b", "ab"},
      {"#SourceDir#\\#InstallDir#", "E:\\Downloads\\D:\\Apps\\X"},
      {"x#Year#y#", "x2014y#"},
      {"#Windows#\\#System#", "C:\\WINDOWS\\C:\\WINDOWS\\system32"},
  };
  for (const Case& c : cases) EXPECT_EQ(Expand(c.text), c.expanded) << c.text;
}

// Values carry no trailing backslash. #AllUsersDir# is the parent of the common documents folder,
// so C:\Users\Public\Documents gives C:\Users\Public.
TEST_F(FolderVariables, VariableValues) {
  const Case cases[] = {
      {"#Windows#", "C:\\WINDOWS"},
      {"#System#", "C:\\WINDOWS\\system32"},
      {"#TempDir#", "C:\\TEMP"},
      {"#Program Files#", "C:\\Program Files (x86)"},
      {"#Program Files (x64)#", "C:\\Program Files"},
      {"#CommonFiles#", "C:\\Common32"},
      {"#MyDocuments#", "C:\\Users\\bob\\Documents"},
      {"#Desktop#", "C:\\Users\\bob\\Desktop"},
      {"#AppData#", "C:\\Documents and Settings\\bob\\Application Data"},
      {"#LocalAppData#", "C:\\Users\\bob\\AppData\\Local"},
      {"#AllUsersAppData#", "C:\\ProgramData"},
      {"#AllUsersDocuments#", "C:\\Users\\Public\\Documents"},
      {"#AllUsersDesktop#", "C:\\Users\\Public\\Desktop"},
      {"#UserDir#", "C:\\Users\\bob"},
      {"#AllUsersDir#", "C:\\Users\\Public"},
      {"#InstallDir#", "D:\\Apps\\X"},
      {"#SourceDir#", "E:\\Downloads"},
      {"#Date#", "20140305"},
      {"#Year#", "2014"},
      {"#Month#", "3"},
      {"#Day#", "5"},
      {"#uSeRnAmE#", ""},
      {"#nothing#", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Resolve(c.text), c.expanded) << c.text;
}

// A drive root keeps its backslash wherever a value is cut back. The parent of C:\Documents is
// C:\, and F:\setup.exe gives F:\. A common documents folder with no backslash at all gives c:\,
// and a trailing backslash on the install folder is removed.
TEST_F(FolderVariables, TrailingBackslashesAndDriveRoots) {
  fake.temp = "C:\\";
  EXPECT_EQ(Resolve("#TempDir#"), "C:\\") << "a drive root keeps its backslash";
  fake.shell[kShellCommonDocuments] = "C:\\Documents";
  EXPECT_EQ(Resolve("#AllUsersDir#"), "C:\\");
  fake.shell[kShellCommonDocuments] = "Documents";
  EXPECT_EQ(Resolve("#AllUsersDir#"), "c:\\");
  std::strcpy(gEngine.run.currentInstallDir, "D:\\Apps\\X\\");
  EXPECT_EQ(Resolve("#InstallDir#"), "D:\\Apps\\X");
  std::strcpy(gEngine.run.modulePath, "F:\\setup.exe");
  EXPECT_EQ(Resolve("#SourceDir#"), "F:\\");
}

// Without CommonFilesDir, the value is ProgramFilesDir plus \Common Files. Without both values,
// #Program Files# is empty. A key that cannot be opened keeps all three tokens literally.
TEST_F(FolderVariables, RegistryFolders) {
  fake.values.erase("CommonFilesDir");
  EXPECT_EQ(Resolve("#CommonFiles#"), "C:\\Program Files (x86)\\Common Files");
  fake.values.erase("ProgramFilesDir");
  EXPECT_EQ(Resolve("#Program Files#"), "");
  fake.keyOpens = false;
  EXPECT_EQ(Expand("#CommonFiles#\\a;#Program Files#\\b;#Program Files (x64)#"),
            "#CommonFiles#\\a;#Program Files#\\b;#Program Files (x64)#")
      << "the tokens stay when the key cannot be opened";
}

// The fallbacks when the shell does not know a folder.
struct FallbackCase {
  // Copied into gEngine.run.isNT before each case.
  bool isNT;
  // Whether the shell knows kShellAppData. Every other shell folder is unknown in these cases.
  bool appDataKnown;
  const char* token;
  const char* value;
};

// With AppData known on NT, the other folders come from that path. Dropping "\<user>\Application
// Data" from C:\Documents and Settings\<user>\Application Data leaves C:\Documents and Settings,
// and "All Users\..." is appended. Without AppData, NT falls back to the Windows folder's Profiles
// tree and 9x to the Windows folder itself. #MyDocuments# and #Desktop# have no fallback and come
// out empty.
TEST_F(FolderVariables, FallbacksOfOlderSystems) {
  const FallbackCase cases[] = {
      {true, true, "#AppData#", "C:\\Documents and Settings\\bob\\Application Data"},
      {true, false, "#AppData#", "C:\\WINDOWS\\Profiles\\Administrator\\Application Data"},
      {false, false, "#AppData#", "C:\\WINDOWS\\Application Data"},
      {true, true, "#LocalAppData#", "C:\\Documents and Settings\\bob\\Local Settings\\Application Data"},
      {true, false, "#LocalAppData#", "C:\\WINDOWS\\Profiles\\Administrator\\Local Settings\\Application Data"},
      {false, true, "#LocalAppData#", "C:\\WINDOWS\\Application Data"},
      {true, true, "#AllUsersAppData#", "C:\\Documents and Settings\\All Users\\Application Data"},
      {true, false, "#AllUsersAppData#", "C:\\WINDOWS\\Profiles\\All Users\\Application Data"},
      {false, true, "#AllUsersAppData#", "C:\\WINDOWS\\All Users\\Application Data"},
      {true, true, "#AllUsersDocuments#", "C:\\Documents and Settings\\All Users\\Documents"},
      {true, false, "#AllUsersDocuments#", "C:\\WINDOWS\\Profiles\\All Users\\Documents"},
      {false, true, "#AllUsersDocuments#", "C:\\WINDOWS\\All Users\\Documents"},
      {true, true, "#AllUsersDesktop#", "C:\\Documents and Settings\\All Users\\Desktop"},
      {true, false, "#AllUsersDesktop#", "C:\\WINDOWS\\Profiles\\All Users\\Desktop"},
      {false, true, "#AllUsersDesktop#", "C:\\WINDOWS\\All Users\\Desktop"},
      {true, true, "#UserDir#", "C:\\Documents and Settings\\bob"},
      {true, false, "#UserDir#", "c:\\"},
      {false, true, "#UserDir#", "C:\\WINDOWS"},
      {true, true, "#AllUsersDir#", "C:\\Documents and Settings\\All Users"},
      {true, false, "#AllUsersDir#", "C:\\WINDOWS\\Profiles\\All Users"},
      {false, true, "#AllUsersDir#", "C:\\WINDOWS\\All Users"},
      {true, true, "#MyDocuments#", ""},
      {true, true, "#Desktop#", ""},
  };
  for (const FallbackCase& c : cases) {
    gEngine.run.isNT = c.isNT;
    fake.shell.clear();
    // The shell is cleared first, so at most this one folder is known.
    if (c.appDataKnown) fake.shell[kShellAppData] = "C:\\Documents and Settings\\bob\\Application Data";
    EXPECT_EQ(Resolve(c.token), c.value) << c.token << (c.isNT ? " NT" : " 9x")
                                         << (c.appDataKnown ? " with AppData" : "");
  }
  // An Application Data folder with too few components falls back to the Windows folder.
  gEngine.run.isNT = true;
  // C:\AppData lacks the two components to drop, so the Profiles fallback is used, just as when
  // AppData is unknown. "AppData" has none at all.
  fake.shell = {{kShellAppData, "C:\\AppData"}};
  EXPECT_EQ(Resolve("#AllUsersDir#"), "C:\\WINDOWS\\Profiles\\All Users");
  fake.shell = {{kShellAppData, "AppData"}};
  EXPECT_EQ(Resolve("#LocalAppData#"), "C:\\WINDOWS\\Profiles\\Administrator\\Local Settings\\Application Data");
}

// The block holds four fields in order: name, company, email, info. Each is a length byte followed
// by that many bytes, and a length of 0 gives an empty field. With every byte 0xFF, name and
// company take 256 bytes each, ending at 512, and email would end at 768, past 670, so it and info
// come out empty.
TEST_F(FolderVariables, UserDetailsAreLengthPrefixed) {
  uint8_t* d = gEngine.run.userDetails;
  // Split literals keep "Ann" from being read as more hex digits of \x03. sizeof - 1 leaves out
  // the literal's own terminator.
  const char details[] = "\x03" "Ann" "\x00" "\x04" "a@b." "\x02" "hi";
  std::memcpy(d, details, sizeof details - 1);
  EXPECT_EQ(Expand("#UserName#|#UserCompany#|#UserEmail#|#UserInfo#"), "Ann||a@b.|hi");
  // Lengths that add up past the end of the 670-byte block give nothing.
  std::memset(d, 0xFF, 670);
  EXPECT_EQ(Expand("#UserName#|#UserCompany#|#UserEmail#|#UserInfo#"),
            std::string(255, '\xff') + "|" + std::string(255, '\xff') + "||");
}

// The return value is always the full length, 13, whatever the capacity. At most capacity - 1
// characters and a terminator are written. Capacity 5 gives "D:\A", and 14 or more gives the whole
// text.
TEST_F(FolderVariables, DestinationIsAlwaysTerminated) {
  const char* text = "#InstallDir#\\bin";  // 13 characters expanded
  for (size_t capacity : {size_t(1), size_t(2), size_t(5), size_t(13), size_t(14), size_t(15)}) {
    char out[32];
    std::memset(out, 'Z', sizeof out);
    EXPECT_EQ(ExpandVariablesFrom(kFake, out, text, capacity), 13u);
    std::string want = std::string("D:\\Apps\\X\\bin").substr(0, capacity - 1);
    EXPECT_EQ(std::string(out), want) << "capacity " << capacity;
    EXPECT_EQ(out[capacity], 'Z') << "nothing written past the capacity";
  }
  char untouched[4] = "abc";
  // With capacity 0, the destination is not touched, yet the length is still returned.
  EXPECT_EQ(ExpandVariablesFrom(kFake, untouched, text, 0), 13u);
  EXPECT_STREQ(untouched, "abc") << "capacity 0 writes nothing";
}

// Source and destination are the same buffer. A value that itself contains a token is copied as is
// and not expanded again: 14 + 1 + 14 = 29 characters.
TEST_F(FolderVariables, ExpansionInPlace) {
  char buffer[kPathSize];
  std::strcpy(buffer, "#InstallDir#\\#InstallDir#");
  std::strcpy(gEngine.run.currentInstallDir, "#InstallDir#\\x");  // no recursion: one pass
  EXPECT_EQ(ExpandVariablesFrom(kFake, buffer, buffer, kPathSize), 29u);
  EXPECT_STREQ(buffer, "#InstallDir#\\x\\#InstallDir#\\x");
}

// The work buffer caps the result. The returned length is kExpandWorkSize - 1 rather than the
// 100,004 characters wanted, and the filled prefix is all 'f', so the tail is among what is cut.
TEST_F(FolderVariables, OversizedResultIsCutAtTheWorkBuffer) {
  // 400 tokens of a 250-character install folder: 100,000 characters wanted.
  std::string folder(250, 'f');
  std::strcpy(gEngine.run.currentInstallDir, folder.c_str());
  std::string text;
  for (int k = 0; k < 400; ++k) text += "#InstallDir#";
  text += "tail";
  size_t n = ExpandVariablesFrom(kFake, nullptr, text.c_str(), kExpandWorkSize);
  EXPECT_EQ(n, kExpandWorkSize - 1);
  std::string out(n + 1, 'x');
  EXPECT_EQ(ExpandVariablesFrom(kFake, out.data(), text.c_str(), n + 1), n);
  EXPECT_EQ(out.substr(0, n), std::string(n, 'f'));

  // Plain text longer than the work buffer is cut the same way.
  std::string plain(70000, 'p');
  EXPECT_EQ(ExpandVariablesFrom(kFake, nullptr, plain.c_str(), kExpandWorkSize), kExpandWorkSize - 1);
  // A token longer than a path is an unknown name and vanishes.
  std::string longToken = "a#" + std::string(5000, 'n') + "#b";
  // The 5000-character name between the hashes is treated as unknown, so it and its hashes vanish
  // and only the text around them stays.
  EXPECT_EQ(Expand(longToken), "ab");
}

// With no shell folders on NT, #AppData# is built from the 255-character Windows folder plus the
// Profiles suffix. This goes past a path, so it is cut to kPathSize - 1 characters and still
// begins with the whole Windows folder.
TEST_F(FolderVariables, ValuesAreCutToAPath) {
  std::string deep = "C:\\" + std::string(300, 'd');
  fake.windows = deep.substr(0, 255);
  fake.shell.clear();
  gEngine.run.isNT = true;
  std::string v = Resolve("#AppData#");
  EXPECT_EQ(v.size(), size_t(kPathSize - 1));
  EXPECT_EQ(v.substr(0, 255), fake.windows);
}

// The block is allocated at the expanded size and filled, with 1 reported on success. Release
// frees it and sets the caller's pointer back to null.
TEST_F(FolderVariables, ExpandIntoNewBlockHasTheExactSize) {
  char* block = nullptr;
  ASSERT_EQ(ExpandIntoNewBlock("#InstallDir#\\file.ini", &block), 1);
  EXPECT_STREQ(block, "D:\\Apps\\X\\file.ini");
  Release(block);
  EXPECT_EQ(block, nullptr);
}

}  // namespace
