// Which event actions run when, and the texts they are started with.
#include <gtest/gtest.h>

#include "system/event_rules.h"

namespace {

using namespace events;
namespace E = fmt::entry;

// Moves an event point number into the event-code field, so it can be ORed with the entry's mark
// bits.
constexpr uint32_t Code(int code) { return uint32_t(code) << E::kEventCodeShift; }

struct Timing {
  const char* what;
  uint32_t flags;
  bool normalRun, restartPending, runs;
};

// Rules fixed by this table: in a normal run with a restart pending, marked entries for points 1
// and 2 wait, as do point 3 and non-document point 4. In the run after the restart, only marked
// entries run, and point 3 runs regardless of the mark.
const Timing kTimings[] = {
    {"after install, nothing pending", Code(1), true, false, true},
    {"after install, restart pending", Code(1), true, true, true},
    {"after install for after the restart, pending", Code(1) | E::kEventAfterRestart, true, true, false},
    {"after install for after the restart, nothing pending", Code(1) | E::kEventAfterRestart, true, false, true},
    {"finish page for after the restart, pending", Code(2) | E::kEventAfterRestart, true, true, false},
    {"run after restart: marked entry", Code(2) | E::kEventAfterRestart, false, false, true},
    {"run after restart: unmarked entry", Code(1), false, false, false},
    {"end of run, restart pending", Code(3), true, true, false},
    {"end of run after the restart, whatever the mark", Code(3), false, true, true},
    {"launch program, restart pending", Code(4), true, true, false},
    {"launch program, nothing pending", Code(4), true, false, true},
    {"readme document, restart pending", Code(4) | E::kEventDocument, true, true, true},
};

TEST(EventRules, TimingFollowsThePointAndThePendingRestart) {
  for (const Timing& t : kTimings) EXPECT_EQ(RunsNow(t.flags, t.normalRun, t.restartPending), t.runs) << t.what;
}

TEST(EventRules, KindSelectsProgramsOrDocuments) {
  // The entry's code must equal the requested point, and its kEventDocument bit must match the
  // kind. kAllKinds accepts either bit, but a code mismatch still fails.
  EXPECT_TRUE(Selected(Code(4), 4, kProgramsOnly));
  EXPECT_FALSE(Selected(Code(4), 4, kDocumentsOnly));
  EXPECT_TRUE(Selected(Code(4) | E::kEventDocument, 4, kDocumentsOnly));
  EXPECT_FALSE(Selected(Code(4) | E::kEventDocument, 4, kProgramsOnly));
  EXPECT_TRUE(Selected(Code(2) | E::kEventDocument, 2, kAllKinds));
  EXPECT_FALSE(Selected(Code(3), 2, kAllKinds));
  EXPECT_FALSE(Selected(0, 0 + 1, kAllKinds));
}

bool gPresent[7];
bool Present(int n) { return n >= 0 && n < 7 && gPresent[n]; }

TEST(EventRules, ActionsLeftForAfterTheRestart) {
  for (bool& p : gPresent) p = false;
  EXPECT_FALSE(WaitsForRestart(0, 0, Present));
  EXPECT_FALSE(WaitsForRestart(Code(1), 0, Present));
  EXPECT_TRUE(WaitsForRestart(Code(1) | E::kEventAfterRestart, 0, Present));
  EXPECT_TRUE(WaitsForRestart(Code(3), 0, Present));
  EXPECT_TRUE(WaitsForRestart(Code(4) | E::kEventDocument, 0, Present));
  // A marked action whose framework is already there has nothing left to do.
  const uint32_t needs45 = 7u << E::kPrerequisiteShift;
  EXPECT_TRUE(WaitsForRestart(Code(2) | E::kEventAfterRestart, needs45, Present));
  gPresent[6] = true;
  EXPECT_FALSE(WaitsForRestart(Code(2) | E::kEventAfterRestart, needs45, Present));
}

TEST(EventRules, DotNet45IsReadFromTheThirdCharacter) {
  struct {
    const char* version;
    bool later;
  } cases[] = {{"4.0.30319", false}, {"4.5.50709", true}, {"4.8.04084", true}, {"4.10", false},
               {"5.0", false},       {"4.", false},        {"", false},        {"4:5", false}};
  // Only the third character is compared, after a leading "4."; "4.10" fails on its 1, "4:5" on
  // the separator, and "4." has no third character.
  for (auto& c : cases) EXPECT_EQ(IsVersion45OrLater(c.version), c.later) << c.version;
}

TEST(EventRules, InstallerPackagesGoThroughMsiexec) {
  // The match is a case-insensitive ".msi" ending that includes the dot.
  EXPECT_TRUE(IsInstallerPackage("C:\\Acme\\setup.MSI"));
  EXPECT_TRUE(IsInstallerPackage(".msi"));
  EXPECT_FALSE(IsInstallerPackage("C:\\Acme\\setup.ms"));
  EXPECT_FALSE(IsInstallerPackage("msi"));
  EXPECT_FALSE(IsInstallerPackage("C:\\Acme\\setup.msix"));

  char out[64];
  // The result is /i, a space, the quoted path, and a space with the arguments when there are any:
  // 2+1+1+12+1 = 17.
  EXPECT_EQ(InstallerArguments(out, sizeof out, "C:\\A b\\x.msi", ""), 17u);
  EXPECT_STREQ(out, "/i \"C:\\A b\\x.msi\"");
  InstallerArguments(out, sizeof out, "C:\\x.msi", "/qn ALLUSERS=1");
  EXPECT_STREQ(out, "/i \"C:\\x.msi\" /qn ALLUSERS=1");
  // A short buffer is cut and terminated; the length is still the whole text.
  EXPECT_EQ(InstallerArguments(out, 6, "C:\\x.msi", nullptr), 13u);
  EXPECT_STREQ(out, "/i \"C");
  EXPECT_EQ(InstallerArguments(nullptr, 0, "C:\\x.msi", "/qn"), 17u);
}

TEST(EventRules, DocumentExtensionAndShownName) {
  // Only the file-name part is searched for a dot, so "Acme.1" is ignored and a name without a dot
  // gives ".".
  EXPECT_STREQ(DocumentExtension("C:\\Acme\\readme.txt"), ".txt");
  EXPECT_STREQ(DocumentExtension("C:\\Acme\\notes.tar.gz"), ".gz");
  EXPECT_STREQ(DocumentExtension("C:\\Acme\\README"), ".");
  EXPECT_STREQ(DocumentExtension("C:\\Acme.1\\README"), ".");
  EXPECT_STREQ(FileNamePart("docs\\guide.pdf"), "guide.pdf");
  EXPECT_STREQ(FileNamePart("guide.pdf"), "guide.pdf");
}

}  // namespace
