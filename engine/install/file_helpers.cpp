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

int ProgressBetween(int from, int to, uint64_t done, uint64_t total) {
  if (done >= total) return to;
  // done rounded down and total up: the bar never runs ahead, and it reaches `to` only
  // when done does.
  int shift = 0;
  while ((total >> shift) >= (uint64_t(1) << 23)) ++shift;
  const uint64_t below = (uint64_t(1) << shift) - 1;
  const int32_t part = int32_t(done >> shift);
  const int32_t whole = int32_t((total >> shift) + ((total & below) != 0));
  return from + (to - from) * part / whole;
}

uint32_t ClustersKB(uint32_t bytes, uint32_t clusterKB) {
  if (clusterKB == 0) clusterKB = 1;
  const uint32_t kb = (bytes >> 10) + ((bytes & 1023) != 0);
  return (kb / clusterKB + (kb % clusterKB != 0)) * clusterKB;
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
