// setup.exe's own icon and version resource: the rewritten engine stub keeps every
// other resource and a loadable layout; stubs that cannot be rewritten and icon files
// that cannot be used are refused with a reason. Wine's own reading of the result is
// in tests/e2e/setup_face_test.cpp.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "builder/errors.h"
#include "builder/package_reader.h"
#include "builder/package_writer.h"
#include "builder/pe_resources.h"
#include "builder/setup_resources.h"
#include "format/bytes.h"
#include "format/pe_image.h"
#include "test_support.h"

namespace ferry {
namespace {

Bytes Stub() {
  std::ifstream in(FERRY_STUB_FILE, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An .ico file: one header entry per picture, each picture `bytes` long and
// starting with `head`.
Bytes Icon(const std::vector<Bytes>& pictures) {
  Bytes ico = test::Hex("00 00 01 00");
  ico.push_back(uint8_t(pictures.size()));
  ico.push_back(0);
  uint32_t offset = uint32_t(6 + 16 * pictures.size());
  for (const Bytes& p : pictures) {
    Bytes e = test::Hex("10 10 00 00 01 00 20 00");
    e.resize(16);
    fmt::StoreU32(e.data() + 8, uint32_t(p.size()));
    fmt::StoreU32(e.data() + 12, offset);
    offset += uint32_t(p.size());
    ico.insert(ico.end(), e.begin(), e.end());
  }
  for (const Bytes& p : pictures) ico.insert(ico.end(), p.begin(), p.end());
  return ico;
}

Bytes BitmapPicture(uint8_t fill) {
  Bytes p(40 + 16 * 16 * 4 + 64, fill);
  fmt::StoreU32(p.data(), 40);
  return p;
}

Bytes PngPicture() {
  Bytes p = test::Hex("89 50 4E 47 0D 0A 1A 0A");
  p.resize(80, 0x55);
  return p;
}

SetupDetails Details() {
  return SetupDetails{"Acme Widget", "3.1.4", "Acme Ltd", "", "(c) Acme", Icon({BitmapPicture(7), PngPicture()})};
}

uint32_t Field(const Bytes& image, size_t fromOptional) {
  const uint32_t pe = fmt::LoadU32(image.data() + 0x3C);
  return fmt::LoadU32(image.data() + pe + 24 + fromOptional);
}

TEST(SetupResources, StampedStubKeepsItsResourcesAndLayout) {
  const Bytes stub = Stub();
  ASSERT_GT(stub.size(), 4096u) << FERRY_STUB_FILE;
  const pe::Reading before = pe::ReadResources(stub);
  ASSERT_EQ(before.problem, "");
  const Bytes stamped = StampSetupResources(stub, Details());

  const pe::Reading after = pe::ReadResources(stamped);
  ASSERT_EQ(after.problem, "");
  // Dialogs, manifest and everything else are unchanged, byte for byte.
  for (const auto& [type, names] : before.tree) {
    if (type == pe::Key::Id(pe::kTypeIcon) || type == pe::Key::Id(pe::kTypeGroupIcon)) continue;
    if (type == pe::Key::Id(pe::kTypeVersion)) continue;
    ASSERT_TRUE(after.tree.count(type)) << "type " << type.id;
    EXPECT_TRUE(after.tree.at(type) == names) << "type " << type.id;
  }
  // The icon group lists exactly the two new pictures, whose bytes are the file's.
  const Bytes& group = after.tree.at(pe::Key::Id(pe::kTypeGroupIcon)).at(pe::Key::Id(kSetupIconId)).begin()->second;
  ASSERT_EQ(group.size(), 6u + 2 * 14);
  const pe::Names& icons = after.tree.at(pe::Key::Id(pe::kTypeIcon));
  EXPECT_EQ(icons.size(), 2u) << "the engine's own pictures went with its icon";
  EXPECT_TRUE(icons.at(pe::Key::Id(fmt::LoadU16(group.data() + 6 + 12))).begin()->second == BitmapPicture(7));
  EXPECT_TRUE(icons.at(pe::Key::Id(fmt::LoadU16(group.data() + 6 + 14 + 12))).begin()->second == PngPicture());

  // The image ends where its sections say, and its size in memory covers them.
  uint64_t end = 0;
  ASSERT_TRUE(fmt::pe::ImageEnd(fmt::Block{stamped.data(), stamped.size()}, &end));
  EXPECT_EQ(end, stamped.size());
  EXPECT_EQ(Field(stamped, 56) % Field(stamped, 32), 0u) << "SizeOfImage on the section alignment";
  // Sections follow one another in memory, the last within the image's size, and the
  // base relocations' directory entry follows its moved section.
  const uint32_t pe = fmt::LoadU32(stamped.data() + 0x3C);
  const uint16_t count = fmt::LoadU16(stamped.data() + pe + 6);
  const size_t table = pe + 24 + fmt::LoadU16(stamped.data() + pe + 20);
  uint32_t previousEnd = 0;
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t* s = stamped.data() + table + 40 * i;
    const uint32_t address = fmt::LoadU32(s + 12), size = std::max(fmt::LoadU32(s + 8), fmt::LoadU32(s + 16));
    EXPECT_GE(address, previousEnd) << "section " << i;
    previousEnd = address + size;
    if (std::string(reinterpret_cast<const char*>(s), 6) == ".reloc") EXPECT_EQ(Field(stamped, 96 + 8 * 5), address);
  }
  EXPECT_LE(previousEnd, Field(stamped, 56));

  const SetupFace face = ReadSetupFace(stamped);
  EXPECT_EQ(face.fileVersion, "3.1.4.0");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"CompanyName", "Acme Ltd"},    {"FileDescription", "Acme Widget Setup"}, {"FileVersion", "3.1.4"},
      {"ProductName", "Acme Widget"}, {"ProductVersion", "3.1.4"},             {"LegalCopyright", "(c) Acme"},
      {"OriginalFilename", "setup.exe"}};
  EXPECT_EQ(face.strings, expected);
  EXPECT_EQ(face.iconPictures, (std::vector<std::string>{"16x16, 32 bits", "16x16, 32 bits"}));

  // Stamping a stamped stub again gives the same bytes: nothing piles up.
  EXPECT_TRUE(StampSetupResources(stamped, Details()) == stamped);
}

// "MZ" and filler: a stand-in that is no Windows program.
Bytes Filler() {
  Bytes b(4096, 0x90);
  b[0] = 'M';
  b[1] = 'Z';
  return b;
}

TEST(SetupResources, StubsThatCannotBeRewrittenAreRefused) {
  const Bytes stub = Stub();
  ASSERT_GT(stub.size(), 4096u);
  const uint32_t pe = fmt::LoadU32(stub.data() + 0x3C);
  struct Case {
    const char* name;
    Bytes image;
    const char* reason;
  };
  Bytes signedStub = stub;
  fmt::StoreU32(signedStub.data() + pe + 24 + 96 + 8 * 4, uint32_t(stub.size()));
  fmt::StoreU32(signedStub.data() + pe + 24 + 96 + 8 * 4 + 4, 16);
  signedStub.resize(stub.size() + 16, 0);
  Bytes cut(stub.begin(), stub.begin() + 2048);
  Bytes noResources = stub;
  fmt::StoreU32(noResources.data() + pe + 24 + 96 + 8 * 2, 0);
  fmt::StoreU32(noResources.data() + pe + 24 + 96 + 8 * 2 + 4, 0);
  const Case cases[] = {
      {"not a program, with an icon", Filler(), "not a whole Windows program"},
      {"signed", signedStub, "it is signed"},
      {"cut short", cut, "not a whole Windows program"},
      {"without resources", noResources, "it has no resource section"},
  };
  // A stand-in without an icon asked for is written as it is.
  SetupDetails plain = Details();
  plain.icon.clear();
  EXPECT_TRUE(StampSetupResources(Filler(), plain) == Filler());
  for (const Case& c : cases) {
    try {
      StampSetupResources(c.image, Details());
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const UserError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.name << ": " << e.what();
    }
  }
}

TEST(SetupResources, IconFilesAreCheckedBeforeUse) {
  Bytes outside = Icon({BitmapPicture(1)});
  fmt::StoreU32(outside.data() + 6 + 12, 0xFFFFFF00u);
  Bytes empty = test::Hex("00 00 01 00 00 00");
  Bytes cursor = Icon({BitmapPicture(1)});
  cursor[2] = 2;
  Bytes listCut = Icon({BitmapPicture(1)});
  listCut.resize(12);
  const std::pair<Bytes, std::string> cases[] = {
      {Icon({BitmapPicture(1), PngPicture()}), ""},
      {cursor, "it is not an icon file (.ico)"},
      {empty, "it holds no picture"},
      {listCut, "its list of pictures is cut short"},
      {outside, "picture 1 lies outside the file"},
      {Icon({Bytes(60, 0x33)}), "picture 1 is neither a PNG nor a bitmap"},
  };
  for (const auto& [ico, problem] : cases) EXPECT_EQ(IconFileProblem(ico), problem);
}

// scope = "user": Ferry's options chunk with its per-user flag, the folder under the
// user's local application data, and a manifest that asks for no elevation.
TEST(SetupResources, PerUserScope) {
  test::TempDir dir;
  dir.Write("a.txt", "a");
  auto optionsOf = [](const Bytes& installer) -> std::optional<std::vector<uint8_t>> {
    for (const ChunkRecord& c : ScanPackage(installer).chunks)
      if (c.id == 0x4652) return c.body;
    return std::nullopt;
  };
  const Project user = test::ReadFromText(dir, "product = \"P\"\nscope = \"user\"\nuninstaller = false\n[[files]]\nsource = \"a.txt\"\n");
  EXPECT_EQ(user.groups[0].defaultFolder, "#LocalAppData#\\Programs\\P");
  auto options = optionsOf(BuildInstaller(user, test::FakeStub(1100)));
  ASSERT_TRUE(options.has_value());
  EXPECT_TRUE(*options == test::Hex("08 00 00 00 01 00 00 00"));

  const Project machine = test::ReadFromText(dir, "product = \"P\"\nuninstaller = false\n[[files]]\nsource = \"a.txt\"\n");
  EXPECT_EQ(machine.groups[0].defaultFolder, "#Program Files#\\P");
  EXPECT_FALSE(optionsOf(BuildInstaller(machine, test::FakeStub(1100))).has_value()) << "a classic package";

  const Bytes stub = Stub();
  EXPECT_EQ(ReadSetupFace(StampSetupResources(stub, machine.details)).rights, "administrator");
  EXPECT_EQ(ReadSetupFace(StampSetupResources(stub, user.details)).rights, "as invoker");
}

TEST(SetupResources, VersionNumbers) {
  EXPECT_EQ(ParseVersionNumbers("2"), (std::pair<uint32_t, uint32_t>{0x20000, 0}));
  EXPECT_EQ(ParseVersionNumbers("1.2.3.4"), (std::pair<uint32_t, uint32_t>{0x10002, 0x30004}));
  EXPECT_EQ(ParseVersionNumbers("65535.0.0.65535"), (std::pair<uint32_t, uint32_t>{0xFFFF0000, 0xFFFF}));
  for (const char* bad : {"", "1.", ".1", "1..2", "1.2.3.4.5", "65536", "1.x", "-1"})
    EXPECT_FALSE(ParseVersionNumbers(bad).has_value()) << bad;
}

}  // namespace
}  // namespace ferry
