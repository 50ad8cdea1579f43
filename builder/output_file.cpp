#include "builder/output_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "builder/errors.h"

namespace ferry {

namespace fs = std::filesystem;

void WriteFileAtomically(const fs::path& target, std::span<const uint8_t> bytes, bool executable) {
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  // A name that no other writer uses: the target's name, the process's randomness.
  std::random_device rd;
  fs::path temp = dir / ("." + target.filename().string() + ".ferry-" + std::to_string(rd()) + ".tmp");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) throw UserError("cannot write " + target.string() + ": " + std::strerror(errno));
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.close();
    if (!out) {
      int err = errno;
      std::error_code ignored;
      fs::remove(temp, ignored);
      throw UserError("cannot write " + target.string() + ": " + std::strerror(err));
    }
  }
  std::error_code ec;
  if (executable)
    fs::permissions(temp, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, ec);
  fs::rename(temp, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    throw UserError("cannot write " + target.string() + ": " + ec.message());
  }
}

std::vector<uint8_t> ReadFileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw UserError("cannot open " + path.string() + ": " + std::strerror(errno));
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw UserError("cannot read " + path.string());
  return data;
}

}  // namespace ferry
