// The prepared block's INI values (format/install_log.h): the uninstaller's reading of
// them inside a whole log, the check the installer runs on the prepared block, and the
// path each value's file has on the system.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "format/checks.h"
#include "format/install_log.h"
#include "package_image.h"
#include "uninstaller/ini_values.h"
#include "uninstaller/log_reader.h"

namespace {

using image::Append;
using image::Bytes;
using image::Put16;
using image::Put32;
namespace flog = fmt::log;

// One INI value as the prepared block stores it: base byte, then file, section and key. The
// defaulted equality lets whole lists be compared.
struct Value {
  uint8_t base;
  std::string file, section, key;
  bool operator==(const Value&) const = default;
};

// The 8-byte chunk header is id, zero flags and body length, followed by the body.
Bytes Chunk(uint16_t id, const Bytes& body) {
  Bytes b;
  Put16(b, id);
  Put16(b, 0);
  Put32(b, uint32_t(body.size()));
  Append(b, body);
  return b;
}

void PutCounted(Bytes& b, const std::string& s) {
  Put16(b, uint32_t(s.size()));
  b.insert(b.end(), s.begin(), s.end());
}

// The count is written apart from the records, so a case can claim more values than follow.
Bytes IniChunk(const std::vector<Value>& values, uint32_t count) {
  Bytes body;
  Put32(body, count);
  for (const Value& v : values) {
    body.push_back(v.base);
    PutCounted(body, v.file);
    PutCounted(body, v.section);
    PutCounted(body, v.key);
  }
  return Chunk(flog::kChunkIniValues, body);
}

// Two base kinds appear: names below the uninstaller's folder, and names as written, either plain,
// absolute, or led by a #Windows# or #System# token. The path test maps each of them to its file.
const std::vector<Value> kValues = {
    {flog::kIniBelowUninstaller, "settings.ini", "Main", "Folder"},
    {flog::kIniBelowUninstaller, "..\\conf\\a.ini", "Main", "Mode"},
    {flog::kIniAsWritten, "#Windows#\\acme.ini", "Acme", "Path"},
    {flog::kIniAsWritten, "acme2.ini", "Acme", "Seen"},
    {flog::kIniAsWritten, "D:\\Data\\acme.ini", "Acme", "Data"},
    {flog::kIniAsWritten, "#System#\\acme.ini", "Acme", "Sys"},
};

// A program's headers (the image ends at 0x400), the texts, one run whose prepared
// block holds the INI values, the trailer.
Bytes Log(const Bytes& prepared) {
  Bytes b(0x400, 0);
  b[0] = 'M';
  b[1] = 'Z';
  image::Set32(b, 0x3C, 0x40);
  b[0x40] = 'P';
  b[0x41] = 'E';
  b[0x44] = 0x4C;
  b[0x45] = 0x01;
  b[0x46] = 1;
  b[0x54] = 0xE0;
  b[0x58] = 0x0B;
  b[0x59] = 0x01;
  image::Set32(b, 0x58 + 60, 0x200);
  image::Set32(b, 0x58 + 92, 16);
  image::Set32(b, 0x58 + 0xE0 + 16, 0x200);
  image::Set32(b, 0x58 + 0xE0 + 20, 0x200);
  Append(b, Chunk(flog::kChunkUninstallerTexts, image::MessageTable({"T", "Q", "D", "P"})));
  Bytes files;
  // A file list opens a run even when it has no files, so the prepared block behind it belongs to
  // run 0.
  Put32(files, 0);
  Append(b, Chunk(flog::kChunkFileRecords, files));
  Append(b, prepared);
  Put16(b, flog::kChunkEnd);
  Put16(b, flog::kTrailerFlags);
  Put32(b, 0);
  return b;
}

// Turns each view into a Value, taking each of its texts by its length.
void Collect(const flog::IniValueView& v, void* context) {
  static_cast<std::vector<Value>*>(context)->push_back(
      {v.base, std::string(v.file.text, v.file.length), std::string(v.section.text, v.section.length),
       std::string(v.key.text, v.key.length)});
}

TEST(UninstallIni, TheRunsValuesAreReadInTheirOrder) {
  const Bytes log = Log(IniChunk(kValues, uint32_t(kValues.size())));
  uninstall::InstallLog read;
  uint64_t at = 0;
  ASSERT_EQ(uninstall::ReadInstallLog({log.data(), log.size()}, &read, &at), uninstall::kLogSound);
  uninstall::LogRun run;
  ASSERT_TRUE(uninstall::RunAt(read, 0, &run));
  std::vector<Value> got;
  uninstall::ForEachIniValue(run, Collect, &got);
  EXPECT_EQ(got, kValues);
}

// The same damaged chunks must fail both inside a whole log, with kLogBadRecords, and in the
// installer's check of the block alone, as a non-null result. "no count" is a 2-byte body, shorter
// than the 4-byte count. Base 2 is neither of the kinds used here.
TEST(UninstallIni, DamagedValueListsAreRefusedByTheUninstallerAndTheInstaller) {
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"count past the records", IniChunk(kValues, uint32_t(kValues.size() + 1))},
      {"unknown base", IniChunk({{2, "a.ini", "S", "K"}}, 1)},
      {"empty key", IniChunk({{0, "a.ini", "S", ""}}, 1)},
      {"empty file", IniChunk({{0, "", "S", "K"}}, 1)},
      {"NUL in a section", IniChunk({{0, "a.ini", std::string("S\0T", 3), "K"}}, 1)},
      {"no count", Chunk(flog::kChunkIniValues, Bytes{1, 0})},
  };
  for (const auto& [name, chunk] : cases) {
    const Bytes log = Log(chunk);
    uninstall::InstallLog read;
    uint64_t at = 0;
    EXPECT_EQ(uninstall::ReadInstallLog({log.data(), log.size()}, &read, &at), uninstall::kLogBadRecords) << name;
    EXPECT_NE(fmt::CheckPreparedLog({chunk.data(), chunk.size()}), nullptr) << name;
  }
  const Bytes sound = IniChunk(kValues, uint32_t(kValues.size()));
  // The sound list passes the installer's check, which returns null.
  EXPECT_EQ(fmt::CheckPreparedLog({sound.data(), sound.size()}), nullptr);
}

// Names below the uninstaller are joined to its folder as written, "..\" included. A #Windows# or
// #System# token is replaced by that folder without doubling its trailing backslash. A bare name
// lands in the Windows folder, and an absolute path stays as it is.
TEST(UninstallIni, EachFileIsFoundWhereTheInstallerWroteIt) {
  const uninstall::IniFolders folders{"C:\\Program Files\\Acme\\bin\\", "C:\\Windows\\", "C:\\Windows\\System32\\"};
  const std::vector<std::pair<Value, std::string>> cases = {
      {kValues[0], "C:\\Program Files\\Acme\\bin\\settings.ini"},
      {kValues[1], "C:\\Program Files\\Acme\\bin\\..\\conf\\a.ini"},
      {kValues[2], "C:\\Windows\\acme.ini"},
      {kValues[3], "C:\\Windows\\acme2.ini"},
      {kValues[4], "D:\\Data\\acme.ini"},
      {kValues[5], "C:\\Windows\\System32\\acme.ini"},
  };
  for (const auto& [v, want] : cases) {
    // Only base and file are filled in; section and key stay empty because the path does not use
    // them.
    flog::IniValueView view{v.base, {v.file.data(), uint16_t(v.file.size())}, {}, {}};
    char out[260];
    ASSERT_TRUE(uninstall::IniFilePath(view, folders, out, sizeof out)) << v.file;
    EXPECT_EQ(std::string(out), want);
  }
  // Another folder variable is not known; a path that does not fit is refused.
  const std::string appData = "#AppData#\\acme.ini";
  char out[260];
  EXPECT_FALSE(uninstall::IniFilePath({flog::kIniAsWritten, {appData.data(), uint16_t(appData.size())}, {}, {}}, folders,
                                      out, sizeof out));
  const std::string longName(300, 'a');
  // 300 characters cannot fit in 260 bytes, so the path is refused.
  EXPECT_FALSE(uninstall::IniFilePath({flog::kIniBelowUninstaller, {longName.data(), uint16_t(longName.size())}, {}, {}},
                                      folders, out, sizeof out));
}

}  // namespace
