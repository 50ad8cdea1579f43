// Bad project files: each must be refused with the file, the line, what is wrong
// and what would be right. Plus the defaults a minimal project gets.
#include <gtest/gtest.h>

#include "builder/errors.h"
#include "builder/project_paths.h"
#include "builder/project_reader.h"
#include "format/file_entry.h"
#include "test_support.h"

namespace ferry {
namespace {

struct BadProject {
  const char* name;
  const char* toml;
  int line;                              // 0 = the message names no line
  std::vector<std::string> fragments;    // all must appear in the message
  std::vector<std::string> absent = {};  // none may appear in it
  // gtest prints a failing parameter through this friend, found by argument-dependent lookup, so a
  // failure shows the case's name instead of the struct's raw bytes.
  friend void PrintTo(const BadProject& c, std::ostream* os) { *os << c.name; }
};

const BadProject kBadProjects[] = {
    // The nearest key only: a list of some seventy keys would bury it.
    {"unknown top-level key", "product = \"P\"\nsilet = true\n", 2,
     {"unknown key \"silet\" in the top level", "did you mean \"silent\""}, {"known keys", "framed"}},
    {"unknown top-level key far from every key", "product = \"P\"\nqqqqqqqq = 1\n", 2,
     {"unknown key \"qqqqqqqq\" in the top level", "docs/project-file.md lists the keys"}, {"did you mean", "framed"}},
    {"unknown key of a small table", "product = \"P\"\n[folder-registry]\nkey = \"S\"\nzzzz = 1\n", 4,
     {"unknown key \"zzzz\" in [folder-registry]; known keys: key, root, store, value"}},
    // The TOML reader calls the line break that ends such a string a control character.
    {"unterminated string", "product = \"P\ncaption = \"C\"\n", 1,
     {"unterminated string", "no closing quote before the end of the line", "column 11"}, {"control character"}},
    {"unterminated string in a table", "product = \"P\"\n[texts]\n\"7.1\" = 'abc\n", 3,
     {"unterminated string", "column 9"}},
    {"unterminated multi-line string", "product = \"P\"\ncaption = \"\"\"abc\n", 2,
     {"unterminated string", "no closing \"\"\" before the end of the file"}},
    {"relative default folder", "product = \"P\"\ndefault-folder = \"Acme\\\\Widget\"\n", 2,
     {"\"default-folder\" must be a whole folder", "start it with a folder variable such as \"#Program Files#\""}},
    {"default folder starting with a text variable", "product = \"P\"\ndefault-folder = \"#UserName#\\\\Acme\"\n", 2,
     {"\"#UserName#\" is a text, not a folder"}},
    {"default folder at the current drive's root", "product = \"P\"\n[[group]]\ndefault-folder = \"\\\\Acme\"\n", 3,
     {"it starts at the root of whichever drive is current"}},
    {"wrong type", "product = \"P\"\nsilent = \"yes\"\n", 2, {"\"silent\" must be true or false, not a string"}},
    {"missing product", "silent = true\n", 0, {"\"product\" is missing", "product = \"Acme Widget\""}},
    {"TOML syntax", "product = \"P\"\n\nframed = \n", 3, {}},
    {"unknown destination", "product = \"P\"\n[[files]]\nsource = \"a.txt\"\ndestination = \"desk\"\n", 4,
     {"unknown destination \"desk\"", "valid destinations: install-folder, windows, system, fonts, desktop"}},
    {"missing source file", "product = \"P\"\n[[files]]\nsource = \"nope.txt\"\n", 3, {"cannot find \"nope.txt\""}},
    {"pattern without matches", "product = \"P\"\n[[files]]\nsource = \"*.none\"\n", 3,
     {"the pattern \"*.none\" matches no files"}},
    {"files without source", "product = \"P\"\n\n[[files]]\ninto = \"x\"\n", 3, {"needs \"source\""}},
    {"unknown key in files", "product = \"P\"\n[[files]]\nsource = \"a.txt\"\nnever-overwrites = true\n", 4,
     {"unknown key \"never-overwrites\" in [[files]] number 1", "did you mean \"never-overwrite\""}},
    {"unknown page", "product = \"P\"\npages = [\"welcome\", \"finnish\"]\n", 2,
     {"unknown page \"finnish\"", "did you mean \"finish\"", "valid pages: welcome, information, licence"}},
    {"too many pages",
     "product = \"P\"\npages = [\"welcome\", \"welcome\", \"welcome\", \"welcome\", \"welcome\", \"welcome\", "
     "\"welcome\", \"welcome\", \"welcome\", \"welcome\", \"welcome\", \"welcome\", \"welcome\", \"welcome\", "
     "\"finish\"]\n",
     2, {"at most 14 pages, not 15"}},
    {"bad colour", "product = \"P\"\nbackground-colour = \"blue\"\n", 2, {"\"#RRGGBB\"", "not \"blue\""}},
    {"bad marker root", "product = \"P\"\nmarker-key = \"HKXX\\\\Software\"\n", 2,
     {"must start with a registry root", "HKCR, HKCU, HKLM, HKU"}},
    {"bad text key", "product = \"P\"\n[texts]\n\"7-31\" = \"x\"\n", 3, {"\"TABLE.ENTRY\"", "\"7.31\""}},
    {"text table out of range", "product = \"P\"\n[texts]\n\"13.0\" = \"x\"\n", 3, {"table 0..12"}},
    {"installed twice", "product = \"P\"\n[[files]]\nsource = \"a.txt\"\n\n[[files]]\nsource = \"./a.txt\"\n", 5,
     {"\"a.txt\" is installed twice", "line 2"}},
    {"version check on a file without version resource",
     "product = \"P\"\n[[files]]\nsource = \"a.txt\"\nversion-check = true\n", 2,
     {"a.txt has no version resource", "give version = \"1.2.3.4\" or drop version-check"}},
    {"unknown windows version", "product = \"P\"\n[[files]]\nsource = \"a.txt\"\nos = [\"xp\", \"win10\"]\n", 4,
     {"unknown Windows version \"win10\"", "95, 98, me, nt4, 2000, xp, vista"}},
    {"integer out of range", "product = \"P\"\nwindow-width = 99999\n", 2, {"between 100 and 4096"}},
    {"fixed page group out of range", "product = \"P\"\n[fixed-page]\npage = \"finish\"\ngroup = 3\n", 2,
     {"names group 3", "1 group(s)"}},
    {"shortcut on several files", "product = \"P\"\n[[files]]\nsource = \"d\"\nshortcut.start-menu = \"P\"\n", 4,
     {"a shortcut needs a single file"}},
    {"custom destination without folder", "product = \"P\"\n[[files]]\nsource = \"a.txt\"\ndestination = \"custom\"\n",
     4, {"needs \"folder\""}},
    {"registry rule without key", "product = \"P\"\n[folder-registry]\nroot = \"HKLM\"\n", 2, {"needs \"key\""}},
    {"unknown registry root", "product = \"P\"\n[folder-registry]\nroot = \"HKLN\"\nkey = \"S\"\n", 3,
     {"unknown registry root \"HKLN\"", "HKLM-then-HKCU"}},
    {"unknown key in group", "product = \"P\"\n[[group]]\nname = \"A\"\nsilent = true\n", 4,
     {"unknown key \"silent\" in [[group]] number 1"}},
    // Texts that do not fit their group's code page, each at the line that gave it.
    {"character outside the code page", "product = \"P\"\n[[group]]\nname = \"\u65E5\u672C\"\n", 3,
     {"code page 1252 cannot hold", "(the first is \"\u65E5\")", "set codepage"}},
    {"product outside the code page", "\n# a comment\nproduct = \"\u00DCn\u00EFc\u00F8d\u00E9 \u88FD\u54C1\"\n", 3,
     {"code page 1252 cannot hold", "(the first is \"\u88FD\")"}},
    {"text outside the group's code page", "product = \"P\"\ncodepage = 1251\n[texts]\n\"0.1\" = \"Gr\u00FC\u00DFe\"\n", 4,
     {"code page 1251 cannot hold", "(the first is \"\u00FC\")"}},
    {"licence outside the code page", "product = \"P\"\ncodepage = 1251\n\nlicence-file = \"licence.txt\"\n", 4,
     {"\"Licence: r\u00E9sum\u00E9 of the terms\" has characters that code page 1251 cannot hold",
      "(the first is \"\u00E9\")"}},
    {"product outside a group's code page", "product = \"Caf\u00E9\"\n[[group]]\n[[group]]\ncodepage = 1251\n", 1,
     {"code page 1251 cannot hold (the first is \"\u00E9\")"}},
    {"language outside the group's code page", "product = \"P\"\nlanguage = \"ru\"\n[[group]]\ncodepage = 1250\n", 2,
     {"code page 1250 cannot hold"}},
    {"unknown language", "product = \"P\"\n[[group]]\nlanguage = \"fr-FR\"\n", 3,
     {"unknown language \"fr-FR\"", "Ferry has default texts for en, de, fr"}},
    {"caption outside the code page", "product = \"P\"\n\ncaption = \"\u0416\"\n", 3, {"code page 1252 cannot hold"}},
    {"unknown code page", "product = \"P\"\ncodepage = 12345\n", 2, {"code page 12345 is not known"}},
    {"caption style without caption", "product = \"P\"\n[caption-style]\ncolour = \"#FFFFFF\"\n", 2,
     {"give caption = \"TEXT\" too"}},
    {"caption alignment", "product = \"P\"\ncaption = \"C\"\n[caption-style]\nalign = \"centre\"\n", 4,
     {"\"align\" must be \"left\" or \"right\""}},
    {"layout without page", "product = \"P\"\n[[layout]]\nheader = false\n", 2, {"[[layout]] needs \"page\""}},
    {"layout given twice", "product = \"P\"\n[[layout]]\npage = \"welcome\"\n[[layout]]\npage = \"welcome\"\n", 5,
     {"already has a [[layout]] at line 2"}},
    {"unknown control role",
     "product = \"P\"\n[[layout]]\npage = \"folder\"\n[[layout.controls]]\nid = \"folders\"\nat = [0, 0]\n", 5,
     {"unknown control \"folders\"", "did you mean \"folder\""}},
    {"control outside the page",
     "product = \"P\"\n[[layout]]\npage = \"folder\"\n[[layout.controls]]\nid = \"browse\"\nat = [450, 10]\n", 4,
     {"\"browse\" at 450,10 size 80x25 does not fit the folder page's page area of 500x256 pixels"}},
    {"control the page does not have",
     "product = \"P\"\n[[layout]]\npage = \"welcome\"\n[[layout.controls]]\nid = \"folder\"\nat = [0, 0]\n", 4,
     {"the welcome page has no \"folder\" of its own; to add one give kind, at and size"}},
    {"header control without a header",
     "product = \"P\"\n[[layout]]\npage = \"licence\"\nheader = false\n[[layout.controls]]\nid = \"title\"\nat = [0, 0]\n", 5,
     {"\"title\" belongs to the header, which the licence page does not have"}},
    {"bad position", "product = \"P\"\n[[layout]]\npage = \"welcome\"\n[[layout.controls]]\nid = \"text-2\"\nat = 5\n",
     6, {"\"at\" must be two numbers written [x, y]"}},
    {"action without when", "product = \"P\"\n[[files]]\nsource = \"a.txt\"\naction.wait = true\n", 4,
     {"an action needs \"when\"", "after-install, finish-page, after-wizard, launch, readme"}},
    {"unknown action point", "product = \"P\"\n[[files]]\nsource = \"a.txt\"\naction.when = \"lunch\"\n", 4,
     {"unknown action point \"lunch\"", "did you mean \"launch\""}},
    {"action on several files", "product = \"P\"\n[[files]]\nsource = \"d\"\naction.when = \"launch\"\n", 4,
     {"an action needs a single file"}},
    {"delete after without wait",
     "product = \"P\"\n[[files]]\nsource = \"a.txt\"\naction.when = \"after-install\"\naction.delete-after = true\n", 5,
     {"\"delete-after\" needs wait = true"}},
    {"document opened at launch",
     "product = \"P\"\n[[files]]\nsource = \"a.txt\"\naction.when = \"launch\"\naction.open = true\n", 5,
     {"when = \"readme\""}},
    {"after restart at the end",
     "product = \"P\"\n[[files]]\nsource = \"a.txt\"\naction.when = \"after-wizard\"\naction.after-restart = true\n", 5,
     {"\"after-restart\" applies to"}},
    {"unknown dotnet version",
     "product = \"P\"\n[[files]]\nsource = \"a.txt\"\naction.when = \"after-install\"\naction.unless-dotnet = \"4.8\"\n", 5,
     {"unknown .NET Framework version \"4.8\"", "1.0, 1.1, 2.0, 3.0, 3.5, 4.0, 4.5"}},
    // Until Ferry had its own uninstaller, a text file here built without a word.
    {"uninstaller that is no program", "product = \"P\"\nuninstaller = \"a.txt\"\n", 2,
     {"the uninstaller \"a.txt\" is not a Windows program", "name an .exe", "uninstaller = false"}},
    // Programs of the wrong kind would give an installer whose uninstaller cannot run.
    {"uninstaller of 64 bits", "product = \"P\"\n\nuninstaller = \"x64.exe\"\n", 3,
     {"the uninstaller \"x64.exe\" is not a Windows program", "it is a 64-bit program", "name an .exe"}},
    {"uninstaller that is a DLL", "product = \"P\"\nuninstaller = \"lib.dll\"\n", 2, {"it is a DLL, not a program"}},
    {"uninstaller for MS-DOS", "product = \"P\"\nuninstaller = \"dos.exe\"\n", 2, {"it has no Windows (PE) header"}},
    {"uninstaller for another processor", "product = \"P\"\nuninstaller = \"arm.exe\"\n", 2,
     {"it is not a program for 32-bit x86 Windows"}},
    {"signing without command", "product = \"P\"\n[signing]\n", 2, {"[signing] needs \"command\"", "-in {in} -out {out}"}},
    {"signing command without the file", "product = \"P\"\n[signing]\ncommand = \"osslsigncode sign -in {in}\"\n", 3,
     {"\"command\" of [signing]: it must name the program to sign once", "{file}"}},
    {"signing command with an unknown placeholder", "product = \"P\"\n[signing]\ncommand = \"sign {input} {out}\"\n", 3,
     {"unknown placeholder {input}", "{env:NAME}"}},
    {"signing command with an open quote", "product = \"P\"\n[signing]\ncommand = \"sign '{file}\"\n", 3,
     {"a ' quote is not closed"}},
    {"uninstaller true", "product = \"P\"\nuninstaller = true\n", 2,
     {"Ferry's own uninstaller unless you say otherwise", "uninstaller = false"}},
    {"uninstaller a number", "product = \"P\"\nuninstaller = 3\n", 2,
     {"\"uninstaller\" must be the path of a Windows program, or false"}},
    {"bad version word", "product = \"P\"\nversion = \"2.x\"\n", 2,
     {"\"version\" must be one to four numbers from 0 to 65535", "\"1.0.3.7\"", "not \"2.x\""}},
    {"version of five parts", "product = \"P\"\n\nversion = \"1.2.3.4.5\"\n", 3, {"not \"1.2.3.4.5\""}},
    {"version number too large", "product = \"P\"\nversion = \"1.70000\"\n", 2, {"from 0 to 65535"}},
    {"version empty part", "product = \"P\"\nversion = \"1..2\"\n", 2, {"not \"1..2\""}},
    {"icon outside the install folder", "product = \"P\"\nicon = \"..\\\\x.ico\"\n", 2,
     {"\"icon\" must be a file below the install folder"}},
    {"scope word", "product = \"P\"\nscope = \"users\"\n", 2, {"\"scope\" is \"machine\"", "not \"users\""}},
    {"per user into the Windows folder",
     "product = \"P\"\nscope = \"user\"\n[[files]]\nsource = \"a.txt\"\ndestination = \"windows\"\n", 3,
     {"destination = \"windows\"", "a machine-wide place that a per-user installation (scope = \"user\") cannot write"}},
    {"per user under Program Files", "product = \"P\"\nscope = \"user\"\n\ndefault-folder = \"#Program Files#\\\\P\"\n", 4,
     {"default-folder is \"#Program Files#\\P\"", "#LocalAppData#"}},
    {"per user shared file", "product = \"P\"\nscope = \"user\"\n[[files]]\nsource = \"a.txt\"\nshared = true\n", 3,
     {"SharedDLLs"}},
    {"per user machine registry",
     "product = \"P\"\nscope = \"user\"\n[[registry]]\nkey = \"HKLM\\\\Software\\\\P\"\nvalue = \"v\"\ndata = \"d\"\n", 3,
     {"the registry entry writes HKLM\\Software\\P", "write under HKCU"}},
    {"per user INI in the Windows folder",
     "product = \"P\"\nscope = \"user\"\n[[ini]]\nfile = \"p.ini\"\nsection = \"s\"\nkey = \"k\"\n", 3,
     {"the INI entry writes \"p.ini\""}},
    {"per user shortcut for all users",
     "product = \"P\"\nscope = \"user\"\n[[files]]\nsource = \"a.txt\"\nshortcut.start-menu = \"P\"\n"
     "shortcut.all-users = true\n", 3, {"the start-menu shortcut is for all users"}},
    {"setup icon missing", "product = \"P\"\n\nsetup-icon = \"art/none.ico\"\n", 3,
     {"cannot read the setup icon \"art/none.ico\""}},
    {"setup icon that is no icon", "product = \"P\"\nsetup-icon = \"a.txt\"\n", 2,
     {"the setup icon \"a.txt\" cannot be used: it is not an icon file (.ico)", "give an .ico file"}},
};

// Holds no state; every row of kBadProjects becomes its own test through GetParam().
class ProjectErrors : public testing::TestWithParam<BadProject> {};

// Reads one bad project, expects a UserError, and checks its file, line, single mistake, message
// fragments and one-line description.
TEST_P(ProjectErrors, NamesFileLineAndRemedy) {
  const BadProject& c = GetParam();
  test::TempDir dir;
  // a.txt is the ordinary source that most [[files]] cases name, so their errors come from the key
  // under test and not from a missing file.
  dir.Write("a.txt", "a");
  // Two files under d make the pattern "d" match more than one file, which the shortcut and action
  // cases refuse as needing a single file.
  dir.Write("d/one.txt", "1");
  dir.Write("d/two.txt", "2");
  // The é in this text is what the code page 1251 licence case expects quoted back, together with
  // the licence's first line.
  dir.Write("licence.txt", "Licence: r\u00E9sum\u00E9 of the terms\n");
  auto write = [&](const char* name, const Bytes& b) { dir.Write(name, std::string(b.begin(), b.end())); };
  // Each program file is built so that exactly one check refuses it, matching the uninstaller
  // cases of 64 bits, a DLL and another processor.
  write("x64.exe", test::PeFile(0x8664, true, 0x0022));
  write("lib.dll", test::PeFile(0x14C, false, 0x2102));
  write("arm.exe", test::PeFile(0x1C4, false, 0x0102));
  // "MZ" then 200 zero bytes gives a file that starts like a program but that the "uninstaller for
  // MS-DOS" case expects to be refused for having no PE header.
  dir.Write("dos.exe", std::string("MZ") + std::string(200, '\0'));
  try {
    // Any case must throw; if reading returns, FAIL records the accepted text and leaves the test.
    test::ReadFromText(dir, c.toml);
    FAIL() << "accepted: " << c.toml;
  } catch (const UserError& e) {
    // Every error must name the project file, expected as test.toml in all cases.
    EXPECT_EQ(e.file(), "test.toml");
    // A line of 0 means the message names no line, as for "missing product"; Describe() in the
    // failure output shows the whole report.
    EXPECT_EQ(e.line(), c.line) << e.Describe();
    // One mistake per case means no further errors; the streamed front() runs only when the
    // expectation fails, so it is reached only when others() is non-empty.
    EXPECT_TRUE(e.others().empty()) << "one mistake, reported once: " << e.others().front().Describe();
    // Fragments are searched in what(), the bare message, while the file and line prefix is
    // checked on Describe() below.
    for (const std::string& f : c.fragments) EXPECT_NE(std::string(e.what()).find(f), std::string::npos) << e.what();
    // Absent fragments guard against noise, for instance a far-off key must not get a "did you
    // mean" suggestion.
    for (const std::string& f : c.absent) EXPECT_EQ(std::string(e.what()).find(f), std::string::npos) << e.what();
    std::string described = e.Describe();
    EXPECT_EQ(described.find('\n'), std::string::npos) << "one line: " << described;
    EXPECT_TRUE(described.starts_with(c.line ? "test.toml:" + std::to_string(c.line) + ": " : "test.toml: "))
        << described;
  }
}

// Instantiates every row under the prefix Table, with test names built by test::NameOfCase().
INSTANTIATE_TEST_SUITE_P(Table, ProjectErrors, testing::ValuesIn(kBadProjects), test::NameOfCase());

// Mistakes that do not depend on each other are all reported in one run, in the order
// of their lines; a mistake at the top level is not repeated by every group.
TEST(ProjectErrors, IndependentMistakesAreReportedTogether) {
  test::TempDir dir;
  dir.Write("a.txt", "a");
  const std::string toml =
      "product = \"P\"\n"                               // 1
      "background-colour = \"blue\"\n"                  // 2: a bad colour
      "silet = true\n"                                   // 3: an unknown key
      "[[files]]\n"                                      // 4: no source
      "into = \"x\"\n"                                   // 5
      "[[files]]\n"                                      // 6
      "source = \"a.txt\"\n"                             // 7
      "never-overwrites = true\n"                        // 8: an unknown key
      "[[registry]]\n"                                   // 9
      "key = \"HKXX\\\\Software\"\n"                       // 10: an unknown root
      "[[group]]\n"                                      // 11
      "name = \"A\"\n";                                  // 12
  try {
    // Reading must throw once with every mistake collected, not stop at the first.
    test::ReadFromText(dir, toml);
    FAIL() << "accepted";
  } catch (const UserError& e) {
    // The thrown error is the first mistake and others() holds the rest, so together they give the
    // full list.
    std::vector<int> lines{e.line()};
    std::vector<std::string> messages{e.what()};
    for (const UserError& other : e.others()) {
      lines.push_back(other.line());
      messages.push_back(other.what());
      EXPECT_EQ(other.file(), "test.toml");
    }
    EXPECT_EQ(lines, (std::vector<int>{2, 3, 4, 8, 10}));
    // ASSERT stops the test if the count differs, so the indexed reads below stay within the
    // vector; messages[0], the colour, is checked by line only.
    ASSERT_EQ(messages.size(), 5u);
    EXPECT_NE(messages[1].find("\"silet\""), std::string::npos) << messages[1];
    EXPECT_NE(messages[2].find("needs \"source\""), std::string::npos) << messages[2];
    EXPECT_NE(messages[3].find("\"never-overwrites\""), std::string::npos) << messages[3];
    // An unknown root in a [[registry]] key is reported, like the top-level marker-key case in the
    // table.
    EXPECT_NE(messages[4].find("registry root"), std::string::npos) << messages[4];
  }
}

// A project naming only a product and one source folder must still yield a full group with folder,
// pages, flags, uninstaller and every text.
TEST(ProjectDefaults, MinimalProjectGetsACompleteInstaller) {
  test::TempDir dir;
  dir.Write("payload/readme.txt", "r");
  dir.Write("payload/bin/app.exe", "MZ");
  Project p = test::ReadFromText(dir, R"(
product = "Acme Widget"
[[files]]
source = "payload"
)");
  // Without any [[group]] table the project gets exactly one group.
  ASSERT_EQ(p.groups.size(), 1u);
  const GroupSettings& g = p.groups[0];
  EXPECT_EQ(g.folderName, "Acme Widget");
  EXPECT_EQ(g.name, "Acme Widget");
  // The default folder is the product name under #Program Files#.
  EXPECT_EQ(g.defaultFolder, "#Program Files#\\Acme Widget");
  // One group: the page list has no page 10, which the two-group test below shows inserted after
  // page 0.
  EXPECT_EQ(g.pages, (std::vector<uint8_t>{0, 3, 4, 5, 6}));
  EXPECT_EQ(g.flags, 0x2022);  // folder changeable, register uninstall, append folder name
  // Ferry's own uninstaller comes first (its image is named when building).
  EXPECT_TRUE(p.uninstallerDefault);
  // The default uninstaller is marked by the flag, with no path given here.
  EXPECT_TRUE(p.uninstaller.empty());
  // Three entries: the uninstaller plus the two payload files.
  ASSERT_EQ(g.files.size(), 3u);
  EXPECT_EQ(g.files[0].kindBits, fmt::entry::kKindUninstaller);
  EXPECT_EQ(g.files[0].strings[0], "uninstall.exe");
  // The source folder "payload" is dropped from each path, "/" becomes "\\", and paths are sorted,
  // so bin\\app.exe precedes readme.txt.
  EXPECT_EQ(g.files[1].strings[0], "bin\\app.exe");  // sorted, with backslashes
  EXPECT_EQ(g.files[2].strings[0], "readme.txt");
  EXPECT_EQ(g.files[1].flags, 0x000FE000u);  // every Windows version, nothing else
  // Every text the engine addresses is there, with the product filled in.
  EXPECT_EQ(g.texts[7].size(), 36u);
  EXPECT_EQ(g.texts[7][0], "Acme Widget Setup");
  // These entries must keep a %s placeholder for a value filled in later.
  for (int entry : {10, 16, 17, 18, 19, 21, 22, 29, 30, 32, 33, 34})
    EXPECT_NE(g.texts[7][entry].find("%s"), std::string::npos) << "7." << entry;
  // Table 8 in its fixed order, where "Cancel" appears twice at entries 2 and 5.
  EXPECT_EQ(g.texts[8], (std::vector<std::string>{"Back", "Next", "Cancel", "Install", "OK", "Cancel", "Restart", "Finish"}));
  // Entry 3 of table 4 is the bare placeholder, nothing around it.
  EXPECT_EQ(g.texts[4][3], "%s");
  EXPECT_NE(g.texts[3][8].find("%d"), std::string::npos);
  // Entry 0 of each listed table must be filled; the failure message calls it the title of page t.
  for (int t : {0, 1, 2, 3, 4, 5, 6, 10}) EXPECT_FALSE(g.texts[t][0].empty()) << "title of page " << t;
}

// Top-level settings become each group's defaults, and a group's own keys override them for that
// group alone.
TEST(ProjectDefaults, TopLevelSettingsAreEveryGroupsDefaults) {
  test::TempDir dir;
  dir.Write("common.txt", "c");
  dir.Write("de.txt", "d");
  Project p = test::ReadFromText(dir, R"(
product = "Acme"
offer-launch = true
[texts]
"7.31" = "Broken {product}"
[[files]]
source = "common.txt"
[[group]]
name = "English"
[[group]]
name = "Deutsch"
offer-launch = false
[group.texts]
"8.0" = "Zurueck"
[[group.files]]
source = "de.txt"
)");
  ASSERT_EQ(p.groups.size(), 2u);
  EXPECT_EQ(p.groups[0].name, "English");
  // offer-launch = true at the top level sets bit 0x80 for English; Deutsch's offer-launch = false
  // clears it there.
  EXPECT_EQ(p.groups[0].flags & 0x80, 0x80);
  EXPECT_EQ(p.groups[1].flags & 0x80, 0);
  // "{product}" in a top-level text is replaced by the product, "Broken Acme", in both groups.
  EXPECT_EQ(p.groups[0].texts[7][31], "Broken Acme");
  EXPECT_EQ(p.groups[1].texts[7][31], "Broken Acme");
  EXPECT_EQ(p.groups[0].texts[8][0], "Back");
  // The group's own [group.texts] overrides only 8.0 for Deutsch; English keeps the default
  // "Back".
  EXPECT_EQ(p.groups[1].texts[8][0], "Zurueck");
  // Top-level files go to every group; Deutsch adds de.txt, giving uninstaller, common.txt and
  // de.txt, three entries.
  EXPECT_EQ(p.groups[0].files.size(), 2u);  // the uninstaller and common.txt
  EXPECT_EQ(p.groups[1].files.size(), 3u);
  // With two groups the wizard asks which one to install.
  EXPECT_EQ(p.groups[0].pages, (std::vector<uint8_t>{0, 10, 3, 4, 5, 6}));
}

// Each group's texts are stored as bytes of that group's code page, not as UTF-8.
TEST(ProjectDefaults, TextsAreWrittenInTheGroupsCodePage) {
  test::TempDir dir;
  // The first group has no codepage key and is expected to use 1252; the second sets 1250 and
  // names itself "Ł".
  Project p = test::ReadFromText(dir, "product = \"M\u00FCller\"\n[[group]]\n[[group]]\ncodepage = 1250\nname = \"\u0141\"\n");
  ASSERT_EQ(p.groups.size(), 2u);
  // ü is the single byte 0xFC here; the second group's title expects the same byte under 1250.
  EXPECT_EQ(p.groups[0].texts[7][0], "M\xFCller Setup");  // u-umlaut in code page 1252
  EXPECT_EQ(p.groups[0].folderName, "M\xFCller");
  // Ł becomes the single byte 0xA3 in code page 1250.
  EXPECT_EQ(p.groups[1].name, "\xA3");  // L with stroke in code page 1250
  EXPECT_EQ(p.groups[1].texts[7][0], "M\xFCller Setup");
}

// GlobMatch matches a pattern against a relative path given with "/" between components.
TEST(Glob, MatchesComponentsAndAnyDepth) {
  // One pattern, one path and whether they must match.
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
  };
  // "*" stays within a component, "**" spans any number of components including none, "?" is
  // exactly one character, and brackets are literal characters; "*a*b" against "xxaxxbc" fails
  // because the pattern must end at the path's end.
  const Case cases[] = {
      {"*.txt", "a.txt", true},          {"*.txt", "d/a.txt", false},     {"**/*.txt", "a.txt", true},
      {"**/*.txt", "d/e/a.txt", true},   {"d/**", "d/e/a.txt", true},     {"a?c", "abc", true},
      {"a?c", "ac", false},              {"*a*b", "xxaxxb", true},        {"*a*b", "xxaxxbc", false},
      {"d/*/x", "d/e/x", true},          {"d/*/x", "d/e/f/x", false},
      // Brackets are characters of a name, not a set.
      {"*[1].txt", "a[1].txt", true},    {"*[1].txt", "a1.txt", false},
  };
  // Each failure prints the pattern and the path it was tried on.
  for (const Case& c : cases) EXPECT_EQ(GlobMatch(c.pattern, c.path), c.match) << c.pattern << " ~ " << c.path;
}

}  // namespace
}  // namespace ferry
