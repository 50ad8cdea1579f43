#include "system/file_edits.h"

#include <windows.h>

#include <cstring>

#include "base/engine_state.h"
#include "base/memory.h"
#include "format/system_entries.h"
#include "system/entry_rules.h"
#include "system/entry_sets.h"
#include "text/folder_variables.h"

namespace {

namespace S = fmt::entries;

uint64_t SizeOf(HANDLE file) {
  DWORD high = 0;
  DWORD low = GetFileSize(file, &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return 0;
  return (uint64_t(high) << 32) | low;
}

bool MoveTo(HANDLE file, uint64_t position) {
  LONG high = LONG(position >> 32);
  DWORD low = SetFilePointer(file, LONG(uint32_t(position)), &high, FILE_BEGIN);
  return !(low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR);
}

bool WriteAll(HANDLE file, const void* data, DWORD size) {
  DWORD written = 0;
  return WriteFile(file, data, size, &written, nullptr) && written == size;
}

uint32_t ReadFromFile(void* context, uint8_t* buffer, uint32_t count) {
  DWORD got = 0;
  if (!ReadFile(static_cast<HANDLE>(context), buffer, count, &got, nullptr)) return 0;
  return got;
}

// The offset right after the first occurrence of the pattern, or -1.
int64_t PositionAfterPattern(HANDLE file, uint64_t size, const uint8_t* pattern, uint32_t length) {
  uint8_t* window = nullptr;
  if (!Allocate(S::kSearchWindow, &window)) return -1;
  int64_t found = -1;
  if (MoveTo(file, 0)) found = FindPattern(ReadFromFile, file, size, pattern, length, window);
  Release(window);
  return found < 0 ? -1 : found + length;
}

// Makes the file end with CR LF unless it is shorter than two bytes or already ends
// with CR LF or LF CR; returns the position behind the end.
uint64_t EndWithLineBreak(HANDLE file, uint64_t size) {
  if (size < 2) return size;
  char last[2] = {0, 0};
  DWORD got = 0;
  if (!MoveTo(file, size - 2) || !ReadFile(file, last, 2, &got, nullptr) || got != 2) return size;
  if ((last[0] == '\r' && last[1] == '\n') || (last[0] == '\n' && last[1] == '\r')) return size;
  if (MoveTo(file, size) && WriteAll(file, "\r\n", 2)) return size + 2;
  return size;
}

void ApplyRecord(const S::FileEditRecord& r) {
  char path[kPathSize];
  ResolveTargetFile(r.file, path);
  if (!path[0]) return;
  char* text = nullptr;
  if (!ExpandIntoNewBlock(r.text, &text)) return;
  size_t length = std::strlen(text);
  const bool append = (r.flags & S::kEditAppend) != 0;
  // A negative offset other than "after the pattern" would lie before the file.
  if (length == 0 || (!append && r.offset < S::kEditAfterPattern)) {
    Release(text);
    return;
  }
  HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  // Appending creates a missing file; an existing file that cannot be opened is left
  // alone rather than replaced by an empty one.
  if (file == INVALID_HANDLE_VALUE && append)
    file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    Release(text);
    return;
  }
  const uint64_t size = SizeOf(file);
  int64_t position = -1;
  if (append) {
    position = int64_t(size);
    if (r.flags & S::kEditLineBreak) position = int64_t(EndWithLineBreak(file, size));
  } else if (r.offset == S::kEditAfterPattern) {
    if (r.patternLength != 0) position = PositionAfterPattern(file, size, r.pattern, r.patternLength);
  } else {
    position = r.offset;
  }
  if (position >= 0 && MoveTo(file, uint64_t(position))) {
    WriteAll(file, text, DWORD(length));
    SetFilePointer(file, 0, nullptr, FILE_END);
  }
  CloseHandle(file);
  Release(text);
}

}  // namespace

void ApplyFileEdits() {
  GroupSlot* slot = gEngine.current.slot;
  if (!slot) return;
  fmt::Block set;
  if (TakeEntrySet(&slot->fileEdits, &slot->fileEditsLength, S::kFileEditScrambleKey, S::CheckFileEdits, &set)) {
    uint16_t count = 0;
    S::ReadCount(set, &count);
    size_t at = S::kCountSize;
    for (uint32_t i = 0; i < count; ++i) {
      S::FileEditRecord r;
      if (!S::ReadFileEditRecord(set, &at, &r)) break;
      ApplyRecord(r);
    }
  }
  FinishEntrySet(&slot->fileEdits, &slot->fileEditsLength);
}
