// The wizard in-process under Wine: a hand-made package with a layout for every page,
// the wizard run on the test's thread and driven from a second thread the way a user
// drives it (texts read by control id, buttons pressed by id, message boxes
// answered). A picture of each page is saved in the build folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/engine_state.h"
#include "copy_steps.h"
#include "data_server.h"
#include "format/bytes.h"
#include "format/file_entry.h"
#include "format/page_layout.h"
#include "install/external_data.h"
#include "install/file_helpers.h"
#include "package/package_reader.h"
#include "package_image.h"
#include "startup/engine_main.h"
#include "test_paths.h"
#include "win_test_util.h"
#include "wizard/main_window.h"
#include "wizard/page_engine.h"
#include "wizard/pages.h"
#include "wizard/skin.h"
#include "wizard_driver.h"

namespace {

namespace L = fmt::layout;

using image::Bytes;
using image::Put16;
using image::Put32;
using image::Set32;

// ---- The package -------------------------------------------------------------------

struct Control {
  uint16_t type, id;
  uint32_t style;
  int32_t left, top, right, bottom;
};

constexpr uint32_t kChild = WS_CHILD | WS_VISIBLE;
constexpr uint16_t kStatic = 1, kEdit = 2, kButton = 3, kProgress = 12;

void PutControls(Bytes& b, const std::vector<Control>& cs) {
  for (const Control& c : cs) {
    Put16(b, c.type);
    Put16(b, c.id);
    Put32(b, c.style);
    Put32(b, c.type == kEdit ? WS_EX_CLIENTEDGE : 0);
    Put32(b, 0);
    Put32(b, uint32_t(c.left));
    Put32(b, uint32_t(c.top));
    Put32(b, uint32_t(c.right));
    Put32(b, uint32_t(c.bottom));
  }
}

std::vector<Control> PageControls(int kind) {
  std::vector<Control> cs;
  for (int i = 0; i < 4; ++i) {
    bool radio = kind == 2 && i >= 2;
    cs.push_back({radio ? kButton : kStatic, uint16_t(L::kIdPageText0 + i),
                  radio ? kChild | WS_TABSTOP | BS_AUTORADIOBUTTON : kChild, 10, 8 + 30 * i, 480, 34 + 30 * i});
  }
  switch (kind) {
    case 3:
      cs.push_back({kEdit, L::kIdFolderEdit, kChild | WS_TABSTOP | ES_AUTOHSCROLL, 10, 130, 380, 152});
      cs.push_back({kButton, L::kIdBrowse, kChild | WS_TABSTOP, 390, 130, 420, 152});
      cs.push_back({kStatic, L::kIdRequiredLabel, kChild, 10, 160, 200, 178});
      cs.push_back({kStatic, L::kIdRequiredValue, kChild, 210, 160, 400, 178});
      cs.push_back({kStatic, L::kIdAvailableLabel, kChild, 10, 182, 200, 200});
      cs.push_back({kStatic, L::kIdAvailableValue, kChild, 210, 182, 400, 200});
      break;
    case 5:
      cs.push_back({kStatic, L::kIdCurrentFile, kChild, 10, 130, 480, 150});
      cs.push_back({kProgress, L::kIdProgress, kChild, 10, 155, 420, 175});
      cs.push_back({kStatic, L::kIdPercent, kChild, 430, 155, 480, 175});
      break;
    case 6:
      cs.push_back({kButton, L::kIdReadme, kChild | WS_TABSTOP, 10, 130, 150, 155});
      cs.push_back({kButton, L::kIdLaunch, kChild | WS_TABSTOP | BS_AUTOCHECKBOX, 10, 165, 300, 185});
      break;
    case 10:
      for (int i = 0; i < 3; ++i)
        cs.push_back({kButton, uint16_t(L::kIdFirstGroupButton + i), kChild | WS_TABSTOP | BS_AUTORADIOBUTTON, 10, 130 + 22 * i, 300,
                      150 + 22 * i});
      break;
  }
  return cs;
}

// Setup record 500 x 360 with a button bar and a layout for every page kind: a header
// with title and subtitle, and on the welcome and finish pages a side panel.
Bytes WizardRecord(uint32_t setupFlags) {
  Bytes r = image::SetupRecord(setupFlags);
  Set32(r, 0x0C, 500);
  Set32(r, 0x10, 360);
  Set32(r, 0x14, 1);  // etched line over the buttons
  Set32(r, 0x18, uint32_t(-12));  // dialogFont: lfHeight, then the face name
  std::memcpy(r.data() + 0x18 + 28, "Arial", 6);
  Set32(r, 0x58, 45);
  Set32(r, 0x5C, 3);
  Set32(r, 0x60, uint32_t(r.size()));
  PutControls(r, {{kButton, L::kIdBack, kChild | WS_TABSTOP, 230, 10, 305, 33},
                  {kButton, L::kIdNext, kChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 310, 10, 385, 33},
                  {kButton, L::kIdCancel, kChild | WS_TABSTOP, 405, 10, 480, 33}});
  for (int kind : {0, 1, 2, 3, 4, 5, 6, 10}) {
    const bool side = kind == 0 || kind == 6;
    size_t at = r.size();
    Set32(r, 0x7E + 4 * size_t(kind), uint32_t(at));
    Bytes layout(0x38, 0);
    Set32(layout, 0x04, side ? 0xFFFFFF : 0xFFFFFFFF);
    Set32(layout, 0x08, 0xFFFFFFFF);
    Set32(layout, 0x0C, 0xFFFFFFFF);
    Set32(layout, 0x10, side ? 120 : 0);
    Set32(layout, 0x14, 0x783C14);
    Set32(layout, 0x1C, side ? 0 : 50);
    Set32(layout, 0x20, 0xFFFFFF);
    Set32(layout, 0x24, 0xFFFFFFFF);
    std::vector<Control> header = {{kStatic, L::kIdHeaderTitle, kChild, 10, 6, 400, 24},
                                   {kStatic, L::kIdHeaderSubtitle, kChild, 20, 26, 400, 44}};
    if (side) header.clear();
    std::vector<Control> page = PageControls(kind);
    layout[0x2C] = uint8_t(page.size());
    layout[0x2E] = uint8_t(header.size());
    Set32(layout, 0x30, 0x38);
    Set32(layout, 0x34, uint32_t(0x38 + 32 * page.size()));
    PutControls(layout, page);
    PutControls(layout, header);
    image::Append(r, layout);
  }
  return r;
}

// Pages without a header (welcome, finish) still need a title the driver can wait
// for: the tests read 1000 there instead.
std::vector<std::pair<int, std::vector<std::string>>> Tables() {
  std::vector<std::string> general(40);
  general[0] = "Acme Setup";
  general[1] = "Pick a folder";
  general[4] = "Checking the folder...";
  general[5] = "The folder %s is not valid.";
  general[7] = "Some files are read-only. Overwrite them?";
  general[10] = "The file %s is in use.";
  general[11] = "There is not enough space. Continue?";
  general[13] = "Stop the installation now?";
  general[14] = "Do you want to cancel Acme Setup?";
  general[15] = "Setup was stopped.";
  general[21] = "Damaged data in %s.";
  general[22] = "Access denied: %s";
  general[31] = "Invalid data";
  general[35] = "A required file is missing.";
  return {
      {0, {"Welcome", "", "Welcome to Acme.", "This installs Acme Widget."}},
      {1, {"Information", "Read this first", "Acme Widget 2.0 notes", "", ""}},
      {2, {"Licence", "Please read", "Read the licence.", "Terms: be nice.", "I accept", "I decline"}},
      {3, {"Folder", "Where to?", "Choose a folder.", "", "", "", "Required:", "Available:", "%d MB"}},
      {4, {"Ready", "Ready to install", "", "Acme goes into %s."}},
      {5, {"Installing", "Please wait", "Copying files", "", "Fetching the data", "Downloading"}},
      {6, {"Finished", "", "Acme Widget is installed.", "See the readme.", "Start Acme now.", "Setup failed: %s",
           "Readme", "Launch Acme", "Restart Windows now?", ""}},
      {7, general},
      {8, {"< Back", "Next >", "Cancel", "Install", "", "Stop", "Restart"}},
  };
}

// The second install group's texts: another language, another product title.
std::vector<std::pair<int, std::vector<std::string>>> GermanTables() {
  std::vector<std::string> general(40);
  general[0] = "Acme Installation";
  general[14] = "Acme Installation abbrechen?";
  return {
      {3, {"Zielordner", "Wohin?", "Ordner w\xE4" "hlen.", "", "", "", "Ben\xF6tigt:", "Frei:", "%d MB"}},
      {4, {"Bereit", "Bereit zur Installation", "", "Acme kommt nach %s."}},
      {7, general},
      {8, {"< Zur\xFC" "ck", "Weiter >", "Abbrechen", "Installieren"}},
      {10, {"Sprache", "Welche Sprache?", "Bitte w\xE4" "hlen Sie."}},
  };
}

// A file of the package beyond the generated ones: its own name, bytes and flags.
struct ExtraFile {
  std::string name;
  Bytes data;
  uint32_t flags = 0x000FE000;
  std::string arguments;
};

struct PackageShape {
  std::vector<uint8_t> pages = {0, 1, 2, 3, 4, 5, 6};
  uint32_t groupOptions = 0;
  uint16_t groupFlags = 0x2;  // the folder may be changed
  uint32_t setupFlags = 0;
  int files = 3;
  size_t fileSize = 1000;
  uint32_t claimedSize = 0;   // when set, each generated entry claims this size
  bool alwaysRestart = false;
  bool secondGroup = false;   // a German group after the English one
  uint16_t fixedPage = 0xFFFF;
  std::vector<ExtraFile> extras;
  std::string finishLabel;    // button table entry 7; empty = the table ends at entry 6
  // When set, the generated files' data lie in data files written to dataFolder and
  // fetched from dataLocation.
  std::string dataLocation, dataFolder;
};

Bytes FileData(int i, size_t size) {
  Bytes d(size);
  uint32_t x = 2463534242u + uint32_t(i);
  for (size_t k = 0; k < size; ++k) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    d[k] = uint8_t(x);
  }
  return d;
}

Bytes Installer(const PackageShape& shape) {
  Bytes archive;
  std::vector<image::Entry> entries;
  auto add = [&](const std::string& name, const Bytes& data, uint32_t flags, const std::string& arguments) {
    image::Entry e;
    image::StoreFile(archive, e, data);
    e.flags = flags;
    e.strings[0] = name;
    e.strings[8] = arguments;
    entries.push_back(e);
  };
  for (int i = 0; i < shape.files; ++i) {
    add("file" + std::to_string(i) + ".dat", FileData(i, shape.fileSize), 0x000FE000, "");
    if (shape.claimedSize) entries.back().fileSize = shape.claimedSize;
    if (!shape.dataLocation.empty()) {
      image::Entry& e = entries.back();
      e.flags |= 0x200000;
      wintest::WriteBytes(shape.dataFolder + std::to_string(e.dataOffset) + ".bin",
                          Bytes(archive.begin() + e.dataOffset, archive.begin() + e.dataOffset + e.storedSize));
    }
  }
  for (const ExtraFile& x : shape.extras) add(x.name, x.data, x.flags, x.arguments);
  const Bytes fileList = image::FileListOf(entries);
  Bytes record = WizardRecord(shape.setupFlags);
  if (!shape.dataLocation.empty()) {
    Set32(record, 0x70, uint32_t(record.size()));
    image::PutString(record, shape.dataLocation);
  }
  std::vector<Bytes> chunks = {image::PackedChunk(0x1435, record)};
  if (shape.fixedPage != 0xFFFF) {
    Bytes selector;
    Put16(selector, shape.fixedPage);
    Put16(selector, 0);
    chunks.push_back(image::RawChunk(0x143B, selector));
  }
  for (int group = 0; group < (shape.secondGroup ? 2 : 1); ++group) {
    image::Group g;
    g.pages = shape.pages;
    g.tables = group == 0 ? Tables() : GermanTables();
    if (group == 1) {
      g.groupName = "Deutsch";
      g.folderName = "Acme DE";
      g.defaultFolder = "C:\\Acme DE";
    } else if (shape.secondGroup) {
      g.tables.push_back({10, {"Language", "Which language?", "Please choose."}});
    }
    if (shape.alwaysRestart)
      for (auto& [table, texts] : g.tables)
        if (table == 6) texts[9] = "yes";
    if (!shape.finishLabel.empty())
      for (auto& [table, texts] : g.tables)
        if (table == 8) texts.push_back(shape.finishLabel);
    g.flags = shape.groupFlags;
    Bytes header = image::GroupHeader(g);
    Set32(header, 0x04, shape.groupOptions);
    chunks.push_back(image::PackedChunk(0x143E, header));
    chunks.push_back(image::PackedChunk(0x143A, fileList));
  }
  chunks.push_back(image::ArchiveChunk(archive));
  return image::Package(chunks);
}

std::string ScreenshotPath(const std::string& name) { return std::string(FERRY_SCREENSHOT_DIR) + "\\" + name + ".bmp"; }

// ---- The fixture -------------------------------------------------------------------

using Script = std::function<void(wizdriver::Driver&, std::vector<std::string>&)>;

class WizardTest : public testing::Test {
 protected:
  std::string dir, target;

  void SetUp() override {
    ResetEngineState();
    ResetWizardState();
    ResetSkinState();
    ASSERT_EQ(AllocateRunBuffers(), 1);
    RunState& run = gEngine.run;
    run.instance = GetModuleHandleA(nullptr);
    run.osClass = 0x80000;
    run.isNT = true;
    run.launchChecked = true;
    run.screenWidth = GetSystemMetrics(SM_CXSCREEN);
    run.screenHeight = GetSystemMetrics(SM_CYSCREEN);
    RegisterMainWindowClass();  // fails harmlessly when an earlier case registered it
    dir = wintest::TempFolder();
    target = dir + "target\\";
  }
  void TearDown() override {
    FreePackage();
    ReleaseRunBuffers();
  }

  void Load(const PackageShape& shape) { ASSERT_TRUE(copysteps::LoadInstaller(dir, Installer(shape), target)); }

  // Runs the wizard and its closing steps here while script drives it; returns what
  // the script found wrong.
  std::vector<std::string> Run(const Script& script) {
    std::vector<std::string> problems;
    std::atomic<bool> done{false};
    wizdriver::Driver driver(GetCurrentThreadId());
    std::thread user([&] {
      script(driver, problems);
      for (int i = 0; i < 500 && !done; ++i) Sleep(20);
      if (!done) {
        problems.push_back("the wizard did not end");
        driver.Abort();
      }
    });
    if (!RunWithWizard()) problems.push_back("no main window");
    CloseWizard();
    done = true;
    user.join();
    return problems;
  }

  bool Installed(int i, size_t size) { return wintest::ReadBytes(target + "file" + std::to_string(i) + ".dat") == FileData(i, size); }
};

// A step of a script: on failure the problem is noted and the wizard is ended.
#define STEP(cond)                                                           \
  do {                                                                       \
    if (!(cond)) {                                                           \
      problems.push_back(std::string("line ") + std::to_string(__LINE__) + ": " #cond); \
      d.Abort();                                                             \
      return;                                                                \
    }                                                                        \
  } while (0)
#define SEE(actual, expected)                                                                      \
  do {                                                                                             \
    std::string a_ = (actual), e_ = (expected);                                                    \
    if (a_ != e_) problems.push_back(std::string("line ") + std::to_string(__LINE__) + ": " #actual " is \"" + a_ + \
                                     "\", expected \"" + e_ + "\"");                               \
  } while (0)

// Waits for a page without a header by the text of its control 1000.
bool WaitForText(wizdriver::Driver& d, int id, const std::string& text) {
  for (int i = 0; i < 300; ++i) {
    if (d.Text(id) == text) {
      Sleep(150);
      return true;
    }
    Sleep(30);
  }
  return false;
}

// Polls until check holds, for at most five seconds: a pressed button acts after the
// driver's call has returned.
template <typename F>
bool Eventually(F check) {
  for (int i = 0; i < 250; ++i) {
    if (check()) return true;
    Sleep(20);
  }
  return false;
}

std::string WindowText(HWND window) {
  char text[512] = "";
  if (window) GetWindowTextA(window, text, sizeof text);
  return text;
}

// Presses Cancel and confirms the question.
bool CancelWizard(wizdriver::Driver& d) {
  return d.Press(L::kIdCancel) && d.Answer(IDYES, nullptr) && d.Answer(IDOK, nullptr);
}

TEST_F(WizardTest, FullInstallationThroughEveryPage) {
  Load({});
  auto problems = Run([&](wizdriver::Driver& d, std::vector<std::string>& problems) {
    STEP(WaitForText(d, L::kIdPageText0, "Welcome to Acme."));
    SEE(d.Text(L::kIdPageText1), "This installs Acme Widget.");
    SEE(d.Text(L::kIdBack), "< Back");
    SEE(d.Text(L::kIdNext), "Next >");
    SEE(d.Text(L::kIdCancel), "Cancel");
    STEP(d.Enabled(L::kIdBack) == 0);  // the first page cannot go back
    d.Screenshot(ScreenshotPath("wizard-0-welcome"));
    STEP(d.Press(L::kIdNext));

    STEP(d.WaitForTitle("Information"));
    SEE(d.Text(L::kIdHeaderSubtitle), "Read this first");
    SEE(d.Text(L::kIdPageText0), "Acme Widget 2.0 notes");
    STEP(d.Enabled(L::kIdBack) == 1);
    d.Screenshot(ScreenshotPath("wizard-1-information"));
    STEP(d.Press(L::kIdNext));

    STEP(d.WaitForTitle("Licence"));
    SEE(d.Text(L::kIdPageText1), "Terms: be nice.");
    SEE(d.Text(L::kIdPageText2), "I accept");
    STEP(d.Checked(L::kIdPageText3) == BST_CHECKED);
    STEP(d.Enabled(L::kIdNext) == 0);
    d.Screenshot(ScreenshotPath("wizard-2-licence"));
    STEP(d.Press(L::kIdPageText2));
    Sleep(200);
    STEP(d.Enabled(L::kIdNext) == 1);
    STEP(d.Press(L::kIdNext));

    STEP(d.WaitForTitle("Folder"));
    SEE(d.Text(L::kIdFolderEdit), target.substr(0, target.size() - 1));
    SEE(d.Text(L::kIdRequiredLabel), "Required:");
    SEE(d.Text(L::kIdAvailableLabel), "Available:");
    SEE(d.Text(L::kIdRequiredValue), "1 MB");  // three small files, each one cluster
    SEE(d.Text(L::kIdBrowse), "...");
    d.Screenshot(ScreenshotPath("wizard-3-folder"));
    STEP(d.Press(L::kIdNext));

    STEP(d.WaitForTitle("Ready"));
    SEE(d.Text(L::kIdPageText1), "Acme goes into " + target.substr(0, target.size() - 1) + ".");
    SEE(d.Text(L::kIdNext), "Install");
    d.Screenshot(ScreenshotPath("wizard-4-ready"));
    STEP(d.Press(L::kIdNext));

    STEP(WaitForText(d, L::kIdPageText0, "Acme Widget is installed."));
    SEE(d.Text(L::kIdPageText1), "See the readme.");
    SEE(d.Text(L::kIdPageText3), "");
    STEP(d.Visible(L::kIdNext) == 0);
    STEP(d.Visible(L::kIdBack) == 0);
    STEP(d.Visible(L::kIdReadme) == 0);  // the group offers no readme
    d.Screenshot(ScreenshotPath("wizard-6-finish"));
    STEP(d.Press(L::kIdCancel));
  });
  EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems);
  EXPECT_EQ(gEngine.run.installStatus, 0);
  EXPECT_FALSE(gEngine.run.cancelled);
  EXPECT_EQ(gEngine.run.restartState, 0);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Installed(i, 1000)) << i;
  EXPECT_EQ(gEngine.run.mainWindow, nullptr);
  EXPECT_EQ(gSkin.currentPageKind, -1);
  EXPECT_EQ(gWizard.pagesShown, 7);
}

TEST_F(WizardTest, BackReturnsAndTheLicenceIsAskedAgain) {
  Load({});
  auto problems = Run([&](wizdriver::Driver& d, std::vector<std::string>& problems) {
    STEP(WaitForText(d, L::kIdPageText0, "Welcome to Acme."));
    STEP(d.Press(L::kIdNext));
    STEP(d.WaitForTitle("Information"));
    STEP(d.Press(L::kIdBack));
    STEP(WaitForText(d, L::kIdPageText0, "Welcome to Acme."));
    STEP(d.Enabled(L::kIdBack) == 0);
    STEP(d.Press(L::kIdNext));
    STEP(d.WaitForTitle("Information"));
    STEP(d.Press(L::kIdNext));
    STEP(d.WaitForTitle("Licence"));
    // Accept, decline, accept: Next follows the choice.
    for (int id : {L::kIdPageText2, L::kIdPageText3, L::kIdPageText2}) {
      STEP(d.Press(id));
      Sleep(200);
      STEP(d.Enabled(L::kIdNext) == (id == L::kIdPageText2 ? 1 : 0));
    }
    STEP(d.Press(L::kIdNext));
    STEP(d.WaitForTitle("Folder"));
    STEP(d.Press(L::kIdBack));
    STEP(d.WaitForTitle("Licence"));
    // Acceptance is not remembered.
    STEP(d.Checked(L::kIdPageText3) == BST_CHECKED);
    STEP(d.Enabled(L::kIdNext) == 0);
    STEP(d.Press(L::kIdCancel));
    std::string question;
    STEP(d.Answer(IDYES, &question));
    SEE(question, "Do you want to cancel Acme Setup?");
    std::string notice;
    STEP(d.Answer(IDOK, &notice));
    SEE(notice, "Setup was stopped.");
  });
  EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems);
  EXPECT_TRUE(gEngine.run.cancelled);
  EXPECT_FALSE(Installed(0, 1000));
}

TEST_F(WizardTest, EnterDoesNotPassAnUnacceptedLicence) {
  Load({});
  auto problems = Run([&](wizdriver::Driver& d, std::vector<std::string>& problems) {
    STEP(WaitForText(d, L::kIdPageText0, "Welcome to Acme."));
    STEP(d.Press(L::kIdNext));
    STEP(d.WaitForTitle("Information"));
    STEP(d.Press(L::kIdNext));
    STEP(d.WaitForTitle("Licence"));
    // Enter reaches the frame as its OK command whatever the state of Next.
    PostMessageA(GetParent(d.Find(L::kIdNext)) ? GetParent(GetParent(d.Find(L::kIdNext))) : nullptr, WM_COMMAND, IDOK, 0);
    Sleep(400);
    SEE(d.Text(L::kIdHeaderTitle), "Licence");
    STEP(d.Press(L::kIdPageText2));
    Sleep(200);
    PostMessageA(GetParent(GetParent(d.Find(L::kIdNext))), WM_COMMAND, IDOK, 0);
    STEP(d.WaitForTitle("Folder"));
    STEP(d.Press(L::kIdCancel));
    STEP(d.Answer(IDYES, nullptr));
    STEP(d.Answer(IDOK, nullptr));
  });
  EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems);
}

TEST_F(WizardTest, ReadOnlyFilesAreAskedAboutBeforeInstalling) {
  PackageShape shape;
  shape.pages = {3, 4, 5, 6};
  Load(shape);
  CreateDirectoryA(target.c_str(), nullptr);
  const std::string locked = target + "file0.dat";
  ASSERT_TRUE(wintest::WriteBytes(locked, image::Text("an older copy")));
  SetFileAttributesA(locked.c_str(), FILE_ATTRIBUTE_READONLY);
  auto problems = Run([&](wizdriver::Driver& d, std::vector<std::string>& problems) {
    STEP(d.WaitForTitle("Folder"));
    STEP(d.Press(L::kIdNext));
    STEP(d.WaitForTitle("Ready"));
    // No: the confirmation page stays.
    STEP(d.Press(L::kIdNext));
    std::string question;
    STEP(d.Answer(IDNO, &question));
    SEE(question, "Some files are read-only. Overwrite them?");
    Sleep(300);
    SEE(d.Text(L::kIdHeaderTitle), "Ready");
    // Yes: the installation goes on and replaces the read-only file.
    STEP(d.Press(L::kIdNext));
    STEP(d.Answer(IDYES, nullptr));
    STEP(WaitForText(d, L::kIdPageText0, "Acme Widget is installed."));
    STEP(d.Press(L::kIdCancel));
  });
  EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems);
  EXPECT_EQ(gEngine.run.installStatus, 0);
  EXPECT_TRUE(Installed(0, 1000)) << "the read-only file was replaced";
  SetFileAttributesA(locked.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(WizardTest, CancelQuestionAnsweredNoStaysOnThePage) {
  Load({});
  auto problems = Run([&](wizdriver::Driver& d, std::vector<std::string>& problems) {
    STEP(WaitForText(d, L::kIdPageText0, "Welcome to Acme."));
    STEP(d.Press(L::kIdCancel));
    STEP(d.Answer(IDNO, nullptr));
    Sleep(200);
    SEE(d.Text(L::kIdPageText0), "Welcome to Acme.");
    STEP(d.Press(L::kIdNext));
    STEP(d.WaitForTitle("Information"));
    STEP(d.Press(L::kIdCancel));
    STEP(d.Answer(IDYES, nullptr));
    STEP(d.Answer(IDOK, nullptr));
  });
  EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems);
  EXPECT_TRUE(gEngine.run.cancelled);
  EXPECT_EQ(gWizard.pagesShown, 2);
}

TEST_F(WizardTest, CancelDuringTheInstallationStopsIt) {
  PackageShape shape;
  shape.pages = {5, 6};
  shape.files = 400;
  shape.fileSize = 60000;
  Load(shape);
  auto problems = Run([&](wizdriver::Driver& d, std::vector<std::string>& problems) {
    STEP(d.WaitForTitle("Installing", 20000));
    SEE(d.Text(L::kIdPageText0), "Copying files");
    SEE(d.Text(L::kIdCancel), "Stop");
    STEP(d.Enabled(L::kIdNext) == 0);
    STEP(d.Enabled(L::kIdBack) == 0);
    d.Screenshot(ScreenshotPath("wizard-5-installing"));
    STEP(d.Press(L::kIdCancel));
    std::string question, notice;
    STEP(d.Answer(IDYES, &question));
    SEE(question, "Stop the installation now?");
    STEP(d.Answer(IDOK, &notice));
    SEE(notice, "Setup was stopped.");
  });
  EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems);
  EXPECT_TRUE(gEngine.run.cancelled);
  EXPECT_FALSE(gEngine.copy.installing);
  EXPECT_EQ(gWizard.pagesShown, 1) << "no finish page after a stop";
  EXPECT_TRUE(Installed(0, 60000));
  EXPECT_FALSE(Installed(399, 60000));
  // No temporary file is left behind.
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA((target + "*.$$A").c_str(), &found);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  if (h != INVALID_HANDLE_VALUE) FindClose(h);
}

TEST_F(WizardTest, DataFilesAreFetchedFirstWithTheirOwnTexts) {
  // A slow server (50 KB a second) keeps the prefetch on the screen for a while.
  datatest::DataServer server;
  ASSERT_TRUE(server.Start());
  PackageShape shape;
  shape.pages = {5, 6};
  shape.files = 2;
  shape.fileSize = 60000;
  shape.dataLocation = server.Url("slow");
  shape.dataFolder = server.root;
  Load(shape);
  auto problems = Run([&](wizdriver::Driver& d, std::vector<std::string>& problems) {
    STEP(d.WaitForTitle("Installing", 20000));
    STEP(Eventually([&] { return d.Text(L::kIdHeaderSubtitle) == "Fetching the data"; }));
    SEE(d.Text(L::kIdPageText1), "Downloading");
    d.Screenshot(ScreenshotPath("wizard-5-fetching"));
    STEP(WaitForText(d, L::kIdPageText0, "Acme Widget is installed."));
    STEP(d.Press(L::kIdCancel));
  });
  server.Stop();
  RemoveFetchFolder();
  EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems);
  EXPECT_EQ(gEngine.run.installStatus, 0) << gEngine.run.errorSubject;
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(Installed(i, 60000)) << i;
}

TEST_F(WizardTest, TheFinishPageClosesWithItsOwnLabel) {
  // A package written without the finish label keeps the Cancel label there.
  struct Case {
    const char* label;
    const char* shown;
  } cases[] = {{"", "Cancel"}, {"Finish", "Finish"}, {"Fertig stellen", "Fertig stellen"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TearDown();
    SetUp();
    PackageShape shape;
    shape.pages = {0, 5, 6};
    shape.finishLabel = c.label;
    Load(shape);
    auto problems = Run([&](wizdriver::Driver& d, std::vector<std::string>& problems) {
      STEP(WaitForText(d, L::kIdPageText0, "Welcome to Acme."));
      SEE(d.Text(L::kIdCancel), "Cancel");
      STEP(d.Press(L::kIdNext));
      STEP(WaitForText(d, L::kIdPageText0, "Acme Widget is installed."));
      SEE(d.Text(L::kIdCancel), c.shown);
      STEP(d.Press(L::kIdCancel));
    });
    EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems);
    EXPECT_EQ(gEngine.run.installStatus, 0);
    EXPECT_FALSE(gEngine.run.cancelled);
  }
}

TEST_F(WizardTest, WithoutTheInstallationPageNextInstallsFirst) {
  struct Case {
    uint32_t options;
    int pagesShown;
  } cases[] = {{0x20, 3}, {0x20 | 0x40, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    TearDown();
    SetUp();
    PackageShape shape;
    shape.pages = {0, 4, 6};
    shape.groupOptions = c.options;
    Load(shape);
    auto problems = Run([&](wizdriver::Driver& d, std::vector<std::string>& problems) {
      STEP(WaitForText(d, L::kIdPageText0, "Welcome to Acme."));
      STEP(d.Press(L::kIdNext));
      STEP(d.WaitForTitle("Ready"));
      STEP(d.Press(L::kIdNext));
      if (c.options & 0x40) return;  // the wizard ends after the installation
      STEP(WaitForText(d, L::kIdPageText0, "Acme Widget is installed."));
      STEP(d.Press(L::kIdCancel));
    });
    EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems);
    EXPECT_EQ(gEngine.run.installStatus, 0);
    EXPECT_EQ(gWizard.pagesShown, c.pagesShown);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(Installed(i, 1000)) << i;
  }
}

TEST_F(WizardTest, FinishPageShowsWhyTheInstallationFailed) {
  struct Case {
    int status;
    const char* subject;
    uint32_t detail;
    uint32_t systemError;
    std::string expected;
  } cases[] = {
      {31, "data.bin", 0x1F4, 0, "Setup failed: data.bin: Invalid data (error 01F4)"},
      {31, "", 0, 0, "Setup failed: Invalid data"},
      {10, "C:\\Acme\\acme.exe", 0, 0, "Setup failed: The file C:\\Acme\\acme.exe is in use."},
      {15, "", 0, 0, "Setup was stopped."},
      {22, "x.dll", 0, 0, "Setup failed: Access denied: x.dll"},
      {-1, "", 0, 0, "Setup failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    TearDown();
    SetUp();
    PackageShape shape;
    shape.pages = {6};
    Load(shape);
    gEngine.run.installStatus = c.status;
    std::strcpy(gEngine.run.errorSubject, c.subject);
    gEngine.run.detailedStatus = c.detail;
    auto problems = Run([&](wizdriver::Driver& d, std::vector<std::string>& problems) {
      STEP(WaitForText(d, L::kIdPageText0, c.expected));
      STEP(d.Visible(L::kIdPageText1) == 0);
      STEP(d.Visible(L::kIdPageText2) == 0);
      if (c.status == 31 && c.detail) d.Screenshot(ScreenshotPath("wizard-6-failure"));
      STEP(d.Press(L::kIdCancel));
    });
    EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems);
    EXPECT_TRUE(gEngine.run.cancelled);
    EXPECT_EQ(gEngine.run.restartState, 0);
  }
}

TEST_F(WizardTest, SystemErrorTextFollowsTheSubject) {
  char system[512] = "";
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ERROR_ACCESS_DENIED, 0, system,
                 500, nullptr);
  gEngine.copy.lastError = ERROR_ACCESS_DENIED;
  std::strcpy(gEngine.run.errorSubject, "C:\\x");
  char reason[1024];
  FailureReason(reason, sizeof reason, 1000);
  EXPECT_EQ(std::string(reason), std::string("C:\\x: ") + system);
  EXPECT_GT(std::strlen(system), 0u);
}

TEST_F(WizardTest, PackageTextsAreNeverUsedAsFormats) {
  // A reason with printf directives is filled by hand: only %s is replaced.
  PackageShape shape;
  shape.pages = {6};
  Load(shape);
  std::strcpy(gEngine.run.errorSubject, "%n%x");
  char out[256];
  FormatGeneralMessage(out, sizeof out, 22);
  EXPECT_STREQ(out, "Access denied: %n%x");
  char tiny[8];
  FormatGeneralMessage(tiny, sizeof tiny, 22);
  EXPECT_STREQ(tiny, "Access ");
}

TEST_F(WizardTest, BrowsedFolderGetsTheGroupNameOnce) {
  struct Case {
    const char* picked;
    bool append;
    const char* expected;
  } cases[] = {
      {"C:\\Programs", true, "C:\\Programs\\Acme"},
      {"C:\\Programs\\acme", true, "C:\\Programs\\acme"},
      {"C:\\Programs\\", true, "C:\\Programs\\Acme"},
      {"C:\\", true, "C:\\Acme"},
      {"C:\\Programs", false, "C:\\Programs"},
  };
  for (const Case& c : cases) {
    char dir[kPathSize];
    ApplyBrowsedFolder(dir, c.picked, c.append, "Acme");
    EXPECT_STREQ(dir, c.expected) << c.picked;
  }
}

TEST_F(WizardTest, RestartPromptDecidesTheRestart) {
  for (int answer : {2, 1}) {
    SCOPED_TRACE(answer);
    TearDown();
    SetUp();
    PackageShape shape;
    shape.pages = {6};
    shape.alwaysRestart = true;
    Load(shape);
    auto problems = Run([&](wizdriver::Driver& d, std::vector<std::string>& problems) {
      STEP(WaitForText(d, L::kIdPageText0, "Acme Widget is installed."));
      STEP(d.Visible(L::kIdLaunch) == 0);  // a restart hides the launch box
      STEP(d.Press(L::kIdCancel));
      std::string question;
      STEP(d.Answer(answer, &question, 10000, true));
      SEE(question, "Restart Windows now?");
    });
    EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems);
    EXPECT_EQ(gEngine.run.restartState, answer == 1 ? 16 : 1);
  }
}

TEST_F(WizardTest, GoToPageFindsOnlyKindsOfTheSequence) {
  PackageShape shape;
  shape.pages = {0, 3, 5, 6};
  Load(shape);
  gWizard.pageIndex = 1;
  EXPECT_EQ(GoToPage(6), 0);
  EXPECT_EQ(gWizard.pageIndex, 2);
  EXPECT_EQ(gEngine.run.pageResult, 1);
  gEngine.run.pageResult = 0;
  EXPECT_EQ(GoToPage(4), 255);
  EXPECT_EQ(gWizard.pageIndex, 2);
  EXPECT_EQ(gEngine.run.pageResult, 0);
  EXPECT_EQ(GoToPage(0), 0);
  EXPECT_EQ(gWizard.pageIndex, -1);
}

TEST_F(WizardTest, ChoosingAnotherGroupChangesThePageAndCaptionAtOnce) {
  PackageShape shape;
  shape.pages = {10, 3, 4, 5, 6};
  shape.secondGroup = true;
  Load(shape);
  auto problems = Run([&](wizdriver::Driver& d, std::vector<std::string>& problems) {
    STEP(d.WaitForTitle("Language"));
    SEE(WindowText(d.MainWindow()), "Acme Setup");
    SEE(d.Text(L::kIdFirstGroupButton), "English");
    SEE(d.Text(L::kIdFirstGroupButton + 1), "Deutsch");
    SEE(d.Text(L::kIdFirstGroupButton + 2), "");  // no third group: the layout's own (empty) text stays
    STEP(d.Checked(L::kIdFirstGroupButton) == BST_CHECKED);
    STEP(d.Press(L::kIdFirstGroupButton + 1));
    STEP(Eventually([&] { return d.Text(L::kIdHeaderTitle) == "Sprache"; }));
    SEE(d.Text(L::kIdHeaderSubtitle), "Welche Sprache?");
    SEE(d.Text(L::kIdPageText0), "Bitte w\xE4" "hlen Sie.");
    SEE(d.Text(L::kIdNext), "Weiter >");
    SEE(d.Text(L::kIdCancel), "Abbrechen");
    SEE(WindowText(d.MainWindow()), "Acme Installation");
    STEP(d.Press(L::kIdNext));
    STEP(d.WaitForTitle("Zielordner"));
    SEE(d.Text(L::kIdFolderEdit), "C:\\Acme DE");
    STEP(d.Press(L::kIdBack));
    // Back again: the choice is still the second group.
    STEP(d.WaitForTitle("Sprache"));
    STEP(d.Checked(L::kIdFirstGroupButton + 1) == BST_CHECKED);
    STEP(d.Checked(L::kIdFirstGroupButton) == BST_UNCHECKED);
    std::string question;
    STEP(d.Press(L::kIdCancel));
    STEP(d.Answer(IDYES, &question));
    SEE(question, "Acme Installation abbrechen?");  // the group has no notice after it
  });
  EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems);
  EXPECT_EQ(gEngine.current.index, 1);
}

TEST_F(WizardTest, TypingAFolderUpdatesTheSpaceFiguresButACaseChangeDoesNot) {
  PackageShape shape;
  shape.pages = {3, 4, 5, 6};
  Load(shape);
  const std::string other = dir + "Other Place";
  auto problems = Run([&](wizdriver::Driver& d, std::vector<std::string>& problems) {
    STEP(d.WaitForTitle("Folder"));
    SEE(d.Text(L::kIdRequiredValue), "1 MB");
    // Marks in the two figures show whether the page wrote them again.
    auto mark = [&] {
      SetWindowTextA(d.Find(L::kIdRequiredValue), "?");
      SetWindowTextA(d.Find(L::kIdAvailableValue), "?");
    };
    mark();
    STEP(d.Type(L::kIdFolderEdit, other));
    STEP(Eventually([&] { return d.Text(L::kIdRequiredValue) == "1 MB" && d.Text(L::kIdAvailableValue) != "?"; }));
    SEE(gEngine.run.currentInstallDir, other);
    mark();
    std::string shouting = other;
    CharUpperBuffA(&shouting[0], DWORD(shouting.size()));
    STEP(d.Type(L::kIdFolderEdit, shouting));
    Sleep(300);
    SEE(d.Text(L::kIdRequiredValue), "?");
    SEE(d.Text(L::kIdAvailableValue), "?");
    SEE(gEngine.run.currentInstallDir, other);
    STEP(CancelWizard(d));
  });
  EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems);
}

// Folder pages before an installation of 256 entries that claim almost 4 GiB each:
// about a terabyte, more than any test machine has free. Nothing is installed.
PackageShape TooLargeForAnyDisk() {
  PackageShape shape;
  shape.pages = {3, 4, 5, 6};
  shape.files = 256;
  shape.fileSize = 8;
  shape.claimedSize = 0xFFFF0000u;
  return shape;
}

TEST_F(WizardTest, NotEnoughSpaceAsksAndNoStaysOnTheFolderPage) {
  Load(TooLargeForAnyDisk());
  auto problems = Run([&](wizdriver::Driver& d, std::vector<std::string>& problems) {
    STEP(d.WaitForTitle("Folder"));
    SEE(d.Text(L::kIdRequiredValue), "1048560 MB");
    std::string question;
    STEP(d.Press(L::kIdNext));
    STEP(d.Answer(IDNO, &question));
    SEE(question, "There is not enough space. Continue?");
    Sleep(300);
    SEE(d.Text(L::kIdHeaderTitle), "Folder");
    SEE(d.Text(L::kIdPageText0), "Choose a folder.");  // the page texts are back after the check
    STEP(d.Press(L::kIdNext));
    STEP(d.Answer(IDYES, &question));
    STEP(d.WaitForTitle("Ready"));
    STEP(CancelWizard(d));
  });
  EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems);
  EXPECT_EQ(GetFileAttributesA((target + "file0.dat").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(WizardTest, AFolderThatMayNotBeChangedIsStillChecked) {
  PackageShape shape = TooLargeForAnyDisk();
  shape.groupFlags = 0;  // the folder is fixed
  Load(shape);
  auto problems = Run([&](wizdriver::Driver& d, std::vector<std::string>& problems) {
    STEP(d.WaitForTitle("Folder"));
    STEP((GetWindowLongA(d.Find(L::kIdFolderEdit), GWL_STYLE) & ES_READONLY) != 0);
    STEP(d.Enabled(L::kIdBrowse) == 0);
    std::string question;
    STEP(d.Press(L::kIdNext));
    STEP(d.Answer(IDNO, &question));
    SEE(question, "There is not enough space. Continue?");
    STEP(CancelWizard(d));
  });
  EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems);
}

TEST_F(WizardTest, AFixedPagePackageShowsItsPageAndInstallsNothing) {
  PackageShape shape;
  shape.fixedPage = 5;  // the installation page
  Load(shape);
  auto problems = Run([&](wizdriver::Driver& d, std::vector<std::string>& problems) {
    STEP(d.WaitForTitle("Installing"));
    Sleep(500);
    STEP(d.Enabled(L::kIdCancel) == 1);
    // Cancel ends it without a question (a question would keep the wizard open).
    STEP(d.Press(L::kIdCancel));
  });
  EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems);
  EXPECT_EQ(gWizard.pagesShown, 1);
  EXPECT_EQ(GetFileAttributesA((target + "file0.dat").c_str()), INVALID_FILE_ATTRIBUTES);
}

// A document type only this test knows, opened by the recorder program.
class DocumentType {
 public:
  DocumentType(const char* extension, const std::string& command) : extension_(extension) {
    RegSetValueA(HKEY_CLASSES_ROOT, extension, REG_SZ, "FerryTestDocument", 17);
    RegSetValueA(HKEY_CLASSES_ROOT, "FerryTestDocument\\shell\\open\\command", REG_SZ, command.c_str(),
                 DWORD(command.size()));
  }
  ~DocumentType() {
    RegDeleteTreeA(HKEY_CLASSES_ROOT, extension_);
    RegDeleteTreeA(HKEY_CLASSES_ROOT, "FerryTestDocument");
  }

 private:
  const char* extension_;
};

std::vector<std::string> LogLines(const std::string& path) {
  Bytes b = wintest::ReadBytes(path);
  std::vector<std::string> lines;
  std::string line;
  for (uint8_t c : b) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else if (c != '\r') {
      line += char(c);
    }
  }
  return lines;
}

TEST_F(WizardTest, FinishPageRunsItsActionsOpensTheReadmeAndKeepsTheLaunchChoice) {
  const std::string log = dir + "actions.log";
  DocumentType type(".ferrytestdoc", std::string("\"") + FERRY_TEST_RECORDER + "\" \"" + log + "\" readme %1");
  PackageShape shape;
  shape.pages = {5, 6};
  shape.groupFlags = 0x2 | 0x40 | 0x80;  // offer the readme and the launch
  const uint32_t all = 0x000FE000;
  shape.extras = {{"finish.exe", wintest::ReadBytes(FERRY_TEST_RECORDER), all | (2u << 24) | fmt::entry::kEventWait,
                   "\"" + log + "\" finish-page"},
                  {"guide.ferrytestdoc", Bytes{'h', 'i'}, all | (4u << 24) | fmt::entry::kEventDocument, ""}};
  ASSERT_FALSE(shape.extras[0].data.empty());
  Load(shape);
  const std::string folder = target.substr(0, target.size() - 1);
  auto problems = Run([&](wizdriver::Driver& d, std::vector<std::string>& problems) {
    STEP(WaitForText(d, L::kIdPageText0, "Acme Widget is installed."));
    // The finish page's program was waited for while the page opened.
    SEE(LogLines(log).size() == 1 ? LogLines(log)[0] : "", "finish.exe | finish-page | " + folder);
    STEP(d.Visible(L::kIdReadme) == 1);
    SEE(d.Text(L::kIdReadme), "Readme");
    STEP(d.Visible(L::kIdLaunch) == 1);
    SEE(d.Text(L::kIdLaunch), "Launch Acme");
    STEP(d.Checked(L::kIdLaunch) == BST_CHECKED);
    STEP(d.Press(L::kIdReadme));
    STEP(Eventually([&] { return LogLines(log).size() == 2; }));
    STEP(d.Press(L::kIdLaunch));
    STEP(Eventually([&] { return d.Checked(L::kIdLaunch) == BST_UNCHECKED; }));
    STEP(d.Press(L::kIdCancel));
  });
  EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems);
  std::vector<std::string> lines = LogLines(log);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].rfind("ferry-recorder.exe | readme ", 0), 0u) << lines[1];
  EXPECT_FALSE(gEngine.run.launchChecked);
  EXPECT_EQ(gEngine.run.installStatus, 0);
}

}  // namespace
