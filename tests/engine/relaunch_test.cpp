// Temporary copies of the setup program: the first free name, the bytes up to the
// archive's size field, the start from a removable medium and the run-once command
// for the run after a restart.
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/engine_state.h"
#include "package/package_reader.h"
#include "package_image.h"
#include "system/relaunch.h"
#include "text/path_text.h"
#include "win_test_util.h"

namespace {

using image::Bytes;

std::string TempName(int n) {
  char folder[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  return std::string(folder) + "_inst" + std::to_string(n) + ".exe";
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

class Relaunch : public testing::Test {
 protected:
  Bytes installer, head;
  std::string path;
  std::vector<std::string> made;

  void SetUp() override {
    ResetEngineState();
    ASSERT_EQ(AllocateRunBuffers(), 1);
    image::Group g;
    head = image::Package({image::PackedChunk(0x1435, image::SetupRecord(0)), image::PackedChunk(0x143E, image::GroupHeader(g)),
                           image::PackedChunk(0x143A, image::FileList({}))});
    head[0] = 'X';  // not a program: a started copy fails at once
    installer = head;
    image::Append(installer, image::ArchiveChunk(Bytes(4000, 9)));
    path = wintest::TempFolder() + "setup.exe";
    ASSERT_TRUE(wintest::WriteBytes(path, installer));
    std::strcpy(gEngine.run.modulePath, path.c_str());
  }
  void TearDown() override {
    for (const std::string& m : made) DeleteFileA(m.c_str());
    FreePackage();
    ReleaseRunBuffers();
  }
  // The first free copy name now.
  int FirstFree() {
    int n = 1;
    while (Exists(TempName(n))) ++n;
    return n;
  }
  Bytes Expected() const { return Bytes(installer.begin(), installer.begin() + long(head.size()) + 12); }
  // The machine's run-once value this run registered last, removed as it is read.
  std::string TakeLastRunOnceValue() {
    EXPECT_GE(gEngine.run.runOnceCounter, 1);
    char name[16];
    wsprintfA(name, "ZQLaunch%03d", gEngine.run.runOnceCounter - 1);
    char value[600] = "";
    DWORD size = sizeof value;
    HKEY k;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce", 0, KEY_ALL_ACCESS,
                      &k) != ERROR_SUCCESS)
      return "<no run-once key>";
    EXPECT_EQ(RegQueryValueExA(k, name, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size), ERROR_SUCCESS);
    RegDeleteValueA(k, name);
    RegCloseKey(k);
    return value;
  }
};

TEST_F(Relaunch, TheCopyTakesTheFirstFreeNameAndEndsBehindTheArchiveSize) {
  const int n = FirstFree();
  for (int i = n; i < n + 3; ++i) {
    made.push_back(TempName(i));
    ASSERT_TRUE(wintest::WriteBytes(made.back(), Bytes{'x'}));
  }
  char copy[kPathSize];
  ASSERT_TRUE(MakeTempCopy(false, copy));
  made.push_back(copy);
  EXPECT_TRUE(EqualsIgnoringCase(copy, TempName(n + 3).c_str())) << copy;
  EXPECT_EQ(wintest::ReadBytes(copy), Expected());

  // After loading, the loader's own record of the archive position is used.
  ASSERT_EQ(LoadPackage(), 1);
  char second[kPathSize];
  ASSERT_TRUE(MakeTempCopy(true, second));
  made.push_back(second);
  EXPECT_EQ(wintest::ReadBytes(second), Expected());

  // A program file without a package gives no copy.
  ASSERT_TRUE(wintest::WriteBytes(path, Bytes(3000, 'M')));
  char third[kPathSize];
  EXPECT_FALSE(MakeTempCopy(false, third));
  made.push_back(third);
}

// A file or a folder planted under a copy's name is passed over and keeps its bytes:
// the copy, which may be started elevated, is always a file this run created.
TEST_F(Relaunch, APlantedNameIsNeverWrittenThrough) {
  gEngine.run.isNT = true;
  const int n = FirstFree();
  made.push_back(TempName(n));
  ASSERT_TRUE(wintest::WriteBytes(TempName(n), Bytes{'p', 'l', 'a', 'n', 't'}));
  ASSERT_TRUE(CreateDirectoryA(TempName(n + 1).c_str(), nullptr));
  char copy[kPathSize];
  ASSERT_TRUE(MakeTempCopy(false, copy));
  made.push_back(copy);
  EXPECT_TRUE(EqualsIgnoringCase(copy, TempName(n + 2).c_str())) << copy;
  EXPECT_EQ(wintest::ReadBytes(TempName(n)), (Bytes{'p', 'l', 'a', 'n', 't'}));
  EXPECT_EQ(wintest::ReadBytes(copy), Expected());
  RemoveDirectoryA(TempName(n + 1).c_str());
}

TEST_F(Relaunch, AStartFromAMediumLeavesACopyAndEnds) {
  const int n = FirstFree();
  // The fake image cannot run, which the start does not wait for or report.
  EXPECT_TRUE(RelaunchFromTemp(SW_SHOWNORMAL));
  made.push_back(TempName(n));
  EXPECT_EQ(wintest::ReadBytes(TempName(n)), Expected());
}

TEST_F(Relaunch, TheRunAfterTheRestartIsRegisteredForTheCurrentGroup) {
  ASSERT_EQ(LoadPackage(), 1);
  gEngine.run.isNT = false;  // Windows 9x: the temporary folder
  gEngine.run.launchChecked = false;
  const int n = FirstFree();
  ScheduleRelaunchAfterRestart();
  made.push_back(TempName(n));
  const std::string value = TakeLastRunOnceValue();
  EXPECT_EQ(value, "\"" + TempName(n) + "\" /B1 /DEL /N");
  EXPECT_EQ(wintest::ReadBytes(TempName(n)), Expected());
}

// Registered under the machine's run-once key, the copy runs elevated after the
// restart: it lies in a folder of its own in the Windows folder's Temp whose access
// list lets only administrators and the system write, and goes with its folder.
TEST_F(Relaunch, AnElevatedRunAfterTheRestartRunsACopyOnlyAdministratorsCanChange) {
  ASSERT_EQ(LoadPackage(), 1);
  gEngine.run.isNT = true;
  gEngine.run.launchChecked = true;
  ScheduleRelaunchAfterRestart();
  const std::string value = TakeLastRunOnceValue();

  char windows[MAX_PATH];
  GetWindowsDirectoryA(windows, MAX_PATH);
  const std::string command = value;
  const std::string prefix = "\"" + std::string(windows) + "\\Temp\\FerryRestart";
  ASSERT_TRUE(EqualsIgnoringCase(command.substr(0, prefix.size()).c_str(), prefix.c_str())) << command;
  const size_t close = command.find('"', 1);
  ASSERT_NE(close, std::string::npos);
  const std::string copy = command.substr(1, close - 1);
  EXPECT_EQ(command.substr(close), "\" /B1 /DEL");
  EXPECT_EQ(FileNamePart(copy.c_str()), std::string("_inst1.exe"));
  made.push_back(copy);
  EXPECT_EQ(wintest::ReadBytes(copy), Expected());
  std::string folder = copy.substr(0, copy.size() - std::strlen("\\_inst1.exe"));

  // The folder's access list, as the folder is created with it (Wine keeps no access
  // lists on its files, so the list is read from the descriptor the engine passes):
  // not inherited, full control for the system and the administrators, nobody else.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(kAdministratorsOnly, SDDL_REVISION_1, &descriptor,
                                                                   nullptr));
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
  EXPECT_TRUE(control & SE_DACL_PROTECTED);
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
  ASSERT_TRUE(present);
  ASSERT_NE(dacl, nullptr);
  PSID system = nullptr, administrators = nullptr;
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  ASSERT_TRUE(AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system));
  ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                       &administrators));
  EXPECT_EQ(dacl->AceCount, 2);
  for (WORD i = 0; i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
    EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(ace->Mask, DWORD(FILE_ALL_ACCESS));
    PSID sid = &ace->SidStart;
    EXPECT_TRUE(EqualSid(sid, system) || EqualSid(sid, administrators)) << "ace " << i;
  }
  FreeSid(system);
  FreeSid(administrators);
  LocalFree(descriptor);
  DeleteFileA(copy.c_str());
  EXPECT_TRUE(RemoveDirectoryA(folder.c_str()));
}

}  // namespace
