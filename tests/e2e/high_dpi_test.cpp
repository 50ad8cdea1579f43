// The wizard on a screen of 144 dots per inch (Wine's LogPixels) against the same
// wizard at 96: every page is walked with the driver, which saves a picture of it and
// the places of its controls. At 144 DPI the window and every control are half as large
// again, no two controls of a page overlap, and none leaves its panel.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "wine_harness.h"

namespace fs = std::filesystem;

namespace {

const char kDesktopKey[] = "HKCU\\Control Panel\\Desktop";

struct Control {
  std::string parent, cls;
  int id = 0;
  int left = 0, top = 0, right = 0, bottom = 0;       // from the window's top left
  int cleft = 0, ctop = 0, cright = 0, cbottom = 0;  // the parent's client area
  bool dialog() const { return cls == "#32770"; }
  int width() const { return right - left; }
  int height() const { return bottom - top; }
};

std::vector<Control> ReadControls(const fs::path& file) {
  std::vector<Control> out;
  std::istringstream in(harness::ReadText(file));
  Control c;
  while (in >> c.parent >> c.id >> c.cls >> c.left >> c.top >> c.right >> c.bottom >> c.cleft >> c.ctop >> c.cright >>
         c.cbottom)
    out.push_back(c);
  return out;
}

// Width of a saved BMP picture (BITMAPINFOHEADER biWidth at file offset 18).
int BmpWidth(const fs::path& file) {
  const std::string b = harness::ReadText(file);
  if (b.size() < 26) return 0;
  return int(uint8_t(b[18]) | uint8_t(b[19]) << 8 | uint8_t(b[20]) << 16 | uint8_t(b[21]) << 24);
}

class HighDpi : public testing::Test {
 protected:
  fs::path dir;
  std::string before;  // LogPixels as it was, "" when it was not set
  void SetUp() override {
    dir = harness::TestFolder("high-dpi");
    std::string type;
    if (!harness::QueryRegistry(kDesktopKey, "LogPixels", &type, &before)) before.clear();
  }
  void TearDown() override {
    if (before.empty())
      harness::RunWine({"reg", "delete", kDesktopKey, "/v", "LogPixels", "/f"});
    else
      harness::RunWine({"reg", "add", kDesktopKey, "/v", "LogPixels", "/t", "REG_DWORD", "/d", before, "/f"});
    fs::remove_all(dir);
  }

  // Walks the wizard at dpi; the number of pages saved as dir/<dpi>-NN.bmp and .txt.
  int Walk(int dpi) {
    harness::RunWine({"reg", "add", kDesktopKey, "/v", "LogPixels", "/t", "REG_DWORD", "/d", std::to_string(dpi), "/f"});
    const std::string prefix = harness::WindowsPath(dir / (std::to_string(dpi) + "-"));
    harness::Command walked = harness::RunWine({FERRY_DRIVER, "--walk", prefix, harness::WindowsPath(dir / "setup.exe"), "/V"});
    EXPECT_NE(walked.output.find("exit: 0"), std::string::npos) << walked.output;
    int pages = 0;
    while (fs::exists(dir / (std::to_string(dpi) + "-" + (pages < 9 ? "0" : "") + std::to_string(pages + 1) + ".txt")))
      ++pages;
    return pages;
  }
};

TEST_F(HighDpi, At144DotsPerInchTheWizardIsLargerAndNothingOverlaps) {
  // The demo's project with its pictures and every page, without an uninstaller.
  fs::copy(fs::path(FERRY_EXAMPLES) / "demo", dir / "project", fs::copy_options::recursive);
  // A large file that does not compress keeps the installation page up long enough
  // for the driver, which looks every 100 ms, to picture it at both sizes, so both
  // walks see the same pages. (40 MB, stored, was copied in under a look's time on
  // a quiet machine now and then.)
  fs::create_directories(dir / "project" / "payload" / "media");
  {
    std::ofstream noise(dir / "project" / "payload" / "media" / "sample.bin", std::ios::binary);
    std::string piece(1 << 20, '\0');
    uint32_t x = 2463534242u;
    for (int mb = 0; mb < 160; ++mb) {
      for (char& c : piece) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = char(x);
      }
      noise.write(piece.data(), std::streamsize(piece.size()));
    }
    ASSERT_TRUE(noise.good());
  }
  const std::string project = "uninstaller = false\n" + harness::ReadText(dir / "project" / "ferry.toml") +
                              "\n[[files]]\nsource = \"payload/media\"\ninto = \"media\"\n";
  harness::WriteText(dir / "project" / "ferry.toml", project);
  harness::Command built = harness::BuildInstaller(dir / "project" / "ferry.toml", dir / "setup.exe");
  ASSERT_EQ(built.status, 0) << built.output;

  const int pages96 = Walk(96);
  const int pages144 = Walk(144);
  ASSERT_GE(pages96, 5);
  ASSERT_EQ(pages144, pages96);
  for (int page = 1; page <= pages96; ++page) {
    const std::string nn = std::string(page < 10 ? "0" : "") + std::to_string(page);
    SCOPED_TRACE("page " + nn);
    const int w96 = BmpWidth(dir / ("96-" + nn + ".bmp")), w144 = BmpWidth(dir / ("144-" + nn + ".bmp"));
    EXPECT_GE(w144 * 100, w96 * 140) << w96 << " -> " << w144;
    const std::vector<Control> small = ReadControls(dir / ("96-" + nn + ".txt"));
    const std::vector<Control> large = ReadControls(dir / ("144-" + nn + ".txt"));
    ASSERT_EQ(large.size(), small.size());
    ASSERT_FALSE(large.empty());
    for (size_t i = 0; i < large.size(); ++i) {
      const Control& a = small[i];
      const Control& b = large[i];
      ASSERT_EQ(b.id, a.id);
      // Larger by about 144 / 96, whatever the rounding of each edge.
      if (a.width() >= 20) EXPECT_NEAR(double(b.width()) / a.width(), 1.5, 0.1) << "control " << b.id << " width";
      if (a.height() >= 16) EXPECT_NEAR(double(b.height()) / a.height(), 1.5, 0.15) << "control " << b.id << " height";
      // Inside its panel, nothing cut off at its edges.
      EXPECT_TRUE(b.left >= b.cleft && b.top >= b.ctop && b.right <= b.cright && b.bottom <= b.cbottom)
          << "control " << b.id << " leaves its panel";
      if (b.dialog()) continue;
      for (size_t j = i + 1; j < large.size(); ++j) {
        const Control& c = large[j];
        if (c.dialog() || c.parent != b.parent) continue;
        const bool overlap = b.left < c.right && c.left < b.right && b.top < c.bottom && c.top < b.bottom;
        EXPECT_FALSE(overlap) << "controls " << b.id << " and " << c.id << " overlap";
      }
    }
  }
}

}  // namespace
