#include "text/destination_path.h"

#include "base/system_library.h"

#include <windows.h>
#include <winver.h>

#include <cstring>

#include "base/engine_state.h"
#include "base/memory.h"
#include "format/bytes.h"
#include "format/checks.h"
#include "format/file_entry.h"
#include "text/folder_variables.h"
#include "text/path_text.h"

namespace {

namespace entry = fmt::entry;

constexpr size_t kScratchSize = 2 * kPathSize;

typedef DWORD(WINAPI* VerFindFileFunction)(DWORD, LPCSTR, LPCSTR, LPCSTR, LPSTR, PUINT, LPSTR, PUINT);

// The version library is not imported: it is loaded from the system folder when a
// shared file is placed, and stays loaded for the rest of the run.
VerFindFileFunction VersionFindFile() {
  static HMODULE library = nullptr;
  static VerFindFileFunction find = nullptr;
  if (find) return find;
  if (!library) library = LoadSystemLibrary("version.dll");
  if (!library) return nullptr;
  find = reinterpret_cast<VerFindFileFunction>(reinterpret_cast<void*>(GetProcAddress(library, "VerFindFileA")));
  return find;
}

// Asks the version library where a shared file belongs. folder receives that place,
// or the system folder when the library gives none; returns VerFindFileA's flags.
DWORD SharedFileFolder(const char* fileName, char* folder) {
  const FolderSource& system = SystemFolderSource();
  char windows[kPathSize];
  if (!system.windowsFolder(windows)) windows[0] = 0;
  char application[kPathSize];
  CopyText(application, gEngine.run.currentInstallDir ? gEngine.run.currentInstallDir : "", kPathSize);
  StripBackslash(application);

  DWORD flags = 0;
  folder[0] = 0;
  if (VerFindFileFunction find = VersionFindFile()) {
    char current[kPathSize];
    char destination[kPathSize];
    UINT currentLength = kPathSize;
    UINT destinationLength = kPathSize;
    current[0] = destination[0] = 0;
    flags = find(VFFF_ISSHAREDFILE, fileName, windows, application, current, &currentLength, destination,
                 &destinationLength);
    if (!(flags & VFF_BUFFTOOSMALL)) {
      destination[kPathSize - 1] = 0;
      std::strcpy(folder, destination);
    }
  }
  if (!folder[0] && !system.systemFolder(folder)) folder[0] = 0;
  return flags;
}

bool ShellFolderInto(int id, char* folder) {
  char found[kPathSize];
  if (!SystemFolderSource().shellFolder(id, found)) return false;
  std::strcpy(folder, found);
  return true;
}

}  // namespace

int FileBlockedForWriting(const char* path) {
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
  bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (readOnly && !SetFileAttributesA(path, attributes & ~DWORD(FILE_ATTRIBUTE_READONLY))) return 1;
  // No sharing: any other open handle means the file is in use.
  HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  int blocked = file == INVALID_HANDLE_VALUE ? 1 : 0;
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  if (readOnly) SetFileAttributesA(path, attributes);
  return blocked;
}

int ResolveDestinationPath(const uint8_t* record) {
  RunState& run = gEngine.run;
  char* out = run.scratchPath;
  fmt::EntryView view;
  fmt::ViewEntry(record, &view);
  uint32_t flags = fmt::LoadU32(record + entry::kFlags);
  uint32_t flags2 = fmt::LoadU32(record + entry::kFlags2);
  uint32_t kind = fmt::LoadU32(record + entry::kDestinationKind);
  const char* relativeName = view.strings[entry::kSlotRelativeName];
  const char* fileName = FileNamePart(relativeName);

  // The destination is built in a path-sized-twice buffer. A name too long for it is
  // cut; such a path is far beyond what the ANSI file calls accept, so a cut path can
  // only fail, never name some other file.
  CopyText(out, run.currentInstallDir ? run.currentInstallDir : "", kScratchSize);

  if (flags & entry::kUsedInPlace) {
    // The file lies beside the setup program.
    CopyText(out, run.modulePath ? run.modulePath : "", kScratchSize);
    char* slash = std::strrchr(out, '\\');
    if (slash)
      slash[1] = 0;
    else
      out[0] = 0;
    AppendText(out, relativeName, kScratchSize);
    return 0;
  }

  const char* name = fileName;
  DWORD sharedFlags = 0;
  switch (kind) {
    case entry::kDestInstallDir:
      name = relativeName;
      break;
    case entry::kDestWindows:
      if (!SystemFolderSource().windowsFolder(out)) out[0] = 0;
      break;
    case entry::kDestSharedSystem:
      sharedFlags = SharedFileFolder(fileName, out);
      break;
    case entry::kDestFonts:
      ShellFolderInto(kShellFonts, out);
      break;
    case entry::kDestUserDesktop:
      ShellFolderInto(kShellDesktopDirectory, out);
      break;
    case entry::kDestCommonDesktop:
      ShellFolderInto(kShellCommonDesktop, out);
      break;
    case entry::kDestTemp:
      if (!SystemFolderSource().tempFolder(out)) out[0] = 0;
      break;
    case entry::kDestCustomFolder:
      ExpandVariables(out, view.strings[entry::kSlotCustomFolder], kPathSize);
      if (flags2 & entry::kKeepFoldersInCustom) name = relativeName;
      break;
    case entry::kDestDocuments:
      ShellFolderInto(kShellPersonal, out);
      name = relativeName;
      break;
    case entry::kDestAppData:
      ShellFolderInto(kShellAppData, out);
      name = relativeName;
      break;
    default:
      break;
  }
  AppendBackslash(out);
  AppendText(out, name, kScratchSize);

  if (kind == entry::kDestSharedSystem) {
    if (sharedFlags & VFF_FILEINUSE) return 1;
    return FileBlockedForWriting(out);
  }
  if (kind == entry::kDestFonts) return FileBlockedForWriting(out);
  return 0;
}
