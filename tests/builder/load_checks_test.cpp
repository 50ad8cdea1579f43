// `ferry build` never writes a package the installer refuses to load: every picture
// and every prepared log block passes the check the installer runs on it. A project's
// picture that fails is refused with the line of its key, the check's own words and
// what to save instead; a block ferry itself gets wrong is an internal error. And
// `ferry inspect` names the same faults in a damaged package.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <functional>

#include "builder/errors.h"
#include "builder/inspect.h"
#include "builder/package_reader.h"
#include "builder/package_writer.h"
#include "builder/pictures.h"
#include "builder/skin.h"
#include "format/bytes.h"
#include "format/package.h"
#include "test_support.h"

namespace ferry {
namespace {

using test::Hex;

// Fields of a BITMAPINFOHEADER a case may set; everything else as a paint program
// writes it.
struct BmpShape {
  // Signed because a negative height marks a top-down picture: a top-down RLE8 picture (height -2)
  // is refused, while a top-down uncompressed 24-bit one (height stored as uint32_t(-3)) builds.
  int32_t width, height;
  // Written to biBitCount; the load checks tie it to the compression, so an RLE8 header with 4
  // here is refused.
  uint16_t bits;
  uint32_t compression = 0;  // 0 none, 1 RLE8, 2 RLE4, 3 bit fields, 4 JPEG
  uint32_t colours = 0;      // biClrUsed
};

// A .bmp file: file header, 40-byte info header, then `tables` (masks and colour
// table) and `pixels` (rows or a run-length stream, whose size is biSizeImage).
Bytes Bmp(const BmpShape& s, const Bytes& tables, const Bytes& pixels) {
  // Starts as 14 file-header bytes plus the 40-byte info header, all zero, so every field not set
  // below (reserved words, resolution, biClrImportant) stays 0.
  Bytes out(14 + 40, 0);
  // The "BM" signature; ScreenImageFromBmp returns nothing for bytes that do not start with it.
  out[0] = 'B', out[1] = 'M';
  // bfOffBits puts the pixels right behind the colour table with no gap. With kTwoColours this is
  // 54 + 8 = 62.
  fmt::StoreU32(out.data() + 10, uint32_t(14 + 40 + tables.size()));
  uint8_t* h = out.data() + 14;
  fmt::StoreU32(h, 40);
  // Casts keep the bit pattern, so a negative height lands in the header as its two's complement.
  fmt::StoreU32(h + 4, uint32_t(s.width));
  fmt::StoreU32(h + 8, uint32_t(s.height));
  // biPlanes.
  fmt::StoreU16(h + 12, 1);
  fmt::StoreU16(h + 14, s.bits);
  fmt::StoreU32(h + 16, s.compression);
  // biSizeImage is always the pixel bytes given; for RLE cases that is the stream length, so
  // cutting bytes off the file later leaves the header claiming more than is there.
  fmt::StoreU32(h + 20, uint32_t(pixels.size()));
  fmt::StoreU32(h + 32, s.colours);
  out.insert(out.end(), tables.begin(), tables.end());
  out.insert(out.end(), pixels.begin(), pixels.end());
  // bfSize is written last, once tables and pixels are appended, so it counts the whole file:
  // Rle8(kSoundRle8) is 54 + 8 + 8 = 70 bytes.
  fmt::StoreU32(out.data() + 2, uint32_t(out.size()));
  return out;
}

// Two colour table entries, each blue, green, red, reserved: black, then white.
const Bytes kTwoColours = Hex("00 00 00 00  FF FF FF 00");
// The 5-6-5 masks, little-endian: 0xF800, 0x07E0, 0x001F. The refused cases change one mask to be
// wider than 16 bits, to overlap its neighbour, or to have a hole.
const Bytes kMasks565 = Hex("00 F8 00 00  E0 07 00 00  1F 00 00 00");

// 4 x 2 run-length pictures: row 0 four pixels of colour 1, end of line, row 1 four
// of colour 2 (in RLE4 each byte holds two pixels), end of picture.
Bytes Rle8(const Bytes& stream, int32_t height = 2) { return Bmp({4, height, 8, 1, 2}, kTwoColours, stream); }
// Width 4, height 2, 4 bits per pixel, compression 2 (RLE4), two colours used.
Bytes Rle4(const Bytes& stream) { return Bmp({4, 2, 4, 2, 2}, kTwoColours, stream); }
// Pairs of bytes: a run of 4 of colour 1, 00 00 ends the row, a run of 4 of colour 2, 00 01 ends
// the picture.
const Bytes kSoundRle8 = Hex("04 01 00 00  04 02 00 01");
const Bytes kSoundRle4 = Hex("04 11 00 00  04 22 00 01");

// Drops the 14-byte file header, leaving the info header, tables and pixels; the wizard picture
// blocks begin with the info header (0x28 = 40).
Bytes WithoutFileHeader(const Bytes& file) { return Bytes(file.begin() + 14, file.end()); }

// Takes a copy, so the caller's bytes stay whole; `bytes` must not exceed the size.
Bytes Cut(Bytes b, size_t bytes) {
  b.resize(b.size() - bytes);
  return b;
}
// Offsets count from the start of the file, so an info header field at offset k is written at 14 +
// k.
Bytes WithU32(Bytes b, size_t at, uint32_t v) {
  fmt::StoreU32(b.data() + at, v);
  return b;
}

// dir.Write takes a string, so the picture's bytes go through one unchanged.
std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Chooses which project key names the picture, and so which load check and which remedy text
// apply.
enum class Key { kBackground, kHeaderPicture, kSidePicture };

// A project that names picture.bmp (or picture.png) under `key`, and the line of
// that key.
std::string ProjectWith(Key key, const std::string& file, int* line) {
  switch (key) {
    case Key::kBackground:
      *line = 6;
      return "product = \"P\"\nuninstaller = false\n[[background]]\nwidth = 800\nheight = 600\nimage = \"" + file +
             "\"\n[[files]]\nsource = \"a.txt\"\n";
    case Key::kHeaderPicture:
      *line = 4;
      return "product = \"P\"\nuninstaller = false\n[skin]\nheader-picture = \"" + file + "\"\n[[files]]\nsource = \"a.txt\"\n";
    case Key::kSidePicture:
      *line = 4;
      return "product = \"P\"\nuninstaller = false\n[skin]\nside-picture = \"" + file + "\"\n[[files]]\nsource = \"a.txt\"\n";
  }
  // Reached only for a value outside the three enumerators.
  return {};
}

// ---- pictures the installer would refuse ------------------------------------------

struct RefusedPicture {
  std::string name;
  Key key;
  Bytes file;
  std::string fault;  // the load check's words
  // gtest prints the case by this name instead of dumping its bytes.
  friend void PrintTo(const RefusedPicture& c, std::ostream* os) { *os << c.name; }
};

std::vector<RefusedPicture> RefusedPictureCases() {
  // A 4 x 3 picture that builds; several cases cut or overwrite one field of it so that exactly
  // one check fails.
  const Bytes sound24 = test::BmpFile(4, 3, 0x20);
  // Worked cases: "05 01" is a run of 5 in a 4-pixel row; "00 05" copies 5 bytes into it; "00 02
  // 05 00" moves 5 right, past column 3; three end-of-line codes in a 2-row picture make a third
  // row. The colour table case claims 300 entries (1200 bytes) at 8 bits.
  return {
      {"RLE8 run past its row", Key::kBackground, Rle8(Hex("05 01 00 01")), "run-length run reaches past its row"},
      {"RLE8 copied run past its row", Key::kBackground, Rle8(Hex("00 05 01 02 03 04 05 00  00 01")),
       "run-length copied run reaches past its row"},
      {"RLE8 move out of the picture", Key::kBackground, Rle8(Hex("00 02 05 00  00 01")),
       "run-length move leaves the picture"},
      {"RLE8 more rows than the picture", Key::kBackground, Rle8(Hex("00 00 00 00 00 00 00 01")),
       "run-length stream has more rows than the picture"},
      {"RLE8 without end of picture", Key::kBackground, Rle8(Hex("04 01 00 00 04 02")),
       "run-length stream ends without its end-of-picture code"},
      {"RLE8 stream cut short", Key::kBackground, Cut(Rle8(kSoundRle8), 2),
       "run-length stream size missing or past the screen picture"},
      {"RLE8 stored top down", Key::kBackground, Rle8(kSoundRle8, -2), "run-length screen picture stored top-down"},
      {"RLE8 with four bits per pixel", Key::kBackground, Bmp({4, 2, 4, 1, 2}, kTwoColours, kSoundRle8),
       "run-length screen picture with the wrong bit count"},
      {"RLE4 copied run past the stream", Key::kBackground, Rle4(Hex("00 04 12")),
       "run-length copied run runs past the stream"},
      {"bit fields cut inside the masks", Key::kBackground,
       Bmp({2, 1, 16, 3}, Bytes(kMasks565.begin(), kMasks565.begin() + 8), {}),
       "bit-field masks run past the screen picture"},
      {"bit field mask wider than 16 bits", Key::kBackground,
       Bmp({2, 1, 16, 3}, Hex("00 00 FF 00  E0 07 00 00  1F 00 00 00"), Hex("00 00 00 00")),
       "bit-field masks empty, broken, overlapping or too wide"},
      {"bit field masks overlapping", Key::kBackground,
       Bmp({2, 1, 16, 3}, Hex("00 F8 00 00  E0 0F 00 00  1F 00 00 00"), Hex("00 00 00 00")),
       "bit-field masks empty, broken, overlapping or too wide"},
      {"bit field mask with a hole", Key::kBackground,
       Bmp({2, 1, 16, 3}, Hex("00 F8 00 00  E0 07 00 00  15 00 00 00"), Hex("00 00 00 00")),
       "bit-field masks empty, broken, overlapping or too wide"},
      {"bit fields with 24 bits", Key::kBackground, Bmp({2, 1, 24, 3}, kMasks565, Hex("00 00 00 00 00 00 00 00")),
       "bit-field screen picture not 16 or 32 bits per pixel"},
      {"uncompressed cut short", Key::kBackground, Cut(sound24, 1), "screen picture pixels run past its block"},
      {"cut inside the header", Key::kBackground, Bytes(sound24.begin(), sound24.begin() + 30),
       "screen picture shorter than its header"},
      {"version 5 header", Key::kBackground, WithU32(sound24, 14, 124),
       "screen picture header is not a 40-byte BITMAPINFOHEADER"},
      {"JPEG inside", Key::kBackground, WithU32(sound24, 14 + 16, 4),
       "screen picture compression is not none, RLE8, RLE4 or bit fields"},
      {"no width", Key::kBackground, WithU32(sound24, 14 + 4, 0), "screen picture size out of range"},
      {"colour table too large", Key::kBackground, Bmp({4, 1, 8, 0, 300}, Bytes(1200, 0), Bytes(4, 0)),
       "screen picture colour table too large"},
      {"header picture RLE8", Key::kHeaderPicture, Rle8(kSoundRle8), "picture is compressed"},
      {"header picture bit fields", Key::kHeaderPicture, Bmp({2, 1, 16, 3}, kMasks565, Hex("00 00 00 00")),
       "picture is compressed"},
      {"side picture cut short", Key::kSidePicture, Cut(sound24, 1), "picture pixels run past the image table"},
      {"side picture version 5 header", Key::kSidePicture, WithU32(sound24, 14, 124),
       "picture header is not a 40-byte BITMAPINFOHEADER"},
  };
}

class RefusedPictures : public testing::TestWithParam<RefusedPicture> {};

TEST_P(RefusedPictures, AreBuildErrorsWithTheKeysLine) {
  const RefusedPicture& c = GetParam();
  test::TempDir dir;
  dir.Write("a.txt", "a");
  dir.Write("picture.bmp", Str(c.file));
  int line = 0;
  const std::string toml = ProjectWith(c.key, "picture.bmp", &line);
  // Either the project reader or the writer may throw; in both cases the error must carry the
  // key's line.
  try {
    Project p = test::ReadFromText(dir, toml);
    BuildInstaller(p, test::FakeStub(1100));
    // Reached only when nothing threw.
    FAIL() << "built a package the installer would not load";
  } catch (const UserError& e) {
    const std::string what = e.what();
    EXPECT_EQ(e.file(), "test.toml");
    EXPECT_EQ(e.line(), line) << e.Describe();
    EXPECT_NE(what.find("picture.bmp"), std::string::npos) << what;
    // The check's words must sit between ": " and " (", so they appear whole, right before the
    // remedy.
    EXPECT_NE(what.find(": " + c.fault + " ("), std::string::npos) << what;
    // What to save instead.
    const std::string remedy = c.key == Key::kBackground
                                   ? "(save it as an uncompressed 24-bit Windows BMP with the usual 40-byte header, or as a PNG)"
                                   : "(save it as an uncompressed Windows BMP with a 40-byte header";
    EXPECT_NE(what.find(remedy), std::string::npos) << what;
    // The description must stay on one line.
    EXPECT_EQ(e.Describe().find('\n'), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedPictures, testing::ValuesIn(RefusedPictureCases()), test::NameOfCase());

// ---- pictures that build, and what inspect shows of them ----------------------------

struct SoundPicture {
  std::string name;
  Key key;
  std::string fileName;
  Bytes file;
  std::string shown;  // inspect's description of the stored picture
  friend void PrintTo(const SoundPicture& c, std::ostream* os) { *os << c.name; }
};

// PNG stores lengths and CRCs most significant byte first: 13 becomes 00 00 00 0D.
void PutBigEndian(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

// A 2 x 1 PNG, opaque red then clear: 8-bit RGBA, each row behind its filter byte 0.
Bytes TinyPng() {
  Bytes out = Hex("89 50 4E 47 0D 0A 1A 0A");
  // Each chunk is its data length, then type and data, then a CRC over type and data only, not
  // over the length.
  auto chunk = [&out](const char* type, const Bytes& data) {
    PutBigEndian(out, uint32_t(data.size()));
    Bytes typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    out.insert(out.end(), typed.begin(), typed.end());
    PutBigEndian(out, uint32_t(crc32(0, typed.data(), uInt(typed.size()))));
  };
  // Width 2, height 1, bit depth 8, colour type 6 (RGBA), then compression, filter and interlace
  // all 0.
  chunk("IHDR", Hex("00 00 00 02  00 00 00 01  08 06 00 00 00"));
  const Bytes raw = Hex("00  FF 00 00 FF  00 00 00 00");
  // compressBound gives the worst-case size; compress writes a zlib stream, the form IDAT holds,
  // and shrinks `size` to what it used.
  Bytes packed(compressBound(uLong(raw.size())));
  uLongf size = uLongf(packed.size());
  EXPECT_EQ(compress(packed.data(), &size, raw.data(), uLong(raw.size())), Z_OK);
  packed.resize(size);
  chunk("IDAT", packed);
  chunk("IEND", {});
  return out;
}

// Inspect shows the RGBA PNG as 24 bits per pixel, and shows header and side pictures prefixed
// with 1 and 2. In the move case, "00 02 01 01" moves one right and one down, then "00 03" copies
// three pixels into columns 1 to 3 of row 1 with one pad byte.
std::vector<SoundPicture> SoundPictureCases() {
  return {
      {"background 24 bits", Key::kBackground, "bg.bmp", test::BmpFile(4, 3, 0x10), "4x3, 24 bits per pixel, uncompressed"},
      {"background top down", Key::kBackground, "bg.bmp", WithU32(test::BmpFile(4, 3, 0x10), 14 + 8, uint32_t(-3)),
       "4x3, 24 bits per pixel, uncompressed"},
      {"background 8 bits with palette", Key::kBackground, "bg.bmp", Bmp({4, 2, 8, 0, 2}, kTwoColours, Bytes(8, 1)),
       "4x2, 8 bits per pixel, uncompressed"},
      {"background RLE8", Key::kBackground, "bg.bmp", Rle8(kSoundRle8), "4x2, 8 bits per pixel, RLE8"},
      {"background RLE8 with a move and a copied run", Key::kBackground, "bg.bmp",
       Rle8(Hex("00 02 01 01  00 03 01 00 01 00  00 01")), "4x2, 8 bits per pixel, RLE8"},
      {"background RLE4", Key::kBackground, "bg.bmp", Rle4(kSoundRle4), "4x2, 4 bits per pixel, RLE4"},
      {"background bit fields 16", Key::kBackground, "bg.bmp", Bmp({2, 1, 16, 3}, kMasks565, Hex("00 F8 1F 00")),
       "2x1, 16 bits per pixel, bit fields"},
      {"background bit fields 32", Key::kBackground, "bg.bmp",
       Bmp({1, 1, 32, 3}, Hex("00 00 FF 00  00 FF 00 00  FF 00 00 00"), Hex("01 02 03 00")),
       "1x1, 32 bits per pixel, bit fields"},
      {"background PNG", Key::kBackground, "bg.png", TinyPng(), "2x1, 24 bits per pixel, uncompressed"},
      {"header picture 24 bits", Key::kHeaderPicture, "h.bmp", test::BmpFile(5, 4, 0x30), "1: 5x4, 24 bits per pixel"},
      {"header picture 8 bits", Key::kHeaderPicture, "h.bmp", Bmp({4, 2, 8, 0, 2}, kTwoColours, Bytes(8, 1)),
       "1: 4x2, 8 bits per pixel"},
      {"header picture PNG", Key::kHeaderPicture, "h.png", TinyPng(), "1: 2x1, 24 bits per pixel"},
      {"side picture PNG", Key::kSidePicture, "s.png", TinyPng(), "2: 2x1, 24 bits per pixel"},
  };
}

class SoundPictures : public testing::TestWithParam<SoundPicture> {};

TEST_P(SoundPictures, BuildAndInspectClean) {
  const SoundPicture& c = GetParam();
  test::TempDir dir;
  dir.Write("a.txt", "a");
  dir.Write(c.fileName, Str(c.file));
  int line = 0;
  Project p = test::ReadFromText(dir, ProjectWith(c.key, c.fileName, &line));
  // Builds without a try block: any throw fails this case.
  Bytes installer = BuildInstaller(p, test::FakeStub(1100));
  Inspection r = InspectInstaller(installer, "setup.exe");
  EXPECT_EQ(r.faults, 0) << r.report.ToText();
  // A background is shown under its own entry with a "check" and a description; wizard pictures
  // are one list searched for the expected text, since other entries may be listed with it.
  if (c.key == Key::kBackground) {
    const Node* backgrounds = r.report.Find("backgrounds");
    ASSERT_NE(backgrounds, nullptr) << r.report.ToText();
    ASSERT_EQ(backgrounds->items().size(), 1u);
    const Node& bg = backgrounds->items()[0];
    EXPECT_EQ(bg.Find("check")->text(), "ok");
    ASSERT_NE(bg.Find("picture"), nullptr) << bg.ToText();
    EXPECT_EQ(bg.Find("picture")->text(), c.shown);
  } else {
    const Node* pictures = r.report.Find("pictures");
    ASSERT_NE(pictures, nullptr) << r.report.ToText();
    std::vector<std::string> shown;
    for (const Node& n : pictures->items()) shown.push_back(n.text());
    EXPECT_NE(std::find(shown.begin(), shown.end(), c.shown), shown.end()) << pictures->ToText();
  }
}

INSTANTIATE_TEST_SUITE_P(Table, SoundPictures, testing::ValuesIn(SoundPictureCases()), test::NameOfCase());

// Some programs leave a gap between the colour table and the pixels, and say so in
// the file header; the installer takes the pixels right behind the colour table, so
// the gap is taken out (and what follows the last row is dropped).
TEST(PictureFiles, PixelsAfterAGapAreMovedUpToTheColourTable) {
  // The two-pixel 8-bit row is "01 00 01 01" (2 bytes padded to 4); the EE bytes form the gap and
  // the DD bytes follow the last row.
  Bytes gapped = Bmp({2, 1, 8, 0, 2}, kTwoColours, Hex("EE EE EE EE  01 00 01 01  DD DD"));
  // 14 + 40 + 8 + 4 = 66, so the file header says the pixels start after the 4 gap bytes.
  fmt::StoreU32(gapped.data() + 10, 14 + 40 + 8 + 4);  // the pixels 4 bytes on
  // The info header as it was (biSizeImage still 10), the 8-byte colour table, then only the one
  // 4-byte row: 52 bytes.
  const Bytes packed = Hex("28 00 00 00  02 00 00 00  01 00 00 00  01 00 08 00  00 00 00 00  0A 00 00 00"
                           "00 00 00 00  00 00 00 00  02 00 00 00  00 00 00 00"
                           "00 00 00 00  FF FF FF 00"
                           "01 00 01 01");

  std::string error;
  EXPECT_EQ(PictureFromBmp(gapped, &error), packed);
  EXPECT_EQ(error, "");

  Bytes screen = ScreenImageFromBmp(gapped, &error);
  EXPECT_EQ(error, "");
  ASSERT_EQ(screen.size(), 14 + packed.size());
  // A fresh file header: "BM", size 0x42 = 66 = 14 + 52, and pixel offset 0x3E = 62 = 14 + 40 + 8,
  // right behind the colour table.
  EXPECT_EQ(Bytes(screen.begin(), screen.begin() + 14), Hex("42 4D  42 00 00 00  00 00 00 00  3E 00 00 00"));
  EXPECT_EQ(Bytes(screen.begin() + 14, screen.end()), packed);

  // A sound file is stored as it is.
  const Bytes sound = Rle8(kSoundRle8);
  EXPECT_EQ(ScreenImageFromBmp(sound, &error), sound);
  // Bytes that start with "MZ" give an empty result and the error below.
  EXPECT_EQ(ScreenImageFromBmp(Hex("4D 5A 00 00 00 00 00 00 00 00 00 00 00 00 00"), &error), Bytes{});
  EXPECT_EQ(error, "is not a BMP file (it does not start with \"BM\")");
}

// ---- blocks ferry gets wrong itself --------------------------------------------------

struct BrokenBlock {
  const char* name;
  // Changes a project that has already been read, past the reader's checks, so only the writer's
  // own check can stop it.
  std::function<void(Project&)> breakIt;
  const char* message;  // the internal error's text
  friend void PrintTo(const BrokenBlock& c, std::ostream* os) { *os << c.name; }
};

// Each case gives a block that must not reach a package: a background cut to 60 bytes, a header
// picture that is only its 4-byte size field, a side picture one byte short, and a key path longer
// than a 16-bit length can hold.
const BrokenBlock kBrokenBlocks[] = {
    {"screen picture", [](Project& p) { p.backgrounds[0].bmp.resize(60); },
     "fails the installer's load check: screen picture pixels run past its block"},
    {"header picture",
     [](Project& p) {
       p.skin.headerPicture = "h.bmp";
       p.skin.headerPictureData = Hex("28 00 00 00");
     },
     "wizard picture 1 fails the installer's load check: picture shorter than its header"},
    {"side picture",
     [](Project& p) {
       p.skin.sidePicture = "s.bmp";
       p.skin.sidePictureData = Cut(WithoutFileHeader(test::BmpFile(2, 2, 0)), 1);
     },
     "wizard picture 2 fails the installer's load check: picture pixels run past the image table"},
    {"prepared log key path", [](Project& p) { p.groups[0].uninstallKeys.push_back({0x80000002, std::string(70000, 'k')}); },
     "a registry key path of 70000 bytes reached the prepared log"},
};

class BrokenBlocks : public testing::TestWithParam<BrokenBlock> {};

TEST_P(BrokenBlocks, AreInternalErrorsNotPackages) {
  const BrokenBlock& c = GetParam();
  test::TempDir dir;
  dir.Write("a.txt", "a");
  // The uninstall key and background give breakIt a group key list and a backgrounds entry to
  // change.
  dir.Write("bg.bmp", Str(test::BmpFile(4, 3, 0)));
  Project p = test::ReadFromText(dir, "product = \"P\"\nuninstaller = false\nuninstall-registry-keys = [\"HKLM\\\\Software\\\\P\"]\n"
                                      "[[background]]\nwidth = 800\nheight = 600\nimage = \"bg.bmp\"\n"
                                      "[[files]]\nsource = \"a.txt\"\n");
  // The unchanged project builds, so the error below comes from breakIt alone.
  ASSERT_NO_THROW(BuildInstaller(p, test::FakeStub(1100)));
  c.breakIt(p);
  try {
    BuildInstaller(p, test::FakeStub(1100));
    FAIL() << "wrote a package with a broken " << c.name;
  } catch (const InternalError& e) {
    EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Table, BrokenBlocks, testing::ValuesIn(kBrokenBlocks), test::NameOfCase());

// The project reader refuses what would overflow the prepared log's 16-bit lengths,
// with the line of the key.
TEST(PreparedLog, OverlongKeyPathsAreRefusedWithTheirLine) {
  test::TempDir dir;
  dir.Write("a.txt", "a");
  // 70000 bytes is past 65535, the most a 16-bit length holds.
  const std::string path = std::string(70000, 'k');
  const std::string projects[] = {
      "product = \"P\"\nuninstaller = false\n\nuninstall-registry-keys = [\"HKLM\\\\" + path + "\"]\n",
      "product = \"P\"\nuninstaller = false\n[[registry]]\nkey = \"HKCU\\\\" + path + "\"\nvalue = \"V\"\ndata = \"D\"\n",
  };
  const int lines[] = {4, 4};
  for (int i = 0; i < 2; ++i) {
    try {
      test::ReadFromText(dir, projects[i] + "[[files]]\nsource = \"a.txt\"\n");
      ADD_FAILURE() << "accepted project " << i;
    } catch (const UserError& e) {
      // Messages are cut to 200 characters because they hold the 70000-byte path.
      EXPECT_EQ(e.line(), lines[i]) << e.Describe().substr(0, 200);
      EXPECT_NE(std::string(e.what()).find(" is 70000 bytes long after the root; the uninstaller takes key paths of at "
                                           "most 65535 bytes"),
                std::string::npos)
          << std::string(e.what()).substr(0, 200);
    }
  }
  // The longest path that fits still builds.
  Project p = test::ReadFromText(
      dir, "product = \"P\"\nuninstaller = false\nuninstall-registry-keys = [\"HKLM\\\\" + std::string(65535, 'k') + "\"]\n[[files]]\nsource = \"a.txt\"\n");
  // The limit is inclusive: 65535 bytes builds and inspects with no fault.
  EXPECT_EQ(InspectInstaller(BuildInstaller(p, test::FakeStub(1100)), "setup.exe").faults, 0);
}

// ---- inspect names the same faults in a damaged package ------------------------------

// The installer with the first chunk of kind `id` given another body (stored
// compressed like every chunk the writer makes).
Bytes ReplaceChunk(const Bytes& file, uint16_t id, const Bytes& body) {
  PackageScan scan = ScanPackage(file);
  for (const ChunkRecord& c : scan.chunks) {
    if (c.id != id) continue;
    // Everything before the chunk is kept as it is.
    Bytes out(file.begin(), file.begin() + long(c.offset));
    Bytes chunk = EncodeChunk(id, body);
    out.insert(out.end(), chunk.begin(), chunk.end());
    // Skips the old chunk, header plus body length; what follows is appended unchanged, shifted by
    // any change in size.
    out.insert(out.end(), file.begin() + long(c.offset + fmt::kChunkHeaderSize + c.length), file.end());
    return out;
  }
  // Without a matching chunk the file comes back unchanged, and the fault count check then fails
  // too.
  ADD_FAILURE() << "no chunk " << id;
  return file;
}

struct DamagedBlock {
  const char* name;
  uint16_t chunk;
  Bytes body;
  std::string fault;  // as listed under "faults"
  const char* checkKey;  // where the block's own check is shown
  size_t records;        // prepared log records still shown
  friend void PrintTo(const DamagedBlock& c, std::ostream* os) { *os << c.name; }
};

std::vector<DamagedBlock> DamagedBlockCases() {
  // The case names show the layout: a frame header with flags, a length field counting the bytes
  // after it, and a 16-bit path length at the end that "key list past its chunk" sets to 9.
  const Bytes key = Hex("37 12 00 00 0A 00 00 00  01 00 00 00  02 00 00 80  00 00");  // one key, empty path
  // Appends a second record behind the sound one; where that record's frame fits, both records are
  // still shown, so records is 2; a cut header or a frame past the block leaves 1.
  auto after = [&key](const char* hex) {
    Bytes b = key;
    Bytes more = Hex(hex);
    b.insert(b.end(), more.begin(), more.end());
    return b;
  };
  const uint16_t log = fmt::kChunkPreparedLog;
  // Screen image cases replace the background's chunk; the page picture case stores a header-less
  // RLE8 picture, which wizard pictures refuse.
  return {
      {"log chunk with flags", log, Hex("37 12 01 00 04 00 00 00  00 00 00 00"),
       "group 0 prepared log: prepared log chunk with flags other than 0", "prepared-log-check", 1},
      {"log end mark inside", log, after("7F 7F 00 00 00 00 00 00"),
       "group 0 prepared log: prepared log holds the log's end mark", "prepared-log-check", 2},
      {"key list past its chunk", log, Hex("37 12 00 00 0A 00 00 00  01 00 00 00  02 00 00 80  09 00"),
       "group 0 prepared log: registry key list runs past its chunk", "prepared-log-check", 1},
      {"key list without count", log, Hex("37 12 00 00 00 00 00 00"),
       "group 0 prepared log: registry key list has no count", "prepared-log-check", 1},
      {"uninstaller values short", log, after("3A 12 00 00 04 00 00 00  01 02 03 04"),
       "group 0 prepared log: uninstaller values record shorter than its 12 bytes", "prepared-log-check", 2},
      {"log chunk header cut short", log, after("37 12"),
       "group 0 prepared log: prepared log chunk header cut short", "prepared-log-check", 1},
      {"log chunk past its block", log, after("37 12 00 00 10 00 00 00  00 00"),
       "group 0 prepared log: prepared log chunk runs past its block", "prepared-log-check", 1},
      {"screen picture RLE8 run past its row", fmt::kChunkScreenImage, Rle8(Hex("05 01 00 01")),
       "screen image 1: run-length run reaches past its row", nullptr, 1},
      {"screen picture bit fields cut short", fmt::kChunkScreenImage, Bmp({2, 1, 16, 3}, Hex("00 F8 00 00"), {}),
       "screen image 1: bit-field masks run past the screen picture", nullptr, 1},
      {"screen picture cut short", fmt::kChunkScreenImage, Cut(test::BmpFile(4, 3, 0), 1),
       "screen image 1: screen picture pixels run past its block", nullptr, 1},
      {"page picture compressed", fmt::kChunkPageImages,
       EncodeImageTable({WithoutFileHeader(Rle8(kSoundRle8))}),
       "pictures: picture is compressed", "pictures-check", 1},
  };
}

class DamagedBlocks : public testing::TestWithParam<DamagedBlock> {};

TEST_P(DamagedBlocks, InspectNamesThemInTheLoadChecksWords) {
  const DamagedBlock& c = GetParam();
  test::TempDir dir;
  dir.Write("a.txt", "a");
  dir.Write("bg.bmp", Str(test::BmpFile(4, 3, 0)));
  Project p = test::ReadFromText(dir, "product = \"P\"\nuninstaller = false\nuninstall-registry-keys = [\"HKLM\\\\Software\\\\P\"]\n"
                                      "[[background]]\nwidth = 800\nheight = 600\nimage = \"bg.bmp\"\n"
                                      "[[files]]\nsource = \"a.txt\"\n");
  const Bytes sound = BuildInstaller(p, test::FakeStub(1100));
  // The unbroken package has no fault, so the single fault below comes from the replaced chunk.
  ASSERT_EQ(InspectInstaller(sound, "setup.exe").faults, 0);

  Inspection r = InspectInstaller(ReplaceChunk(sound, c.chunk, c.body), "setup.exe");
  EXPECT_EQ(r.faults, 1) << r.report.ToText();
  std::vector<std::string> faults;
  for (const Node& f : r.report.Find("faults")->items()) faults.push_back(f.text());
  EXPECT_EQ(faults, std::vector<std::string>{c.fault});
  // The fault without its place: "group 0 prepared log: registry key list has no count" gives
  // "registry key list has no count", the text the block's own check shows.
  const std::string what = c.fault.substr(c.fault.find(": ") + 2);
  // Prepared log faults are shown in group 0 with the records that still fit; screen image faults
  // at the background, which then has no description; other blocks at a top-level check key.
  if (c.chunk == fmt::kChunkPreparedLog) {
    const Node& group = r.report.Find("groups")->items().at(0);
    EXPECT_EQ(group.Find(c.checkKey)->text(), what);
    // The records whose frames fit are still shown.
    EXPECT_EQ(group.Find("prepared-log")->items().size(), c.records) << group.Find("prepared-log")->ToText();
  } else if (c.chunk == fmt::kChunkScreenImage) {
    const Node& bg = r.report.Find("backgrounds")->items().at(0);
    EXPECT_EQ(bg.Find("check")->text(), what);
    EXPECT_EQ(bg.Find("picture"), nullptr) << "a damaged picture is not described";
  } else {
    EXPECT_EQ(r.report.Find(c.checkKey)->text(), what);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedBlocks, testing::ValuesIn(DamagedBlockCases()), test::NameOfCase());

}  // namespace
}  // namespace ferry
