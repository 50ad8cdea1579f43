// setup.exe's own icon and version resource, written by ferry build from the project
// and read back the way Windows reads them (GetFileVersionInfo, VerQueryValue,
// ExtractIconEx) under Wine; the stamped installer still installs, and ferry inspect
// shows the same values.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "wine_harness.h"

namespace fs = std::filesystem;

namespace {

using harness::WriteText;

// An .ico file with one 32x32 picture of 32 bits, every pixel of one colour.
std::string SolidIcon(uint8_t r, uint8_t g, uint8_t b) {
  // Bytes of the .ico file, built in order: the 6-byte directory header, one 16-byte directory
  // entry, then the bitmap.
  std::vector<uint8_t> ico;
  // Appends the low 16 bits of v, least significant byte first, as the .ico format expects.
  auto u16 = [&ico](uint32_t v) { ico.insert(ico.end(), {uint8_t(v), uint8_t(v >> 8)}); };
  // A 32-bit value goes in as two 16-bit halves, low half first, which keeps it little-endian
  // overall.
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
  // For 32x32 at 4 bytes per pixel, pixels is 4096 bytes. The 1-bit mask takes 4 bytes per row (32
  // bits), so 128 bytes. With the 40-byte header, size is 40 + 4096 + 128 = 4264.
  const uint32_t pixels = 32 * 32 * 4, mask = 32 * 4, size = 40 + pixels + mask;
  u16(0); u16(1); u16(1);                       // an icon file with one picture
  ico.insert(ico.end(), {32, 32, 0, 0});        // 32x32, no palette
  // The bitmap starts at offset 22, after the 6-byte header and the single 16-byte entry.
  u16(1); u16(32); u32(size); u32(6 + 16);      // planes, bits, size, offset
  // A height of 64 is 32 colour rows plus 32 mask rows. Giving 32 here would leave no room for the
  // mask.
  u32(40); u32(32); u32(64); u16(1); u16(32);   // BITMAPINFOHEADER: height counts the mask
  // Compression, image size, both resolutions and both colour counts are all zero.
  for (int i = 0; i < 6; ++i) u32(0);
  // Pixels are stored blue, green, red, alpha. The test's colour (0x20, 0x80, 0xC0) is written as
  // C0 80 20 FF, and read back as centre=2080c0.
  for (uint32_t i = 0; i < 32 * 32; ++i) ico.insert(ico.end(), {b, g, r, 0xFF});
  // An all-zero AND mask hides no pixel.
  ico.insert(ico.end(), mask, 0);               // every pixel opaque
  return std::string(ico.begin(), ico.end());
}

// name=value lines of ferry-face.
std::string Line(const std::string& output, const std::string& name) {
  // Only a match at the start of a line counts, and the first such line wins. The value runs to
  // the newline and does not include it.
  const std::string key = name + "=";
  for (size_t at = 0; at < output.size();) {
    size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    if (output.compare(at, key.size(), key) == 0) return output.substr(at + key.size(), end - at - key.size());
    at = end + 1;
  }
  // The sentinel returned when no line has the name; CompanyName is checked against it.
  return "(absent)";
}

// Each test gets a fresh project folder. TearDown also removes the install folder on drive C,
// which lies outside that project folder.
class SetupFace : public testing::Test {
 protected:
  fs::path dir;
  void SetUp() override { dir = harness::TestFolder("setup-face"); }
  void TearDown() override {
    fs::remove_all(dir);
    fs::remove_all(harness::DriveC() / "FerryE2E" / "Face");
  }
};

TEST_F(SetupFace, IconAndVersionAreWhatWindowsReads) {
  // This colour is what the icon=...centre=2080c0 check below expects.
  WriteText(dir / "art" / "acme.ico", SolidIcon(0x20, 0x80, 0xC0));
  WriteText(dir / "payload" / "a.txt", "alpha\n");
  // The UTF-8 é and © check that non-ASCII text survives into the version resource. Silent, with
  // no uninstaller and no uninstall entry, so the install leaves only a.txt behind.
  harness::Command built = harness::BuildProject(
      dir, "product = \"Acme Caf\xC3\xA9\"\nsilent = true\nregister-uninstall = false\nuninstaller = false\n"
           "default-folder = \"C:\\\\FerryE2E\\\\Face\"\n"
           "version = \"2.5.1\"\npublisher = \"Acme Ltd\"\ndescription = \"Acme Caf\xC3\xA9 installer\"\n"
           "copyright = \"\xC2\xA9 2026 Acme Ltd\"\nsetup-icon = \"art/acme.ico\"\n"
           "[[files]]\nsource = \"payload/a.txt\"\n");
  // ASSERT, not EXPECT: without a built setup.exe the rest of the test has nothing to read.
  ASSERT_EQ(built.status, 0) << built.output;
  const fs::path setup = dir / "setup.exe";

  harness::Command face = harness::RunWine({FERRY_FACE, harness::WindowsPath(setup)});
  EXPECT_EQ(Line(face.output, "fixed"), "2.5.1.0") << face.output;
  EXPECT_EQ(Line(face.output, "ProductName"), "Acme Caf\xC3\xA9") << face.output;
  EXPECT_EQ(Line(face.output, "ProductVersion"), "2.5.1");
  EXPECT_EQ(Line(face.output, "FileVersion"), "2.5.1");
  EXPECT_EQ(Line(face.output, "CompanyName"), "Acme Ltd");
  EXPECT_EQ(Line(face.output, "FileDescription"), "Acme Caf\xC3\xA9 installer");
  EXPECT_EQ(Line(face.output, "LegalCopyright"), "\xC2\xA9 2026 Acme Ltd");
  EXPECT_EQ(Line(face.output, "icon"), "32x32 centre=2080c0");

  // The rewritten engine still finds its package and installs.
  harness::InstallerRun run = harness::RunUnattended(setup, {});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  // The default-folder C:\FerryE2E\Face maps to this Linux path in the prefix.
  EXPECT_TRUE(fs::exists(harness::DriveC() / "FerryE2E" / "Face" / "a.txt"));

  harness::Command inspected = harness::RunCommand(harness::ShellQuote(FERRY_EXE) + " inspect " +
                                                   harness::ShellQuote(setup.string()));
  EXPECT_EQ(inspected.status, 0) << inspected.output;
  // Each expected text only has to appear somewhere in the output, not as a whole line.
  for (const char* shown : {"version: \"2.5.1\"", "file-version: \"2.5.1.0\"", "publisher: \"Acme Ltd\"",
                            "\"32x32, 32 bits\""})
    EXPECT_NE(inspected.output.find(shown), std::string::npos) << shown << "\n" << inspected.output;
  harness::Command json = harness::RunCommand(harness::ShellQuote(FERRY_EXE) + " inspect --json " +
                                              harness::ShellQuote(setup.string()));
  // The UTF-8 bytes are searched as they are, so the JSON must carry é and © unescaped.
  for (const char* shown : {"\"product\": \"Acme Caf\xC3\xA9\"", "\"copyright\": \"\xC2\xA9 2026 Acme Ltd\""})
    EXPECT_NE(json.output.find(shown), std::string::npos) << shown << "\n" << json.output;
}

TEST_F(SetupFace, WithoutDetailsTheProductNamesItAndTheEngineIconStays) {
  WriteText(dir / "payload" / "a.txt", "alpha\n");
  harness::Command built = harness::BuildProject(
      dir, "product = \"Plain Tool\"\nregister-uninstall = false\nuninstaller = false\n"
           "[[files]]\nsource = \"payload/a.txt\"\n");
  ASSERT_EQ(built.status, 0) << built.output;
  harness::Command face = harness::RunWine({FERRY_FACE, harness::WindowsPath(dir / "setup.exe")});
  // With no details given, the product name fills ProductName and FileDescription gets " Setup"
  // appended.
  EXPECT_EQ(Line(face.output, "ProductName"), "Plain Tool") << face.output;
  EXPECT_EQ(Line(face.output, "FileDescription"), "Plain Tool Setup");
  EXPECT_EQ(Line(face.output, "CompanyName"), "(absent)");
  // With no version, the fixed version is all zeros.
  EXPECT_EQ(Line(face.output, "fixed"), "0.0.0.0");
  EXPECT_NE(Line(face.output, "icon"), "icon=none");
  // With no setup-icon, an icon of 32x32 is still read from the engine.
  EXPECT_NE(Line(face.output, "icon").find("32x32"), std::string::npos) << face.output;
}

}  // namespace
