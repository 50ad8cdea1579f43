// External data entries in-process under Wine: their data files fetched from a small
// web server on 127.0.0.1 (tests/data/data_server.py, started by the tests and ended
// with them) or from a local folder, before copying and during it, and every way a
// fetch can fail; the run's fetch folder and what is left of it.
#include <windows.h>
#include <wininet.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/engine_state.h"
#include "copy_steps.h"
#include "data_server.h"
#include "install/deferred_files.h"
#include "install/external_data.h"
#include "install/extract.h"
#include "install/install_sequence.h"
#include "package/package_reader.h"
#include "package_image.h"
#include "win_test_util.h"

namespace {

using image::Bytes;
using datatest::DataServer;

constexpr uint32_t kExternal = 0x200000;

DataServer* gServer = nullptr;

// Stored data as the archive would hold it: the method byte and a zlib stream.
Bytes Stored(const Bytes& content) {
  Bytes out = {1};
  image::Append(out, image::Zlib(content));
  return out;
}

// Content of n bytes that differ from their neighbours (so they do not pack to nothing).
Bytes Content(size_t n, uint32_t seed) {
  Bytes b(n);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    b[i] = uint8_t(x >> 16);
  }
  return b;
}

struct DataFile {
  std::string name;  // installed name
  Bytes content;
  uint32_t number;   // the entry's data offset: the data file is "<number>.bin"
};

// A package whose entries are all external: the setup record names `location`, and
// the data files are written into folder.
Bytes Package(const std::vector<DataFile>& files, const std::string& location, const std::string& folder,
              std::vector<image::Entry>* entriesOut = nullptr) {
  std::vector<image::Entry> entries;
  for (const DataFile& f : files) {
    image::Entry e;
    const Bytes stored = Stored(f.content);
    e.flags |= kExternal;
    e.dataOffset = f.number;
    e.storedSize = uint32_t(stored.size());
    e.fileSize = uint32_t(f.content.size());
    e.checksum = image::Checksum(f.content);
    e.strings[0] = f.name;
    entries.push_back(e);
    if (!folder.empty()) wintest::WriteBytes(folder + std::to_string(f.number) + ".bin", stored);
  }
  Bytes record = image::SetupRecord(0x4000);
  image::Set32(record, 0x70, uint32_t(record.size()));
  image::PutString(record, location);
  image::Group g;
  g.tables = {{5, {"Installing", "", "Installing:", "", "Fetching", "Downloading..."}}, {7, {"Data test"}}};
  if (entriesOut) *entriesOut = entries;
  return image::Package({image::PackedChunk(0x1435, record), image::PackedChunk(0x143E, image::GroupHeader(g)),
                         image::PackedChunk(0x143A, image::FileListOf(entries)), image::ArchiveChunk({})});
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The Unix path of a Windows path, from Wine's own kernel32 export.
std::string UnixPathOf(const std::string& path) {
  typedef char*(CDECL * UnixName)(const wchar_t*);
  UnixName unixName = reinterpret_cast<UnixName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  if (!unixName) return "";
  wchar_t wide[MAX_PATH];
  MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH);
  char* name = unixName(wide);
  if (!name) return "";
  std::string out = name;
  HeapFree(GetProcessHeap(), 0, name);
  return out;
}

// A symbolic link at `link` to the folder `to`, made by the Unix ln program (which
// Wine runs as it is); true once the link is seen.
bool MakeUnixLink(const std::string& to, const std::string& link) {
  std::string folder = link.substr(0, link.find_last_of('\\'));
  const std::string unixTo = UnixPathOf(to), unixFolder = UnixPathOf(folder);
  if (unixTo.empty() || unixFolder.empty()) return false;
  std::string command = "Z:\\bin\\ln -s " + unixTo + " " + unixFolder + "/" + link.substr(link.find_last_of('\\') + 1);
  std::vector<char> line(command.begin(), command.end());
  line.push_back(0);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  for (int i = 0; i < 100; ++i) {
    if (Exists(link)) return true;
    Sleep(50);
  }
  return false;
}

// The names in folder (without "." and "..").
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> out;
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA((folder + "*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return out;
  do {
    if (std::strcmp(found.cFileName, ".") && std::strcmp(found.cFileName, "..")) out.push_back(found.cFileName);
  } while (FindNextFileA(h, &found));
  FindClose(h);
  return out;
}

class ExternalData : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    gServer = new DataServer;
    ASSERT_TRUE(gServer->Start()) << "the test web server did not start";
  }
  static void TearDownTestSuite() {
    gServer->Stop();
    delete gServer;
    gServer = nullptr;
  }

  std::string dir, target, temp, oldTemp;

  void SetUp() override {
    ASSERT_TRUE(copysteps::StartSilentRun());
    dir = wintest::TempFolder();
    target = dir + "target\\";
    // The run's temporary folder is one of this test's own, so the fetch folder's
    // names are known.
    temp = dir + "temp\\";
    ASSERT_TRUE(CreateDirectoryA(temp.c_str(), nullptr));
    char old[MAX_PATH] = "";
    GetEnvironmentVariableA("TMP", old, sizeof old);
    oldTemp = old;
    SetEnvironmentVariableA("TMP", temp.c_str());
  }
  void TearDown() override {
    RemoveFetchFolder();
    FreePackage();
    ReleaseRunBuffers();
    SetEnvironmentVariableA("TMP", oldTemp.empty() ? nullptr : oldTemp.c_str());
  }

  void Load(const Bytes& installer) { ASSERT_TRUE(copysteps::LoadInstaller(dir, installer, target)); }
  std::string FetchFolder() const { return gEngine.external.fetchFolder ? gEngine.external.fetchFolder : ""; }
};

TEST_F(ExternalData, PrefetchFetchesEveryFileOnceWithProgressInBytesThenCopies) {
  // Two files whose stored data are 3:1 in size: the bar runs 0 -> 75 -> 100 while
  // they are fetched, then again over the copy phase.
  const std::vector<DataFile> files = {{"big.dat", Content(60000, 1), 4100}, {"sub\\small.dat", Content(20000, 2), 77}};
  std::vector<image::Entry> entries;
  Load(Package(files, gServer->Url("files"), gServer->root, &entries));
  const double total = entries[0].storedSize + entries[1].storedSize;
  ASSERT_TRUE(PreInstall());
  EXPECT_TRUE(gEngine.external.prefetchPending);
  // The installation page is told once when the prefetch is over (it shows its copy
  // texts again then): here, after the second call.
  static int endedAfter;
  static int calls;
  endedAfter = -1;
  calls = 0;
  gEngine.external.prefetchEnded = [] { endedAfter = endedAfter < 0 ? calls : 99; };
  std::vector<int> progress;
  while (++calls, ExtractNext()) progress.push_back(gEngine.copy.progress);
  EXPECT_EQ(endedAfter, 3) << "during the third call, which goes on with the first file";
  EXPECT_EQ(gEngine.run.installStatus, 0) << gEngine.run.errorSubject;
  ASSERT_EQ(progress.size(), 4u);
  EXPECT_EQ(progress[0], int(entries[0].storedSize * 100 / total));
  EXPECT_EQ(progress[1], 100);
  EXPECT_EQ(progress[2], 50) << "the copy phase starts again from 0";
  EXPECT_EQ(progress[3], 100);
  PostInstall(0);
  EXPECT_EQ(wintest::ReadBytes(target + "big.dat"), files[0].content);
  EXPECT_EQ(wintest::ReadBytes(target + "sub\\small.dat"), files[1].content);
  EXPECT_EQ(gServer->Requests("/files/4100.bin"), 1) << "fetched before copying, not again";
  EXPECT_EQ(gServer->Requests("/files/77.bin"), 1);
  EXPECT_EQ(FetchFolder(), temp + "zqptmp1\\");
  EXPECT_TRUE(Exists(FetchFolder() + "4100.bin"));
  // Shutdown removes the fetch folder with its files.
  RemoveFetchFolder();
  EXPECT_FALSE(Exists(temp + "zqptmp1"));
  EXPECT_TRUE(Names(temp).empty());
}

TEST_F(ExternalData, AFileMissingInTheCopyPhaseIsFetchedThen) {
  const std::vector<DataFile> files = {{"a.dat", Content(9000, 3), 12}, {"b.dat", Content(7000, 4), 13}};
  Load(Package(files, gServer->Url("files"), gServer->root));
  ASSERT_TRUE(PreInstall());
  EXPECT_EQ(ExtractNext(), 1);
  EXPECT_EQ(ExtractNext(), 1);
  // The prefetched file went away before the copy phase came to it.
  ASSERT_TRUE(DeleteFileA((FetchFolder() + "13.bin").c_str()));
  while (ExtractNext()) {
  }
  EXPECT_EQ(gEngine.run.installStatus, 0) << gEngine.run.errorSubject;
  PostInstall(0);
  EXPECT_EQ(wintest::ReadBytes(target + "b.dat"), files[1].content);
  EXPECT_EQ(gServer->Requests("/files/12.bin"), 1);
  EXPECT_EQ(gServer->Requests("/files/13.bin"), 2);
}

TEST_F(ExternalData, AServerThatMisbehavesFailsWithTheLocationAndLeavesNothing) {
  struct Case {
    const char* mode;
    const char* what;
  } cases[] = {
      {"missing", "404"},
      {"half", "the connection closed half way"},
      {"long", "more bytes than the entry stores, without a length"},
      {"longer", "more bytes than the entry stores, announced"},
      {"redirect", "a redirection to the same file elsewhere"},
  };
  uint32_t number = 500;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    ++number;
    const std::vector<DataFile> files = {{"data.dat", Content(30000, number), number}};
    Load(Package(files, gServer->Url(c.mode), gServer->root));
    ASSERT_TRUE(PreInstall());
    EXPECT_EQ(ExtractNext(), 0);
    EXPECT_EQ(gEngine.run.installStatus, 16);
    EXPECT_EQ(std::string(gEngine.run.errorSubject), gServer->Url(c.mode) + std::to_string(number) + ".bin");
    EXPECT_TRUE(Names(FetchFolder()).empty()) << "no partial data file";
    PostInstall(0);
    EXPECT_FALSE(Exists(target + "data.dat"));
    EXPECT_FALSE(Exists(target + "data.$$A"));
    RemoveFetchFolder();
    EXPECT_TRUE(Names(temp).empty()) << "the fetch folder is gone after a failure";
  }
}

TEST_F(ExternalData, ALocalFileLocationTakesForwardAndBackwardSlashes) {
  const std::string folder = dir + "data folder\\";
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  std::string forward = folder;
  for (char& c : forward)
    if (c == '\\') c = '/';
  struct Case {
    std::string location;
  } cases[] = {{"file:///" + forward}, {"FILE://" + folder}, {"file://" + forward}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    TearDown();
    SetUp();
    const std::vector<DataFile> files = {{"local.dat", Content(50000, 9), 321}};
    Load(Package(files, c.location, folder));
    EXPECT_EQ(copysteps::CopyAll(), 2);
    EXPECT_EQ(gEngine.run.installStatus, 0) << gEngine.run.errorSubject;
    PostInstall(0);
    EXPECT_EQ(wintest::ReadBytes(target + "local.dat"), files[0].content);
  }
}

TEST_F(ExternalData, DataFilesOfTheWrongSizeOrDamagedAreNotInstalled) {
  const std::string folder = dir + "data\\";
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  struct Case {
    const char* what;
    int change;  // bytes cut (negative) or added; 0 = one byte changed
    int status;
  } cases[] = {
      {"a byte short", -1, 16},
      {"a byte more", 1, 16},
      {"a damaged stream", 0, 31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    const std::vector<DataFile> files = {{"x.dat", Content(20000, 5), 9}};
    Load(Package(files, "file://" + folder, folder));
    Bytes stored = wintest::ReadBytes(folder + "9.bin");
    if (c.change < 0) stored.resize(stored.size() - 1);
    if (c.change > 0) stored.push_back(0);
    if (c.change == 0) stored[stored.size() / 2] ^= 0x55;
    ASSERT_TRUE(wintest::WriteBytes(folder + "9.bin", stored));
    copysteps::CopyAll();
    EXPECT_EQ(gEngine.run.installStatus, c.status);
    PostInstall(0);
    EXPECT_FALSE(Exists(target + "x.dat"));
    EXPECT_FALSE(Exists(target + "x.$$A"));
  }
}

TEST_F(ExternalData, TheFetchFolderIsNeverOnePlantedBeforeIt) {
  // A file and a folder with a file of the data's name planted at the first names:
  // neither is written through, and the run takes the next free name.
  ASSERT_TRUE(wintest::WriteBytes(temp + "zqptmp1", image::Text("planted file")));
  ASSERT_TRUE(CreateDirectoryA((temp + "zqptmp2").c_str(), nullptr));
  ASSERT_TRUE(wintest::WriteBytes(temp + "zqptmp2\\40.bin", image::Text("planted data")));
  // A link to a folder elsewhere, made on the Unix side (Wine's own link call makes none).
  ASSERT_TRUE(CreateDirectoryA((dir + "elsewhere").c_str(), nullptr));
  ASSERT_TRUE(MakeUnixLink(dir + "elsewhere", temp + "zqptmp3"));
  const std::vector<DataFile> files = {{"y.dat", Content(10000, 6), 40}};
  Load(Package(files, gServer->Url("files"), gServer->root));
  EXPECT_EQ(copysteps::CopyAll(), 2);
  EXPECT_EQ(gEngine.run.installStatus, 0) << gEngine.run.errorSubject;
  PostInstall(0);
  EXPECT_EQ(wintest::ReadBytes(target + "y.dat"), files[0].content);
  EXPECT_EQ(FetchFolder(), temp + "zqptmp4\\");
  EXPECT_EQ(wintest::ReadBytes(temp + "zqptmp1"), image::Text("planted file"));
  EXPECT_EQ(wintest::ReadBytes(temp + "zqptmp2\\40.bin"), image::Text("planted data"));
  EXPECT_TRUE(Names(dir + "elsewhere\\").empty()) << "nothing written through the link";
  RemoveFetchFolder();
  EXPECT_FALSE(Exists(temp + "zqptmp4"));
  EXPECT_TRUE(Exists(temp + "zqptmp2\\40.bin")) << "a folder the run did not make is left alone";
}

// A window whose message asks the installation to stop, as the page's Cancel does.
LRESULT CALLBACK CancelProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_APP) gEngine.run.pageResult = 2;
  return DefWindowProcA(w, m, wp, lp);
}

TEST_F(ExternalData, CancelDuringADownloadStopsCleanly) {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = CancelProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "FerryCancelDuringDownload";
  RegisterClassA(&wc);
  HWND window = CreateWindowA(wc.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  ASSERT_NE(window, nullptr);
  const std::vector<DataFile> files = {{"slow.dat", Content(200000, 8), 66}};
  Load(Package(files, gServer->Url("slow"), gServer->root));
  ASSERT_TRUE(PreInstall());
  PostMessageA(window, WM_APP, 0, 0);
  EXPECT_EQ(ExtractNext(), 0);
  EXPECT_EQ(gEngine.run.installStatus, 0) << "a stop is no failure";
  EXPECT_LT(gEngine.copy.progress, 100);
  EXPECT_TRUE(Names(FetchFolder()).empty()) << "no partial data file";
  AbortInstallation();
  EXPECT_EQ(gEngine.external.session, nullptr) << "the download session is closed";
  RemoveFetchFolder();
  EXPECT_TRUE(Names(temp).empty());
  EXPECT_FALSE(Exists(target + "slow.dat"));
  DestroyWindow(window);
}

}  // namespace
