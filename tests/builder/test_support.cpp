/*
 * Support for the builder tests: scratch directories that delete themselves, hand-written expected
 * bytes, and small synthetic BMP and PE images that the builder accepts as input. FakeStub chooses
 * by size between a bare MZ blob, the bare headers that PeFile writes, and those headers with one
 * empty resource section the builder can write into. ReadFromText always names the project
 * test.toml, which the error tests check. RunFerry runs the FERRY_EXE binary through the shell and
 * writes its stderr into the given TempDir, so that directory must still exist during the call.
 */
#include "test_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sys/wait.h>

#include "builder/project_reader.h"
#include "format/bytes.h"

namespace ferry::test {

std::string CaseName(std::string_view name) {
  std::string out(name);
  for (char& ch : out)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return out;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ferry-test-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is a mutable string
  // before it becomes the path.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload is used so that a failed removal cannot throw from a destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::Write(const std::string& relative, std::string_view content) const {
  std::filesystem::path p = path_ / relative;
  // Parent folders are created first, so a relative path such as "conf/a.ini" works in a fresh
  // directory.
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out.write(content.data(), std::streamsize(content.size()));
  return p;
}

// Characters that are not hex digits are skipped, and bytes are paired by digit count rather than
// by separators: "0a0B, 0c" gives 0A 0B 0C, and "ABC" gives AB with the lone C dropped.
Bytes Hex(std::string_view text) {
  Bytes out;
  int nibbles = 0, value = 0;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else
      continue;
    value = value * 16 + v;
    if (++nibbles == 2) {
      out.push_back(uint8_t(value));
      nibbles = value = 0;
    }
  }
  return out;
}

void AppendString(Bytes& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
}

Bytes BmpFile(int width, int height, uint8_t shade) {
  // Each row is padded to a multiple of 4 bytes: a width of 5 needs 15 bytes, which rounds up to
  // 16.
  const size_t stride = (size_t(width) * 3 + 3) & ~size_t(3);
  Bytes out(14 + 40 + stride * size_t(height), 0);
  uint8_t* f = out.data();
  f[0] = 'B', f[1] = 'M';
  fmt::StoreU32(f + 2, uint32_t(out.size()));  // bfSize
  fmt::StoreU32(f + 10, 14 + 40);              // bfOffBits
  uint8_t* h = f + 14;
  fmt::StoreU32(h + 0, 40);                    // biSize
  fmt::StoreU32(h + 4, uint32_t(width));
  fmt::StoreU32(h + 8, uint32_t(height));
  fmt::StoreU16(h + 12, 1);                    // biPlanes
  fmt::StoreU16(h + 14, 24);                   // biBitCount
  fmt::StoreU32(h + 20, uint32_t(stride * size_t(height)));  // biSizeImage
  // Pixel bytes are shade plus the file offset, truncated to 8 bits, so neighbouring bytes differ
  // and the rows wrap every 256 bytes.
  for (size_t i = 54; i < out.size(); ++i) out[i] = uint8_t(shade + i);
  return out;
}

Bytes FakeStub(size_t size) {
  if (size >= 1024) {
    // A 32-bit program with one section, .rsrc, holding an empty resource directory:
    // enough for ferry build to check it and write setup.exe's icon and version into it.
    Bytes pe = PeFile(0x14C, false, 0x0102, size);
    // 0x80 is the e_lfanew that PeFile writes. The file header is 20 bytes after the 4-byte
    // signature.
    uint8_t* nt = pe.data() + 0x80;
    uint8_t* optional = nt + 4 + 20;
    fmt::StoreU16(nt + 4 + 2, 1);                   // NumberOfSections
    fmt::StoreU32(optional + 32, 0x1000);           // SectionAlignment
    fmt::StoreU32(optional + 36, 0x200);            // FileAlignment
    fmt::StoreU32(optional + 56, 0x2000);           // SizeOfImage
    // Data directories start at byte 96 of a 32-bit optional header, and the resource directory is
    // entry 2.
    fmt::StoreU32(optional + 96 + 8 * 2, 0x1000);   // the resource directory's place
    fmt::StoreU32(optional + 96 + 8 * 2 + 4, 16);   // and size
    // The section table follows the 0xE0-byte optional header that PeFile writes for 32-bit
    // images.
    uint8_t* section = optional + 0xE0;
    std::memcpy(section, ".rsrc", 5);
    fmt::StoreU32(section + 8, 0x200);              // VirtualSize
    fmt::StoreU32(section + 12, 0x1000);            // VirtualAddress
    fmt::StoreU32(section + 16, 0x200);             // SizeOfRawData
    fmt::StoreU32(section + 20, 0x200);             // PointerToRawData
    fmt::StoreU32(section + 36, 0x40000040);        // initialised data, readable
    // The raw section occupies file bytes 0x200..0x400, zeroed so that the resource directory is
    // empty. size >= 1024 keeps this inside the buffer.
    std::fill(pe.begin() + 0x200, pe.begin() + 0x400, 0);
    return pe;
  }
  if (size >= 512) return PeFile(0x14C, false, 0x0102, size);
  // Below 512 bytes there is no room for PE headers, so the stub is only an MZ mark followed by
  // 0x90 filler.
  Bytes stub(size, 0x90);
  stub[0] = 'M';
  stub[1] = 'Z';
  return stub;
}

std::string FakeProgram(std::string_view tail) {
  const Bytes headers = PeFile(0x14C, false, 0x0102, 512);
  return std::string(headers.begin(), headers.end()) + std::string(tail);
}

Bytes PeFile(uint16_t machine, bool plus, uint16_t characteristics, size_t size) {
  // The image is at least 512 bytes. The first 0x200 bytes are zeroed for the headers, and the
  // rest stays 0x90.
  Bytes pe(std::max<size_t>(size, 512), 0x90);
  std::fill(pe.begin(), pe.begin() + 0x200, 0);
  pe[0] = 'M';
  pe[1] = 'Z';
  fmt::StoreU32(pe.data() + 0x3C, 0x80);  // e_lfanew
  // PE32+ (plus) has a 0xF0-byte optional header with magic 0x20B, and PE32 has 0xE0 with 0x10B.
  // NumberOfRvaAndSizes sits at 108 or 92 respectively.
  const uint16_t optionalSize = plus ? 0xF0 : 0xE0;
  uint8_t* nt = pe.data() + 0x80;
  fmt::StoreU32(nt, 0x00004550);           // "PE\0\0"
  fmt::StoreU16(nt + 4, machine);          // file header: Machine
  fmt::StoreU16(nt + 4 + 2, 0);            // NumberOfSections
  fmt::StoreU16(nt + 4 + 16, optionalSize);
  fmt::StoreU16(nt + 4 + 18, characteristics);
  uint8_t* optional = nt + 4 + 20;
  fmt::StoreU16(optional, plus ? 0x20B : 0x10B);
  fmt::StoreU32(optional + 60, 0x200);     // SizeOfHeaders
  fmt::StoreU32(optional + (plus ? 108 : 92), 16);  // NumberOfRvaAndSizes
  return pe;
}

uint32_t ReferenceChecksum(const Bytes& data) {
  uint32_t h = 0;
  // Each byte rotates the sum left by one bit and then adds the byte, modulo 2^32: the bytes {1,
  // 2} give 1, then 2 + 2 = 4.
  for (uint8_t b : data) h = ((h << 1) | (h >> 31)) + b;
  return h;
}

Project ReadFromText(const TempDir& dir, const std::string& toml) {
  return ReadProjectText(toml, "test.toml", dir.path());
}

FerryOutcome RunFerry(const std::string& args, const TempDir& dir) {
  const std::string errFile = (dir.path() / "stderr.txt").string();
  // Stdout is read through the pipe, and stderr goes to a file in the test's directory so that the
  // two streams stay apart.
  const std::string command = std::string(FERRY_EXE) + " " + args + " 2>" + errFile;
  FerryOutcome r{};
  FILE* pipe = popen(command.c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) r.out.append(buf, n);
  const int status = pclose(pipe);
  // An exit by signal, or any abnormal end, gives the code -1 instead of an exit status.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(errFile);
  r.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return r;
}

// Wraps the path in single quotes, so that a shell command built from it keeps spaces in one
// argument.
std::string Quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

}  // namespace ferry::test
