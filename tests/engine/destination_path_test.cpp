// Destination paths of file entries for every destination kind, shared-file placement
// and the writability test.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/engine_state.h"
#include "format/file_entry.h"
#include "package_image.h"
#include "test_paths.h"
#include "text/destination_path.h"
#include "win_test_util.h"

namespace {

using image::Bytes;
namespace entry = fmt::entry;

// A FileEntry with no optional blocks: name in slot 0, custom folder in slot 9 for
// destination kind 8.
Bytes Entry(uint32_t kind, const std::string& name, uint32_t flags = 0, uint32_t flags2 = 0,
            const std::string& customFolder = "") {
  // The fixed part starts zeroed, so every flag and field not set here is 0; the name goes in
  // first, then empty strings fill slots 1 up to kAlwaysPresentSlots, and the custom folder is
  // added only for kDestCustomFolder.
  Bytes e(entry::kFixedSize, 0);
  image::Set32(e, entry::kFlags, flags);
  image::Set32(e, entry::kFlags2, flags2);
  image::Set32(e, entry::kDestinationKind, kind);
  image::PutString(e, name);
  for (int k = 1; k < entry::kAlwaysPresentSlots; ++k) image::PutString(e, "");
  if (kind == entry::kDestCustomFolder) image::PutString(e, customFolder);
  // The first two bytes hold the whole entry's size, low byte first, written last because it is
  // known only once the strings are in; a 300-byte entry stores 0x2C then 0x01.
  e[0] = uint8_t(e.size());
  e[1] = uint8_t(e.size() >> 8);
  return e;
}

// path starts empty, so if SHGetFolderPathA writes nothing the expected folder is the empty
// string.
std::string Shell(int id) {
  char path[MAX_PATH] = "";
  SHGetFolderPathA(nullptr, id, nullptr, 0, path);
  return path;
}

// Takes GetWindowsDirectoryA or GetSystemDirectoryA, which share this signature.
std::string Folder(UINT (WINAPI *query)(LPSTR, UINT)) {
  char path[MAX_PATH];
  query(path, MAX_PATH);
  return path;
}

std::string TempFolderWithoutBackslash() {
  char path[MAX_PATH];
  GetTempPathA(MAX_PATH, path);
  std::string s = path;
  // A root such as "C:\" keeps its backslash; "C:\Temp\" becomes "C:\Temp".
  if (s.size() > 3 && s.back() == '\\') s.pop_back();
  return s;
}

class DestinationPath : public testing::Test {
 protected:
  std::string installDir;
  // Every test starts from reset engine state with fresh run buffers, NT mode on, the install
  // directory set to a test temp folder without its trailing backslash, and the setup program
  // placed in "C:\Downloads".
  void SetUp() override {
    ResetEngineState();
    ASSERT_EQ(AllocateRunBuffers(), 1);
    gEngine.run.isNT = true;
    installDir = wintest::TempFolder();
    installDir.pop_back();
    std::strcpy(gEngine.run.currentInstallDir, installDir.c_str());
    std::strcpy(gEngine.run.modulePath, "C:\\Downloads\\setup.exe");
  }
  void TearDown() override { ReleaseRunBuffers(); }

  // ResolveDestinationPath writes the path into gEngine.run.scratchPath; its return is 0 for a
  // writable destination and 1 when the file there is held open, as the tests below expect.
  std::string Resolve(const Bytes& e, int* result = nullptr) {
    int r = ResolveDestinationPath(e.data());
    if (result) *result = r;
    return gEngine.run.scratchPath;
  }
};

// The install directory, documents and application data keep the entry's "sub\" folder; the other
// kinds keep only the file name. Kinds 11 and 0xFFFFFFFF fall back to the install directory
// without subfolders.
TEST_F(DestinationPath, EachKindResolvesToItsFolder) {
  const std::string name = "sub\\file.dat";
  struct Case {
    uint32_t kind;
    std::string want;
  } cases[] = {
      {entry::kDestInstallDir, installDir + "\\sub\\file.dat"},
      {entry::kDestWindows, Folder(GetWindowsDirectoryA) + "\\file.dat"},
      {entry::kDestInstallDirAlt, installDir + "\\file.dat"},
      {entry::kDestUserDesktop, Shell(CSIDL_DESKTOPDIRECTORY) + "\\file.dat"},
      {entry::kDestCommonDesktop, Shell(CSIDL_COMMON_DESKTOPDIRECTORY) + "\\file.dat"},
      {entry::kDestTemp, TempFolderWithoutBackslash() + "\\file.dat"},
      {entry::kDestDocuments, Shell(CSIDL_PERSONAL) + "\\sub\\file.dat"},
      {entry::kDestAppData, Shell(CSIDL_APPDATA) + "\\sub\\file.dat"},
      {11, installDir + "\\file.dat"},
      {0xFFFFFFFF, installDir + "\\file.dat"},
  };
  for (const Case& c : cases) {
    int result = -1;
    EXPECT_EQ(Resolve(Entry(c.kind, name), &result), c.want) << "kind " << c.kind;
    EXPECT_EQ(result, 0) << "kind " << c.kind;
  }
}

// Without kKeepFoldersInCustom only the file name follows the custom folder. A trailing backslash
// on the folder still gives a single separator: "#MyDocuments#\Acme\" plus "sub\file.dat" resolves
// to the documents folder then "\Acme\sub\file.dat".
TEST_F(DestinationPath, CustomFolderWithAndWithoutItsSubfolders) {
  std::string docs = Shell(CSIDL_PERSONAL);
  EXPECT_EQ(Resolve(Entry(entry::kDestCustomFolder, "sub\\file.dat", 0, 0, "#MyDocuments#\\Acme")),
            docs + "\\Acme\\file.dat");
  EXPECT_EQ(Resolve(Entry(entry::kDestCustomFolder, "sub\\file.dat", 0, entry::kKeepFoldersInCustom,
                          "#MyDocuments#\\Acme\\")),
            docs + "\\Acme\\sub\\file.dat");
  EXPECT_EQ(Resolve(Entry(entry::kDestCustomFolder, "file.dat", 0, 0, "#InstallDir#\\plug-ins")),
            installDir + "\\plug-ins\\file.dat");
}

// kUsedInPlace takes precedence over the kind: the whole entry name, folders included, is joined
// to the setup program's folder, and the custom folder "C:\Other" is ignored.
TEST_F(DestinationPath, FileBesideTheSetupProgram) {
  int result = -1;
  for (uint32_t kind : {uint32_t(entry::kDestInstallDir), uint32_t(entry::kDestFonts), uint32_t(entry::kDestCustomFolder)}) {
    EXPECT_EQ(Resolve(Entry(kind, "data\\disk1.bin", entry::kUsedInPlace, 0, "C:\\Other"), &result),
              "C:\\Downloads\\data\\disk1.bin");
    EXPECT_EQ(result, 0);
  }
}

// Fonts keep only the file name. A font file opened with share mode 0 makes the result 1; once the
// handle is closed it is 0 again.
TEST_F(DestinationPath, FontsGoToTheFontsFolderAndAreTestedForWriting) {
  std::string fonts = Shell(CSIDL_FONTS);
  std::string file = fonts + "\\ferrytest-font.ttf";
  int result = -1;
  EXPECT_EQ(Resolve(Entry(entry::kDestFonts, "fonts\\ferrytest-font.ttf"), &result), file);
  EXPECT_EQ(result, 0) << "no such font yet";
  ASSERT_TRUE(wintest::WriteBytes(file, {1, 2, 3}));
  HANDLE held = CreateFileA(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  Resolve(Entry(entry::kDestFonts, "ferrytest-font.ttf"), &result);
  EXPECT_EQ(result, 1) << "a font in use cannot be written now";
  CloseHandle(held);
  Resolve(Entry(entry::kDestFonts, "ferrytest-font.ttf"), &result);
  EXPECT_EQ(result, 0);
  // The test font is removed so later runs again start from a missing file.
  DeleteFileA(file.c_str());
}

// Matches VerFindFileA so it can be called through GetProcAddress.
typedef DWORD(WINAPI* VerFindFileFunction)(DWORD, LPCSTR, LPCSTR, LPCSTR, LPSTR, PUINT, LPSTR, PUINT);

TEST_F(DestinationPath, SharedFilesGoWhereTheVersionLibraryPlacesThem) {
  // What the version library itself answers, asked directly.
  HMODULE version = LoadLibraryA((Folder(GetSystemDirectoryA) + "\\version.dll").c_str());
  ASSERT_NE(version, nullptr);
  auto find = reinterpret_cast<VerFindFileFunction>(reinterpret_cast<void*>(GetProcAddress(version, "VerFindFileA")));
  ASSERT_NE(find, nullptr);
  const char* fileName = "ferrytest-shared.dll";
  char current[MAX_PATH] = "", destination[MAX_PATH] = "";
  UINT currentLength = MAX_PATH, destinationLength = MAX_PATH;
  find(VFFF_ISSHAREDFILE, fileName, Folder(GetWindowsDirectoryA).c_str(), installDir.c_str(), current,
       &currentLength, destination, &destinationLength);
  // An empty destination from VerFindFileA means the system directory; a trailing backslash is
  // then dropped, as for the temp folder.
  std::string folder = destination[0] ? destination : Folder(GetSystemDirectoryA);
  if (folder.size() > 3 && folder.back() == '\\') folder.pop_back();

  int result = -1;
  std::string path = Resolve(Entry(entry::kDestSharedSystem, std::string("bin\\") + fileName), &result);
  EXPECT_EQ(path, folder + "\\" + fileName);
  EXPECT_EQ(result, 0);

  // The same file held open by somebody else cannot be replaced now.
  ASSERT_TRUE(wintest::WriteBytes(path, {0x4D, 0x5A}));
  HANDLE held = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // The name without "bin\" resolves to the same shared path, because this kind keeps only the
  // file name.
  Resolve(Entry(entry::kDestSharedSystem, fileName), &result);
  EXPECT_EQ(result, 1);
  CloseHandle(held);
  DeleteFileA(path.c_str());
}

// The engine loads the version library at run time; the stub must not import it.
TEST(EngineImports, StubDoesNotImportTheVersionLibrary) {
  // DONT_RESOLVE_DLL_REFERENCES maps the stub without loading its imports, so its import table can
  // be read as the file lists it. The headers are read as IMAGE_NT_HEADERS32, so the stub must be
  // a 32-bit image.
  HMODULE stub = LoadLibraryExA(FERRY_STUB_PATH, nullptr, DONT_RESOLVE_DLL_REFERENCES);
  ASSERT_NE(stub, nullptr);
  auto* base = reinterpret_cast<const BYTE*>(stub);
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  ASSERT_NE(dir.VirtualAddress, 0u);
  int count = 0;
  bool kernel = false;
  // The descriptor array ends at an entry whose Name is 0.
  for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name; ++d) {
    const char* name = reinterpret_cast<const char*>(base + d->Name);
    EXPECT_NE(lstrcmpiA(name, "version.dll"), 0);
    kernel = kernel || lstrcmpiA(name, "kernel32.dll") == 0;
    ++count;
  }
  // Finding kernel32.dll, and more than one import, shows the walk really read the table rather
  // than an empty or misread one.
  EXPECT_TRUE(kernel) << "the import table was read";
  EXPECT_GT(count, 1);
  FreeLibrary(stub);
}

TEST(WritabilityTest, ReadOnlyInUseAndMissingFiles) {
  std::string dir = wintest::TempFolder();
  std::string file = dir + "data.bin";
  // A missing file and a plain existing file both report 0.
  EXPECT_EQ(FileBlockedForWriting(file.c_str()), 0) << "a missing file can be written";
  ASSERT_TRUE(wintest::WriteBytes(file, {1, 2, 3}));
  EXPECT_EQ(FileBlockedForWriting(file.c_str()), 0);

  // Read-only: writable once the attribute is cleared, and the attribute comes back.
  DWORD readOnly = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
  ASSERT_TRUE(SetFileAttributesA(file.c_str(), readOnly));
  // A read-only, hidden file still reports 0, and both attributes are still set after the check.
  EXPECT_EQ(FileBlockedForWriting(file.c_str()), 0);
  EXPECT_EQ(GetFileAttributesA(file.c_str()) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN), readOnly);

  // Held open without sharing, with and without the read-only attribute.
  ASSERT_TRUE(SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL));
  HANDLE held = CreateFileA(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // A handle opened with share mode 0 makes the check report 1, whether or not the file is
  // read-only.
  EXPECT_EQ(FileBlockedForWriting(file.c_str()), 1);
  CloseHandle(held);
  ASSERT_TRUE(SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_READONLY));
  held = CreateFileA(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(FileBlockedForWriting(file.c_str()), 1);
  CloseHandle(held);
  // The read-only attribute is still set after the check that failed against the held handle.
  EXPECT_TRUE(GetFileAttributesA(file.c_str()) & FILE_ATTRIBUTE_READONLY) << "attribute restored after a failed open";
  EXPECT_EQ(FileBlockedForWriting(file.c_str()), 0) << "free again";

  // The attribute is cleared so DeleteFileA can remove the file; RemoveDirectoryA then removes the
  // folder only if it is empty.
  SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileA(file.c_str());
  RemoveDirectoryA(dir.c_str());
}

}  // namespace
