// The `ferry` program as a user meets it: exit codes, one-line messages on stderr,
// and no half-written output.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "builder/output_file.h"
#include "format/bytes.h"
#include "format/install_log.h"
#include "format/pe_image.h"
#include "test_support.h"

namespace ferry {
namespace {

namespace fs = std::filesystem;


// Builds the bundled demo project with a fake stub, then reads the result back with both the text
// and the JSON forms of inspect; a clean build must leave stderr empty.
TEST(Cli, BuildsTheDemoAndInspectsIt) {
  test::TempDir dir;
  Bytes stubBytes = test::FakeStub(4096);
  auto stub = dir.Write("stub.exe", std::string(stubBytes.begin(), stubBytes.end()));
  auto out = dir.path() / "setup.exe";
  // FERRY_DEMO_DIR points at the demo project; every path goes through test::Quoted because it is
  // pasted into one command line.
  test::FerryOutcome b = test::RunFerry("build " + test::Quoted(std::filesystem::path(FERRY_DEMO_DIR) / "ferry.toml") + " -o " + test::Quoted(out) + " --stub " + test::Quoted(stub), dir);
  ASSERT_EQ(b.code, 0) << b.err;
  EXPECT_EQ(b.err, "");
  test::FerryOutcome i = test::RunFerry("inspect " + test::Quoted(out), dir);
  EXPECT_EQ(i.code, 0) << i.out;
  EXPECT_NE(i.out.find("name: \"readme.txt\""), std::string::npos) << i.out;
  EXPECT_NE(i.out.find("start-menu: \"Ferry Demo\""), std::string::npos) << i.out;
  test::FerryOutcome j = test::RunFerry("inspect --json " + test::Quoted(out), dir);
  EXPECT_EQ(j.code, 0);
  EXPECT_EQ(j.out.front(), '{');
  // The JSON report lists its faults as an array, so an empty array here means the package read
  // back without any fault.
  EXPECT_NE(j.out.find("\"faults\": []"), std::string::npos);
}

TEST(Cli, VersionAndAMissingCommand) {
  test::TempDir dir;
  test::FerryOutcome v = test::RunFerry("--version", dir);
  EXPECT_EQ(v.code, 0);
  // rfind with position 0 can only match at the start, so this checks that the version line begins
  // with "ferry ".
  EXPECT_EQ(v.out.rfind("ferry ", 0), 0u) << v.out;
  // An empty command line is a user error and exits with 1.
  EXPECT_EQ(test::RunFerry("", dir).code, 1);
}

TEST(Cli, ProjectErrorIsOneLineWithFileAndLine) {
  test::TempDir dir;
  auto stub = dir.Write("stub.exe", "MZ");
  // The source key is on the third line of this text, which is why the expected message cites :3.
  auto project = dir.Write("bad.toml", "product = \"P\"\n[[files]]\nsource = \"missing.txt\"\n");
  test::FerryOutcome r = test::RunFerry("build " + test::Quoted(project) + " -o " + test::Quoted(dir.path() / "s.exe") + " --stub " + test::Quoted(stub), dir);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "ferry: " + project.string() + ":3: cannot find \"missing.txt\" (looked in " +
                       (dir.path() / "missing.txt").string() + ")\n");
}

TEST(Cli, FailedBuildLeavesTheOldOutputUntouched) {
  test::TempDir dir;
  auto stub = dir.Write("stub.exe", "MZ");
  // An earlier output already stands at the target path; the build below must fail without
  // replacing it.
  auto out = dir.Write("setup.exe", "previous installer");
  auto project = dir.Write("p.toml", "product = \"P\"\n[[files]]\nsource = \"gone.txt\"\n");
  EXPECT_EQ(test::RunFerry("build " + test::Quoted(project) + " -o " + test::Quoted(out) + " --stub " + test::Quoted(stub), dir).code, 1);
  std::ifstream in(out);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "previous installer");
  // Every entry except stderr.txt is counted; the folder held stub.exe, setup.exe and p.toml
  // before the build, so three means the failed build left no other file there.
  size_t files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) files += e.path().filename() != "stderr.txt";
  EXPECT_EQ(files, 3u);  // no temporary file left behind
}

TEST(Cli, UnwritableOutputAndMissingStubAreUserErrors) {
  test::TempDir dir;
  Bytes stubBytes = test::FakeStub(4096);
  auto stub = dir.Write("stub.exe", std::string(stubBytes.begin(), stubBytes.end()));
  dir.Write("a.txt", "a");
  auto project = dir.Write("p.toml", "product = \"P\"\n[[files]]\nsource = \"a.txt\"\n");
  // The output's parent folders do not exist, so the file cannot be created; this must end as a
  // plain error with exit code 1.
  test::FerryOutcome r = test::RunFerry("build " + test::Quoted(project) + " -o " + test::Quoted(dir.path() / "no" / "such" / "setup.exe") + " --stub " + test::Quoted(stub), dir);
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.starts_with("ferry: cannot write " + (dir.path() / "no" / "such" / "setup.exe").string())) << r.err;
  // The second build names a stub path that was never written.
  test::FerryOutcome s = test::RunFerry("build " + test::Quoted(project) + " -o " + test::Quoted(dir.path() / "s.exe") + " --stub " + test::Quoted(dir.path() / "nostub.exe"), dir);
  EXPECT_EQ(s.code, 1);
  EXPECT_NE(s.err.find("cannot find the engine stub"), std::string::npos) << s.err;
}

// A background the installer would refuse to draw is refused by the build instead,
// with the line of its key, the installer's own words and what to save instead.
TEST(Cli, BackgroundTheInstallerWouldRefuseIsABuildError) {
  test::TempDir dir;
  auto stub = dir.Write("stub.exe", "MZ");
  dir.Write("a.txt", "a");
  // 4 x 1 pixels, RLE8: a run of 9 pixels does not fit the row.
  Bytes bmp = test::BmpFile(4, 1, 0);
  // Cuts the bitmap to its 14-byte file header and 40-byte info header, dropping the pixel data
  // BmpFile made, so the fields set below and the bytes appended after them take its place.
  bmp.resize(14 + 40);
  fmt::StoreU16(bmp.data() + 14 + 14, 8);  // biBitCount
  fmt::StoreU32(bmp.data() + 14 + 16, 1);  // biCompression: RLE8
  fmt::StoreU32(bmp.data() + 14 + 20, 4);  // biSizeImage
  fmt::StoreU32(bmp.data() + 14 + 32, 1);  // biClrUsed
  // The four zero bytes are the one palette entry that biClrUsed asks for; the rest is the RLE8
  // data with the run the comment above describes.
  const Bytes rest = test::Hex("00 00 00 00  09 01 00 01");
  bmp.insert(bmp.end(), rest.begin(), rest.end());
  dir.Write("bg.bmp", std::string(bmp.begin(), bmp.end()));
  // Counting the lines of this text (product, [[files]], source, [[background]], width, height,
  // image), image is the seventh, which is the :7: in the expected message.
  auto project = dir.Write("p.toml", "product = \"P\"\n[[files]]\nsource = \"a.txt\"\n[[background]]\nwidth = 800\n"
                                     "height = 600\nimage = \"bg.bmp\"\n");
  auto out = dir.path() / "setup.exe";
  test::FerryOutcome r = test::RunFerry("build " + test::Quoted(project) + " -o " + test::Quoted(out) + " --stub " + test::Quoted(stub), dir);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "ferry: " + project.string() +
                       ":7: \"bg.bmp\" cannot be shown as a screen background: run-length run reaches past its row "
                       "(save it as an uncompressed 24-bit Windows BMP with the usual 40-byte header, or as a PNG)\n");
  // The refusal comes before anything is written, so no output file appears.
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(Cli, InspectOfADamagedFileExitsWithTwo) {
  test::TempDir dir;
  // 3000 bytes of the letter x hold no package, so inspect reports the file as damaged and exits
  // with 2, while a file that cannot be opened is a user error with exit code 1.
  auto file = dir.Write("x.exe", std::string(3000, 'x'));
  test::FerryOutcome r = test::RunFerry("inspect " + test::Quoted(file), dir);
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.out.find("no package marker"), std::string::npos);
  test::FerryOutcome missing = test::RunFerry("inspect " + test::Quoted(dir.path() / "none.exe"), dir);
  EXPECT_EQ(missing.code, 1);
  EXPECT_TRUE(missing.err.starts_with("ferry: cannot open ")) << missing.err;
}

// inspect --json reads the package's texts in the code page --codepage names; one
// it does not know is a user error.
TEST(Cli, InspectJsonInAGivenCodePage) {
  test::TempDir dir;
  Bytes stubBytes = test::FakeStub(4096);
  auto stub = dir.Write("stub.exe", std::string(stubBytes.begin(), stubBytes.end()));
  dir.Write("a.txt", "a");
  // The text is two Cyrillic letters, which code page 1251 can hold; reading them back with
  // --codepage 1251 must give the same letters in the JSON.
  auto project = dir.Write("p.toml", "product = \"P\"\ncodepage = 1251\ntexts.\"7.40\" = \"\u0414\u0430\"\n"
                                     "[[files]]\nsource = \"a.txt\"\n");
  auto out = dir.path() / "setup.exe";
  ASSERT_EQ(test::RunFerry("build " + test::Quoted(project) + " -o " + test::Quoted(out) + " --stub " + test::Quoted(stub), dir).code, 0);
  test::FerryOutcome j = test::RunFerry("inspect --json --codepage 1251 " + test::Quoted(out), dir);
  EXPECT_EQ(j.code, 0) << j.err;
  EXPECT_NE(j.out.find("\"7.40\": \"\u0414\u0430\""), std::string::npos) << j.out;
  test::FerryOutcome unknown = test::RunFerry("inspect --json --codepage 7 " + test::Quoted(out), dir);
  EXPECT_EQ(unknown.code, 1);
  EXPECT_EQ(unknown.err, "ferry: code page 7 is not known; use a Windows code page such as 1252, 1251 or 932\n");
}

// `ferry init` starts a project that builds at once into an installer with the parts
// its comments promise: the payload, a Start-menu shortcut, a licence page, Ferry's
// uninstaller and the product's name everywhere.
TEST(Cli, InitStartsAProjectThatBuildsAtOnce) {
  test::TempDir dir;
  Bytes stubBytes = test::FakeStub(4096);
  auto stub = dir.Write("stub.exe", std::string(stubBytes.begin(), stubBytes.end()));
  // This fake uninstaller is handed to the build below, and the listing later expects
  // uninstall.exe among the packed files.
  auto uninstaller = dir.Write("uninstall.exe", test::FakeProgram("uninstaller"));
  const auto folder = dir.path() / "new project";
  // The product name carries double quotes, wrapped in single quotes for the shell, so the test
  // sees how init and the build treat quotes in a name; the folder name also holds a blank.
  test::FerryOutcome i = test::RunFerry("init " + test::Quoted(folder) + " --product 'Acme \"Tools\"'", dir);
  ASSERT_EQ(i.code, 0) << i.err;
  // init's output must point the user at ferry build.
  EXPECT_NE(i.out.find("ferry build"), std::string::npos) << i.out;
  const auto out = dir.path() / "setup.exe";
  test::FerryOutcome b = test::RunFerry("build " + test::Quoted(folder / "ferry.toml") + " -o " + test::Quoted(out) + " --stub " + test::Quoted(stub) + " --uninstaller " +
                        test::Quoted(uninstaller), dir);
  ASSERT_EQ(b.code, 0) << b.err;
  EXPECT_EQ(b.err, "");
  test::FerryOutcome l = test::RunFerry("extract --list " + test::Quoted(out), dir);
  ASSERT_EQ(l.code, 0) << l.err;
  // Besides the uninstaller, the starter payload must show up as hello.txt and readme.txt.
  for (const char* name : {"uninstall.exe", "hello.txt", "readme.txt"})
    EXPECT_NE(l.out.find(name), std::string::npos) << name << " in " << l.out;
  test::FerryOutcome s = test::RunFerry("inspect " + test::Quoted(out), dir);
  ASSERT_EQ(s.code, 0) << s.out;
  // The pages are checked as one list in order, with the licence page between welcome and folder.
  EXPECT_NE(s.out.find("pages: [\"welcome\", \"licence\", \"folder\", \"confirm\", \"install\", \"finish\"]"),
            std::string::npos) << s.out;
  EXPECT_NE(s.out.find("start-menu: \"Acme -Tools-\""), std::string::npos) << s.out;  // a folder takes no quotes
  // The product name keeps its quotes, shown escaped in the report, while the Start-menu folder
  // above turns each double quote into a dash.
  EXPECT_NE(s.out.find("name: \"Acme \\\"Tools\\\"\""), std::string::npos) << s.out;
  // Text 2.3 must begin with the licence heading followed by the product name.
  EXPECT_NE(s.out.find("2.3: \"Licence agreement for Acme"), std::string::npos) << s.out;
}

// A folder that already holds a file of the starter project is left as it was.
TEST(Cli, InitWritesNothingOverAnExistingProject) {
  test::TempDir dir;
  // readme.txt is one of the files init would write, so init must refuse the whole folder.
  auto own = dir.Write("p/readme.txt", "my own readme");
  test::FerryOutcome i = test::RunFerry("init " + test::Quoted(dir.path() / "p"), dir);
  EXPECT_EQ(i.code, 1);
  EXPECT_NE(i.err.find("it already has readme.txt"), std::string::npos) << i.err;
  std::ifstream in(own);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "my own readme");
  // Neither ferry.toml nor the payload folder may appear: the refusal happens before any file is
  // written.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "p" / "ferry.toml"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "p" / "payload"));
}

// Several mistakes: one line each, in the order of the file, then how many.
TEST(Cli, EveryIndependentMistakeIsOneLine) {
  test::TempDir dir;
  Bytes stubBytes = test::FakeStub(4096);
  auto stub = dir.Write("stub.exe", std::string(stubBytes.begin(), stubBytes.end()));
  // In this text the misspelt key is on the second line and the missing sources on the fourth and
  // sixth, which gives the :2:, :4: and :6: below; all three are reported in one run rather than
  // stopping at the first.
  auto project = dir.Write("p.toml", "product = \"P\"\nframd = true\n[[files]]\nsource = \"gone.txt\"\n"
                                     "[[files]]\nsource = \"also-gone.txt\"\n");
  const auto out = dir.path() / "s.exe";
  test::FerryOutcome r = test::RunFerry("build " + test::Quoted(project) + " -o " + test::Quoted(out) + " --stub " + test::Quoted(stub), dir);
  EXPECT_EQ(r.code, 1);
  const std::string p = project.string();
  EXPECT_EQ(r.err, "ferry: " + p + ":2: unknown key \"framd\" in the top level (did you mean \"framed\"?)\n"
                   "ferry: " + p + ":4: cannot find \"gone.txt\" (looked in " + (dir.path() / "gone.txt").string() + ")\n"
                   "ferry: " + p + ":6: cannot find \"also-gone.txt\" (looked in " +
                       (dir.path() / "also-gone.txt").string() + ")\n"
                   "ferry: 3 mistakes; nothing was written\n");
  EXPECT_FALSE(std::filesystem::exists(out));
}

// What is put in front of the package, or inside it as the uninstaller, must be a
// 32-bit Windows program: anything else gave an installer that cannot start.
TEST(Cli, StubAndUninstallerMustBe32BitWindowsPrograms) {
  test::TempDir dir;
  dir.Write("a.txt", "a");
  auto project = dir.Write("p.toml", "product = \"P\"\n[[files]]\nsource = \"a.txt\"\n");
  // The program built here is the one the cases below expect ferry to reject as a 64-bit program.
  const Bytes x64 = test::PeFile(0x8664, true, 0x0022, 4096);
  auto program64 = dir.Write("x64.exe", std::string(x64.begin(), x64.end()));
  Bytes stubBytes = test::FakeStub(4096);
  auto stub = dir.Write("stub.exe", std::string(stubBytes.begin(), stubBytes.end()));
  // FakeProgram with an empty text must still pass as a 32-bit program, since the good build at
  // the end uses it.
  auto uninstaller = dir.Write("u.exe", test::FakeProgram(""));
  const auto out = dir.path() / "s.exe";
  struct Case {
    std::string name, stub, uninstaller, message;
  };
  // Each case puts one wrong file in the place of the stub or the uninstaller; the message is
  // checked only as a prefix, so the text case passes whatever reason follows.
  const Case cases[] = {
      {"a project file as the stub", project.string(), uninstaller.string(),
       "ferry: the engine stub " + project.string() + " is not a 32-bit Windows program: it does not begin with \"MZ\""},
      {"a 64-bit stub", program64.string(), uninstaller.string(),
       "ferry: the engine stub " + program64.string() + " is not a 32-bit Windows program: it is a 64-bit program"},
      {"a 64-bit uninstaller", stub.string(), program64.string(),
       "ferry: Ferry's uninstaller " + program64.string() + " is not a 32-bit Windows program: it is a 64-bit program"},
      {"a text as the uninstaller", stub.string(), (dir.path() / "a.txt").string(),
       "ferry: Ferry's uninstaller " + (dir.path() / "a.txt").string() + " is not a 32-bit Windows program"},
  };
  for (const Case& c : cases) {
    test::FerryOutcome r = test::RunFerry("build " + test::Quoted(project) + " -o " + test::Quoted(out) + " --stub " + test::Quoted(c.stub) + " --uninstaller " + test::Quoted(c.uninstaller), dir);
    EXPECT_EQ(r.code, 1) << c.name;
    EXPECT_TRUE(r.err.starts_with(c.message)) << c.name << ": " << r.err;
    EXPECT_FALSE(std::filesystem::exists(out)) << c.name;
  }
  // With both files right the same project builds, so each failure above came from the stub or
  // uninstaller alone.
  test::FerryOutcome good = test::RunFerry("build " + test::Quoted(project) + " -o " + test::Quoted(out) + " --stub " + test::Quoted(stub) + " --uninstaller " + test::Quoted(uninstaller), dir);
  EXPECT_EQ(good.code, 0) << good.err;
}

// The same project and inputs give the same installer in any folder: the project's
// place leaves no trace, and with SOURCE_DATE_EPOCH the kept times of files copied
// (or checked out) at different moments are that time.
TEST(Cli, SameProjectGivesTheSameBytesInAnyFolder) {
  test::TempDir dir;
  Bytes stubBytes = test::FakeStub(4096);
  const std::string project =
      "product = \"Same\"\nlicence-file = \"licence.txt\"\n[[files]]\nsource = \"payload\"\nkeep-times = true\n"
      "[[registry]]\nkey = \"HKCU\\\\Software\\\\Same\"\nvalue = \"Dir\"\ndata = \"#InstallDir#\"\n";
  // The second place lies deeper, so the project's folder differs in both name and depth.
  const std::string places[] = {"a", "elsewhere/deeper/b"};
  // One time point for both copies: copy 1 is set back one hour and copy 2 two hours, so their
  // kept times differ by an hour.
  const auto now = fs::file_time_type::clock::now();
  int copy = 0;
  for (const std::string& place : places) {
    ++copy;
    dir.Write(place + "/ferry.toml", project);
    dir.Write(place + "/licence.txt", "terms");
    dir.Write(place + "/stub.exe", std::string(stubBytes.begin(), stubBytes.end()));
    dir.Write(place + "/u.exe", test::FakeProgram("u"));
    // Each file holds its own name, the same text in both places, so only the times differ;
    // dir.Write returns the path that last_write_time then sets back.
    for (const char* name : {"/payload/one.txt", "/payload/sub/two.txt"})
      fs::last_write_time(dir.Write(place + name, name), now - std::chrono::hours(copy));  // copied at another time
  }
  // Each build uses the project, stub and uninstaller from its own place and returns the output's
  // bytes; an output that could not be read gives an empty string, which the check on a below
  // catches.
  auto build = [&](const std::string& place, const std::string& name) {
    const fs::path from = dir.path() / place, out = dir.path() / name;
    test::FerryOutcome r = test::RunFerry("build " + test::Quoted(from / "ferry.toml") + " -o " + test::Quoted(out) + " --stub " + test::Quoted(from / "stub.exe") +
                          " --uninstaller " + test::Quoted(from / "u.exe"), dir);
    EXPECT_EQ(r.code, 0) << r.err;
    std::ifstream in(out, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // Without it, each copy keeps its own times: the test sees the times.
  unsetenv("SOURCE_DATE_EPOCH");
  EXPECT_NE(build(places[0], "a.exe"), build(places[1], "b.exe"));
  // The value is a count of seconds since 1970; the inspect below expects the package's written
  // time to be that instant in UTC.
  setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
  const std::string a = build(places[0], "a.exe"), b = build(places[1], "b.exe");
  EXPECT_FALSE(a.empty());
  EXPECT_TRUE(a == b) << "the installers differ";
  test::FerryOutcome times = test::RunFerry("inspect " + test::Quoted(dir.path() / "a.exe"), dir);
  EXPECT_NE(times.out.find("written: \"2023-11-14T22:13:20Z\""), std::string::npos) << times.out;
  // A value that is not a whole number is refused before anything is written; the variable is
  // unset right after the run so that no later build or test sees it.
  setenv("SOURCE_DATE_EPOCH", "yesterday", 1);
  test::FerryOutcome bad = test::RunFerry("build " + test::Quoted(dir.path() / "a/ferry.toml") + " -o " + test::Quoted(dir.path() / "c.exe") + " --stub " +
                          test::Quoted(dir.path() / "a/stub.exe") + " --uninstaller " + test::Quoted(dir.path() / "a/u.exe"), dir);
  unsetenv("SOURCE_DATE_EPOCH");
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.err, "ferry: SOURCE_DATE_EPOCH must be a whole number of seconds since 1970, not \"yesterday\"\n");
  EXPECT_FALSE(fs::exists(dir.path() / "c.exe"));
}

// [signing]: the command signs the uninstaller before it goes into the package and the
// finished installer, checked with osslsigncode against a certificate made here.
TEST(Cli, SigningCommandSignsTheUninstallerAndTheInstaller) {
  test::TempDir dir;
  const fs::path project = dir.path() / "signed project";  // a blank in every path
  fs::create_directories(project);
  // run wraps a shell command in a subshell with all output discarded and returns the status from
  // std::system, which is 0 only when the command succeeded.
  auto run = [&](const std::string& command) { return std::system(("(" + command + ") >/dev/null 2>&1").c_str()); };
  // Makes a self-signed certificate and key in the project folder and packs them into cert.p12
  // with a password; the signing commands name cert.p12 without a folder, so they rely on being
  // run there.
  ASSERT_EQ(run("cd " + test::Quoted(project) + " && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem "
                "-days 2 -subj '/CN=Ferry test signer' && openssl pkcs12 -export -out cert.p12 -inkey key.pem "
                "-in cert.pem -passout pass:s3cret"), 0);
  Bytes stubBytes = test::FakeStub(4096);
  auto stub = dir.Write("signed project/stub.exe", std::string(stubBytes.begin(), stubBytes.end()));
  auto uninstaller = dir.Write("signed project/u.exe", test::FakeProgram("uninstaller"));
  dir.Write("signed project/a.txt", "a");
  // In place, as signtool does it: a script that signs its one argument.
  dir.Write("signed project/in-place.sh",
            "osslsigncode sign -pkcs12 cert.p12 -pass \"$PASS\" -in \"$1\" -out \"$1.signed\" && mv \"$1.signed\" \"$1\"\n");
  // A signer that leaves bytes behind the signature.
  dir.Write("signed project/sign-and-append.sh",
            "osslsigncode sign -pkcs12 cert.p12 -pass s3cret -in \"$1\" -out \"$1.signed\" && mv \"$1.signed\" \"$1\" && "
            "printf tail >>\"$1\"\n");
  // The command key lands on the fifth line of this text, which is the :5: every failure message
  // below must cite.
  const std::string body = "product = \"P\"\n[[files]]\nsource = \"a.txt\"\n[signing]\ncommand = ";
  struct Case {
    const char* name;
    std::string command;
  };
  // {in} and {out} give the signer separate files, {file} gives one file to sign in place, and
  // {env:PASS} takes the password from the environment.
  const Case cases[] = {
      {"in and out", "\"osslsigncode sign -pkcs12 cert.p12 -pass {env:PASS} -n 'Ferry test' -in {in} -out {out}\"\n"},
      {"in place", "\"sh in-place.sh {file}\"\n"},
  };
  // PASS serves both {env:PASS} in the first command and $PASS in in-place.sh.
  setenv("PASS", "s3cret", 1);
  for (const Case& c : cases) {
    auto file = dir.Write("signed project/ferry.toml", body + c.command);
    const fs::path out = dir.path() / "setup.exe";
    // Removing the old output keeps a file from the previous case from passing this case's checks.
    fs::remove(out);
    test::FerryOutcome b = test::RunFerry("build " + test::Quoted(file) + " -o " + test::Quoted(out) + " --stub " + test::Quoted(stub) + " --uninstaller " + test::Quoted(uninstaller), dir);
    ASSERT_EQ(b.code, 0) << c.name << ": " << b.err;
    // The finished installer as a whole must verify against the certificate made above.
    EXPECT_EQ(run("osslsigncode verify -CAfile " + test::Quoted(project / "cert.pem") + " " + test::Quoted(out)), 0) << c.name;
    // The uninstaller as the package installs it: its program and its texts signed as
    // one, the certificate table last, so that the installed file itself verifies.
    ASSERT_EQ(test::RunFerry("extract " + test::Quoted(out) + " -o " + test::Quoted(dir.path() / c.name), dir).code, 0) << c.name;
    // extract wrote the package's files under a folder named after the case, uninstall.exe among
    // them.
    const fs::path installedPath = dir.path() / c.name / "uninstall.exe";
    const Bytes installed = ReadFileBytes(installedPath);
    const std::string program = test::FakeProgram("uninstaller");
    fmt::pe::ImageLayout layout;
    // SignedAtEnd must accept the installed uninstaller over its full size, and it fills layout,
    // whose certificateStart is checked below.
    ASSERT_TRUE(fmt::pe::SignedAtEnd({installed.data(), installed.size()}, installed.size(), &layout)) << c.name;
    // This leaves room for two more bytes past the program, so the load at program.size() below
    // stays inside the file.
    ASSERT_GT(installed.size(), program.size() + 2) << c.name;
    // The uninstaller texts chunk begins at the very byte where the unsigned program ends.
    EXPECT_EQ(fmt::LoadU16(installed.data() + program.size()), fmt::log::kChunkUninstallerTexts) << c.name;
    // The certificate table starts past the program and a whole chunk header, so the texts lie
    // before the signature and are covered by it.
    EXPECT_GT(layout.certificateStart, program.size() + fmt::kChunkHeaderSize) << c.name << ": the texts are signed";
    EXPECT_EQ(run("osslsigncode verify -CAfile " + test::Quoted(project / "cert.pem") + " " + test::Quoted(installedPath)), 0) << c.name;
  }
  // A signer that fails, or cannot be found, fails the build; nothing is written.
  unsetenv("PASS");
  // Each failing case keeps its expected message in name; the first reuses the working command
  // with PASS now unset, and the wrong-pass message is matched only up to a cut inside the quoted
  // password.
  const Case failing[] = {
      {"the signing command uses {env:PASS}, but PASS is not set", cases[0].command},
      {"the signing command failed for the uninstaller (exit code 255): osslsigncode sign -pkcs12 cert.p12 -pass 'wrong",
       "\"osslsigncode sign -pkcs12 cert.p12 -pass 'wrong pass' -in {in} -out {out}\"\n"},
      {"cannot run the signing command \"no-such-signer\" for the uninstaller: No such file or directory",
       "\"no-such-signer {file}\"\n"},
      {"the signing command did not leave the uninstaller as one signed program with its texts in front of the "
       "signature", "\"sh sign-and-append.sh {file}\"\n"},
  };
  for (const Case& c : failing) {
    auto file = dir.Write("signed project/ferry.toml", body + c.command);
    const fs::path out = dir.path() / "failed.exe";
    test::FerryOutcome b = test::RunFerry("build " + test::Quoted(file) + " -o " + test::Quoted(out) + " --stub " + test::Quoted(stub) + " --uninstaller " + test::Quoted(uninstaller), dir);
    EXPECT_EQ(b.code, 1) << c.name;
    // find rather than equality, since a message may run on past the expected text.
    EXPECT_NE(b.err.find("ferry: " + file.string() + ":5: " + c.name), std::string::npos) << b.err;
    EXPECT_FALSE(fs::exists(out)) << c.name;
  }
}

}  // namespace
}  // namespace ferry
