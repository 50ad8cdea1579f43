// `ferry inspect` shows a package in the project file's words, and reports damage
// instead of crashing or reading outside the file.
#include <gtest/gtest.h>

#include "builder/inspect.h"
#include "builder/package_reader.h"
#include "builder/package_writer.h"
#include "builder/text_encoding.h"
#include "test_support.h"

namespace ferry {
namespace {

const Node& At(const Node& n, const std::string& key) {
  const Node* child = n.Find(key);
  if (!child) {
    ADD_FAILURE() << "no \"" << key << "\" in\n" << n.ToText();
    static const Node kNull;
    return kNull;
  }
  return *child;
}

std::vector<std::string> Words(const Node& array) {
  std::vector<std::string> out;
  for (const Node& n : array.items()) out.push_back(n.text());
  return out;
}

Bytes BuildSample(const test::TempDir& dir) {
  dir.Write("app.exe", "MZ program");
  dir.Write("notes.txt", "notes");
  dir.Write("empty.txt", "");
  dir.Write("u.exe", test::FakeProgram("uninstaller"));
  Project p = test::ReadFromText(dir, R"(
product = "Acme"
framed = true
silent = true
marker-key = "HKCU\\Software\\Acme"
uninstaller = "u.exe"
uninstall-registry-keys = ["HKLM\\Software\\Acme"]
offer-launch = true
pages = ["welcome", "folder", "install", "finish"]
caption = "Acme 2.0"
[caption-style]
align = "right"
colour = "#FFCC00"
size = 20
italic = true
[folder-registry]
root = "HKLM"
key = "Software\\Acme"
value = "Folder"
[texts]
"7.31" = "Broken."
[[files]]
source = "app.exe"
never-overwrite = true
must-not-be-in-use = true
os = ["xp", "vista"]
shortcut.start-menu = "Acme"
shortcut.desktop = true
action.when = "launch"
action.arguments = "--first-run #InstallDir#"
[[files]]
source = "notes.txt"
folder = "#CommonFiles#\\Acme"
hidden = true
read-only = true
compression = "bzip2"
action.when = "readme"
[[files]]
source = "empty.txt"
destination = "temp"
action = { when = "after-install", wait = true, delete-after = true, ask = true, after-restart = true, unless-dotnet = "4.5" }
)");
  return BuildInstaller(p, test::FakeStub(2048));
}

TEST(Inspect, ShowsTheProjectsWordsBack) {
  test::TempDir dir;
  Bytes file = BuildSample(dir);
  Inspection r = InspectInstaller(file, "setup.exe");
  EXPECT_EQ(r.faults, 0) << r.report.ToText();
  const Node& setup = At(r.report, "setup");
  EXPECT_EQ(Words(At(setup, "flags")), (std::vector<std::string>{"framed", "silent"}));
  EXPECT_EQ(At(setup, "marker-key").text(), "HKCU\\Software\\Acme");
  // A caption always comes with the style the engine needs to draw it.
  EXPECT_EQ(At(At(r.report, "caption"), "text").text(), "Acme 2.0");
  const Node& style = At(r.report, "caption-style");
  EXPECT_EQ(At(style, "colour").text(), "#FFCC00");
  EXPECT_EQ(At(style, "shadow-colour").text(), "#000000");
  EXPECT_EQ(At(style, "align").text(), "right");
  EXPECT_EQ(At(style, "face").text(), "Arial");
  EXPECT_EQ(At(style, "height").number(), -27);  // 20 points at 96 dpi
  EXPECT_TRUE(At(style, "bold").flag());
  EXPECT_TRUE(At(style, "italic").flag());

  const Node& groups = At(r.report, "groups");
  ASSERT_EQ(groups.items().size(), 1u);
  const Node& g = groups.items()[0];
  EXPECT_EQ(At(g, "name").text(), "Acme");
  EXPECT_EQ(Words(At(g, "pages")), (std::vector<std::string>{"welcome", "folder", "install", "finish"}));
  EXPECT_EQ(Words(At(g, "flags")),
            (std::vector<std::string>{"folder-changeable", "store-folder-in-registry", "register-uninstall",
                                      "offer-readme", "offer-launch", "append-folder-name"}));
  EXPECT_EQ(At(At(g, "folder-registry"), "root").text(), "HKLM");
  EXPECT_EQ(At(At(g, "texts"), "7.31").text(), "Broken.");
  EXPECT_EQ(At(At(g, "texts"), "8.3").text(), "Install");
  const Node& log = At(g, "prepared-log");
  ASSERT_EQ(log.items().size(), 1u);
  EXPECT_EQ(Words(At(log.items()[0], "uninstall-registry-keys")), (std::vector<std::string>{"HKLM\\Software\\Acme"}));

  const Node& files = At(g, "files");
  ASSERT_EQ(files.items().size(), 4u);
  const Node& app = files.items()[1];
  EXPECT_EQ(At(app, "name").text(), "app.exe");
  EXPECT_EQ(Words(At(app, "flags")), (std::vector<std::string>{"must-not-be-in-use", "never-overwrite"}));
  EXPECT_EQ(Words(At(app, "os")), (std::vector<std::string>{"xp", "vista"}));
  EXPECT_EQ(At(At(app, "shortcut"), "start-menu").text(), "Acme");
  EXPECT_EQ(At(At(app, "shortcut"), "desktop").text(), "app.lnk");
  EXPECT_EQ(At(app, "data").text(), "verified");
  EXPECT_EQ(At(At(app, "action"), "when").text(), "launch");
  EXPECT_FALSE(At(At(app, "action"), "open").flag());
  EXPECT_EQ(At(At(app, "action"), "arguments").text(), "--first-run #InstallDir#");
  const Node& notes = files.items()[2];
  EXPECT_EQ(At(notes, "destination").text(), "custom");
  EXPECT_EQ(At(notes, "folder").text(), "#CommonFiles#\\Acme");
  EXPECT_EQ(Words(At(notes, "flags2")), (std::vector<std::string>{"keep-folders", "hidden", "read-only"}));
  EXPECT_EQ(At(notes, "data").text(), "verified");
  EXPECT_EQ(At(files.items()[3], "destination").text(), "temp");
  EXPECT_EQ(At(files.items()[3], "stored-size").number(), 1);
  EXPECT_EQ(At(At(notes, "action"), "when").text(), "readme");
  EXPECT_TRUE(At(At(notes, "action"), "open").flag());
  const Node& setupAction = At(files.items()[3], "action");
  EXPECT_EQ(At(setupAction, "when").text(), "after-install");
  for (const char* key : {"wait", "delete-after", "ask", "after-restart"}) EXPECT_TRUE(At(setupAction, key).flag()) << key;
  EXPECT_EQ(At(setupAction, "unless-dotnet").text(), "4.5");
  // The uninstaller comes first.
  EXPECT_EQ(Words(At(files.items()[0], "kind")), (std::vector<std::string>{"uninstaller"}));
  EXPECT_EQ(At(files.items()[0], "data").text(), "verified");
  EXPECT_TRUE(At(At(r.report, "archive"), "complete").flag());

  // The text and JSON forms carry the same words.
  std::string text = r.report.ToText(), json = r.report.ToJson();
  for (const char* word : {"never-overwrite", "framed", "HKLM\\\\Software\\\\Acme", "register-uninstall"}) {
    EXPECT_NE(json.find(word), std::string::npos) << word;
    EXPECT_NE(text.find(word), std::string::npos) << word;
  }
  EXPECT_EQ(json.front(), '{');
}

TEST(Inspect, EveryTruncationIsReportedWithoutCrashing) {
  test::TempDir dir;
  Bytes file = BuildSample(dir);
  for (size_t size = 0; size < file.size(); size += (size < 2100 ? 1 : 7)) {
    Bytes cut(file.begin(), file.begin() + long(size));
    Inspection r = InspectInstaller(cut, "cut.exe");
    ASSERT_GT(r.faults, 0) << "a file cut at " << size << " of " << file.size() << " bytes looked sound";
  }
  Bytes oneShort(file.begin(), file.end() - 1);
  Inspection r = InspectInstaller(oneShort, "cut.exe");
  EXPECT_FALSE(At(At(r.report, "archive"), "complete").flag());
  EXPECT_NE(r.report.ToText().find("archive incomplete"), std::string::npos);
  // Extra bytes after the archive do not make a package unsound.
  Bytes longer = file;
  longer.push_back(0);
  EXPECT_EQ(InspectInstaller(longer, "long.exe").faults, 0);
}

TEST(Inspect, DamagedBytesAreFaultsNotCrashes) {
  test::TempDir dir;
  Bytes file = BuildSample(dir);
  PackageScan scan = ScanPackage(file);
  ASSERT_TRUE(scan.found);
  // Flip every byte of the package once, one at a time; each result must be
  // inspectable and the report must stay well-formed.
  size_t damaged = 0;
  for (size_t at = scan.start; at < file.size(); ++at) {
    Bytes copy = file;
    copy[at] ^= 0xA5;
    Inspection r = InspectInstaller(copy, "x.exe");
    if (r.faults) ++damaged;
    ASSERT_FALSE(r.report.ToJson().empty());
  }
  // Most single-byte changes are caught (stream checks, checksums, offsets); a few,
  // such as a flag bit no one reads, are not damage.
  EXPECT_GT(damaged, (file.size() - scan.start) / 2);
}

TEST(Inspect, NamesTheFaultOfAHandMadePackage) {
  // Stub of 1020 zero bytes, marker, a raw group header that is too short, the archive.
  Bytes file(1020, 0);
  Bytes tail = test::Hex(
      "77 77 67 54 29 48"          // marker
      "3E 14 00 00 04 00 00 00"    // group header chunk, raw, 4 bytes
      "00 00 00 00"
      "7F 7F 00 00 00 00 00 00"    // file archive chunk
      "00 00 00 00");              // archive size 0
  file.insert(file.end(), tail.begin(), tail.end());
  Inspection r = InspectInstaller(file, "hand.exe");
  EXPECT_EQ(r.faults, 1);
  EXPECT_NE(r.report.ToText().find("group header is shorter than its fixed part"), std::string::npos) << r.report.ToText();
  EXPECT_EQ(At(At(r.report, "package"), "start").number(), 1026);
  EXPECT_TRUE(At(At(r.report, "archive"), "complete").flag());
}

TEST(Inspect, FileWithoutPackage) {
  Bytes file = test::FakeStub(5000);
  Inspection r = InspectInstaller(file, "plain.exe");
  EXPECT_EQ(r.faults, 1);
  EXPECT_NE(r.report.ToText().find("no package marker"), std::string::npos);
  // A marker before offset 1020 is not where the engine looks.
  Bytes early(1100, 0);
  Bytes marker = test::Hex("77 77 67 54 29 48");
  std::copy(marker.begin(), marker.end(), early.begin() + 1013);
  EXPECT_FALSE(FindMarker(early).has_value());
  std::copy(marker.begin(), marker.end(), early.begin() + 1020);
  EXPECT_EQ(FindMarker(early), 1020u);
}

// JSON is UTF-8: a package's texts are read in the code page the dialog font's
// character set names (1252 when it names none), or the one the caller gives.
struct JsonText {
  const char* name;
  const char* keys;      // added to a project with a product and one file
  unsigned codepage;     // for ToJson; 0 = the one InspectInstaller found
  const char* expected;  // a JSON line of the report
  friend void PrintTo(const JsonText& c, std::ostream* os) { *os << c.name; }
};

const JsonText kJsonTexts[] = {
    {"cyrillic_with_a_russian_font", "codepage = 1251\nfont.charset = 204\ntexts.\"7.40\" = \"\u041F\u0440\u0438\u0432\u0435\u0442\"\n",
     0, "\"7.40\": \"\u041F\u0440\u0438\u0432\u0435\u0442\""},
    {"euro_in_1252", "texts.\"7.40\" = \"5 \u20AC\"\n", 0, "\"7.40\": \"5 \u20AC\""},
    {"cyrillic_read_in_a_given_code_page", "codepage = 1251\ntexts.\"7.40\" = \"\u0414\u0430\"\n", 1251,
     "\"7.40\": \"\u0414\u0430\""},
};

class JsonTexts : public testing::TestWithParam<JsonText> {};

TEST_P(JsonTexts, AreUtf8InTheirCodePage) {
  const JsonText& c = GetParam();
  test::TempDir dir;
  dir.Write("a.txt", "a");
  Project p = test::ReadFromText(dir, std::string("product = \"P\"\nuninstaller = false\n") + c.keys + "[[files]]\nsource = \"a.txt\"\n");
  Inspection r = InspectInstaller(BuildInstaller(p, test::FakeStub(2048)), "setup.exe");
  ASSERT_EQ(r.faults, 0) << r.report.ToText();
  std::string json = r.report.ToJson(c.codepage ? c.codepage : r.codepage);
  EXPECT_NE(json.find(c.expected), std::string::npos) << json;
}

INSTANTIATE_TEST_SUITE_P(Table, JsonTexts, testing::ValuesIn(kJsonTexts), test::NameOfCase());

TEST(Inspect, CodePageTextIsAlwaysSoundUtf8) {
  struct Case {
    const char* text;
    unsigned codepage;
    const char* utf8;
  };
  const Case cases[] = {
      {"plain", 1252, "plain"},
      {"\x80", 1252, "\u20AC"},
      {"\x81", 1252, "\uFFFD"},              // no character in 1252
      {"\xCF\xF0", 1251, "\u041F\u0440"},
      {"\x82\xA0", 932, "\u3042"},          // a double-byte character
      {"a\x82", 932, "a\uFFFD"},             // a lead byte without its trail
      {"\xE9", 99999, "\uFFFD"},             // an unknown code page
  };
  for (const Case& c : cases) EXPECT_EQ(FromCodePage(c.text, c.codepage), c.utf8) << c.text << " in " << c.codepage;
}

}  // namespace
}  // namespace ferry
