#include "builder/output_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "builder/errors.h"
#include "builder/platform.h"

namespace ferry {

namespace fs = std::filesystem;

void WriteFileAtomically(const fs::path& target, std::span<const uint8_t> bytes, bool executable) {
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  const std::string shown = platform::Utf8Of(target);
  // A name that no other writer uses (the target's name, the process's randomness),
  // made new: an existing file or link of that name is never written through.
  std::random_device rd;
  fs::path temp;
  std::string failed = "no free temporary name";
  for (int attempt = 0; attempt < 10 && !failed.empty(); ++attempt) {
    temp = dir / platform::PathFromUtf8("." + platform::Utf8Of(target.filename()) + ".ferry-" + std::to_string(rd()) + ".tmp");
    failed = platform::WriteNewFile(temp, bytes, executable);
    if (!failed.empty() && !failed.ends_with(" already exists")) break;
  }
  if (!failed.empty()) {
    // A file half written is ours to remove; a name that was taken is not.
    std::error_code ignored;
    if (!failed.ends_with(" already exists")) fs::remove(temp, ignored);
    throw UserError("cannot write " + shown + ": " + failed);
  }
  if (std::string why = platform::RenameOver(temp, target); !why.empty()) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    throw UserError("cannot write " + shown + ": " + why);
  }
}

std::vector<uint8_t> ReadFileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw UserError("cannot open " + platform::Utf8Of(path) + ": " + std::strerror(errno));
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw UserError("cannot read " + platform::Utf8Of(path));
  return data;
}

}  // namespace ferry
