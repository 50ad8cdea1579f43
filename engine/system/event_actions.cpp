#include "system/event_actions.h"

#include <windows.h>

#include "base/engine_state.h"
#include "base/memory.h"
#include "base/run_log.h"
#include "base/system_library.h"
#include "format/bytes.h"
#include "format/checks.h"
#include "format/file_entry.h"
#include "format/message_table.h"
#include "package/messages.h"
#include "system/event_rules.h"
#include "system/open_document.h"
#include "system/run_program.h"
#include "text/destination_path.h"
#include "text/folder_variables.h"
#include "text/message_text.h"
#include "text/path_text.h"

namespace E = fmt::entry;

namespace {

constexpr const char* kNdp = "Software\\Microsoft\\NET Framework Setup\\NDP\\";

// True when the key exists and has a value of this name whose data fits in 4 bytes.
bool HasSmallValue(const char* subkey, const char* name) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subkey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  BYTE data[4];
  DWORD size = sizeof data;
  bool present = RegQueryValueExA(key, name, nullptr, nullptr, data, &size) == ERROR_SUCCESS;
  RegCloseKey(key);
  return present;
}

// The NDP key path for a version folder, built in out (at most 128 bytes).
const char* NdpKey(char* out, const char* version) {
  CopyText(out, kNdp, 128);
  AppendText(out, version, 128);
  return out;
}

bool PrerequisitePresent(int check) { return IsDotNetPresent(check); }

// Deletes the file at path; a file still in use gets one more try after 2 seconds.
void DeleteWithRetry(const char* path) {
  if (DeleteFileA(path)) return;
  Sleep(2000);
  DeleteFileA(path);
}

// Asks the entry's question (table 7 entry 33 for a program, 34 for a document).
// An empty question counts as Yes.
bool UserAgrees(const char* storedName, bool document) {
  const char* format = LookupMessage(fmt::messages::kGeneralTable,
                                     document ? fmt::messages::kOpenDocumentQuestion : fmt::messages::kRunProgramQuestion);
  if (!*format) return true;
  char text[1024];
  FillSubject(text, sizeof text, format, events::FileNamePart(storedName));
  return ShowMessage(text, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void OpenDocumentEntry(const char* path) {
  if (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) return;
  char shortPath[MAX_PATH];
  DWORD n = GetShortPathNameA(path, shortPath, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) CopyText(shortPath, path, MAX_PATH);
  OpenDocument(shortPath, events::DocumentExtension(path));
}

void RunProgramEntry(const char* path, const char* storedArguments, bool wait) {
  RunState& run = gEngine.run;
  SetCurrentDirectoryA(run.currentInstallDir);
  char* arguments = nullptr;
  if (*storedArguments) ExpandIntoNewBlock(storedArguments, &arguments);
  const char* given = arguments ? arguments : "";
  char* line = nullptr;
  char msiexec[MAX_PATH + 32];
  if (events::IsInstallerPackage(path)) {
    // The Windows Installer is named by its full path, never found through the
    // folder of the setup program; where it is missing the package is not run.
    if (!SystemProgramPath("msiexec.exe", msiexec)) {
      Release(arguments);
      return;
    }
    size_t length = events::InstallerArguments(nullptr, 0, path, given) + 1;
    if (Allocate(length, &line)) {
      events::InstallerArguments(line, length, path, given);
      RunProgram(msiexec, line, wait);
    } else {
      // Out of memory for the Windows Installer's command line: the package itself
      // is started.
      RunProgram(path, given, wait);
    }
  } else {
    RunProgram(path, given, wait);
  }
  Release(line);
  Release(arguments);
}

// The entry's name below its folder, for the run log.
const char* ActionName(const uint8_t* entry) {
  fmt::EntryView view;
  fmt::ViewEntry(entry, &view);
  return view.strings[E::kSlotRelativeName];
}

}  // namespace

bool IsDotNetPresent(int n) {
  char key[128];
  switch (n) {
    case 0: return HasSmallValue("Software\\Microsoft\\.NETFramework\\policy\\v1.0", "Install");
    case 1: return HasSmallValue(NdpKey(key, "v1.1.4322"), "Install");
    case 2: return HasSmallValue(NdpKey(key, "v2.0.50727"), "Install");
    case 3: return HasSmallValue(NdpKey(key, "v3.0\\Setup"), "InstallSuccess");
    case 4: return HasSmallValue(NdpKey(key, "v3.5"), "Install");
    case 5:
      return HasSmallValue(NdpKey(key, "v4\\Client"), "Install") || HasSmallValue(NdpKey(key, "v4\\Full"), "Install");
    case 6: {
      // key is left naming the installation found: the full one first, else the client.
      if (!HasSmallValue(NdpKey(key, "v4\\Full"), "Install") && !HasSmallValue(NdpKey(key, "v4\\Client"), "Install"))
        return false;
      HKEY h;
      if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
      char version[80] = "";
      DWORD size = sizeof version - 1;
      LONG r = RegQueryValueExA(h, "Version", nullptr, nullptr, reinterpret_cast<BYTE*>(version), &size);
      RegCloseKey(h);
      if (r != ERROR_SUCCESS) return false;
      version[size < sizeof version ? size : sizeof version - 1] = 0;
      return events::IsVersion45OrLater(version);
    }
    default: return false;
  }
}

void RunEventActions(int code, int kind, bool normalRun) {
  if (gEngine.package.fixedPagePackage) return;
  RunState& run = gEngine.run;
  uint8_t* e = gEngine.current.firstEntry;
  for (uint32_t i = 0; e && i < gEngine.current.fileCount; ++i, e += fmt::LoadU16(e)) {
    const uint32_t flags = fmt::LoadU32(e + E::kFlags);
    if (!events::Selected(flags, code, kind)) continue;
    const bool document = (flags & E::kEventDocument) != 0;
    const bool waitAndDelete = (flags & E::kEventWait) && (flags & E::kEventDeleteAfter);
    const int prerequisite = events::PrerequisiteOf(fmt::LoadU32(e + E::kFlags2));
    if (prerequisite != 0 && IsDotNetPresent(prerequisite - 1)) {
      if (RunLogOn()) LogLine("Action %s: not run, the .NET Framework it installs is there already", ActionName(e));
      // The framework is there already: its installer is not needed, only removed.
      if (waitAndDelete) {
        ResolveDestinationPath(e);
        if (IsFullPath(run.scratchPath)) DeleteWithRetry(run.scratchPath);
      }
      continue;
    }
    if (!events::RunsNow(flags, normalRun, run.restartState != 0)) continue;
    fmt::EntryView view;
    fmt::ViewEntry(e, &view);
    if ((flags & E::kEventAskFirst) && !UserAgrees(view.strings[E::kSlotRelativeName], document)) {
      LogLine("Action %s: not run, the user answered No", view.strings[E::kSlotRelativeName]);
      continue;
    }
    ResolveDestinationPath(e);
    // A destination that resolved to a bare or relative name (an empty folder
    // variable, say) is neither started nor opened: the system would look for it in
    // the setup program's folder and the current folder first.
    if (!IsFullPath(run.scratchPath)) continue;
    char path[kPathSize];
    CopyText(path, run.scratchPath, kPathSize);
    if (document) {
      OpenDocumentEntry(path);
      LogLine("Action %s: opened as a document", path);
      continue;
    }
    RunProgramEntry(path, view.strings[E::kSlotEventArguments], (flags & E::kEventWait) != 0);
    if (waitAndDelete) DeleteWithRetry(path);
  }
}

bool HasDeferredActions() {
  uint8_t* e = gEngine.current.firstEntry;
  for (uint32_t i = 0; e && i < gEngine.current.fileCount; ++i, e += fmt::LoadU16(e))
    if (events::WaitsForRestart(fmt::LoadU32(e + E::kFlags), fmt::LoadU32(e + E::kFlags2), PrerequisitePresent))
      return true;
  return false;
}
