// `ferry verify` run as a packager runs it: on the demo project walked through its
// wizard (every change listed, every page pictured, a clean uninstall, and the HTML
// page shown by a real browser), on installers whose uninstaller leaves things behind
// (named, and the exit status tells), and on a damaged installer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <functional>
#include <string>
#include <vector>

#include "builder/png.h"
#include "wine_harness.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The template and throwaway prefixes of these tests live in the build folder, not in
// the user's cache.
std::string CacheFolder() {
  // The executable's grandparent folder holds the cache, so an executable at /b/src/ferry gives
  // /b/verify-cache, which keeps the prefixes out of the user's own XDG cache.
  return (fs::path(FERRY_EXE).parent_path().parent_path() / "verify-cache").string();
}

// What ferry verify prints on stdout (its progress on stderr is left out).
harness::Command Verify(const std::string& arguments) {
  // The parentheses make a subshell, so XDG_CACHE_HOME applies only to this one run and
  // 2>/dev/null drops only ferry's stderr, leaving stdout for the JSON and text checks.
  return harness::RunCommand("(XDG_CACHE_HOME=" + harness::ShellQuote(CacheFolder()) + " " +
                             harness::ShellQuote(FERRY_EXE) + " verify " + arguments + " 2>/dev/null)");
}

// The same command without the redirection, so stderr is not thrown away; the damaged-installer
// test searches this fuller output.
harness::Command VerifyWithProgress(const std::string& arguments) {
  return harness::RunCommand("XDG_CACHE_HOME=" + harness::ShellQuote(CacheFolder()) + " " +
                             harness::ShellQuote(FERRY_EXE) + " verify " + arguments);
}

// Stops at the first item the predicate accepts; an empty list gives false, so a missing section
// simply fails the EXPECT that calls it.
bool Has(const json& list, const std::function<bool(const json&)>& wanted) {
  for (const json& item : list)
    if (wanted(item)) return true;
  return false;
}

// contains() is checked before indexing because indexing a const json by a missing key is not
// allowed; a missing or non-string value becomes "", which compares unequal to every expected
// path.
std::string Text(const json& j, const char* key) { return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : ""; }

// The size test comes first so that s.size() - end.size() cannot wrap around; for "abc" and "bc"
// it compares two characters from offset 1.
bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

TEST(Verify, TheDemoWalkedThroughItsWizardForAllUsersIsListedPicturedAndUninstalledCleanly) {
  const fs::path dir = harness::TestFolder("verify-demo");
  fs::copy(FERRY_EXAMPLES "/demo", dir / "project", fs::copy_options::recursive);
  // A larger file keeps the installation page up long enough for its picture.
  // (64 MB that do not compress: about a second of copying under Wine.)
  std::vector<char> noise(64 << 20);
  std::mt19937 random(17);
  // 64 << 20 is 67,108,864 bytes, a multiple of 4, so each random 32-bit word fills one aligned
  // slot and every byte gets written; the fixed seed 17 gives the same bytes on every run.
  for (size_t i = 0; i + 4 <= noise.size(); i += 4) {
    const uint32_t word = random();
    std::memcpy(&noise[i], &word, 4);
  }
  fs::create_directories(dir / "project" / "payload" / "media");
  std::ofstream(dir / "project" / "payload" / "media" / "sample.bin", std::ios::binary).write(noise.data(), std::streamsize(noise.size()));
  {
    // Append mode adds a [[files]] entry after the demo's own entries, and the block's end closes
    // the stream so the text is on disk before the build reads it.
    std::ofstream project(dir / "project" / "ferry.toml", std::ios::app);
    project << "\n[[files]]\nsource = \"payload/media\"\ninto = \"media\"\n";
  }
  harness::Command built = harness::BuildInstaller(dir / "project" / "ferry.toml", dir / "setup.exe");
  ASSERT_EQ(built.status, 0) << built.output;

  const fs::path page = dir / "verify.html";
  // The group index counts from zero, so 1 is the second group, the one the HKEY_LOCAL_MACHINE
  // check below expects to install for all users.
  harness::Command run = Verify(harness::ShellQuote((dir / "setup.exe").string()) + " --wizard --group 1 --json --report " +
                                harness::ShellQuote(page.string()));
  EXPECT_EQ(run.status, 0) << run.output;
  // With no callback and exceptions off, bad output parses to a discarded value rather than
  // throwing, and the is_object check then fails with the raw output shown.
  const json r = json::parse(run.output, nullptr, false);
  ASSERT_TRUE(r.is_object()) << run.output;
  EXPECT_EQ(r["install"]["exit_code"], 0);
  // The trailing backslash lets folder + file form whole paths such as ...\Ferry
  // Demo\docs\licence.txt.
  const std::string folder = "C:\\Program Files (x86)\\Ferry Demo\\";
  for (const char* file : {"readme.txt", "settings.cfg", "uninstall.exe", "docs\\licence.txt", "docs\\getting-started.txt",
                           "media\\sample.bin"})
    EXPECT_TRUE(Has(r["installed"]["files"], [&](const json& f) { return Text(f, "path") == folder + file && Text(f, "change") == "added"; }))
        << file;
  EXPECT_TRUE(Has(r["installed"]["files"], [&](const json& f) {
    return Text(f, "path") == folder + "media\\sample.bin" && f["size"] == noise.size();
  })) << "with its size";
  for (const char* link : {"\\Ferry Demo\\Read me.lnk", "\\Desktop\\Ferry Demo readme.lnk"})
    EXPECT_TRUE(Has(r["installed"]["shortcuts"], [&](const json& s) {
      return EndsWith(Text(s, "path"), link) && Text(s, "target") == folder + "readme.txt";
    })) << link;
  EXPECT_TRUE(Has(r["installed"]["values"], [&](const json& v) {
    return Text(v, "key") == "HKEY_CURRENT_USER\\Software\\Ferry Demo" && Text(v, "name") == "InstallDir" &&
           v["value"]["type"] == "REG_SZ" && v["value"]["data"] == "C:\\Program Files (x86)\\Ferry Demo";
  }));
  EXPECT_TRUE(Has(r["installed"]["ini"], [&](const json& i) {
    return EndsWith(Text(i, "file"), "\\ferry-demo.ini") && Text(i, "section") == "Ferry Demo" &&
           Text(i, "key") == "Folder" && Text(i, "value") == "C:\\Program Files (x86)\\Ferry Demo";
  }));
  EXPECT_EQ(r["add_remove_entries"], json::array({"Ferry Demo"}));
  // The second install group, chosen on the group page, installs for all users.
  EXPECT_TRUE(Has(r["installed"]["keys"], [&](const json& k) {
    const std::string key = Text(k, "key");
    // rfind with start position 0 can only match at the front, so this is a starts-with test.
    return key.rfind("HKEY_LOCAL_MACHINE\\Software\\", 0) == 0 && EndsWith(key, "\\Uninstall\\Ferry Demo");
  })) << r["installed"]["keys"];
  EXPECT_EQ(r["pages"].size(), 8u) << "welcome, information, licence, group, folder, confirmation, installation, finish";
  ASSERT_EQ(r["uninstalls"].size(), 1u);
  EXPECT_EQ(r["uninstalls"][0]["exit_code"], 0);
  EXPECT_EQ(r["leftover_count"], 0);
  EXPECT_EQ(r["status"], 0);

  // The page for people: self-contained, every picture inside it, and a browser shows it.
  const std::string html = harness::ReadText(page);
  size_t pictures = 0;
  // Searching again from at + 1 counts each embedded PNG once; eight pictures means one for each
  // wizard page listed above.
  for (size_t at = html.find("src=\"data:image/png;base64,"); at != std::string::npos;
       at = html.find("src=\"data:image/png;base64,", at + 1))
    ++pictures;
  EXPECT_EQ(pictures, 8u);
  EXPECT_EQ(html.find("src=\"http"), std::string::npos);
  const fs::path shot = dir / "page.png";
  // HOME points at the test folder so the browser writes its profile there, and timeout ends it
  // after 120 seconds if it hangs.
  harness::Command browser = harness::RunCommand(
      "cd " + harness::ShellQuote(dir.string()) + " && HOME=" + harness::ShellQuote(dir.string()) +
      " timeout 120 chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --window-size=1200,2400 "
      "--screenshot=" + harness::ShellQuote(shot.string()) + " " + harness::ShellQuote("file://" + page.string()));
  // No screenshot means the browser could not start on this machine, so the test is skipped rather
  // than failed; the report checks above have already run.
  if (!fs::exists(shot)) GTEST_SKIP() << "chromium cannot run here: " << browser.output;
  const std::string bytes = harness::ReadText(shot);
  std::string error;
  const auto image = ferry::DecodePng(ferry::Bytes(bytes.begin(), bytes.end()), &error);
  ASSERT_TRUE(image) << error;
  // Not blank: the text and the pages' pictures give many colours and many dark pixels.
  std::set<uint32_t> colours;
  size_t dark = 0;
  // Pixels are four bytes, RGBA; i + 3 < size keeps the last read inside the buffer.
  for (size_t i = 0; i + 3 < image->rgba.size(); i += 4) {
    const uint8_t* p = &image->rgba[i];
    // Alpha is ignored and RGB is packed into 24 bits, so (255, 0, 128) becomes 0xFF0080.
    colours.insert(uint32_t(p[0]) << 16 | p[1] << 8 | p[2]);
    // A pixel counts as dark when its channel sum is under 384, an average below 128.
    if (p[0] + p[1] + p[2] < 3 * 128) ++dark;
  }
  EXPECT_GT(colours.size(), 200u);
  // size / 4 is the pixel count and / 200 is half a percent of it; a 1200 by 2400 picture has
  // 2,880,000 pixels and needs more than 14,400 dark ones.
  EXPECT_GT(dark, image->rgba.size() / 4 / 200) << "at least half a percent of dark pixels";
}

// A project whose uninstaller leaves a file (never-uninstall) and a registry value
// (in a key that is not the product's own), with data that is markup.
struct LeftoverCase {
  const char* name;
  // Patterns passed one by one as --allow; the lowercase one in TheFileAllowed still clears the
  // file's flag, so matching ignores case there, and a trailing * covers everything below the
  // path.
  std::vector<std::string> allow;
  int status;
  // Whether the leftover should carry the "! + " mark, which the cases show appears only on
  // leftovers no allow pattern covers.
  bool fileFlagged, valueFlagged;
};

class VerifyLeftovers : public testing::TestWithParam<LeftoverCase> {};

TEST_P(VerifyLeftovers, AreNamedAndDecideTheExitStatus) {
  const LeftoverCase& c = GetParam();
  const fs::path dir = harness::TestFolder(std::string("verify-left-") + c.name);
  harness::WriteText(dir / "payload" / "app.txt", "the application\n");
  harness::WriteText(dir / "payload" / "keep.dat", "kept for ever\n");
  harness::Command built = harness::BuildProject(
      dir, "product = \"Ferry Verify Leftovers\"\nsilent = true\n"
           "\n[[files]]\nsource = \"payload/app.txt\"\n"
           "\n[[files]]\nsource = \"payload/keep.dat\"\nnever-uninstall = true\n"
           "\n[[registry]]\nkey = \"HKCU\\\\Software\\\\FerryVerifyShared\"\nvalue = \"Note\"\n"
           "data = \"<script>alert(1)</script> & more\"\n");
  ASSERT_EQ(built.status, 0) << built.output;
  std::string arguments = harness::ShellQuote((dir / "setup.exe").string()) + " --report " +
                          harness::ShellQuote((dir / "r.html").string());
  // Each pattern is quoted on its own, so the spaces and backslashes in it reach ferry as one
  // argument.
  for (const std::string& a : c.allow) arguments += " --allow " + harness::ShellQuote(a);
  harness::Command run = Verify(arguments);
  EXPECT_EQ(run.status, c.status) << run.output;
  // Either casing of the heading starts the section searched below; when neither is present, both
  // finds give npos and substr throws, which fails the test.
  const std::string left = run.output.substr(std::min(run.output.find("left behind by the uninstallation"),
                                                      run.output.find("LEFT BEHIND by the uninstallation")));
  // Files are listed by folder.
  EXPECT_NE(left.find("    C:\\Program Files (x86)\\Ferry Verify Leftovers\\\n"), std::string::npos) << run.output;
  EXPECT_NE(left.find("HKEY_CURRENT_USER\\Software\\FerryVerifyShared"), std::string::npos) << run.output;
  EXPECT_EQ(left.find("! + keep.dat") != std::string::npos, c.fileFlagged) << left;
  EXPECT_EQ(left.find("! + Note = REG_SZ <script>") != std::string::npos, c.valueFlagged) << left;
  // Exit 4 is the status these cases expect whenever a leftover stays flagged.
  if (c.status != 0) EXPECT_NE(run.output.find("result: FAILED (exit 4)"), std::string::npos) << run.output;

  // Markup from the installer is shown, never run.
  const std::string html = harness::ReadText(dir / "r.html");
  // The registry data holds a script tag; the report must contain only its escaped form, never the
  // raw tag.
  EXPECT_EQ(html.find("<script>alert"), std::string::npos);
  EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt; &amp; more"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VerifyLeftovers,
    testing::Values(LeftoverCase{"NothingAllowed", {}, 4, true, true},
                    LeftoverCase{"TheFileAllowed", {"c:\\program files (x86)\\ferry verify leftovers*"}, 4, false, true},
                    LeftoverCase{"BothAllowed",
                                 {"C:\\Program Files (x86)\\Ferry Verify Leftovers*", "HKEY_CURRENT_USER\\Software\\FerryVerifyShared*"},
                                 0, false, false}),
    [](const testing::TestParamInfo<LeftoverCase>& info) { return info.param.name; });

TEST(Verify, ADamagedInstallerGivesItsExitCodeAndAClearReport) {
  const fs::path dir = harness::TestFolder("verify-damaged");
  harness::WriteText(dir / "payload" / "a.txt", std::string(20000, 'a'));
  harness::Command built = harness::BuildProject(dir, "product = \"Ferry Verify Damaged\"\nsilent = true\n"
                                                      "\n[[files]]\nsource = \"payload\"\n");
  ASSERT_EQ(built.status, 0) << built.output;
  // The package's end cut off: the engine cannot find it.
  const std::string whole = harness::ReadText(dir / "setup.exe");
  // Cutting the last 4000 bytes removes the end the engine looks for, so the installer cannot load
  // its package.
  harness::WriteText(dir / "damaged.exe", whole.substr(0, whole.size() - 4000));
  const auto started = std::chrono::steady_clock::now();
  harness::Command run = VerifyWithProgress(harness::ShellQuote((dir / "damaged.exe").string()) + " --timeout 60");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(run.status, 2) << run.output;
  EXPECT_NE(run.output.find("setup.exe /VERYSILENT  ->  exit -1 (the package could not be loaded"), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("the installer ended with -1"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("no uninstaller was registered"), std::string::npos) << run.output;
  // The 60-second --timeout bounds the installer; 120 leaves room for prefix setup around it.
  EXPECT_LT(seconds, 120) << "the damaged installer's own time is limited";
}

TEST(Verify, AHungInstallerIsStoppedAtItsTimeout) {
  // The installer waits for a program of its own that runs for ten minutes; the
  // program's children keep running after the installer is stopped.
  const fs::path dir = harness::TestFolder("verify-hung");
  // ping -n 600 sends 600 pings a second apart, about ten minutes, far beyond the 10-second
  // timeout given below.
  harness::WriteText(dir / "payload" / "hang.cmd", "@echo off\r\nping -n 600 127.0.0.1 >nul\r\n");
  harness::Command built = harness::BuildProject(dir, "product = \"Ferry Verify Hung\"\nsilent = true\n"
                                                      "\n[[files]]\nsource = \"payload/hang.cmd\"\n"
                                                      "action.when = \"after-install\"\naction.wait = true\n");
  ASSERT_EQ(built.status, 0) << built.output;
  const auto started = std::chrono::steady_clock::now();
  harness::Command run = Verify(harness::ShellQuote((dir / "setup.exe").string()) + " --timeout 10");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(run.status, 2) << run.output;
  EXPECT_NE(run.output.find("did not end in time and was stopped"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("the installer did not end within 10 s"), std::string::npos) << run.output;
  // Two hundred seconds is well under the ten minutes the ping would run, so passing shows ferry
  // did not wait for it.
  EXPECT_LT(seconds, 200) << "the programs it left running are not waited for";
}

TEST(Verify, MissingFilesAndToolsAreNamed) {
  // A missing installer file gives status 1.
  harness::Command none = Verify("/nonexistent/setup.exe");
  EXPECT_EQ(none.status, 1);
  // Without Wine and Xvfb on the path it names the Debian packages and installs nothing.
  harness::Command noTools = harness::RunCommand("PATH=/nonexistent " + harness::ShellQuote(FERRY_EXE) + " verify " +
                                                 harness::ShellQuote(FERRY_EXE));
  EXPECT_EQ(noTools.status, 1) << noTools.output;
  EXPECT_NE(noTools.output.find("apt-get install wine wine32:i386 wine64"), std::string::npos) << noTools.output;
  EXPECT_NE(noTools.output.find("xvfb"), std::string::npos) << noTools.output;
}

}  // namespace
