// Folder variables against the folders the running system reports.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/engine_state.h"
#include "text/folder_variables.h"

namespace {

// Asks for the length first by passing a null destination, then fills a buffer of n + 1 bytes
// pre-set to 0x7f. It checks that the fill returns the same n and puts its terminator exactly at
// n, so the size query and the real expansion agree. The terminator is then trimmed off.
std::string Expand(const char* text) {
  size_t n = ExpandVariables(nullptr, text, kExpandWorkSize);
  std::string out(n + 1, '\x7f');
  EXPECT_EQ(ExpandVariables(out.data(), text, n + 1), n) << text;
  EXPECT_EQ(std::strlen(out.c_str()), n) << "the fill matches the size query: " << text;
  out.resize(n);
  return out;
}

// A shell folder asked through a different entry point than the engine's.
std::string Shell(int id) {
  char path[MAX_PATH] = "";
  // A failed lookup gives "", which the loop in the test turns into an assertion failure rather
  // than a comparison against nothing.
  if (FAILED(SHGetFolderPathA(nullptr, id, nullptr, 0, path))) return "";
  return path;
}

std::string WithoutBackslash(std::string s) {
  // The size above 3 keeps a drive root intact: "C:\Windows\Temp\" becomes "C:\Windows\Temp", but
  // "C:\" stays as it is.
  if (s.size() > 3 && s.back() == '\\') s.pop_back();
  return s;
}

// Reads a string value under HKLM's CurrentVersion key; extra adds access flags such as
// KEY_WOW64_64KEY to read the 64-bit view. A key that cannot be opened gives "<no key>", which no
// expansion matches; a missing value gives "".
std::string CurrentVersionValue(const char* name, REGSAM extra) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", 0, KEY_READ | extra, &key))
    return "<no key>";
  char value[MAX_PATH] = "";
  // The size is in bytes and covers the terminator; the zeroed buffer keeps a short value
  // terminated.
  DWORD size = sizeof value;
  LONG status = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? value : "";
}

class SystemFolderVariables : public testing::Test {
 protected:
  void SetUp() override {
    ResetEngineState();
    ASSERT_EQ(AllocateRunBuffers(), 1);
    // The high bit of GetVersion is clear on the NT family; the engine's flag is set from it
    // before anything is expanded.
    gEngine.run.isNT = (GetVersion() & 0x80000000u) == 0;
  }
  void TearDown() override { ReleaseRunBuffers(); }
};

TEST_F(SystemFolderVariables, FoldersAreThoseTheSystemReports) {
  char windows[MAX_PATH], system[MAX_PATH], temp[MAX_PATH];
  GetWindowsDirectoryA(windows, MAX_PATH);
  GetSystemDirectoryA(system, MAX_PATH);
  GetTempPathA(MAX_PATH, temp);
  std::string commonFiles = CurrentVersionValue("CommonFilesDir", 0);
  std::string commonDocuments = Shell(CSIDL_COMMON_DOCUMENTS);
  // The all-users folder is taken as the parent of the common documents folder:
  // "C:\Users\Public\Documents" gives "C:\Users\Public".
  std::string allUsers = commonDocuments.substr(0, commonDocuments.rfind('\\'));
  struct Case {
    const char* token;
    std::string value;
  } cases[] = {
      {"#Windows#", WithoutBackslash(windows)},
      {"#System#", WithoutBackslash(system)},
      {"#TempDir#", WithoutBackslash(temp)},
      {"#Program Files#", CurrentVersionValue("ProgramFilesDir", 0)},
      {"#Program Files (x64)#", CurrentVersionValue("ProgramFilesDir", KEY_WOW64_64KEY)},
      {"#CommonFiles#", commonFiles},
      {"#MyDocuments#", Shell(CSIDL_PERSONAL)},
      {"#Desktop#", Shell(CSIDL_DESKTOPDIRECTORY)},
      {"#AppData#", Shell(CSIDL_APPDATA)},
      {"#LocalAppData#", Shell(CSIDL_LOCAL_APPDATA)},
      {"#AllUsersAppData#", Shell(CSIDL_COMMON_APPDATA)},
      {"#AllUsersDocuments#", commonDocuments},
      {"#AllUsersDesktop#", Shell(CSIDL_COMMON_DESKTOPDIRECTORY)},
      {"#UserDir#", Shell(CSIDL_PROFILE)},
      {"#AllUsersDir#", allUsers},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.value.empty()) << c.token << ": the system should know this folder";
    EXPECT_EQ(Expand(c.token), c.value) << c.token;
    // Every folder variable expands without a trailing backslash, even where the system's own
    // value has one.
    EXPECT_NE(Expand(c.token).back(), '\\') << c.token;
  }
  // This confirms that #TempDir# really differs from the raw temp path by the stripped backslash.
  EXPECT_EQ(temp[lstrlenA(temp) - 1], '\\') << "the system's own temporary path ends in a backslash";
}

TEST_F(SystemFolderVariables, InstallAndSourceFolders) {
  std::strcpy(gEngine.run.currentInstallDir, "D:\\Apps\\X");
  std::strcpy(gEngine.run.modulePath, "C:\\Users\\me\\Downloads\\setup.exe");
  // Variable names match regardless of case ("installdir" here, "InstallDir" below).
  EXPECT_EQ(Expand("#installdir#\\bin"), "D:\\Apps\\X\\bin");
  // #SourceDir# is the folder of the module path, with the file name and its backslash removed.
  EXPECT_EQ(Expand("#SourceDir#\\readme.txt"), "C:\\Users\\me\\Downloads\\readme.txt");
  EXPECT_EQ(Expand("#Unknown#x"), "x");
  EXPECT_EQ(Expand("100#"), "100#");
  // Text between two '#' is a variable name; unknown names expand to nothing. Here " of 60 " is
  // dropped, while the lone '#' in "100#" has no partner and stays.
  EXPECT_EQ(Expand("50 # of 60 #"), "50 ");
  EXPECT_EQ(Expand("#UserName##UserCompany##UserEmail##UserInfo#"), "") << "no user details are known";
}

TEST_F(SystemFolderVariables, DateVariablesFollowTheLocalClock) {
  // The reads are retried, up to three times, when the day changes between the two clock readings
  // around the expansion.
  for (int attempt = 0; attempt < 3; ++attempt) {
    SYSTEMTIME before, after;
    GetLocalTime(&before);
    std::string date = Expand("#Date#"), year = Expand("#Year#"), month = Expand("#Month#"), day = Expand("#Day#");
    GetLocalTime(&after);
    if (before.wDay != after.wDay) continue;  // midnight passed in between
    char want[16];
    // #Date# is zero-padded as year, month, day, while #Month# and #Day# are not.
    wsprintfA(want, "%04d%02d%02d", before.wYear, before.wMonth, before.wDay);
    EXPECT_EQ(date, want);
    EXPECT_EQ(year, std::to_string(before.wYear));
    EXPECT_EQ(month, std::to_string(before.wMonth)) << "no leading zero";
    EXPECT_EQ(day, std::to_string(before.wDay)) << "no leading zero";
    return;
  }
  FAIL() << "the date kept changing";
}

TEST_F(SystemFolderVariables, SmallDestinationsStayTerminated) {
  std::strcpy(gEngine.run.currentInstallDir, "D:\\Apps\\X");
  const char* text = "#InstallDir#\\bin";
  size_t n = ExpandVariables(nullptr, text, kExpandWorkSize);
  // 13 is "D:\Apps\X" (9 characters) plus "\bin" (4).
  ASSERT_EQ(n, 13u);
  // For each capacity from 1 to n + 1, the call still returns the full length n. It writes
  // capacity - 1 characters and a terminator, and leaves out[capacity] untouched. With capacity 1,
  // out is "" and out[1] stays 'Z'.
  for (size_t capacity = 1; capacity <= n + 1; ++capacity) {
    char out[20];
    std::memset(out, 'Z', sizeof out);
    EXPECT_EQ(ExpandVariables(out, text, capacity), n);
    EXPECT_EQ(std::strlen(out), capacity - 1) << capacity;
    EXPECT_EQ(std::strncmp(out, "D:\\Apps\\X\\bin", capacity - 1), 0) << capacity;
    EXPECT_EQ(out[capacity], 'Z') << "nothing past the capacity, " << capacity;
  }
}

}  // namespace
