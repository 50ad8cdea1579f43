// ferry-uninstall.exe: reads the install log appended to its own file (or, when the
// program is signed, kept in the file beside it) and undoes the installations it
// records, the latest first. Switches and exit codes: README.md.
#include <windows.h>

#include <cstring>

#include "base/memory.h"
#include "base/system_library.h"
#include "format/checks.h"
#include "format/install_log.h"
#include "uninstaller/log_reader.h"
#include "uninstaller/removal_plan.h"
#include "uninstaller/undo_ini_win32.h"
#include "uninstaller/undo_win32.h"

using namespace uninstall;
namespace flog = fmt::log;

namespace {

// The dialog that shows while files are removed; its id marks this program as the
// uninstaller of Ferry's installers.
constexpr int kProgressDialog = 109;
constexpr int kProgressText = 1000;
// The log is read whole; a larger file is no uninstaller of ours.
constexpr DWORD kMaxOwnSize = 256u << 20;

// Texts for a log without them (or a damaged one).
constexpr char kDefaultTitle[] = "Uninstall";
constexpr char kDefaultQuestion[] = "Remove the program and all of its components?";
constexpr char kDefaultDone[] = "The program has been removed from your computer.";
constexpr char kDefaultPartial[] = "Some parts of the program could not be removed. You can remove them by hand.";
constexpr char kRestartNote[] = "Some files are in use; they will be removed when Windows restarts.";

const char* Text(const InstallLog* log, flog::UninstallerText entry, const char* fallback) {
  if (!log || !log->texts.data) return fallback;
  const char* t = fmt::MessageAt(log->texts.data, entry);
  return t && *t ? t : fallback;
}

// The whole of the program's own file, or false.
bool ReadOwnFile(const char* path, uint8_t** data, DWORD* size) {
  HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD high = 0, got = 0;
  const DWORD n = GetFileSize(f, &high);
  bool ok = n != INVALID_FILE_SIZE && high == 0 && n <= kMaxOwnSize && Allocate(n ? n : 1, data) &&
            ReadFile(f, *data, n, &got, nullptr) && got == n;
  CloseHandle(f);
  *size = n;
  return ok;
}

INT_PTR CALLBACK ProgressProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

void Pump() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

// Reads the log: from the program's own file, or for a signed program its texts
// from there and the runs from the log file beside it. *faultFile names the file a
// fault lies in.
LogFault ReadLog(const Removal* r, uint8_t** data, uint8_t** logData, InstallLog* log, uint64_t* faultAt,
                 const char** faultFile) {
  DWORD size = 0, logSize = 0;
  *faultFile = r->ownPath;
  *faultAt = 0;
  if (!ReadOwnFile(r->ownPath, data, &size)) return kLogTruncated;
  const fmt::Block file{*data, size};
  if (!LogBeside(file)) return ReadInstallLog(file, log, faultAt);
  const LogFault texts = ReadSignedTexts(file, log, faultAt);
  if (texts != kLogSound) return texts;
  *faultFile = r->logPath;
  if (!r->logPath[0] || !ReadOwnFile(r->logPath, logData, &logSize)) return kLogMissing;
  return ReadLogRuns({*logData, logSize}, 0, log, faultAt);
}

int Run(HINSTANCE instance, const Options& options) {
  static Removal removal;
  Removal* r = &removal;
  const bool quiet = options.silent;
  if (!PrepareRemoval(r)) return kExitLogDamaged;
  uint8_t* data = nullptr;
  uint8_t* logData = nullptr;
  InstallLog log;
  uint64_t faultAt = 0;
  const char* faultFile = r->ownPath;
  const LogFault fault = ReadLog(r, &data, &logData, &log, &faultAt, &faultFile);
  const bool beside = logData != nullptr;
  if (fault != kLogSound) {
    if (!quiet) {
      char text[640];
      wsprintfA(text, "Nothing was removed: %s (at byte %lu of %s).", LogFaultText(fault),
                static_cast<unsigned long>(faultAt), faultFile);
      MessageBoxA(nullptr, text, kDefaultTitle, MB_OK | MB_ICONERROR);
    }
    Release(data);
    Release(logData);
    return kExitLogDamaged;
  }
  const char* title = Text(&log, flog::kUninstallTitle, kDefaultTitle);
  if (!quiet && MessageBoxA(nullptr, Text(&log, flog::kUninstallQuestion, kDefaultQuestion), title,
                            MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES) {
    Release(data);
    Release(logData);
    return kExitCancelled;
  }
  HWND progress = nullptr;
  if (!quiet) {
    progress = CreateDialogParamA(instance, MAKEINTRESOURCEA(kProgressDialog), nullptr, ProgressProc, 0);
    if (progress) {
      SetWindowTextA(progress, title);
      ShowWindow(progress, SW_SHOW);
      Pump();
    }
  }
  // The latest installation first: what it changed lies on top of the earlier ones.
  for (uint32_t i = log.runCount; i-- > 0;) {
    LogRun run;
    if (!RunAt(log, i, &run)) continue;
    UndoShortcuts(r, run);
    Pump();
    UndoFiles(r, run);
    Pump();
    UndoIniValues(r, run);  // before the folders: an INI file left empty goes with them
    UndoRegistryKeys(r, run);
  }
  // Folders once every run's files are gone: a folder may hold files of several runs.
  for (int pass = 0; pass < 2; ++pass)
    for (uint32_t i = log.runCount; i-- > 0;) {
      LogRun run;
      if (RunAt(log, i, &run)) RemoveEmptyFolders(r, run);
    }
  RemoveUninstallRegistration(r);
  // The log file beside a signed uninstaller goes with it, also when an installer
  // started this program (it deletes only the program).
  if (beside && !DeleteFileA(r->logPath) && GetFileAttributesA(r->logPath) != INVALID_FILE_ATTRIBUTES)
    NoteWhatStays(r, "File: ", r->logPath);
  // A newer installer that started this program deletes it itself.
  if (!options.calledByInstaller && !StartSelfRemoval(r)) {
    ++r->outcome.failures;
  }
  if (progress) DestroyWindow(progress);
  if (!quiet) {
    char text[3072];
    const bool partial = r->outcome.failures != 0;
    CopyText(text, Text(&log, partial ? flog::kUninstallPartial : flog::kUninstallDone, partial ? kDefaultPartial : kDefaultDone),
             sizeof text);
    if (partial && r->reportUsed) {
      std::strcat(text, "\n\n");
      std::strncat(text, r->report, sizeof text - std::strlen(text) - 64);
      if (r->reportDropped) wsprintfA(text + std::strlen(text), "... and %lu more\n", static_cast<unsigned long>(r->reportDropped));
    }
    if (r->outcome.pendingAtRestart && std::strlen(text) + sizeof kRestartNote + 2 < sizeof text) {
      std::strcat(text, "\n\n");
      std::strcat(text, kRestartNote);
    }
    MessageBoxA(nullptr, text, title, MB_OK | (partial ? MB_ICONWARNING : MB_ICONINFORMATION));
  }
  Release(data);
  Release(logData);
  return ExitCodeFor(r->outcome);
}

// The command line without the program's own name.
const char* Arguments(const char* line) {
  if (*line == '"') {
    const char* end = std::strchr(line + 1, '"');
    line = end ? end + 1 : line + std::strlen(line);
  } else {
    while (*line && *line != ' ' && *line != '\t') ++line;
  }
  return line;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  RestrictLibrarySearch();
  PreloadSystemLibraries();
  Options options;
  if (!ParseOptions(Arguments(GetCommandLineA()), &options)) {
    MessageBoxA(nullptr, "Usage: uninstall [/S] [/X]\n/S removes without questions, /X is for installers.",
                kDefaultTitle, MB_OK | MB_ICONINFORMATION);
    return kExitUsage;
  }
  if (options.cleanup) {
    RunSelfRemoval(options);
    return 0;
  }
  return Run(instance, options);
}
