// Helpers shared by the builder tests: a scratch folder, files in it, hex fixtures,
// and an independent reading of the checksum.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "builder/package_writer.h"
#include "builder/project.h"

namespace ferry::test {

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path Write(const std::string& relative, std::string_view content) const;

 private:
  std::filesystem::path path_;
};

// "02 40 00 00  ..." -> bytes; whitespace and "|" separators are ignored.
Bytes Hex(std::string_view text);
// Appends `text` and a NUL.
void AppendString(Bytes& out, std::string_view text);
// A fake engine stub: "MZ" and `size` - 2 bytes of filler; from 512 bytes on, with
// the headers of a 32-bit x86 Windows program (no sections) that the build asks for.
Bytes FakeStub(size_t size);
// The headers of a Windows program written from the PE layout: a PE32 (or, with
// `plus`, PE32+) image for `machine` with these file characteristics, padded to `size`
// bytes (at least 512).
Bytes PeFile(uint16_t machine, bool plus, uint16_t characteristics, size_t size = 1024);
// A 32-bit Windows program's headers (512 bytes) followed by tail: an uninstaller the
// build accepts.
std::string FakeProgram(std::string_view tail);

// A sound .bmp file as a paint program saves it: file header, 40-byte info header,
// 24 bits per pixel, bottom-up rows padded to 4 bytes, every pixel byte `shade` plus
// its position (so two shades give two different pictures).
Bytes BmpFile(int width, int height, uint8_t shade);

// The checksum written out from its definition, one byte at a time.
uint32_t ReferenceChecksum(const Bytes& data);

// Tables of cases: every case struct has a `name`. CaseName makes a test name of it
// (letters and digits kept, anything else '_'); NameOfCase is the name generator of
// an instantiation: INSTANTIATE_TEST_SUITE_P(Table, Suite, testing::ValuesIn(kCases),
// test::NameOfCase()). A case struct prints as its name too (a PrintTo beside it),
// so that test listings show the name, not the case's bytes.
std::string CaseName(std::string_view name);
struct NameOfCase {
  template <typename Case>
  std::string operator()(const testing::TestParamInfo<Case>& info) const {
    return CaseName(info.param.name);
  }
};

// Reads a project from text, with sources in dir.
Project ReadFromText(const TempDir& dir, const std::string& toml);

// What running the ferry program gave: its exit code, standard output and error.
struct FerryOutcome {
  int code;
  std::string out, err;
};
// Runs ferry with `args` (words of a shell command line); its standard error goes
// through a file in dir.
FerryOutcome RunFerry(const std::string& args, const TempDir& dir);
// A path quoted as one word of that command line.
std::string Quoted(const std::filesystem::path& p);

}  // namespace ferry::test
