// The real engine stub, started as a process with packages appended to it.
#include <windows.h>

#include <gtest/gtest.h>

#include "package_image.h"
#include "test_paths.h"
#include "win_test_util.h"

namespace {

using image::Bytes;

constexpr DWORD kLoadFailed = 0xFFFFFFFF;  // exit code -1
constexpr DWORD kCancelled = 1602;         // the wizard was cancelled (the test driver cancels it)

// The stub followed by the marker and the given chunks.
Bytes Installer(const std::vector<Bytes>& chunks) {
  Bytes stub = wintest::ReadBytes(FERRY_STUB_PATH);
  Bytes pkg = image::Package(chunks, 0);
  Bytes out = stub;
  image::Append(out, pkg);
  return out;
}

std::vector<Bytes> Chunks(uint32_t setupFlags, const Bytes& archive, uint32_t markerRoot = 0,
                          const std::string& marker = "") {
  image::Group g;
  std::vector<std::string> general(36);
  general[0] = "Acme Setup";
  general[31] = "The setup package is damaged or incomplete.";
  g.tables = {{7, general}};
  return {image::PackedChunk(0x1435, image::SetupRecord(setupFlags, markerRoot, marker)),
          image::PackedChunk(0x143E, image::GroupHeader(g)), image::PackedChunk(0x143A, image::FileList({"a.txt"})),
          image::ArchiveChunk(archive)};
}

struct Outcome {
  DWORD code;
  std::vector<wintest::SeenBox> boxes;
};

Outcome Start(const Bytes& installer, const std::string& arguments = "") {
  std::string path = wintest::TempFolder() + "setup.exe";
  EXPECT_TRUE(wintest::WriteBytes(path, installer));
  Outcome r;
  r.code = wintest::RunProgram(path, arguments, &r.boxes);
  return r;
}

TEST(StubProcess, ExitCodesOfLoading) {
  Bytes archive(3000, 0x5A);
  Bytes complete = Installer(Chunks(0, archive));
  Bytes oneShort(complete.begin(), complete.end() - 1);
  Bytes silentShort = Installer(Chunks(0x4000, archive));
  silentShort.pop_back();
  Bytes damaged = complete;
  damaged[damaged.size() - archive.size() - 40] ^= 0xFF;  // inside the file list's stream

  Outcome r = Start(complete);
  EXPECT_EQ(r.code, kCancelled);
  EXPECT_TRUE(r.boxes.empty());

  r = Start(oneShort);
  EXPECT_EQ(r.code, kLoadFailed);
  ASSERT_EQ(r.boxes.size(), 1u);
  EXPECT_EQ(r.boxes[0].title, "Acme Setup");
  EXPECT_EQ(r.boxes[0].text, "The setup package is damaged or incomplete.");

  r = Start(silentShort);
  EXPECT_EQ(r.code, kLoadFailed);
  EXPECT_TRUE(r.boxes.empty());

  r = Start(damaged);
  EXPECT_EQ(r.code, kLoadFailed);
  EXPECT_TRUE(r.boxes.empty());

  r = Start(wintest::ReadBytes(FERRY_STUB_PATH));
  EXPECT_EQ(r.code, kLoadFailed) << "a stub without a package";
}

TEST(StubProcess, SourceSwitchReadsThePackageFromAnotherFile) {
  std::string dir = wintest::TempFolder();
  ASSERT_TRUE(wintest::WriteBytes(dir + "data.pkg", Installer(Chunks(0, Bytes(10, 1)))));
  Outcome r = Start(wintest::ReadBytes(FERRY_STUB_PATH), "/S\"" + dir + "data.pkg\"");
  EXPECT_EQ(r.code, kCancelled);
  r = Start(wintest::ReadBytes(FERRY_STUB_PATH), "/S\"" + dir + "missing.pkg\"");
  EXPECT_EQ(r.code, kLoadFailed);
}

TEST(StubProcess, InstalledCheckEndsWhenTheMarkerKeyExists) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\FerryTest\\Installed", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  Bytes present = Installer(Chunks(0, Bytes(5, 0), 0x80000001, "Software\\FerryTest\\Installed"));
  Bytes absent = Installer(Chunks(0, Bytes(5, 0), 0x80000001, "Software\\FerryTest\\Missing"));
  Bytes broken = present;
  broken.pop_back();
  EXPECT_EQ(Start(present, "/A").code, 0u);
  EXPECT_EQ(Start(absent, "/A").code, kCancelled) << "not installed: the wizard runs";
  Outcome r = Start(broken, "/A");
  EXPECT_EQ(r.code, kLoadFailed) << "the package is loaded first";
  EXPECT_EQ(r.boxes.size(), 1u);
  RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\FerryTest\\Installed");
  RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\FerryTest");
}

TEST(StubProcess, ResumeModeWantsNoArchiveData) {
  Bytes archive(200, 3);
  Bytes full = Installer(Chunks(0x4000, archive));
  Bytes cut(full.begin(), full.end() - 200);
  EXPECT_EQ(Start(cut, "/B1").code, 0u);
  EXPECT_EQ(Start(full, "/B1").code, kLoadFailed);
  EXPECT_EQ(Start(full, "/B0").code, 0u) << "/B0 is no resume mode";
}

// The main window of process pid, once it is up (null after timeoutMs).
HWND WaitForMainWindow(DWORD pid, DWORD timeoutMs) {
  HWND window = nullptr;
  for (DWORD waited = 0; waited < timeoutMs && !(window = wintest::MainWindowOf(pid)); waited += 100) Sleep(100);
  return window;
}

TEST(StubProcess, ASecondStartOfTheSameInstallerEndsAndACopyElsewhereRuns) {
  Bytes installer = Installer(Chunks(0, Bytes(10, 1)));
  std::string first = wintest::TempFolder() + "setup.exe";
  ASSERT_TRUE(wintest::WriteBytes(first, installer));
  std::string line = "\"" + first + "\"";
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  ASSERT_TRUE(CreateProcessA(first.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  HWND main = WaitForMainWindow(pi.dwProcessId, 15000);
  ASSERT_NE(main, nullptr) << "the first start shows its wizard";

  // The same file again: it finds the first, brings it to the front and ends with 0.
  bool sawWizard = true;
  EXPECT_EQ(wintest::RunProgram(first, "", nullptr, IDOK, 15000, false, &sawWizard), 0u);
  EXPECT_FALSE(sawWizard);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), DWORD(WAIT_TIMEOUT)) << "the first keeps running";

  // The same bytes in another folder are another installer: it runs (and is cancelled).
  std::string copy = wintest::TempFolder() + "setup.exe";
  ASSERT_TRUE(wintest::WriteBytes(copy, installer));
  EXPECT_EQ(wintest::RunProgram(copy, "", nullptr, IDYES, 30000, true, &sawWizard), kCancelled);
  EXPECT_TRUE(sawWizard);

  // Closing the first one's window cancels it.
  PostMessageA(main, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 15000), DWORD(WAIT_OBJECT_0));
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  EXPECT_EQ(code, kCancelled);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

// The restart prompt of process pid: a visible dialog with the question in control
// 1000 and the buttons 1 (restart) and 2 (not now).
struct PromptSearch {
  DWORD pid;
  HWND found;
};
BOOL CALLBACK FindPrompt(HWND w, LPARAM param) {
  PromptSearch* s = reinterpret_cast<PromptSearch*>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(w, &owner);
  char cls[16] = "";
  GetClassNameA(w, cls, sizeof cls);
  if (owner != s->pid || !IsWindowVisible(w) || lstrcmpA(cls, "#32770") != 0) return TRUE;
  if (!GetDlgItem(w, 1000) || !GetDlgItem(w, 1) || !GetDlgItem(w, 2)) return TRUE;
  s->found = w;
  return FALSE;
}

// Finishes a wizard that opens on its finish page and declines the restart prompt
// when one comes; returns the exit code and the prompt's question ("" when none).
DWORD FinishAndDecline(const std::string& path, std::string* question) {
  question->clear();
  std::string line = "\"" + path + "\"";
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  if (!CreateProcessA(path.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 0x7FFFFFFE;
  HWND main = WaitForMainWindow(pi.dwProcessId, 15000);
  if (main) {
    Sleep(1000);
    // Closing the window acts as the finish page's Cancel, which closes the wizard.
    PostMessageA(main, WM_SYSCOMMAND, SC_CLOSE, 0);
  }
  for (int i = 0; i < 150 && WaitForSingleObject(pi.hProcess, 100) == WAIT_TIMEOUT; ++i) {
    PromptSearch s{pi.dwProcessId, nullptr};
    EnumWindows(FindPrompt, reinterpret_cast<LPARAM>(&s));
    if (!s.found) continue;
    Sleep(200);
    char text[256] = "";
    GetWindowTextA(GetDlgItem(s.found, 1000), text, sizeof text);
    *question = text;
    PostMessageA(s.found, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  }
  if (WaitForSingleObject(pi.hProcess, 5000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 0x7FFFFFFF);
  DWORD code = 0x7FFFFFFF;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code;
}

TEST(StubProcess, ARestartThatIsDeclinedEndsWithMinusTwo) {
  // A package whose only page is the finish page and whose group always proposes a
  // restart; with an empty question there is nothing to ask.
  for (const char* asked : {"Restart Windows now?", ""}) {
    SCOPED_TRACE(asked);
    image::Group g;
    g.pages = {6};
    std::vector<std::string> general(36);
    general[0] = "Acme Setup";
    g.tables = {{6, {"Finished", "", "Done.", "", "", "", "", "", asked, "yes"}},
                {7, general},
                {8, {"Back", "Next", "Not now", "Install", "", "", "Restart"}}};
    Bytes installer = Installer({image::PackedChunk(0x1435, image::SetupRecord(0)),
                                 image::PackedChunk(0x143E, image::GroupHeader(g)),
                                 image::PackedChunk(0x143A, image::FileList({})), image::ArchiveChunk({})});
    std::string path = wintest::TempFolder() + "setup.exe";
    ASSERT_TRUE(wintest::WriteBytes(path, installer));
    std::string question;
    EXPECT_EQ(FinishAndDecline(path, &question), DWORD(-2));
    EXPECT_EQ(question, asked);
  }
}

}  // namespace
