// The parts of `ferry verify` that need no Wine: reading a registry export, the
// differences of two snapshots with --allow patterns, and the pictures of pages.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "builder/png.h"
#include "verify/changes.h"
#include "verify/verify.h"

namespace {

using namespace ferry::wine;

// text (ASCII and a few two-byte UTF-8 characters) as reg.exe writes it: UTF-16LE
// with a byte-order mark.
std::string Utf16(const std::string& text) {
  // The bytes FF FE put first are the little-endian byte-order mark; every character after it
  // becomes one 16-bit unit, low byte first.
  std::string out = "\xFF\xFE";
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned c = static_cast<unsigned char>(text[i]);
    // A lead byte of 0xC0 or above joins its low five bits with the next byte's low six. For é, C3
    // A9, that gives (0x03 << 6) | 0x29 = 0xE9. A lead byte at the very end is written as it
    // stands.
    if (c >= 0xC0 && i + 1 < text.size()) c = ((c & 0x1F) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F);
    out += char(c & 0xFF);
    out += char(c >> 8);
  }
  return out;
}

TEST(RegistryExport, EveryKindOfValueIsRead) {
  // The export has each value type once and a hex(7) value continued on the next line after a
  // trailing backslash. It also has escaped quotes and backslashes, and a line that is no value,
  // which must be passed over rather than fail the parse. Last comes a key with no values, which
  // must still appear.
  const std::string text =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_CURRENT_USER\\Software\\Acme]\r\n"
      "@=\"default\"\r\n"
      "\"Path\"=\"C:\\\\Program Files\\\\Acme \\\"quoted\\\"\"\r\n"
      "\"Count\"=dword:0000002a\r\n"
      "\"List\"=hex(7):61,00,00,00,62,00,63,00,00,00,\\\r\n"
      "  00,00\r\n"
      "\"Home\"=hex(2):25,00,41,00,25,00,00,00\r\n"
      "\"Blob\"=hex:01,ff\r\n"
      "\"Big\"=hex(b):00,01,00,00,00,00,00,00\r\n"
      "\"Caf\xC3\xA9\"=\"\xC3\xA9t\xC3\xA9\"\r\n"
      "this line is not a value\r\n"
      "\r\n"
      "[HKEY_CURRENT_USER\\Software\\Acme\\Empty]\r\n";
  RegistryState state;
  std::string error;
  ASSERT_TRUE(ParseRegistryExport(Utf16(text), &state, &error)) << error;
  // Two keys: Acme, and the empty one below it.
  ASSERT_EQ(state.size(), 2u);
  EXPECT_TRUE(state["HKEY_CURRENT_USER\\Software\\Acme\\Empty"].empty());
  const auto& v = state["HKEY_CURRENT_USER\\Software\\Acme"];
  struct Case {
    const char* name;
    RegistryValue want;
  };
  // The default value, written @ in the export, is stored under the empty name. DWORD and QWORD
  // data read as decimal then hex, multi-strings as their parts joined by " | ", and binary data
  // as spaced lowercase hex.
  const Case cases[] = {
      {"", {"REG_SZ", "default"}},
      {"Path", {"REG_SZ", "C:\\Program Files\\Acme \"quoted\""}},
      {"Count", {"REG_DWORD", "42 (0x2a)"}},
      {"List", {"REG_MULTI_SZ", "a | bc"}},
      {"Home", {"REG_EXPAND_SZ", "%A%"}},
      {"Blob", {"REG_BINARY", "01 ff"}},
      {"Big", {"REG_QWORD", "256 (0x100)"}},
      {"Caf\xC3\xA9", {"REG_SZ", "\xC3\xA9t\xC3\xA9"}},
  };
  // Equal counts mean nothing extra was read, such as from the line that is no value.
  EXPECT_EQ(v.size(), std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto it = v.find(c.name);
    ASSERT_NE(it, v.end());
    EXPECT_EQ(it->second.type, c.want.type);
    EXPECT_EQ(it->second.data, c.want.data);
  }
}

TEST(RegistryExport, OtherTextIsRefused) {
  RegistryState state;
  std::string error;
  // Text that is not a registry export is refused, as is empty input. Here that text is an error
  // message in plain ASCII.
  EXPECT_FALSE(ParseRegistryExport("reg: Invalid system key\r\n", &state, &error));
  EXPECT_FALSE(ParseRegistryExport("", &state, &error));
  // Neither refusal leaves a key behind in the state.
  EXPECT_TRUE(state.empty());
}

// Builds a file entry. text carries the contents that the INI comparison reads, and is left empty
// for files that are not INI files.
FileState File(uint64_t size, const std::string& hash, const std::string& text = "") {
  FileState f;
  f.size = size;
  f.sha256 = hash;
  f.text = text;
  return f;
}

TEST(SnapshotChanges, AreFoundAndAllowedByPattern) {
  Snapshot before, after;
  // The folder is present and equal in both snapshots, so it must not be reported.
  FileState folder;
  folder.folder = true;
  before.files["windows"] = folder;
  after.files["windows"] = folder;
  // For [Fonts] x, the two win.ini versions differ only in case and spacing, and its value goes
  // from 1 to 3. [Keep] stays as it is and [New] is added, so exactly two INI changes are
  // expected.
  before.files["windows/win.ini"] = File(10, "a", "[Fonts]\r\nx=1\r\n[Keep]\r\ny=2\r\n");
  after.files["windows/win.ini"] = File(20, "b", "[fonts]\r\nX = 3\r\n[Keep]\r\ny=2\r\n[New]\r\nz=4\r\n");
  // Same size and hash on both sides: not a change.
  before.files["windows/same.dll"] = File(5, "s");
  after.files["windows/same.dll"] = File(5, "s");
  before.files["windows/gone.dll"] = File(7, "g");
  after.files["Program Files/Acme"] = folder;
  after.files["Program Files/Acme/a.exe"] = File(3, "e");
  // A key only in the earlier snapshot: one removed key, plus its value v removed.
  before.registry["HKEY_CURRENT_USER\\Software\\Old"]["v"] = {"REG_SZ", "1"};
  before.registry["HKEY_CURRENT_USER\\Software\\Acme"]["Level"] = {"REG_DWORD", "1 (0x1)"};
  after.registry["HKEY_CURRENT_USER\\Software\\Acme"]["Level"] = {"REG_DWORD", "2 (0x2)"};
  after.registry["HKEY_CURRENT_USER\\Software\\Acme"][""] = {"REG_SZ", "x"};
  const std::string session = "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Session Manager";
  // Indexing creates the key empty, so the key exists in both snapshots and only its value counts
  // as added.
  before.registry[session];
  // A pending rename of a file under the user's Temp folder, followed by an empty target, the form
  // a deletion at the next restart takes.
  after.registry[session]["PendingFileRenameOperations"] = {
      "REG_MULTI_SZ", "\\??\\C:\\users\\me\\Temp\\u-1\\u.exe |  | \\??\\C:\\users\\me\\Temp\\u-1"};

  Changes c = Compare(before, after, "/nonexistent");
  std::vector<std::string> files;
  for (const FileChange& f : c.files) files.push_back(std::string(ChangeWord(f.change)) + " " + f.path);
  EXPECT_EQ(files, (std::vector<std::string>{"added C:\\Program Files\\Acme", "added C:\\Program Files\\Acme\\a.exe",
                                              "changed C:\\windows\\win.ini", "removed C:\\windows\\gone.dll"}));
  std::vector<std::string> ini;
  for (const IniChange& i : c.ini)
    ini.push_back(std::string(ChangeWord(i.change)) + " [" + i.section + "] " + i.key + "=" + i.value + "/" + i.oldValue);
  EXPECT_EQ(ini, (std::vector<std::string>{"changed [fonts] X=3/1", "added [New] z=4/"})) << "names without regard to case";
  // Only Old is a key change; Acme and the Session Manager key exist on both sides.
  ASSERT_EQ(c.keys.size(), 1u);
  EXPECT_EQ(c.keys[0].change, Change::Removed);
  std::vector<std::string> values;
  for (const ValueChange& v : c.values) values.push_back(std::string(ChangeWord(v.change)) + " " + AllowName(v));
  EXPECT_EQ(values, (std::vector<std::string>{"added HKEY_CURRENT_USER\\Software\\Acme\\@",
                                               "changed HKEY_CURRENT_USER\\Software\\Acme\\Level",
                                               "added " + session + "\\PendingFileRenameOperations",
                                               "removed HKEY_CURRENT_USER\\Software\\Old\\v"}));

  // Patterns without regard to case; a temporary file's removal at the next restart is
  // never counted.
  EXPECT_EQ(ApplyAllowPatterns(&c, {}), 10u) << "4 files, 2 INI entries, 1 key, 3 values";
  // With no patterns the count is 10: every change except the pending rename, the one value of
  // four not counted. These three patterns match everything else except gone.dll, which is left as
  // the single counted change.
  EXPECT_EQ(ApplyAllowPatterns(&c, {"c:\\program files\\acme*", "hkcu\\Software\\*", "*win.ini*"}), 1u);
  // gone.dll is the last file in the order Compare gives.
  EXPECT_FALSE(c.files.back().allowed) << "gone.dll";
  // Now the rename targets a file under system32, which the count does not pass over.
  after.registry[session]["PendingFileRenameOperations"].data = "\\??\\C:\\windows\\system32\\x.dll | ";
  // ApplyAllowPatterns set allowed flags in c, so the comparison is made afresh before counting
  // again.
  c = Compare(before, after, "/nonexistent");
  EXPECT_EQ(ApplyAllowPatterns(&c, {}), 11u) << "a system file replaced at the next restart counts";
}

TEST(SnapshotFiles, ContentsRewrittenWithTheSameSizeAndTimeAreSeen) {
  // The folder is named after the process id, so concurrent runs do not share it. Any leftover
  // from an earlier run is removed first.
  const std::filesystem::path root = std::filesystem::temp_directory_path() / ("ferry-snapshot-" + std::to_string(getpid()));
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "Program Files" / "Temp");
  auto write = [&](const char* name, const char* text) { std::ofstream(root / name, std::ios::binary) << text; };
  write("Program Files/a.dll", "version 1");
  write("Program Files/Temp/junk.tmp", "skipped");
  write("win.ini", "[x]\r\ny=1\r\n");
  Snapshot first, second;
  // With no earlier snapshot, every file is read and hashed.
  SnapshotFiles(root, nullptr, &first.files);
  EXPECT_EQ(first.files.count("Program Files/Temp/junk.tmp"), 0u) << "temporary folders are not compared";
  EXPECT_EQ(first.files["win.ini"].text, "[x]\r\ny=1\r\n");
  // An installer that keeps a file's time writes new contents of the same size.
  const auto time = std::filesystem::last_write_time(root / "Program Files/a.dll");
  write("Program Files/a.dll", "version 2");
  std::filesystem::last_write_time(root / "Program Files/a.dll", time);
  // The first snapshot is passed as the earlier one.
  SnapshotFiles(root, &first, &second.files);
  EXPECT_NE(second.files["Program Files/a.dll"].sha256, first.files["Program Files/a.dll"].sha256);
  EXPECT_EQ(second.files["win.ini"].sha256, first.files["win.ini"].sha256);
  // Only a.dll differs, and it is reported in Windows form.
  const Changes c = Compare(first, second, root);
  ASSERT_EQ(c.files.size(), 1u);
  EXPECT_EQ(c.files[0].path, "C:\\Program Files\\a.dll");
  // An assertion that stops the test early skips this removal; the removal at the start of the
  // next run clears it.
  std::filesystem::remove_all(root);
}

TEST(PagePictures, ABmpBecomesAPngTheRightWayUp) {
  // 2 x 2 pixels, rows bottom to top, each padded to 8 bytes: bottom row blue, white;
  // top row red, green.
  std::vector<uint8_t> bmp;
  // Appends value as `bytes` little-endian bytes, the order BMP headers store numbers in.
  auto put = [&](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) bmp.push_back(uint8_t(value >> (8 * i)));
  };
  bmp = {'B', 'M'};
  // File header: total size 54 + 16 = 70, reserved, pixel data at offset 54.
  put(54 + 16, 4), put(0, 4), put(54, 4);                  // file header
  // Info header: its own size 40, width 2, height 2 (positive, so rows run bottom-up), one plane,
  // 24 bits per pixel.
  put(40, 4), put(2, 4), put(2, 4), put(1, 2), put(24, 2);  // info header
  // No compression and 16 bytes of pixels, then resolutions and colour counts left zero.
  put(0, 4), put(16, 4), put(0, 4), put(0, 4), put(0, 4), put(0, 4);
  ASSERT_EQ(bmp.size(), 54u);
  // Each row holds 2 pixels of 3 bytes in blue, green, red order: 6 bytes, padded to 8. So 255,0,0
  // is blue and 0,0,255 is red.
  const uint8_t rows[] = {255, 0, 0, 255, 255, 255, 0, 0, /* top: */ 0, 0, 255, 0, 255, 0, 0, 0};
  bmp.insert(bmp.end(), rows, rows + sizeof rows);
  PagePicture page;
  ASSERT_TRUE(PngFromBmp(bmp, &page));
  std::string error;
  const auto image = ferry::DecodePng(page.png, &error);
  ASSERT_TRUE(image) << error;
  ASSERT_EQ(image->width, 2u);
  ASSERT_EQ(image->height, 2u);
  // RGBA rows, top row first: red, green, then blue, white, each with alpha 255.
  const std::vector<uint8_t> want = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
  EXPECT_EQ(image->rgba, want);

  // Damaged or cut short: refused, never read past its end.
  for (size_t cut : {1u, 16u, 40u}) {
    std::vector<uint8_t> shorter(bmp.begin(), bmp.end() - long(cut));
    EXPECT_FALSE(PngFromBmp(shorter, &page)) << cut;
  }
  std::vector<uint8_t> wide = bmp;
  // Bytes 18 and 19 are the low half of the width, now 65535. The rows it claims far exceed the 16
  // bytes present.
  wide[18] = 0xFF;
  wide[19] = 0xFF;
  EXPECT_FALSE(PngFromBmp(wide, &page));
}

TEST(ReportPage, EscapesWhatTheInstallerWrote) {
  // All five of < > & ' and " are replaced by entities.
  EXPECT_EQ(HtmlEscaped("<img src=x onerror='a'> & \"b\""),
            "&lt;img src=x onerror=&#39;a&#39;&gt; &amp; &quot;b&quot;");
}

}  // namespace
