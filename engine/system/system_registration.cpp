#include "system/system_registration.h"

#include <windows.h>
#include <oleauto.h>

#include <cstring>

#include "base/engine_state.h"
#include "base/memory.h"
#include "base/run_log.h"
#include "base/system_library.h"
#include "format/bytes.h"
#include "format/file_entry.h"
#include "system/font_name.h"
#include "system/run_program.h"
#include "text/path_text.h"

namespace E = fmt::entry;


// A call that survives an exception raised inside it. The engine is built without
// compiler support for structured exception handling, so the guard is written by
// hand: FerryGuardedCall(fn, arg) links an exception registration record into the
// thread's handler chain (fs:0), calls fn(arg) and unlinks the record again. Handlers
// that the component registers itself come first in the chain, so it still catches
// its own exceptions; only one that nothing inside the call handles reaches
// FerryGuardHandler, which abandons the component's frames: it takes back the
// guard's own frame and stack and leaves through the guard's exit with 1. The
// record's link is restored on that exit, so the component's stale records drop out
// of the chain. Returns 0 when fn returned.
extern "C" int __cdecl FerryGuardedCall(void(__cdecl* fn)(void*), void* arg);
asm(R"(
  .section .text$ferry_guard,"x"
  .p2align 4
  .globl _FerryGuardedCall
_FerryGuardedCall:
  pushl %ebp
  movl %esp, %ebp
  pushl %ebx
  pushl %esi
  pushl %edi
  pushl $_FerryGuardHandler
  pushl %fs:0
  movl %esp, %fs:0
  andl $-16, %esp
  subl $12, %esp
  pushl 12(%ebp)
  call *8(%ebp)
  xorl %eax, %eax
_FerryGuardExit:
  leal -20(%ebp), %esp
  popl %ecx
  movl %ecx, %fs:0
  addl $4, %esp
  popl %edi
  popl %esi
  popl %ebx
  popl %ebp
  ret

  .p2align 4
_FerryGuardHandler:
  movl 4(%esp), %eax
  testl $6, 4(%eax)
  jnz 1f
  movl 8(%esp), %eax
  leal 20(%eax), %ebp
  cld
  movl $1, %eax
  jmp _FerryGuardExit
1:
  movl $1, %eax
  ret
  .text
)");
// The handler's arguments are (exception record, registration record, context,
// dispatcher context); flags 2 and 4 of the record mark an unwind, which the guard
// lets pass (result 1, continue the search). The registration record lies 20 bytes
// below the guard's frame pointer.

namespace {

uint16_t State(const uint8_t* e) { return fmt::LoadU16(e + E::kKindBits); }

const char* FontsKey() { return FontsKeyFor(gEngine.run.isNT); }

void BroadcastFontChange() {
  DWORD_PTR result = 0;
  // A window that does not answer is not waited for.
  SendMessageTimeoutA(HWND_BROADCAST, WM_FONTCHANGE, 0, 0, SMTO_NORMAL | SMTO_ABORTIFHUNG, 5000, &result);
}

// name + " (TrueType)", the value name of a font in the Fonts key.
void FontValueName(const char* name, char* out, size_t capacity) {
  CopyText(out, name, capacity);
  AppendText(out, " (TrueType)", capacity);
}

struct EntryPointCall {
  FARPROC entry;
};

void __cdecl CallEntryPoint(void* argument) {
  typedef HRESULT(WINAPI * EntryPoint)();
  reinterpret_cast<EntryPoint>(reinterpret_cast<void*>(static_cast<EntryPointCall*>(argument)->entry))();
}

// Registers a type library. With finalPath the file is the new content that waits
// under its temporary name for the restart: it is registered under the name it will
// have then, so that the registration does not point at the temporary file.
bool RegisterTypeLibrary(const char* file, const char* finalPath) {
  HMODULE automation = LoadSystemLibrary("oleaut32.dll");
  if (!automation) return false;
  typedef HRESULT(WINAPI * LoadEx)(LPCOLESTR, REGKIND, ITypeLib**);
  typedef HRESULT(WINAPI * Register)(ITypeLib*, LPCOLESTR, LPCOLESTR);
  LoadEx load = reinterpret_cast<LoadEx>(reinterpret_cast<void*>(GetProcAddress(automation, "LoadTypeLibEx")));
  Register registerLibrary =
      reinterpret_cast<Register>(reinterpret_cast<void*>(GetProcAddress(automation, "RegisterTypeLib")));
  bool done = false;
  wchar_t wideFile[kPathSize], wideFinal[kPathSize];
  if (load && MultiByteToWideChar(CP_ACP, 0, file, -1, wideFile, kPathSize)) {
    ITypeLib* library = nullptr;
    if (!finalPath) {
      done = SUCCEEDED(load(wideFile, REGKIND_REGISTER, &library)) && library;
    } else if (registerLibrary && MultiByteToWideChar(CP_ACP, 0, finalPath, -1, wideFinal, kPathSize) &&
               SUCCEEDED(load(wideFile, REGKIND_NONE, &library)) && library) {
      done = SUCCEEDED(registerLibrary(library, wideFinal, nullptr));
    }
    if (library) library->Release();
  }
  FreeLibrary(automation);
  return done;
}

// ""program" switches "path"" for a command of the next start. The program is named
// by its full path, quoted as the system folder may hold blanks: the system starts
// run-once commands through the search order, whose first folders are not the
// system's. A program found in neither system folder now is still named in the
// system folder, where a later installation may put it; never by its bare name.
bool RunOnceFor(const char* program, const char* switches, const char* path) {
  char file[MAX_PATH + 32];
  if (!SystemProgramPath(program, file) && !SystemFilePath(program, file)) return false;
  char command[MAX_PATH + kPathSize + 48];
  CopyText(command, "\"", sizeof command);
  AppendText(command, file, sizeof command);
  AppendText(command, "\" ", sizeof command);
  AppendText(command, switches, sizeof command);
  AppendText(command, " \"", sizeof command);
  AppendText(command, path, sizeof command);
  if (!AppendText(command, "\"", sizeof command)) return false;
  return AddRunOnceCommand(command);
}

}  // namespace

void IncrementSharedCount() {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSharedDllsKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
  const char* path = gEngine.run.scratchPath;
  uint8_t count[4] = {0, 0, 0, 0};
  DWORD type = 0, size = sizeof count;
  if (RegQueryValueExA(key, path, nullptr, &type, count, &size) == ERROR_SUCCESS) {
    fmt::StoreU32(count, fmt::LoadU32(count) + 1);
    RegSetValueExA(key, path, 0, type, count, size);
  } else {
    fmt::StoreU32(count, 1);
    RegSetValueExA(key, path, 0, REG_DWORD, count, sizeof count);
  }
  RegCloseKey(key);
}

void InstallFont(const char* path) {
  char name[kFontNameSize];
  ReadFontName(path, name);
  if (!AddFontResourceA(path)) return;
  if (name[0]) {
    HKEY key;
    if (RegOpenKeyA(HKEY_LOCAL_MACHINE, FontsKey(), &key) == ERROR_SUCCESS) {
      char valueName[kFontNameSize + 16];
      FontValueName(name, valueName, sizeof valueName);
      const char* file = FileNamePart(path);
      RegSetValueExA(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(file), DWORD(std::strlen(file)));
      RegCloseKey(key);
    }
  }
  BroadcastFontChange();
}

void RemoveFont(const char* path) {
  char name[kFontNameSize];
  ReadFontName(path, name);
  bool removed = RemoveFontResourceA(path) != FALSE;
  if (name[0]) {
    HKEY key;
    if (RegOpenKeyA(HKEY_LOCAL_MACHINE, FontsKey(), &key) == ERROR_SUCCESS) {
      char valueName[kFontNameSize + 16];
      FontValueName(name, valueName, sizeof valueName);
      RegDeleteValueA(key, valueName);
      RegCloseKey(key);
    }
  }
  if (removed) BroadcastFontChange();
}

int CallRegistrationEntryPoint(const char* path, bool registering) {
  char previous[MAX_PATH] = "";
  GetCurrentDirectoryA(MAX_PATH, previous);
  char folder[kPathSize];
  CopyText(folder, path, sizeof folder);
  if (CutAtLastBackslash(folder, true)) SetCurrentDirectoryA(folder);
  // The component's own folder and the system folder serve its dependencies. Where
  // that cannot be said, or a dependency lies elsewhere (on the PATH), the altered
  // search order still starts in the component's folder and leaves out the setup
  // program's, which the plain LoadLibraryA would try first.
  HMODULE module = nullptr;
  if (LoaderKnowsSearchFlags()) module = LoadLibraryExA(path, nullptr, 0x00000100 | 0x00000800);
  if (!module) module = LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  int outcome = 0;
  if (module) {
    EntryPointCall call{GetProcAddress(module, registering ? "DllRegisterServer" : "DllUnregisterServer")};
    if (call.entry) outcome = FerryGuardedCall(CallEntryPoint, &call) == 0 ? 1 : -1;
    FreeLibrary(module);
  }
  SetCurrentDirectoryA(previous);
  return outcome;
}

void RegisterComServerWith(const char* path, bool registering, const char* regsvr32) {
  UINT previousMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  // The program file itself is also given to CreateProcessA, so that nothing is
  // looked up; a name that is no full path counts as no program.
  char file[MAX_PATH + 40];
  bool exists = false;
  if (IsFullPath(regsvr32)) {
    CopyText(file, regsvr32, MAX_PATH);
    std::strcat(file, ".exe");
    exists = gEngine.run.isVistaOrLater || GetFileAttributesA(file) != INVALID_FILE_ATTRIBUTES;
  }
  bool ran = false;
  if (exists) {
    size_t length = std::strlen(regsvr32) + std::strlen(path) + 16;
    char* commandLine = nullptr;
    if (Allocate(length, &commandLine)) {
      commandLine[0] = '"';
      std::strcpy(commandLine + 1, regsvr32);
      std::strcat(commandLine, registering ? "\" /s \"" : "\" /u /s \"");
      std::strcat(commandLine, path);
      std::strcat(commandLine, "\"");
      STARTUPINFOA startup;
      ZeroMemory(&startup, sizeof startup);
      startup.cb = sizeof startup;
      PROCESS_INFORMATION process;
      if (CreateProcessA(file, commandLine, nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS, nullptr, nullptr,
                         &startup, &process)) {
        DWORD code = 0;
        while (GetExitCodeProcess(process.hProcess, &code) && code == STILL_ACTIVE) Sleep(250);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        LogLine("Program %s: ended with exit code %ld", commandLine, long(code));
        ran = true;
      }
      Release(commandLine);
    }
  }
  if (!ran) {
    const int outcome = CallRegistrationEntryPoint(path, registering);
    LogLine("Registration of %s through its own entry point: %s", path,
            outcome > 0 ? "done" : outcome < 0 ? "failed" : "not possible");
  }
  SetErrorMode(previousMode);
}

void RegisterComServer(bool registering) {
  // regsvr32 by its full path in the system folder: one planted beside the setup
  // program or in the current folder is never started.
  char regsvr32[MAX_PATH + 32];
  if (!SystemFilePath("regsvr32", regsvr32)) regsvr32[0] = 0;
  RegisterComServerWith(gEngine.run.scratchPath, registering, regsvr32);
}

bool AddRunOnceCommand(const char* command) {
  HKEY key;
  // A per-user installation's commands run at the user's next logon, from the user's
  // own run-once key; the machine's is not its to change.
  if ((PerUserInstall() ||
       RegCreateKeyExA(HKEY_LOCAL_MACHINE, kRunOnceKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
           ERROR_SUCCESS) &&
      RegCreateKeyA(HKEY_CURRENT_USER, kRunOnceKey, &key) != ERROR_SUCCESS)
    return false;
  bool done = true;
  int& counter = gEngine.run.runOnceCounter;
  while (counter < 100) {
    char name[16];
    wsprintfA(name, "%s%3.3d", "ZQLaunch", counter);
    ++counter;
    char existing[360];
    DWORD size = sizeof existing;
    LONG status = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(existing), &size);
    // A value too long for the buffer exists all the same and is not overwritten.
    if (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) continue;
    done = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(command), DWORD(std::strlen(command))) ==
           ERROR_SUCCESS;
    break;
  }
  RegCloseKey(key);
  return done;
}

bool RegisterEntry(const uint8_t* entry, const char* pendingTemp) {
  const char* path = gEngine.run.scratchPath;
  const uint16_t state = State(entry);
  const bool waiting = state == E::kStateAtRestart && pendingTemp && *pendingTemp;
  const char* content = waiting ? pendingTemp : path;
  const uint32_t flags2 = fmt::LoadU32(entry + E::kFlags2);
  char file[MAX_PATH + 32];  // the full path of the system program that registers it

  if (flags2 & 0x2000) {
    char arguments[kPathSize + 16];
    CopyText(arguments, "-s \"", sizeof arguments);
    AppendText(arguments, content, sizeof arguments);
    AppendText(arguments, "\"", sizeof arguments);
    if (SystemProgramPath("regedit.exe", file)) RunProgram(file, arguments, true);
    return true;
  }
  const char* program = "regsvr32.exe";
  const char* switches = "/s";
  if (flags2 & 0x4000) {
    if (RegisterTypeLibrary(content, waiting ? path : nullptr)) return true;
    if (state != E::kStateAtRestart) {
      char arguments[kPathSize + 16];
      CopyText(arguments, "-q \"", sizeof arguments);
      AppendText(arguments, path, sizeof arguments);
      AppendText(arguments, "\"", sizeof arguments);
      if (SystemProgramPath("regtlib.exe", file)) RunProgram(file, arguments, true);
      return true;
    }
    program = "regtlib.exe";
    switches = "-q";
  }
  if (state == E::kStateReplaced || state == E::kStateCreated) {
    RegisterComServer(true);
    return true;
  }
  if (state == E::kStateAtRestart) {
    if (!RunOnceFor(program, switches, path)) return false;
    // The old version stays in place until the restart: it is unregistered now.
    if (!(flags2 & E::kRegistrationMethodMask)) RegisterComServer(false);
    return true;
  }
  return true;
}
