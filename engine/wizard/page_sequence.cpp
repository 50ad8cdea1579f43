#include "wizard/page_sequence.h"

#include "base/engine_state.h"
#include "format/install_group.h"
#include "format/page_layout.h"
#include "install/install_sequence.h"
#include "wizard/page_engine.h"
#include "wizard/pages.h"
#include "wizard/skin.h"

namespace G = fmt::group;

namespace {

// The page procedure of a page kind; null for kinds without a page.
DLGPROC ProcedureOf(int kind) {
  switch (kind) {
    case fmt::kPageWelcome: return WelcomePage;
    case fmt::kPageInformation: return InformationPage;
    case fmt::kPageLicence: return LicencePage;
    case fmt::kPageFolder: return FolderPage;
    case fmt::kPageConfirm: return ConfirmationPage;
    case fmt::kPageInstall: return InstallationPage;
    case fmt::kPageFinish: return FinishPage;
    case fmt::kPageGroupSelect: return GroupSelectionPage;
    default: return nullptr;
  }
}

}  // namespace

void RunWizard() {
  RunState& run = gEngine.run;
  if (run.progressWindow && !gEngine.package.fixedPagePackage) {
    // /SILENT: no questions; the installation page alone shows the progress and the
    // wizard ends when the installation does.
    gSkin.currentPageKind = fmt::kPageInstall;
    ShowPage(InstallationPage);
    gSkin.currentPageKind = -1;
    return;
  }
  const uint16_t fixedKind = gEngine.package.fixedPageKind;
  int kind = fixedKind != 0xFFFF ? fixedKind : PageSequenceEntry(gWizard.pageIndex);
  int lastMove = kResultNext;
  for (;;) {
    gSkin.currentPageKind = kind;
    DLGPROC procedure = ProcedureOf(kind);
    int result;
    if (procedure) {
      result = ShowPage(procedure);
    } else {
      // A kind without a page is passed over in the direction the wizard moves;
      // going back past the first page turns forward again.
      if (fixedKind != 0xFFFF) break;
      result = (lastMove == kResultBack && gWizard.pageIndex == 0) ? kResultNext : lastMove;
    }
    if (fixedKind != 0xFFFF) break;
    bool ended = false;
    if (result == kResultNext) {
      ++gWizard.pageIndex;
      const uint8_t next = PageSequenceEntry(gWizard.pageIndex);
      if (next == G::kPageSequenceEnd) {
        ended = true;
      } else if (next == fmt::kPageFinish) {
        const uint32_t options = CurrentGroupOptions();
        if (kind != fmt::kPageInstall && (options & G::kInstallAtFinishPage) && run.installStatus == 0)
          RunInstallation(1);
        if (PageSequenceEntry(gWizard.pageIndex) == fmt::kPageFinish && (options & G::kNoFinishPage) &&
            run.installStatus == 0)
          ended = true;
      }
    } else if (result == kResultCancel) {
      ended = true;
    } else if (result == kResultBack) {
      if (gWizard.pageIndex > 0) --gWizard.pageIndex;
    }
    if (result == kResultNext || result == kResultBack) lastMove = result;
    if (ended) break;
    kind = PageSequenceEntry(gWizard.pageIndex);
  }
  gSkin.currentPageKind = -1;
}
