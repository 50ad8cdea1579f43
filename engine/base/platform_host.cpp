// Host implementation of the platform functions: ordinary files through stdio, memory
// images registered by tests and fuzzers, and a recorded, scripted user interface.
#include "base/platform_host.h"

#include <cstdio>
#include <cstring>
#include <map>

#include "base/platform.h"

// One handle type serves both kinds of file: a stdio stream, or a memory image read through data,
// size and position, which stream-less reads, seeks and size queries use.
struct FileObject {
  FILE* stream;             // a real file, or null for a memory image
  const uint8_t* data;
  size_t size;
  size_t position;
};

HostUi gHostUi;

namespace {
struct Image {
  const uint8_t* data;
  size_t size;
};
// A function-local static, so the map exists before any registration made during static
// initialisation uses it.
std::map<std::string, Image>& Images() {
  static std::map<std::string, Image> images;
  return images;
}
}  // namespace

void HostResetUi() {
  gHostUi = HostUi{};
  gHostUi.nextAnswer = 6;
  gHostUi.screenWidth = 1024;
  gHostUi.screenHeight = 768;
}

namespace {
// A namespace-scope object whose constructor sets the defaults before main, so tests see the
// default answer and a 1024x768 screen without calling HostResetUi.
struct HostUiInit {
  HostUiInit() { HostResetUi(); }
} hostUiInit;
}  // namespace

void HostRegisterMemoryFile(const char* name, const uint8_t* data, size_t size) {
  // Registering a name again replaces its image.
  if (data)
    Images()[name] = Image{data, size};
  else
    Images().erase(name);
}

FileRef OpenFileForRead(const char* path) {
  auto it = Images().find(path);
  // An image registered under the exact path shadows a real file of that name.
  if (it != Images().end()) return new FileObject{nullptr, it->second.data, it->second.size, 0};
  FILE* f = std::fopen(path, "rb");
  if (!f) return nullptr;
  return new FileObject{f, nullptr, 0, 0};
}

void RefreshFolderListing(const char*) { ++gHostUi.folderListings; }

FileRef CreateNewFile(const char* path) {
  FILE* f = std::fopen(path, "wbx");  // exclusive: fails on any existing name, links included
  if (!f) return nullptr;
  return new FileObject{f, nullptr, 0, 0};
}

FileRef CreateFileForWrite(const char* path) {
  FILE* f = std::fopen(path, "wb");
  if (!f) return nullptr;
  return new FileObject{f, nullptr, 0, 0};
}

void CloseFile(FileRef& file) {
  if (!file) return;
  if (file->stream) std::fclose(file->stream);
  delete file;
  file = nullptr;
}

long ReadFileBytes(FileRef file, void* buffer, uint32_t count) {
  if (file->stream) {
    size_t got = std::fread(buffer, 1, count, file->stream);
    // A short read with no stream error is the end of the file and returns the smaller count.
    if (got < count && std::ferror(file->stream)) return -1;
    return long(got);
  }
  // A position past the end, which SeekFile allows, leaves nothing to read: for size 10, position
  // 8 and count 5, two bytes are copied and position becomes 10.
  size_t left = file->position < file->size ? file->size - file->position : 0;
  size_t n = count < left ? count : left;
  std::memcpy(buffer, file->data + file->position, n);
  file->position += n;
  return long(n);
}

bool WriteFileBytes(FileRef file, const void* buffer, uint32_t count) {
  // Memory images are read-only, so writes to them fail.
  if (!file->stream) return false;
  return std::fwrite(buffer, 1, count, file->stream) == count;
}

bool SeekFile(FileRef file, uint64_t position) {
  if (file->stream) return std::fseek(file->stream, long(position), SEEK_SET) == 0;
  // Image seeks always succeed, even past the end; later reads then return 0.
  file->position = size_t(position);
  return true;
}

uint64_t FilePosition(FileRef file) {
  if (file->stream) return uint64_t(std::ftell(file->stream));
  return file->position;
}

uint64_t FileSize(FileRef file) {
  if (file->stream) {
    // The current position is saved and restored, so asking the size does not move the next read.
    long at = std::ftell(file->stream);
    std::fseek(file->stream, 0, SEEK_END);
    long end = std::ftell(file->stream);
    std::fseek(file->stream, at, SEEK_SET);
    return uint64_t(end);
  }
  return file->size;
}

void PumpPendingMessages() { ++gHostUi.pumpCount; }

uint32_t MillisecondsNow() { return gHostUi.milliseconds; }

void LoadWindowLibraries() {}

int ShowMessageBox(void*, const char* text, const char* title, unsigned type) {
  ++gHostUi.messageBoxCount;
  gHostUi.lastText = text;
  gHostUi.lastTitle = title;
  gHostUi.lastType = type;
  // The hook runs before the answer is taken, so answers it queues are already used by this same
  // box.
  if (gHostUi.onMessageBox) gHostUi.onMessageBox();
  if (!gHostUi.answers.empty()) {
    int answer = gHostUi.answers.front();
    gHostUi.answers.pop_front();
    return answer;
  }
  return gHostUi.nextAnswer;
}

void CompactHeap() {}

void GetScreenSize(int32_t* width, int32_t* height) {
  *width = gHostUi.screenWidth;
  *height = gHostUi.screenHeight;
}

void SetFileTimes(FileRef, const uint8_t*) {}

// Host files have neither renames through a handle nor Windows attributes: callers
// take their way by name.
bool RenameOpenFile(FileRef, const char*) { return false; }
bool ChangeOpenFileAttributes(FileRef, uint32_t, uint32_t) { return false; }
