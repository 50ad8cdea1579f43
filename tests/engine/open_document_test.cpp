// Which program the engine starts for a document or a system task, under Wine: open
// commands registered for a document type are resolved to full paths in the system
// folders only, and nothing is started or opened by a bare or relative name.
#include <fstream>
#include <iterator>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "base/engine_state.h"
#include "base/system_library.h"
#include "system/open_document.h"
#include "system/run_program.h"
#include "test_paths.h"
#include "win_test_util.h"

namespace {

std::string SystemFolder() {
  char folder[MAX_PATH] = "";
  GetSystemDirectoryA(folder, MAX_PATH);
  return folder;
}

std::string WindowsFolder() {
  char folder[MAX_PATH] = "";
  GetWindowsDirectoryA(folder, MAX_PATH);
  return folder;
}

// The current folder, moved to folder while it lives.
class InFolder {
 public:
  explicit InFolder(const std::string& folder) {
    GetCurrentDirectoryA(MAX_PATH, previous_);
    SetCurrentDirectoryA(folder.c_str());
  }
  ~InFolder() { SetCurrentDirectoryA(previous_); }

 private:
  char previous_[MAX_PATH] = "";
};

struct CommandCase {
  const char* name;
  std::string registered;  // the command as HKEY_CLASSES_ROOT holds it
  std::string program;     // "" when nothing may be started
  std::string arguments;
};

void PrintTo(const CommandCase& c, std::ostream* out) { *out << c.name; }

class OpenCommand : public testing::TestWithParam<CommandCase> {};

const char kDocument[] = "C:\\Docs\\read me.txt";

TEST_P(OpenCommand, ResolvesTheProgramAndQuotesTheDocument) {
  const CommandCase& c = GetParam();
  // A program of the same name in the current folder is never taken.
  const std::string folder = wintest::TempFolder();
  for (const char* name : {"notepad.exe", "ferry-local.exe", "view.exe"})
    ASSERT_TRUE(wintest::WriteBytes(folder + name, {'M', 'Z'}));
  InFolder current(folder);
  char program[MAX_PATH + 32] = "", arguments[kOpenArgumentsSize] = "";
  const bool ok = PrepareOpenCommand(c.registered.c_str(), kDocument, program, arguments, sizeof arguments);
  if (c.program.empty()) {
    EXPECT_FALSE(ok) << program;
    return;
  }
  ASSERT_TRUE(ok);
  EXPECT_EQ(lstrcmpiA(program, c.program.c_str()), 0) << program;
  EXPECT_EQ(std::string(arguments), c.arguments);
}

const std::string kQuoted = std::string("\"") + kDocument + "\"";

INSTANTIATE_TEST_SUITE_P(
    Commands, OpenCommand,
    testing::Values(
        CommandCase{"BareNameFromTheSystemFolder", "notepad.exe %1", SystemFolder() + "\\notepad.exe", kQuoted},
        CommandCase{"BareNameWithoutItsExtension", "notepad %1", SystemFolder() + "\\notepad.exe", kQuoted},
        CommandCase{"BareNameOnlyInTheWindowsFolder", "winhelp.exe \"%1\"", WindowsFolder() + "\\winhelp.exe",
                    kQuoted},
        CommandCase{"EnvironmentStringsExpanded", "\"%SystemRoot%\\system32\\notepad.exe\" \"%1\"",
                    WindowsFolder() + "\\system32\\notepad.exe", kQuoted},
        CommandCase{"UnquotedFullPathWithBlanks", "C:\\Program Files\\Ferry Viewer\\viewer.exe %1 /after",
                    "C:\\Program Files\\Ferry Viewer\\viewer.exe", kQuoted},
        CommandCase{"SwitchesBeforeTheDocumentKept", "\"C:\\Tools\\view.exe\" -open  %1",
                    "C:\\Tools\\view.exe", "-open " + kQuoted},
        CommandCase{"WithoutPlaceholderTheDocumentGoesLast", "C:\\Tools\\view.exe -open", "C:\\Tools\\view.exe",
                    "-open " + kQuoted},
        CommandCase{"BareNameOnlyInTheCurrentFolderRefused", "ferry-local.exe %1", "", ""},
        CommandCase{"RelativePathRefused", "tools\\view.exe %1", "", ""},
        CommandCase{"DotRelativePathRefused", ".\\view.exe %1", "", ""},
        CommandCase{"EmptyCommandRefused", "", "", ""}),
    [](const testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

TEST(OpenDocument, BareOrRelativeNamesAreNotOpened) {
  // A document of that name lies in the current folder; the shell would open it.
  const std::string folder = wintest::TempFolder();
  ASSERT_TRUE(wintest::WriteBytes(folder + "notes.txt", {'x'}));
  InFolder current(folder);
  for (const char* path : {"notes.txt", ".\\notes.txt", "sub\\notes.txt"}) EXPECT_FALSE(OpenDocument(path, ".txt")) << path;
}

TEST(RunProgram, StartsOnlyProgramsNamedByTheirFullPath) {
  ResetEngineState();
  // The recorder, as a program of the current folder; it notes every start.
  const std::string folder = wintest::TempFolder();
  ASSERT_TRUE(CopyFileA(FERRY_TEST_RECORDER, (folder + "helper.exe").c_str(), FALSE));
  const std::string log = folder + "started.log";
  SetEnvironmentVariableA("FERRY_RECORDER_LOG", log.c_str());
  struct Case {
    const char* what;
    std::string program;
    bool started;
  } cases[] = {
      {"bare-name", "helper.exe", false},
      {"bare-name-without-extension", "helper", false},
      {"relative", ".\\helper.exe", false},
      {"full-path", folder + "helper.exe", true},
  };
  {
    InFolder current(folder);
    for (const Case& c : cases) EXPECT_EQ(RunProgram(c.program.c_str(), c.what, true), c.started) << c.what;
  }
  SetEnvironmentVariableA("FERRY_RECORDER_LOG", nullptr);
  std::ifstream in(log, std::ios::binary);
  const std::string started(std::istreambuf_iterator<char>(in), {});
  std::string folderWithout = folder.substr(0, folder.size() - 1);
  EXPECT_EQ(started, "helper.exe | full-path | " + folderWithout + "\r\n");
}

TEST(SystemLibrary, FullPathsAreDriveRootedOrNetworkPaths) {
  struct Case {
    const char* path;
    bool full;
  } cases[] = {
      {"C:\\Program Files\\app.exe", true}, {"z:\\x", true},      {"\\\\server\\share\\app.exe", true},
      {"app.exe", false},                   {"C:app.exe", false}, {"\\app.exe", false},
      {"..\\app.exe", false},               {"\\\\\\x", false},   {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsFullPath(c.path), c.full) << c.path;
  EXPECT_FALSE(IsFullPath(nullptr));
}

TEST(SystemLibrary, LibrariesComeFromTheSystemFolder) {
  for (const char* name : {"oleaut32.dll", "msimg32.dll", "comctl32.dll"}) {
    HMODULE module = std::string(name) == "comctl32.dll" ? LoadCommonControls() : LoadSystemLibrary(name);
    ASSERT_NE(module, nullptr) << name;
    char path[MAX_PATH] = "";
    GetModuleFileNameA(module, path, MAX_PATH);
    // This test program has no manifest: the common controls come from the system
    // folder too (the stub's version 6 is checked end to end).
    EXPECT_EQ(lstrcmpiA(path, (SystemFolder() + "\\" + name).c_str()), 0) << path;
  }
  EXPECT_EQ(LoadSystemLibrary("ferry-no-such-library.dll"), nullptr);
  // A name that does not fit a path is refused, not cut.
  EXPECT_EQ(LoadSystemLibrary(std::string(400, 'x').c_str()), nullptr);
}

}  // namespace
