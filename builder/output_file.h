// Writes a file so that nothing half-written is ever left under its name: the bytes
// go to a temporary file beside it, which is renamed over the target at the end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "builder/archive_packer.h"

namespace ferry {

// A new file beside a target, created so that it never opens an existing file or
// link (a fresh name, created exclusively), written through a buffer, and removed when
// it goes out of scope unless it was committed. Failures are UserErrors naming the
// target.
class TemporaryFile : public ByteSink {
 public:
  // `purpose` goes into the name, so that a stray file says what it was.
  TemporaryFile(const std::filesystem::path& target, std::string_view purpose);
  ~TemporaryFile() override;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  void Write(std::span<const uint8_t> bytes) override;
  uint64_t Size() const override { return size_; }
  // Writes out the buffer.
  void Flush();
  // Appends the bytes of `other` (flushed first), read back from its file.
  void AppendFileOf(TemporaryFile& other);
  // Flushes, closes and renames the file to the target (made executable if asked).
  void Commit(bool executable);
  // Closes and deletes the file now.
  void Remove();
  const std::filesystem::path& path() const { return path_; }

 private:
  [[noreturn]] void Fail(int error);
  void Close();
  std::filesystem::path target_, path_;
  int fd_ = -1;
  std::vector<uint8_t> buffer_;
  uint64_t size_ = 0;
  bool owned_ = false;  // the file under path_ is ours: created by this object
  bool committed_ = false;
};

// Throws UserError naming the output when it cannot be written.
void WriteFileAtomically(const std::filesystem::path& target, std::span<const uint8_t> bytes, bool executable);

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path);  // throws UserError

}  // namespace ferry
