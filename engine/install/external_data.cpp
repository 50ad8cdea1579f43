#include "install/external_data.h"

#include <windows.h>

#include <cstring>
#include <initializer_list>

#include "base/engine_state.h"
#include "base/memory.h"
#include "base/run_log.h"
#include "format/bytes.h"
#include "format/checks.h"
#include "format/file_entry.h"
#include "format/install_group.h"
#include "format/message_table.h"
#include "format/setup_record.h"
#include "install/data_location.h"
#include "install/download.h"
#include "install/progress.h"
#include "install/file_helpers.h"
#include "package/messages.h"
#include "text/path_text.h"

namespace {

namespace E = fmt::entry;

// Room for a location: a web address may be longer than a path.
constexpr size_t kLocationSize = 1100;
// The fetch folder is "zqptmp<n>" with n from 1 to this.
constexpr int kFolderNumbers = 998;

// The setup record's location prefix; "" when the record has none.
const char* LocationPrefix() {
  const PackageState& pkg = gEngine.package;
  if (!pkg.setupRecord || pkg.setupRecordLength < fmt::setup::kDataStart) return "";
  const uint32_t offset = fmt::LoadU32(pkg.setupRecord + fmt::setup::kExternalDataPrefixOffset);
  // The record passed its load check: a non-zero offset leads to a terminated string.
  return offset ? reinterpret_cast<const char*>(pkg.setupRecord + offset) : "";
}

void Fail(int status, const char* subject) {
  gEngine.run.installStatus = status;
  CopyText(gEngine.run.errorSubject, subject, kPathSize);
}

// Makes the run's fetch folder in the temporary folder, once. The folder is created
// new: a name that anything already holds (a folder, a file, a link) is passed over for
// the next number, so the folder is never one that someone else placed there.
bool MakeFetchFolder() {
  ExternalDataState& x = gEngine.external;
  if (x.fetchFolder) return true;
  char* folder = nullptr;
  if (!AllocateZeroed(kPathSize, &folder)) {
    gEngine.run.installStatus = kErrorNoMemory;
    return false;
  }
  char temp[kPathSize];
  const DWORD n = GetTempPathA(sizeof temp, temp);
  if (n == 0 || n >= sizeof temp) temp[0] = 0;
  AppendBackslash(temp);
  char name[kPathSize] = "";
  for (int number = 1; number <= kFolderNumbers; ++number) {
    wsprintfA(name, "%szqptmp%d", temp, number);
    if (CreateDirectoryA(name, nullptr)) {
      CopyText(folder, name, kPathSize);
      AppendBackslash(folder);
      x.fetchFolder = folder;
      LogLine("External data: fetch folder %s", folder);
      return true;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_ACCESS_DENIED) break;
  }
  Release(folder);
  Fail(kErrorCannotCreate, name);
  return false;
}

}  // namespace

void AddToPrefetchList(uint8_t* entry) {
  ExternalDataState& x = gEngine.external;
  if (!x.prefetch) {
    const uint32_t room = 2 * gEngine.copy.count + 2;
    if (!AllocateZeroed(size_t(room) * sizeof(uint8_t*), &x.prefetch)) return;
    x.prefetchRoom = room;
    x.prefetchCount = 0;
    x.prefetchTotal = 0;
  }
  for (uint32_t i = 0; i < x.prefetchCount; ++i)
    if (x.prefetch[i] == entry) return;
  if (x.prefetchCount >= x.prefetchRoom) return;  // fetched in the copy phase instead
  x.prefetch[x.prefetchCount++] = entry;
  x.prefetchTotal += fmt::LoadU32(entry + E::kStoredSize);
}

void ClosePrefetchList() {
  ExternalDataState& x = gEngine.external;
  x.prefetchCursor = 0;
  x.prefetchDone = 0;
  x.prefetchPending = x.prefetch && x.prefetchCount > 0;
}

void ReleasePrefetchList() {
  ExternalDataState& x = gEngine.external;
  Release(x.prefetch);
  x.prefetchRoom = x.prefetchCount = x.prefetchCursor = 0;
  x.prefetchTotal = x.prefetchDone = 0;
  x.prefetchPending = false;
  x.prefetchEnded = nullptr;
}

int PrefetchStep() {
  ExternalDataState& x = gEngine.external;
  if (x.prefetchCursor < x.prefetchCount) {
    const uint8_t* entry = x.prefetch[x.prefetchCursor++];
    fmt::EntryView view;
    fmt::ViewEntry(entry, &view);
    if (*LookupMessage(fmt::kPageInstall, fmt::messages::kCurrentFileLabel))
      ShowCurrentFile(view.strings[E::kSlotRelativeName]);
    const uint32_t stored = fmt::LoadU32(entry + E::kStoredSize);
    const uint64_t done = x.prefetchDone;
    x.prefetchDone += stored;
    // An empty total (only empty stored data) moves the bar straight to its end.
    const int from = x.prefetchTotal ? int(double(done) * 100 / double(x.prefetchTotal)) : 100;
    const int to = x.prefetchTotal ? int(double(done + stored) * 100 / double(x.prefetchTotal)) : 100;
    FileRef data = FetchExternalData(entry, from, to);
    if (!data) return 0;
    CloseFile(data);
    return 1;
  }
  gEngine.run.installStatus = 0;
  x.prefetchPending = false;
  if (x.prefetchEnded) x.prefetchEnded();
  return -1;
}

FileRef FetchExternalData(const uint8_t* entry, int from, int to) {
  RunState& run = gEngine.run;
  ExternalDataState& x = gEngine.external;
  if (!MakeFetchFolder()) return nullptr;
  const uint32_t number = fmt::LoadU32(entry + E::kDataOffset);
  const uint32_t stored = fmt::LoadU32(entry + E::kStoredSize);
  char local[kPathSize];
  if (!DataFileName(x.fetchFolder, number, local, sizeof local)) {
    Fail(kErrorCannotCreate, x.fetchFolder);
    return nullptr;
  }
  // A file fetched earlier in this run (only whole files get this name) is used as it is.
  FileRef data = OpenFileForRead(local);
  if (data && FileSize(data) != stored) {
    CloseFile(data);
    DeleteFileA(local);
  }
  if (!data) {
    char location[kLocationSize];
    if (!DataFileName(LocationPrefix(), number, location, sizeof location)) CopyText(location, LocationPrefix(), sizeof location);
    if (!DownloadFile(local, location, stored, from, to)) {
      Fail(kErrorCannotOpen, location);
      // A stop the user asked for is no failure of its own.
      if (run.pageResult == 2) run.installStatus = 0;
      return nullptr;
    }
    data = OpenFileForRead(local);
    if (!data) {
      Fail(kErrorCannotOpen, local);
      return nullptr;
    }
  }
  SetProgress(to);
  return data;
}

void RemoveFetchFolder() {
  ExternalDataState& x = gEngine.external;
  CloseDownloadSession();
  if (x.fetchFolder) {
    // Only what this run put there: data files and unfinished downloads.
    for (const char* pattern : {"*.bin", "*.part"}) {
      char search[kPathSize];
      CopyText(search, x.fetchFolder, sizeof search);
      AppendText(search, pattern, sizeof search);
      WIN32_FIND_DATAA found;
      HANDLE h = FindFirstFileA(search, &found);
      if (h == INVALID_HANDLE_VALUE) continue;
      do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        char file[kPathSize];
        CopyText(file, x.fetchFolder, sizeof file);
        if (AppendText(file, found.cFileName, sizeof file)) DeleteFileA(file);
      } while (FindNextFileA(h, &found));
      FindClose(h);
    }
    RemoveDirectoryA(x.fetchFolder);
  }
  Release(x.fetchFolder);
  ReleasePrefetchList();
}
