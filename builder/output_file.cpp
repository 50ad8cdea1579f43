/*
 * Creates a uniquely named file beside a target, collects writes in a buffer of up to kBufferSize
 * bytes, and on Commit flushes, closes and renames it over the target. A failed open, write, read,
 * close or rename removes the temporary file and throws a UserError naming the target. Write,
 * Flush and AppendFileOf all reach the file through write loops that retry on EINTR. The
 * destructor removes the file unless Commit or Remove has already set committed_, so an exception
 * unwinding past the object leaves no stray file. WriteFileAtomically is the one-shot form of that
 * sequence, and ReadFileBytes reads a whole file back into memory.
 */
#include "builder/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "builder/errors.h"
#include "builder/platform.h"

#ifdef _WIN32
#include <io.h>
#endif

#ifndef O_BINARY
// Where the platform lacks one of these flags, defining it as zero makes OR-ing it into the open
// flags a no-op.
#define O_BINARY 0
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif
#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0
#endif

namespace ferry {

namespace fs = std::filesystem;

namespace {

// This is both the buffer's capacity and the size at which a single Write skips the buffer.
constexpr size_t kBufferSize = 1u << 20;

// open() on the path's own characters: the wide ones on Windows.
int OpenPath(const fs::path& path, int flags) {
#ifdef _WIN32
  return ::_wopen(path.c_str(), flags, _S_IREAD | _S_IWRITE);
#else
  return ::open(path.c_str(), flags, 0644);
#endif
}

}  // namespace

TemporaryFile::TemporaryFile(const fs::path& target, std::string_view purpose) : target_(target) {
  fs::path dir = target.parent_path();
  // A bare file name has an empty parent, so "." keeps the temporary file in the working folder,
  // where the rename will also land.
  if (dir.empty()) dir = ".";
  // A name that no other writer uses: the target's name, the purpose, randomness;
  // created exclusively, so that a file or link planted under the name is never
  // written through (another name is tried instead).
  std::random_device rd;
  // At most 100 random names are tried; only EEXIST moves on to another name.
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    path_ = dir / platform::PathFromUtf8("." + platform::Utf8Of(target.filename()) + ".ferry-" + std::string(purpose) +
                                         "-" + std::to_string(rd()) + ".tmp");
    fd_ = OpenPath(path_, O_WRONLY | O_CREAT | O_EXCL | O_BINARY | O_CLOEXEC | O_NOFOLLOW);
    // owned_ is still false here, so the Remove inside Fail deletes nothing under a name this
    // object did not create.
    if (fd_ < 0 && errno != EEXIST) Fail(errno);
  }
  // All 100 names already existed, so the failure is reported as EEXIST.
  if (fd_ < 0) Fail(EEXIST);
  // Only from here on may Remove delete the file at path_.
  owned_ = true;
  buffer_.reserve(kBufferSize);
}

TemporaryFile::~TemporaryFile() {
  // Remove also sets committed_, so an object that was already removed is not removed a second
  // time.
  if (!committed_) Remove();
}

void TemporaryFile::Fail(int error) {
  const std::string reason = std::strerror(error);
  Remove();
  throw UserError("cannot write " + platform::Utf8Of(target_) + ": " + reason);
}

void TemporaryFile::Write(std::span<const uint8_t> bytes) {
  // size_ counts every byte accepted, whether buffered or written, so Size() is right before any
  // flush.
  size_ += bytes.size();
  // Flushing first keeps the order of bytes; e.g. 900 KiB buffered plus 200 KiB arriving exceeds 1
  // MiB, so the 900 KiB are written and the 200 KiB are then buffered.
  if (buffer_.size() + bytes.size() > kBufferSize) Flush();
  // Any non-empty buffer plus a span of at least 1 MiB exceeds the limit, so the buffer is already
  // empty when the span is written directly.
  if (bytes.size() >= kBufferSize) {
    for (size_t at = 0; at < bytes.size();) {
      const ssize_t n = ::write(fd_, bytes.data() + at, bytes.size() - at);
      if (n < 0 && errno == EINTR) continue;
      // A write that returns zero would loop forever, so it is reported as ENOSPC.
      if (n <= 0) Fail(n < 0 ? errno : ENOSPC);
      at += size_t(n);
    }
    return;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

void TemporaryFile::Flush() {
  for (size_t at = 0; at < buffer_.size();) {
    const ssize_t n = ::write(fd_, buffer_.data() + at, buffer_.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail(n < 0 ? errno : ENOSPC);
    at += size_t(n);
  }
  // The buffer is cleared only after every byte is written; a failure throws from inside the loop
  // instead.
  buffer_.clear();
}

void TemporaryFile::AppendFileOf(TemporaryFile& other) {
  // Flushing other completes its file before it is read back through a separate descriptor, and
  // flushing this object keeps its earlier bytes ahead of the appended ones.
  other.Flush();
  Flush();
  // The other file is read by its temporary name, so it must not have been committed or removed
  // yet.
  const int in = OpenPath(other.path_, O_RDONLY | O_BINARY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) Fail(errno);
  std::vector<uint8_t> part(kBufferSize);
  for (;;) {
    const ssize_t n = ::read(in, part.data(), part.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved before close can change it; Fail then removes this object's file, not
      // other's.
      const int error = errno;
      ::close(in);
      Fail(error);
    }
    if (n == 0) break;
    // Each piece passes through buffer_ and is flushed at once, so the buffer never holds more
    // than one piece.
    buffer_.assign(part.begin(), part.begin() + n);
    size_ += uint64_t(n);
    Flush();
  }
  ::close(in);
}

void TemporaryFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void TemporaryFile::Commit(bool executable) {
  Flush();
  // A failed close can report an earlier write error, so it fails the commit instead of renaming
  // incomplete data. fd_ is cleared first so that Close inside Fail does not close it again.
  if (fd_ >= 0 && ::close(fd_) != 0) {
    fd_ = -1;
    Fail(errno);
  }
  fd_ = -1;
  std::error_code ec;
  // A failure to add the execute bits is caught in ec and ignored; the rename still goes ahead.
  if (executable)
    fs::permissions(path_, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, ec);
  // An empty reason from RenameOver means success; any other reason deletes the temporary file and
  // is reported.
  if (std::string why = platform::RenameOver(path_, target_); !why.empty()) {
    Remove();
    throw UserError("cannot write " + platform::Utf8Of(target_) + ": " + why);
  }
  committed_ = true;
}

void TemporaryFile::Remove() {
  Close();
  buffer_.clear();
  // The file is deleted only if this object created it and has not handed it over by renaming.
  if (owned_ && !committed_) {
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  committed_ = true;  // nothing left to remove
}

void WriteFileAtomically(const fs::path& target, std::span<const uint8_t> bytes, bool executable) {
  // If Write or Commit throws, the destructor removes the temporary file, so the target is
  // replaced only by a completed rename.
  TemporaryFile file(target, "output");
  file.Write(bytes);
  file.Commit(executable);
}

std::vector<uint8_t> ReadFileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw UserError("cannot open " + platform::Utf8Of(path) + ": " + std::strerror(errno));
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only bad() is treated as a read error, because reaching the end of the file is the normal way
  // the copy stops.
  if (in.bad()) throw UserError("cannot read " + platform::Utf8Of(path));
  return data;
}

}  // namespace ferry
