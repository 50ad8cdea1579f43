#include "install/file_helpers.h"

#include <cstring>

#include "base/engine_state.h"
#include "base/memory.h"
#include "base/platform.h"
#include "format/checksum.h"
#include "text/path_text.h"

FileRef CreateTempFile(char* out, const char* path, const char* extension) {
  size_t n = WithExtension(out, path, extension, kPathSize) ? std::strlen(out) : 0;
  if (n == 0) {
    out[0] = 0;
    return nullptr;
  }
  // Raise the last character while the name is taken; stay within printable
  // characters so the name remains valid.
  for (;;) {
    if (FileRef f = CreateNewFile(out)) return f;
    char& last = out[n - 1];
    if (last >= '~') break;
    ++last;
  }
  out[0] = 0;
  return nullptr;
}

int MapDecompressError(int code, const char* name) {
  // A read that failed on a volume (missing, damaged, or its disk not given) keeps
  // the volume's own report: errorSubject already names the volume.
  if (code == 3 && gEngine.package.volumeError) return gEngine.package.volumeError;
  if (gEngine.run.errorSubject) CopyText(gEngine.run.errorSubject, name, kPathSize);
  switch (code) {
    case 2:
      return kErrorNoMemory;
    case 3:
      return kErrorCorrupt;
    case 4:
      return kErrorCannotWrite;
    default:
      return kErrorInvalidData;
  }
}

void CompactPath(char* text, size_t maxLength) {
  size_t length = std::strlen(text);
  char* first = std::strchr(text, '\\');
  char* last = std::strrchr(text, '\\');
  if (length <= maxLength || !first || first == last || last - first <= 3) return;
  size_t tail = std::strlen(last);
  char* insert = first + 1;
  // Move on past each further folder while the head up to it plus the tail stays
  // shorter than maxLength and that folder ends at least four characters before
  // the last backslash.
  for (;;) {
    char* next = std::strchr(insert, '\\');
    if (!next || next >= last) break;
    if (size_t(next - text) + tail >= maxLength) break;
    if (last - next < 4) break;
    insert = next + 1;
  }
  std::memmove(insert + 3, last, tail + 1);
  std::memcpy(insert, "...", 3);
}

uint32_t ChecksumOfFile(const char* path, uint64_t* size) {
  if (size) *size = 0;
  uint8_t* buffer = nullptr;
  if (!Allocate(16384, &buffer)) return 0;
  uint32_t sum = 0;
  FileRef f = OpenFileForRead(path);
  if (f) {
    long got;
    while ((got = ReadFileBytes(f, buffer, 16384)) > 0) {
      sum = fmt::RollingChecksum(sum, buffer, size_t(got));
      if (size) *size += uint64_t(got);
    }
    CloseFile(f);
  }
  Release(buffer);
  return sum;
}
