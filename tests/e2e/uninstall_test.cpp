// The round trip: a package built with ferry-uninstall.exe as its uninstaller is
// installed silently under Wine, the installed uninstaller is run, and the prefix
// must be as it was before, less nothing: files, shortcuts, registry keys, shared
// counts and the uninstall registration of the installation go, everything else
// stays. Also: two installations into one uninstaller, a damaged log (nothing
// removed), a file in use (removed at the next restart), a question answered No, and
// a signed uninstaller that keeps its signature with its log in a file beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "wine_harness.h"

namespace fs = std::filesystem;
using harness::Difference;
using harness::kShellFolders;
using harness::kUninstallKeys;
using harness::KeyExists;
using harness::Lower;
using harness::ReadText;
using harness::WaitGone;
using harness::WriteText;

namespace {

constexpr char kSharedDlls[] = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";


class Uninstall : public testing::Test {
 protected:
  std::string name;      // the test's name
  fs::path dir;          // the project
  fs::path target;       // the install folder as Linux sees it
  std::string windowsTarget;
  std::string product;
  std::string registryKey;  // the key the installation's registry entry writes

  void SetUp() override {
    name = testing::UnitTest::GetInstance()->current_test_info()->name();
    dir = harness::TestFolder("uninstall-" + name);
    windowsTarget = "C:\\FerryE2E\\Uninstall " + name;
    target = harness::DriveC() / "FerryE2E" / ("Uninstall " + name);
    fs::remove_all(target);
    product = "Ferry Uninstall " + name;
    registryKey = "HKCU\\Software\\FerryTest\\Uninstall\\" + name;
    WriteText(dir / "payload" / "a.txt", "alpha\n");
    WriteText(dir / "payload" / "sub" / "deeper" / "b.bin", std::string(5000, 'b'));
    WriteText(dir / "extra" / ("ferry-e2e-" + name + "-shared.dll"), "MZ shared\n");
    WriteText(dir / "extra" / "keep.txt", "never uninstalled\n");
    WriteText(dir / "addon" / "addon.txt", "add-on\n");
    WriteText(dir / "addon" / "plugins" / "p.dll", "MZ plugin\n");
  }
  void TearDown() override {
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(target, ec))
      fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add, ec);
    fs::remove_all(target, ec);
    fs::remove_all(dir, ec);
    harness::RunWine({"reg", "delete", kUninstallKeys + product, "/f"});
    harness::RunWine({"reg", "delete", kUninstallKeys + product + " Addon", "/f"});
    harness::RunWine({"reg", "delete", "HKCU\\Software\\FerryTest\\Uninstall", "/f"});
    harness::RunWine({"reg", "delete", kSharedDlls, "/v", SharedDll(), "/f"});
    fs::remove(SharedDllOnDisk(), ec);
  }

  // Where the shared file lands: a 32-bit program's system folder is syswow64 in a
  // 64-bit prefix.
  fs::path SharedDllOnDisk() const {
    const fs::path windows = harness::DriveC() / "windows";
    const fs::path folder = fs::exists(windows / "syswow64") ? windows / "syswow64" : windows / "system32";
    return folder / ("ferry-e2e-" + name + "-shared.dll");
  }

  std::string SharedDll() const { return "C:\\windows\\system32\\ferry-e2e-" + name + "-shared.dll"; }

  std::string Project(const std::string& extra = "") const {
    return "product = \"" + product + "\"\nsilent = true\ndefault-folder = \"" + harness::TomlEscaped(windowsTarget) +
           "\"\nuninstaller = \"" FERRY_UNINSTALLER "\"\nfolders = [\"logs\\\\old\"]\n" + extra +
           "\n[[files]]\nsource = \"payload\"\n"
           "\n[[files]]\nsource = \"payload/a.txt\"\ninto = \"links\"\n"
           "shortcut.start-menu = [\"FerryE2E " + name + "\", \"FerryE2E " + name + "\\\\Tools\"]\n"
           "shortcut.name = \"Alpha.lnk\"\n"
           "\n[[files]]\nsource = \"extra/ferry-e2e-" + name + "-shared.dll\"\ndestination = \"system\"\nshared = true\n"
           "\n[[registry]]\nkey = \"" + harness::TomlEscaped(registryKey) + "\"\nvalue = \"Version\"\ndata = \"1.0\"\n";
  }

  fs::path Build(const std::string& project, const std::string& file = "setup.exe") {
    harness::Command c = harness::BuildProject(dir, project);
    EXPECT_EQ(c.status, 0) << c.output;
    if (file != "setup.exe") fs::rename(dir / "setup.exe", dir / file);
    return dir / file;
  }

  fs::path StartMenuFolder() const {
    std::string type, programs;
    harness::QueryRegistry(kShellFolders, "Programs", &type, &programs);
    std::string rel = programs.size() > 3 ? programs.substr(3) : programs;
    std::replace(rel.begin(), rel.end(), '\\', '/');
    return harness::DriveC() / rel / ("FerryE2E " + name);
  }

  void Install(const fs::path& setup) {
    harness::InstallerRun run = harness::RunUnderWine(setup);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ASSERT_TRUE(fs::exists(target / "uninstall.exe"));
  }

  // A certificate made here, and the [signing] section that signs with it.
  std::string Signing() const {
    harness::Command c = harness::RunCommand(
        "(cd " + harness::ShellQuote(dir.string()) +
        " && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 "
        "-subj '/CN=Ferry e2e signer' && openssl pkcs12 -export -out cert.p12 -inkey key.pem -in cert.pem "
        "-passout pass:s3cret) 2>&1");
    EXPECT_EQ(c.status, 0) << c.output;
    return "\n[signing]\ncommand = \"osslsigncode sign -pkcs12 cert.p12 -pass s3cret -in {in} -out {out}\"\n";
  }

  // Whether Windows would accept the signature of the installed uninstaller.
  bool Verifies() const {
    harness::Command c = harness::RunCommand("osslsigncode verify -CAfile " + harness::ShellQuote((dir / "cert.pem").string()) +
                                             " " + harness::ShellQuote((target / "uninstall.exe").string()));
    return c.status == 0;
  }

  harness::InstallerRun RunUninstaller(const std::vector<std::string>& arguments, harness::Answer answer = harness::Answer::Ok,
                                       const std::vector<std::string>& hold = {}) {
    // As the uninstall registration starts it: by its path on drive C.
    return harness::RunWindowsProgram(windowsTarget + "\\uninstall.exe", arguments, answer, 60000, hold);
  }
};

TEST_F(Uninstall, SilentRemovalLeavesThePrefixAsItWas) {
  // The shared-DLL counts live in a key the installation only writes to when it is there.
  harness::RunWine({"reg", "add", kSharedDlls, "/f"});
  harness::RunWine({"reg", "add", "HKCU\\Software\\FerryTest\\Uninstall\\Neighbour", "/v", "Stays", "/d", "yes", "/f"});
  // The install folder's parent is there before (the installation logs only what it made).
  fs::create_directories(target.parent_path());
  const std::set<std::string> before = harness::SnapshotDriveC();
  Install(Build(Project()));
  ASSERT_TRUE(fs::exists(SharedDllOnDisk()));
  ASSERT_EQ(harness::SnapshotDriveC().count(Lower("FerryE2E/Uninstall " + name + "/sub/deeper/b.bin")), 1u) << "the snapshot sees the installation";
  ASSERT_TRUE(fs::exists(StartMenuFolder() / "Tools" / "Alpha.lnk"));
  ASSERT_TRUE(KeyExists(registryKey));
  std::string type, count;
  ASSERT_TRUE(harness::QueryRegistry(kSharedDlls, SharedDll(), &type, &count));
  EXPECT_EQ(count, "0x1");

  harness::InstallerRun run = RunUninstaller({"/S"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(run.boxes.empty()) << run.output;
  // The uninstaller itself and its folder go once it has ended.
  EXPECT_TRUE(WaitGone(target)) << "the install folder is still there";

  EXPECT_FALSE(fs::exists(StartMenuFolder())) << "the start-menu folders made for the links";
  EXPECT_FALSE(KeyExists(registryKey));
  EXPECT_TRUE(KeyExists("HKCU\\Software\\FerryTest\\Uninstall\\Neighbour")) << "a key the installation never wrote";
  EXPECT_FALSE(KeyExists(kUninstallKeys + product));
  EXPECT_FALSE(harness::QueryRegistry(kSharedDlls, SharedDll(), &type, &count)) << "the count reached 0";
  const std::set<std::string> after = harness::SnapshotDriveC();
  EXPECT_EQ(Difference(after, before), std::vector<std::string>{}) << "left behind";
  EXPECT_EQ(Difference(before, after), std::vector<std::string>{}) << "removed, though not installed";
}

TEST_F(Uninstall, FontsAndComServersAreTakenOutOfTheSystem) {
  constexpr char kFonts[] = "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
  constexpr char kServer[] = "HKCU\\Software\\FerryTest\\ComServer";
  const std::string font = "FerryE2EUninstall" + name + ".ttf";
  fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", dir / font);
  fs::copy_file(fs::path(FERRY_DRIVER).parent_path() / "ferry-test-com-server.dll", dir / "server.dll");
  harness::RunWine({"reg", "delete", kServer, "/f"});
  Install(Build(Project() + "\n[[files]]\nsource = \"" + font + "\"\ndestination = \"fonts\"\n"
                                "\n[[files]]\nsource = \"server.dll\"\nself-register = true\n"));
  std::string type, data;
  ASSERT_TRUE(harness::QueryRegistry(kFonts, "DejaVu Sans (TrueType)", &type, &data));
  EXPECT_EQ(data, font);
  ASSERT_TRUE(harness::QueryRegistry(kServer, "Registered", &type, &data));

  harness::InstallerRun run = RunUninstaller({"/S"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_FALSE(harness::QueryRegistry(kFonts, "DejaVu Sans (TrueType)", &type, &data)) << "the font's value";
  EXPECT_FALSE(fs::exists(harness::DriveC() / "windows" / "Fonts" / font));
  EXPECT_FALSE(harness::QueryRegistry(kServer, "Registered", &type, &data)) << "unregistered by regsvr32 /u";
  EXPECT_FALSE(fs::exists(target / "server.dll"));
  harness::RunWine({"reg", "delete", kServer, "/f"});
}

TEST_F(Uninstall, WhatOthersStillUseStays) {
  harness::RunWine({"reg", "add", kSharedDlls, "/v", SharedDll(), "/t", "REG_DWORD", "/d", "1", "/f"});
  Install(Build(Project()));
  std::string type, count;
  ASSERT_TRUE(harness::QueryRegistry(kSharedDlls, SharedDll(), &type, &count));
  EXPECT_EQ(count, "0x2");
  // A file of the user's own in a folder the installation made: it stays, and so
  // do its folder and the install folder; the emptied folder beside it goes.
  WriteText(target / "sub" / "mine.txt", "the user's\n");
  harness::InstallerRun run = RunUninstaller({"/S"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(WaitGone(target / "uninstall.exe"));
  EXPECT_EQ(ReadText(target / "sub" / "mine.txt"), "the user's\n");
  EXPECT_FALSE(fs::exists(target / "sub" / "deeper"));
  EXPECT_FALSE(fs::exists(target / "a.txt"));
  ASSERT_TRUE(harness::QueryRegistry(kSharedDlls, SharedDll(), &type, &count));
  EXPECT_EQ(type, "REG_DWORD");
  EXPECT_EQ(count, "0x1");
  EXPECT_TRUE(fs::exists(SharedDllOnDisk()));
}

TEST_F(Uninstall, TwoInstallationsInOneUninstallerGoTogether) {
  // A main product, then an add-on that appends its log to the main product's
  // uninstaller; started as a newer installer would (/X), the uninstaller leaves
  // its own file to its caller.
  Install(Build(Project()));
  const std::string addOn = "product = \"" + product + " Addon\"\nsilent = true\ndefault-folder = \"" +
                            harness::TomlEscaped(windowsTarget) + "\"\nuninstaller = \"" FERRY_UNINSTALLER
                            "\"\nappend-log = true\n\n[[files]]\nsource = \"addon\"\n";
  Install(Build(addOn, "addon.exe"));
  ASSERT_TRUE(fs::exists(target / "plugins" / "p.dll"));
  ASSERT_TRUE(fs::exists(target / "a.txt"));

  harness::InstallerRun run = RunUninstaller({"/X", "/S"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  for (const char* gone : {"a.txt", "sub", "links", "logs", "addon.txt", "plugins"})
    EXPECT_FALSE(fs::exists(target / gone)) << gone;
  EXPECT_FALSE(fs::exists(StartMenuFolder()));
  EXPECT_FALSE(KeyExists(kUninstallKeys + product));
  EXPECT_FALSE(KeyExists(kUninstallKeys + product + " Addon"));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_TRUE(fs::exists(target / "uninstall.exe")) << "with /X the calling installer deletes it";
}

// A signed uninstaller stays as it was signed: its log goes into uninstall.exe.log
// beside it, an add-on in append mode adds to that file, and the uninstallation
// removes both installations, the log file and the uninstaller.
TEST_F(Uninstall, ASignedUninstallerStaysSignedAndTakesItsLogFileAlong) {
  const std::string signing = Signing();
  fs::create_directories(target.parent_path());
  const fs::path setup = Build(Project() + signing);
  Install(setup);
  EXPECT_TRUE(Verifies()) << "the installed uninstaller's signature";
  ASSERT_TRUE(fs::exists(target / "uninstall.exe.log"));
  const std::string program = ReadText(target / "uninstall.exe");
  const std::string firstLog = ReadText(target / "uninstall.exe.log");
  EXPECT_NE(firstLog.find("sub\\deeper"), std::string::npos) << "the file records are in the log file";
  // Installed again, the new uninstaller starts a new log: the old one is not kept.
  Install(setup);
  EXPECT_EQ(ReadText(target / "uninstall.exe.log"), firstLog);

  const std::string addOn = "product = \"" + product + " Addon\"\nsilent = true\ndefault-folder = \"" +
                            harness::TomlEscaped(windowsTarget) + "\"\nuninstaller = \"" FERRY_UNINSTALLER
                            "\"\nappend-log = true\n\n[[files]]\nsource = \"addon\"\n" + signing;
  Install(Build(addOn, "addon.exe"));
  ASSERT_TRUE(fs::exists(target / "plugins" / "p.dll"));
  EXPECT_EQ(ReadText(target / "uninstall.exe"), program) << "append mode keeps the signed uninstaller as it is";
  const std::string bothLogs = ReadText(target / "uninstall.exe.log");
  EXPECT_GT(bothLogs.size(), firstLog.size());
  EXPECT_NE(bothLogs.find("addon.txt"), std::string::npos) << "the add-on's run follows the first";
  EXPECT_TRUE(Verifies());

  harness::InstallerRun run = RunUninstaller({"/S"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(WaitGone(target)) << "the install folder, with the log file and the uninstaller, is still there";
  EXPECT_FALSE(fs::exists(StartMenuFolder()));
  EXPECT_FALSE(KeyExists(registryKey));
  EXPECT_FALSE(KeyExists(kUninstallKeys + product));
  EXPECT_FALSE(KeyExists(kUninstallKeys + product + " Addon"));
}

// The log file beside a signed uninstaller is untrusted like the log in an unsigned
// one: missing or damaged, nothing is removed and the exit code says why.
TEST_F(Uninstall, ASignedUninstallerWithoutASoundLogFileRemovesNothing) {
  Install(Build(Project() + Signing()));
  const fs::path log = target / "uninstall.exe.log";
  const std::string sound = ReadText(log);
  ASSERT_GT(sound.size(), 8u);
  struct Case {
    const char* name;
    bool present;
    size_t cut;    // bytes cut from the end
    long flipAt;   // from the end; -1: none
  };
  const Case cases[] = {
      {"no log file", false, 0, -1},
      {"the trailer cut off", true, 8, -1},
      {"the trailer's finished flag cleared", true, 0, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log);
    if (c.present) {
      std::string damaged = sound.substr(0, sound.size() - c.cut);
      if (c.flipAt >= 0) damaged[damaged.size() - size_t(c.flipAt)] ^= 0x02;
      WriteText(log, damaged);
    }
    harness::InstallerRun run = RunUninstaller({"/S"});
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_TRUE(fs::exists(target / "a.txt"));
    EXPECT_TRUE(fs::exists(StartMenuFolder() / "Alpha.lnk"));
    EXPECT_TRUE(KeyExists(registryKey));
    EXPECT_TRUE(KeyExists(kUninstallKeys + product));
    EXPECT_TRUE(fs::exists(target / "uninstall.exe"));
    EXPECT_EQ(fs::exists(log), c.present);
  }
  // Not silent: it names the file it could not read.
  fs::remove(log);
  harness::InstallerRun run = RunUninstaller({});
  EXPECT_EQ(run.exitCode, 2) << run.output;
  ASSERT_EQ(run.boxes.size(), 1u) << run.output;
  EXPECT_NE(run.boxes[0].find("the log file beside the uninstaller cannot be read"), std::string::npos) << run.boxes[0];
  EXPECT_NE(run.boxes[0].find("uninstall.exe.log"), std::string::npos) << run.boxes[0];
}

TEST_F(Uninstall, ADamagedLogRemovesNothing) {
  Install(Build(Project()));
  const fs::path u = target / "uninstall.exe";
  std::vector<char> bytes;
  {
    std::ifstream in(u, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  struct Case {
    const char* name;
    size_t cut;      // bytes cut from the end
    long flipAt;     // from the end; -1: none
  };
  const Case cases[] = {
      {"trailer cut off", 8, -1},
      {"half a trailer", 3, -1},
      {"the trailer's finished flag cleared", 0, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char> damaged(bytes.begin(), bytes.end() - long(c.cut));
    if (c.flipAt >= 0) damaged[damaged.size() - size_t(c.flipAt)] ^= 0x02;
    {
      std::ofstream out(u, std::ios::binary | std::ios::trunc);
      out.write(damaged.data(), std::streamsize(damaged.size()));
    }
    harness::InstallerRun run = RunUninstaller({"/S"});
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_TRUE(fs::exists(target / "a.txt"));
    EXPECT_TRUE(fs::exists(StartMenuFolder() / "Alpha.lnk"));
    EXPECT_TRUE(KeyExists(registryKey));
    EXPECT_TRUE(KeyExists(kUninstallKeys + product));
    EXPECT_TRUE(fs::exists(u));
  }
  // Not silent: it says why.
  harness::InstallerRun run = RunUninstaller({});
  EXPECT_EQ(run.exitCode, 2) << run.output;
  ASSERT_EQ(run.boxes.size(), 1u) << run.output;
  EXPECT_NE(run.boxes[0].find("Nothing was removed"), std::string::npos) << run.boxes[0];
}

TEST_F(Uninstall, WhatCannotBeRemovedIsListed) {
  Install(Build(Project()));
  // A record whose folder holds a forward slash is refused (it names no plain path);
  // the rest of the log is sound.
  const fs::path u = target / "uninstall.exe";
  std::string bytes = ReadText(u);
  const size_t at = bytes.rfind("sub\\deeper");
  ASSERT_NE(at, std::string::npos);
  bytes[at + 1] = '/';
  {
    std::ofstream out(u, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
  }
  harness::InstallerRun run = RunUninstaller({}, harness::Answer::Yes);
  EXPECT_EQ(run.exitCode, 3) << run.output;
  ASSERT_EQ(run.boxes.size(), 2u) << run.output;
  EXPECT_NE(run.boxes[1].find("Some parts of " + product + " could not be removed"), std::string::npos) << run.boxes[1];
  // The list follows on the box's further lines.
  EXPECT_NE(run.output.find("File (not a plain path): .\\s/b\\deeper\\b.bin"), std::string::npos) << run.output;
  EXPECT_TRUE(fs::exists(target / "sub" / "deeper" / "b.bin"));
  EXPECT_FALSE(fs::exists(target / "a.txt"));
}

TEST_F(Uninstall, AskingFirstAndAnsweredNoRemovesNothing) {
  Install(Build(Project()));
  harness::InstallerRun run = RunUninstaller({}, harness::Answer::No);
  EXPECT_EQ(run.exitCode, 1) << run.output;
  ASSERT_EQ(run.boxes.size(), 1u) << run.output;
  EXPECT_NE(run.boxes[0].find("Do you want to remove " + product + " and all of its components?"), std::string::npos)
      << run.boxes[0];
  EXPECT_NE(run.boxes[0].find(product + " Uninstall"), std::string::npos) << "the title: " << run.boxes[0];
  EXPECT_TRUE(fs::exists(target / "a.txt"));
  EXPECT_TRUE(KeyExists(kUninstallKeys + product));

  // Answered Yes, it removes everything and says so.
  run = RunUninstaller({}, harness::Answer::Yes);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  ASSERT_EQ(run.boxes.size(), 2u) << run.output;
  EXPECT_NE(run.boxes[1].find(product + " has been removed"), std::string::npos) << run.boxes[1];
  EXPECT_FALSE(fs::exists(target / "a.txt"));
}

TEST_F(Uninstall, AFileInUseGoesAtTheNextRestart) {
  Install(Build(Project()));
  const std::string held = windowsTarget + "\\sub\\deeper\\b.bin";
  harness::InstallerRun run = RunUninstaller({"/S"}, harness::Answer::Ok, {held});
  EXPECT_EQ(run.exitCode, -2) << run.output;
  EXPECT_FALSE(fs::exists(target / "a.txt"));
  EXPECT_TRUE(fs::exists(target / "sub" / "deeper" / "b.bin")) << "still in use";
  std::string type, pending;
  ASSERT_TRUE(harness::QueryRegistry("HKLM\\System\\CurrentControlSet\\Control\\Session Manager",
                                     "PendingFileRenameOperations", &type, &pending));
  EXPECT_NE(Lower(pending).find(Lower("Uninstall " + name + "\\sub\\deeper\\b.bin")), std::string::npos) << pending;
}

}  // namespace
