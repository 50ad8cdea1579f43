// The process entry's sequence: start-up, package loading, the run, closing steps,
// release and the exit code.
#include <windows.h>

#include <cstring>

#include "base/engine_state.h"
#include "base/memory.h"
#include "base/platform.h"
#include "base/run_log.h"
#include "base/system_library.h"
#include "format/bytes.h"
#include "format/message_table.h"
#include "format/setup_record.h"
#include "install/file_helpers.h"
#include "install/install_sequence.h"
#include "package/messages.h"
#include "package/package_reader.h"
#include "startup/command_line.h"
#include "startup/engine_main.h"
#include "system/event_actions.h"
#include "system/event_rules.h"
#include "system/relaunch.h"
#include "system/replace_files.h"
#include "system/run_program.h"
#include "text/destination_path.h"
#include "text/message_text.h"
#include "wizard/main_window.h"

namespace {

// True when the setup record names a marker key that exists on this system.
bool MarkerKeyExists() {
  const uint8_t* record = gEngine.package.setupRecord;
  if (!record) return false;
  uint32_t root = fmt::LoadU32(record + fmt::setup::kMarkerRootKey);
  uint32_t subkeyOffset = fmt::LoadU32(record + fmt::setup::kMarkerSubkeyOffset);
  if (root == 0) return false;
  const char* subkey = subkeyOffset ? reinterpret_cast<const char*>(record + subkeyOffset) : "";
  HKEY key;
  if (RegOpenKeyExA(reinterpret_cast<HKEY>(uintptr_t(root)), subkey, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

// True when the program was started from a removable drive or a CD-ROM.
bool StartedFromRemovableMedia() {
  const char* path = gEngine.run.modulePath;
  char root[4];
  const char* probe = path;
  if (path[0] && path[1] == ':') {
    root[0] = path[0];
    root[1] = path[1];
    root[2] = path[2];
    root[3] = 0;
    probe = root;
  }
  UINT type = GetDriveTypeA(probe);
  return type == DRIVE_REMOVABLE || type == DRIVE_CDROM;
}

// Makes the installed screen saver the current one.
void InstallScreenSaver() {
  ResolveDestinationPath(gEngine.run.screensaverEntry);
  char program[MAX_PATH + 32];
  if (!SystemFilePath("rundll32.exe", program)) return;
  char arguments[2 * kPathSize + 48];
  std::strcpy(arguments, "desk.cpl,InstallScreenSaver ");
  std::strcat(arguments, gEngine.run.scratchPath);
  // The system program is named by its full path, never found through the setup
  // program's own folder.
  RunProgram(program, arguments, false);
}

// Restarts Windows after the user agreed. On NT the process first takes the shutdown
// privilege; when its token cannot be opened, nothing restarts.
void RestartWindows() {
  if (gEngine.run.isNT) {
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return;
    TOKEN_PRIVILEGES privileges;
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (LookupPrivilegeValueA(nullptr, "SeShutdownPrivilege", &privileges.Privileges[0].Luid))
      AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
    CloseHandle(token);
  }
  ExitWindowsEx(EWX_REBOOT, 0);
}

// The list of switches that /HELP and /? show.
const char kHelpText[] =
    "Switches:\n"
    "/SILENT\tinstall without questions, showing only the progress\n"
    "/VERYSILENT, /S\tinstall without any window\n"
    "/SUPPRESSMSGBOXES\tanswer every question with its default\n"
    "/DIR=\"folder\", /D=folder\tinstall into this folder (/D= takes the rest of the line)\n"
    "/NORESTART\tnever restart Windows; the exit code says when it is needed\n"
    "/LOG, /LOG=\"file\"\twrite what setup decides into a log (default: in the temporary folder)\n"
    "/V\tshow the wizard even when the package installs silently\n"
    "/N\tdo not start the installed program at the end\n"
    "/A\tend at once when the product is already installed\n"
    "/S\"setup file\"\tread the installation from another file\n"
    "/HELP, /?\tthis list\n\n"
    "Exit codes: 0 installed, 1602 cancelled, -2 restart needed, -1 setup file unreadable, "
    "other numbers: the installation failed.";

// Opens the run log, when one was asked for, and writes how the run starts.
void BeginRunLog(const char* commandLine, bool loaded) {
  RunState& run = gEngine.run;
  // The product's name as the package's install group gives it (its folder name),
  // else the window title.
  const GroupSlot* slot = gEngine.current.slot;
  const char* product = !loaded                                  ? ""
                        : slot && slot->strings[kGroupFolderName] ? slot->strings[kGroupFolderName]
                        : LookupMessage(fmt::messages::kGeneralTable, fmt::messages::kProductTitle);
  if (!*product) product = "Setup";
  OpenRunLog(product);
  if (!RunLogOn()) return;
  LogLine("Command line: %s", commandLine ? commandLine : "");
  LogLine("Package: %s (%s)", run.modulePath, loaded ? "loaded" : "cannot be loaded: missing, damaged or incomplete");
  if (!loaded) return;
  const uint8_t* record = gEngine.package.setupRecord;
  const bool packageSilent = record && (fmt::LoadU32(record + fmt::setup::kFlags) & fmt::setup::kSilentInstall);
  const char* mode = InResumeMode()        ? "resuming after a restart"
                     : run.installedCheck  ? "installed check (/A)"
                     : run.progressWindow  ? "no questions, progress window only (/SILENT)"
                     : !run.silent         ? (run.showWizard && packageSilent ? "wizard (/V)" : "wizard")
                     : packageSilent       ? "silent: the package installs without a window"
                                           : "silent: no window (/VERYSILENT or /S)";
  LogLine("Run mode: %s%s", mode, run.suppressBoxes ? ", every question takes its default answer" : "");
}

// The run's result in words, with the exit code.
void EndRunLog(int code) {
  if (!RunLogOn()) return;
  const RunState& run = gEngine.run;
  if (code == kExitCancelled) {
    LogLine("Result: cancelled by the user");
  } else if (code == kExitLoadFailed) {
    LogLine("Result: the package could not be loaded");
  } else if (run.installStatus != 0) {
    char text[1024];
    FillSubject(text, sizeof text, LookupMessage(fmt::messages::kGeneralTable, run.installStatus), run.errorSubject);
    LogLine("Result: failed with status %d: %s", run.installStatus, text);
  } else if (run.restartState != 0) {
    LogLine("Result: installed; Windows must restart to finish (%s)",
            run.restartState == 16 ? "restarting now" : run.noRestart ? "/NORESTART" : "left to the user");
  } else {
    LogLine("Result: installed");
  }
  CloseRunLog(code);
}

}  // namespace

int ExitCodeOf(bool loadFailed) {
  const RunState& run = gEngine.run;
  if (loadFailed) return kExitLoadFailed;
  // A cancelled run is never reported as installed, even when a restart is pending.
  if (run.cancelled && run.installStatus == 0) return kExitCancelled;
  if (run.restartState != 0) return kExitRestartPending;
  return run.installStatus;
}

int RunEngine(void* instance, const char* commandLine, int showCommand) {
  if (!InitEngine(instance)) return 0;
  RunState& run = gEngine.run;
  run.screenWidth = GetSystemMetrics(SM_CXSCREEN);
  run.screenHeight = GetSystemMetrics(SM_CYSCREEN);
  ParseCommandLine(commandLine);

  bool loaded = false;
  bool failed = false;
  bool toEnd = false;

  if (run.showHelp) {
    // The package, when it loads, gives the box its product title.
    loaded = LoadPackage() != 0;
    LoadWindowLibraries();
    ShowMessageBox(nullptr, kHelpText, LookupMessage(fmt::messages::kGeneralTable, fmt::messages::kProductTitle),
                   kBoxNotice);
    toEnd = true;
  }

  // /DEL: this is a temporary copy, which removes itself at the next restart.
  if (!toEnd && run.tempCopy) ScheduleCopyRemoval();

  if (!toEnd && (InResumeMode() || run.installedCheck)) {
    loaded = LoadPackage() != 0;
    if (!loaded) {
      failed = true;
      toEnd = true;
    } else if (InResumeMode()) {
      SelectInstallGroup(run.resumeGroup - 1);
      // The run after the restart: what was put off until now.
      RunEventActions(events::kAfterInstall, events::kAllKinds, false);
      RunEventActions(events::kFinishPage, events::kAllKinds, false);
      RunEventActions(events::kEndOfRun, events::kAllKinds, false);
      toEnd = true;
    }
  }
  if (!toEnd && !RegisterMainWindowClass()) {
    failed = true;
    toEnd = true;
  }
  if (!toEnd && run.installedCheck && MarkerKeyExists()) toEnd = true;
  // Started from a removable disk or a CD-ROM, the installation runs from a temporary
  // copy while the medium stays free to be read.
  if (!toEnd && !run.tempCopy && !run.stayInPlace && StartedFromRemovableMedia() && RelaunchFromTemp(showCommand))
    toEnd = true;
  if (!toEnd && !loaded) {
    loaded = LoadPackage() != 0;
    if (!loaded) {
      failed = true;
      toEnd = true;
    }
  }
  if (!run.showHelp && (loaded || failed)) BeginRunLog(commandLine, loaded);
  if (!toEnd && run.folderTooLong) {
    // A folder named on the command line that no path buffer holds: nothing is
    // installed rather than installing into a shortened name.
    run.installStatus = kErrorBadFolder;
    const char* reason = LookupMessage(fmt::messages::kGeneralTable, kErrorBadFolder);
    if (*reason && !run.silent) {
      char text[1024];
      FillSubject(text, sizeof text, reason, "");
      ShowMessage(text, kBoxNotice);
    }
    toEnd = true;
  }
  if (!toEnd) {
    if (run.silent && !run.progressWindow)
      RunInstallation(0);
    else if (!RunWithWizard())
      failed = true;
    if (!failed) {
      if (!gEngine.package.fixedPagePackage && run.installStatus == 0 && run.screensaverEntry) InstallScreenSaver();
      // Hides and closes the window, offering the restart when one is pending.
      CloseWizard();
      if (!gEngine.package.fixedPagePackage && run.restartState == 0 && !run.cancelled && run.installStatus == 0) {
        RunEventActions(events::kEndOfRun, events::kAllKinds, true);
        if (run.launchChecked) RunEventActions(events::kLaunch, events::kProgramsOnly, true);
      }
    }
  }

  const int code = ExitCodeOf(failed);
  EndRunLog(code);
  FreePackage();
  ShutdownEngine();
  if (run.restartState == 16) RestartWindows();

  return code;
}
