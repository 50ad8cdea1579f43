/*
 * Runs each wizard page as a dialog procedure, together with the message and folder helpers they
 * share. Every page passes WM_INITDIALOG to PageDialogProc first, then calls InitPageCommon with
 * its button mask, then does its own set-up. Other messages go to PageDialogProc unless the page
 * handles them, and a page refuses a button press by returning VetoCommand. The pages share
 * gEngine.run (the install folder, pageResult, installStatus, restartState) and gWizard's check
 * flags. The folder page runs its checks when Next is pressed, the installation page starts
 * PreInstall and handles Cancel, and the finish page lays itself out for success or failure.
 */
#include "wizard/pages.h"

#include <shlobj.h>

#include <cstring>

#include "base/engine_state.h"
#include "base/memory.h"
#include "format/bytes.h"
#include "format/file_entry.h"
#include "format/install_group.h"
#include "format/message_table.h"
#include "format/page_layout.h"
#include "install/checks.h"
#include "install/deferred_files.h"
#include "install/extract.h"
#include "install/file_helpers.h"
#include "install/install_sequence.h"
#include "package/messages.h"
#include "system/event_actions.h"
#include "system/event_rules.h"
#include "text/message_text.h"
#include "text/path_text.h"
#include "wizard/markup_text.h"
#include "wizard/page_engine.h"
#include "wizard/skin.h"

namespace G = fmt::group;
namespace L = fmt::layout;
namespace M = fmt::messages;

namespace {

// Each page's message table has the same number as its page kind, so LookupMessage(kFolderTable,
// n) reads entry n of the folder page's texts.
constexpr int kFolderTable = fmt::kPageFolder;
constexpr int kConfirmTable = fmt::kPageConfirm;
constexpr int kInstallTable = fmt::kPageInstall;
constexpr int kFinishTable = fmt::kPageFinish;

// Both buttons are checked for null, so the pages can still run when the button bar has no such
// control.
void FocusNext() {
  if (gWizard.nextButton) SetFocus(gWizard.nextButton);
}
void FocusCancel() {
  if (gWizard.cancelButton) SetFocus(gWizard.cancelButton);
}

// Only the low word (the control id) is compared, so any notification from that control counts,
// whether a click or an edit change.
bool IsCommandId(UINT message, WPARAM wParam, int id) { return message == WM_COMMAND && LOWORD(wParam) == id; }

// Shows a package text in a message box; an empty text is not shown and counts as
// yes (IDYES) for questions.
int ShowText(const char* text, unsigned type) {
  // Callers ask "!= IDYES" to stop, so an empty question lets the step go on without a box being
  // shown.
  if (!*text) return IDYES;
  return ShowMessage(text, type);
}

// The install folder without its trailing backslash (a drive root keeps it).
void FolderForDisplay(char* out, size_t capacity) {
  CopyText(out, gEngine.run.currentInstallDir, capacity);
  // The length test keeps a drive root whole: "C:\" has three characters and keeps its backslash,
  // while "C:\App\" becomes "C:\App".
  if (std::strlen(out) > 3) StripBackslash(out);
}

void AddBackslashWhenMissing(char* dir) {
  const int n = int(std::strlen(dir));
  // The n + 1 < kPathSize test leaves room for the added backslash and the terminator. An empty
  // folder stays empty.
  if (n > 0 && dir[n - 1] != '\\' && n + 1 < kPathSize) AppendBackslash(dir);
}

// 0xFFFF means the package has no fixed page. RunWizard shows a fixed page once and stops, and the
// folder and installation pages skip their checks and their start-up work for such packages.
bool IsFixedPagePackage() { return gEngine.package.fixedPageKind != 0xFFFF; }

HWND Item(HWND page, int id) { return GetDlgItem(page, id); }

}  // namespace

void FormatGeneralMessage(char* buffer, size_t capacity, int n) {
  // A missing errorSubject becomes an empty string, so FillSubject always gets a text to insert.
  const char* subject = gEngine.run.errorSubject ? gEngine.run.errorSubject : "";
  FillSubject(buffer, capacity, LookupMessage(M::kGeneralTable, n), subject);
}

// Builds a one-line reason for installStatus in one of three ways. A system error gives "subject:
// " followed by Windows' text for copy.lastError. Invalid data gives the subject prefix (only when
// one is set), the general message, and then detailedStatus as four hex digits, so 0x2A appends "
// (error 002A)". Any other status gives general message `status` with the subject filled in.
void FailureReason(char* buffer, size_t capacity, int status) {
  if (capacity == 0) return;
  buffer[0] = 0;
  const char* subject = gEngine.run.errorSubject ? gEngine.run.errorSubject : "";
  if (status == kErrorSystem) {
    CopyText(buffer, subject, capacity);
    AppendText(buffer, ": ", capacity);
    char system[501] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, gEngine.copy.lastError, 0,
                   system, 500, nullptr);
    AppendText(buffer, system, capacity);
  } else if (status == kErrorInvalidData) {
    if (*subject) {
      CopyText(buffer, subject, capacity);
      AppendText(buffer, ": ", capacity);
    }
    char message[1024];
    FormatGeneralMessage(message, sizeof message, kErrorInvalidData);
    AppendText(buffer, message, capacity);
    if (gEngine.run.detailedStatus != 0) {
      char code[32];
      wsprintfA(code, " (error %4.4X)", unsigned(gEngine.run.detailedStatus));
      AppendText(buffer, code, capacity);
    }
  } else {
    FormatGeneralMessage(buffer, capacity, status);
  }
}

// Builds the install folder from a browsed folder. Picking "D:\Tools" with folder name "App" gives
// "D:\Tools\App". Picking the root "D:\" keeps its backslash, so no second one is added and the
// result is "D:\App". A pick that already ends with the name, compared without case, is left as it
// is.
void ApplyBrowsedFolder(char* dir, const char* picked, bool appendName, const char* folderName) {
  CopyText(dir, picked, kPathSize);
  if (std::strlen(dir) > 3) StripBackslash(dir);
  if (!appendName || !folderName || !*folderName) return;
  const size_t have = std::strlen(dir), name = std::strlen(folderName);
  // The have >= name test stops the tail comparison from reading before the start of dir.
  if (have >= name && EqualsIgnoringCase(dir + have - name, folderName)) return;
  if (have == 0 || dir[have - 1] != '\\') AppendText(dir, "\\", kPathSize);
  AppendText(dir, folderName, kPathSize);
}

namespace {

// During set-up the start folder is selected only when SetCurrentDirectoryA accepts it; otherwise
// OK starts disabled. This also changes the process's current directory. Afterwards OK is enabled
// only while the selection resolves to a file-system path, so virtual folders cannot be chosen.
int CALLBACK BrowseCallback(HWND dialog, UINT message, LPARAM lParam, LPARAM data) {
  const char* start = reinterpret_cast<const char*>(data);
  if (message == BFFM_INITIALIZED) {
    if (start && *start && SetCurrentDirectoryA(start)) {
      SendMessageA(dialog, BFFM_SETSELECTIONA, TRUE, reinterpret_cast<LPARAM>(start));
      SendMessageA(dialog, BFFM_ENABLEOK, 0, TRUE);
    } else {
      SendMessageA(dialog, BFFM_ENABLEOK, 0, FALSE);
    }
  } else if (message == BFFM_SELCHANGED) {
    char path[MAX_PATH] = "";
    const bool ok = lParam && SHGetPathFromIDListA(reinterpret_cast<LPCITEMIDLIST>(lParam), path) && path[0];
    SendMessageA(dialog, BFFM_ENABLEOK, 0, ok ? TRUE : FALSE);
  }
  return 0;
}

}  // namespace

// Returns 1 and overwrites path only when a file-system folder was chosen. It returns 0 when the
// dialog is cancelled, when the pick has no path, or when the shell allocator is not available.
int BrowseForFolder(HWND owner, char* path) {
  IMalloc* allocator = nullptr;
  if (FAILED(SHGetMalloc(&allocator)) || !allocator) return 0;
  BROWSEINFOA info;
  ZeroMemory(&info, sizeof info);
  info.hwndOwner = owner;
  info.pszDisplayName = path;
  info.lpszTitle = LookupMessage(M::kGeneralTable, M::kBrowseTitle);
  info.ulFlags = BIF_NEWDIALOGSTYLE;
  info.lpfn = BrowseCallback;
  // The callback reads the starting folder; the display name overwrites path only
  // after the dialog has ended, so it gets a copy.
  char start[kPathSize];
  CopyText(start, path, sizeof start);
  info.lParam = reinterpret_cast<LPARAM>(start);
  int result = 0;
  if (LPITEMIDLIST list = SHBrowseForFolderA(&info)) {
    char picked[MAX_PATH] = "";
    if (SHGetPathFromIDListA(list, picked)) {
      CopyText(path, picked, kPathSize);
      result = 1;
    }
    // The item list belongs to the shell, so it is freed with the shell's allocator.
    allocator->Free(list);
  }
  allocator->Release();
  return result;
}

// ---- Welcome, information, licence, group selection ----------------------------

INT_PTR CALLBACK WelcomePage(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    PageDialogProc(page, message, wParam, lParam);
    InitPageCommon(page, kButtonBack | kButtonNext | kButtonCancel);
    FocusNext();
    // Returning FALSE from WM_INITDIALOG keeps the dialog manager from moving the focus that
    // FocusNext set.
    return FALSE;
  }
  return PageDialogProc(page, message, wParam, lParam);
}

INT_PTR CALLBACK InformationPage(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    PageDialogProc(page, message, wParam, lParam);
    InitPageCommon(page, kButtonBack | kButtonNext | kButtonCancel);
    const char* label = LookupMessage(fmt::kPageInformation, M::kInformationNextLabel);
    // The Next button gets the page's own label only when the package gives one; otherwise it
    // keeps its usual label.
    if (*label && gWizard.nextButton) SetMarkupText(gWizard.nextButton, label, L::kSystemColour);
    FocusNext();
    return FALSE;
  }
  return PageDialogProc(page, message, wParam, lParam);
}

INT_PTR CALLBACK LicencePage(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    PageDialogProc(page, message, wParam, lParam);
    // Next starts disabled, and the second radio button of the pair is checked, so the page cannot
    // move on until the first radio is chosen.
    InitPageCommon(page, kButtonBack | kButtonCancel);
    CheckRadioButton(page, L::kIdPageText2, L::kIdPageText3, L::kIdPageText3);
    FocusCancel();
    return FALSE;
  }
  // The two radios add or remove only the Next bit of the mask, so Back and Cancel stay as they
  // were. Returning FALSE here keeps these clicks from reaching PageDialogProc.
  if (IsCommandId(message, wParam, L::kIdPageText2)) {
    EnableButtons(gWizard.buttonMask | kButtonNext);
    return FALSE;
  }
  if (IsCommandId(message, wParam, L::kIdPageText3)) {
    EnableButtons(gWizard.buttonMask & ~uint32_t(kButtonNext));
    return FALSE;
  }
  return PageDialogProc(page, message, wParam, lParam);
}

INT_PTR CALLBACK GroupSelectionPage(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  const int first = L::kIdFirstGroupButton, last = L::kIdFirstGroupButton + fmt::kMaxGroups - 1;
  int count = gEngine.package.groupCount;
  // The count is capped so the radio ids never go past `last`.
  if (count > fmt::kMaxGroups) count = fmt::kMaxGroups;
  if (message == WM_INITDIALOG) {
    PageDialogProc(page, message, wParam, lParam);
    InitPageCommon(page, kButtonBack | kButtonNext | kButtonCancel);
    for (int i = 0; i < count; ++i) {
      const char* name = gEngine.package.groups[i].strings[kGroupName];
      if (name) SetPageText(page, first + i, name);
    }
    // An index of -1 (no group selected) leaves every radio unchecked.
    if (gEngine.current.index >= 0) CheckRadioButton(page, first, last, first + gEngine.current.index);
    FocusNext();
    return FALSE;
  }
  if (message == WM_COMMAND && LOWORD(wParam) >= first && LOWORD(wParam) <= last) {
    // Only the first checked radio counts. Selecting its group and running the common set-up again
    // reloads the page for that group.
    for (int i = 0; i < count; ++i) {
      if (IsDlgButtonChecked(page, first + i) == BST_CHECKED) {
        SelectInstallGroup(i);
        InitPageCommon(page, kButtonBack | kButtonNext | kButtonCancel);
        // The header speaks the new group's language too, not only the page.
        SetHeaderTexts();
        break;
      }
    }
  }
  return PageDialogProc(page, message, wParam, lParam);
}

// ---- Destination folder and confirmation -----------------------------------------

namespace {

void ReadFolderEdit(HWND page, char* out) {
  // The buffer is cleared first, so a failed read leaves an empty folder.
  out[0] = 0;
  GetDlgItemTextA(page, L::kIdFolderEdit, out, kPathSize);
}

// Next on the folder page: every check; true lets the button bar move on.
bool CheckFolderPage(HWND page) {
  // The checks run in a fixed order, and the first failure stops the move. The order is: the
  // folder itself, the required file, then space and locked files. folderChecked is set before the
  // space check and spaceChecked after it, so each flag shows how far the checks got.
  RunState& run = gEngine.run;
  char before[kPathSize];
  FolderForDisplay(before, sizeof before);
  ReadFolderEdit(page, run.currentInstallDir);
  char after[kPathSize];
  FolderForDisplay(after, sizeof after);
  // The two forms without the trailing backslash are compared without case, so the slot is marked
  // as set by the wizard only when the user really changed the folder.
  if (gEngine.current.slot && !EqualsIgnoringCase(before, after)) gEngine.current.slot->folderSource = kFolderFromWizard;
  int r = CheckInstallFolder();
  // -1 stops without a message here.
  if (r == -1) return false;
  if (r != 0) {
    ShowText(LookupMessage(M::kGeneralTable, r), kBoxNotice);
    return false;
  }
  if (!CheckRequiredFile()) {
    ShowText(LookupMessage(M::kGeneralTable, kErrorRequiredFile), kBoxNotice);
    return false;
  }
  gWizard.folderChecked = true;
  // While CheckSpaceAndLocks runs, the page shows a checking notice. Afterwards the three texts
  // come back from folder-table entries kFirstPageText+1 to +3.
  SetPageText(page, L::kIdPageText1, LookupMessage(M::kGeneralTable, M::kCheckingFolder));
  SetPageText(page, L::kIdPageText2, "");
  SetPageText(page, L::kIdPageText3, "");
  const int flags = CheckSpaceAndLocks();
  for (int i = 0; i < 3; ++i) SetPageText(page, L::kIdPageText1 + i, LookupMessage(kFolderTable, M::kFirstPageText + 1 + i));
  // Bit 0 (not enough space) asks a question, and yes goes on. Bit 1 (files in use) always stops
  // after a notice.
  if ((flags & 1) && ShowText(LookupMessage(M::kGeneralTable, kErrorNoSpace), kBoxYesNo) != IDYES) return false;
  if (flags & 2) {
    char text[1024];
    FormatGeneralMessage(text, sizeof text, kErrorFileInUse);
    ShowText(text, kBoxQuestionOk);
    return false;
  }
  gWizard.spaceChecked = true;
  gEngine.copy.folderChecksPassed = true;
  return true;
}

}  // namespace

INT_PTR CALLBACK FolderPage(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  RunState& run = gEngine.run;
  if (message == WM_INITDIALOG) {
    PageDialogProc(page, message, wParam, lParam);
    InitPageCommon(page, kButtonBack | kButtonNext | kButtonCancel);
    char shown[kPathSize];
    // The edit shows the folder without its trailing backslash, but currentInstallDir keeps one
    // from here on.
    FolderForDisplay(shown, sizeof shown);
    SetDlgItemTextA(page, L::kIdFolderEdit, shown);
    AddBackslashWhenMissing(run.currentInstallDir);
    // The flags are cleared each time the page opens, so coming back with Back needs the checks to
    // pass again.
    gWizard.folderChecked = gWizard.spaceChecked = false;
    gEngine.copy.folderChecksPassed = false;
    SetPageText(page, L::kIdRequiredLabel, LookupMessage(kFolderTable, M::kSpaceRequiredLabel));
    SetPageText(page, L::kIdAvailableLabel, LookupMessage(kFolderTable, M::kSpaceAvailableLabel));
    ShowSpaceFigures(page);
    SetDlgItemTextA(page, L::kIdBrowse, "...");
    if (CurrentGroupFlags() & G::kFolderChangeable) {
      if (run.currentInstallDir[0]) FocusNext();
      else if (HWND edit = Item(page, L::kIdFolderEdit)) SetFocus(edit);
      if (CurrentGroupOptions() & G::kFolderPageStartsInstall) SetButtonText(kNextButton, 3);
    } else {
      // A group whose folder cannot be changed gets a read-only edit box and a disabled browse
      // button, so the folder cannot be changed on this page.
      if (HWND edit = Item(page, L::kIdFolderEdit)) SendMessageA(edit, EM_SETREADONLY, TRUE, 0);
      if (HWND browse = Item(page, L::kIdBrowse)) EnableWindow(browse, FALSE);
      FocusNext();
    }
    return FALSE;
  }
  if (message == WM_COMMAND) {
    const int id = LOWORD(wParam);
    if (id == L::kIdNext && !IsFixedPagePackage()) {
      // When a check fails, the veto stops the button bar from moving to the next page.
      if (!CheckFolderPage(page)) return VetoCommand(page);
    } else if (id == L::kIdFolderEdit) {
      char text[kPathSize];
      ReadFolderEdit(page, text);
      // Any notification from the edit box copies its text and refreshes the space figures, but
      // only when the text differs, ignoring case.
      if (!EqualsIgnoringCase(text, run.currentInstallDir)) {
        CopyText(run.currentInstallDir, text, kPathSize);
        ShowSpaceFigures(page);
      }
    } else if (id == L::kIdBrowse) {
      // The folder is read from the edit box first, so the browse dialog opens where the user
      // typed.
      ReadFolderEdit(page, run.currentInstallDir);
      char buffer[kPathSize];
      CopyText(buffer, run.currentInstallDir, sizeof buffer);
      if (BrowseForFolder(page, buffer) == 1) {
        const GroupSlot* slot = gEngine.current.slot;
        ApplyBrowsedFolder(run.currentInstallDir, buffer,
                           (CurrentGroupFlags() & G::kAppendFolderNameOnBrowse) != 0,
                           slot ? slot->strings[kGroupFolderName] : nullptr);
        SetDlgItemTextA(page, L::kIdFolderEdit, run.currentInstallDir);
      }
    }
  }
  return PageDialogProc(page, message, wParam, lParam);
}

INT_PTR CALLBACK ConfirmationPage(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    PageDialogProc(page, message, wParam, lParam);
    InitPageCommon(page, kButtonBack | kButtonNext | kButtonCancel);
    char folder[kPathSize];
    FolderForDisplay(folder, sizeof folder);
    char text[1024];
    FillSubject(text, sizeof text, LookupMessage(kConfirmTable, M::kConfirmText), folder);
    SetPageText(page, L::kIdPageText1, text);
    SetButtonText(kNextButton, 3);
    FocusNext();
    return FALSE;
  }
  if (IsCommandId(message, wParam, L::kIdNext) && gEngine.copy.readOnlyFiles) {
    // The question comes only when the copy found read-only files. Any answer other than yes keeps
    // the page open.
    if (ShowText(LookupMessage(M::kGeneralTable, M::kWriteProtectedQuestion), kBoxYesNo) != IDYES) return VetoCommand(page);
  }
  return PageDialogProc(page, message, wParam, lParam);
}

// ---- Installation and finish -------------------------------------------------------

// The installation page's header subtitle and text while external data is fetched
// before copying (table 5 entries 4 and 5), and the copy phase's (entries 1 and 3).
static void SetFetchTexts(HWND page, bool fetching) {
  // The header subtitle always changes. The page text changes only when a page exists, because
  // EndFetchTexts may run when no page is up.
  SetPageText(gSkin.headerPanel, L::kIdHeaderSubtitle,
              LookupMessage(fmt::kPageInstall, fetching ? int(M::kFetchSubtitle) : int(M::kPageSubtitle)));
  if (page) SetPageText(page, L::kIdPageText1, LookupMessage(fmt::kPageInstall, fetching ? M::kFetchText : M::kInstallText));
}

static void EndFetchTexts() {
  // A prefetch hook gets no window handle, so the page is taken from gWizard. The hook then clears
  // itself.
  SetFetchTexts(gWizard.pageWindow, false);
  gEngine.external.prefetchEnded = nullptr;
}

INT_PTR CALLBACK InstallationPage(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  RunState& run = gEngine.run;
  if (message == WM_INITDIALOG) {
    PageDialogProc(page, message, wParam, lParam);
    InitPageCommon(page, kButtonCancel);
    InitProgress(page);
    SetButtonText(kCancelButton, 5);
    FocusCancel();
    if (IsFixedPagePackage()) return FALSE;
    // When PreInstall fails, pageResult is set to Next, so the page ends at once and the wizard
    // moves on.
    if (!PreInstall()) {
      run.pageResult = kResultNext;
    } else if (gEngine.external.prefetchPending) {
      // External data files are fetched first: the page says so until they are all here.
      SetFetchTexts(page, true);
      gEngine.external.prefetchEnded = EndFetchTexts;
    }
    return TRUE;
  }
  // Fixed-page packages and copies marked noCancel pass Cancel straight to PageDialogProc, without
  // the question.
  if (IsCommandId(message, wParam, L::kIdCancel) && !IsFixedPagePackage() && !gEngine.copy.noCancel) {
    if (AskYesNo(13, 15)) {
      run.pageResult = kResultCancel;
      // Inside an entry's reads the archive is still in use: the page loop completes
      // the stop when that call returns.
      if (!gWizard.extracting) AbortInstallation();
      run.cancelled = true;
    }
    return VetoCommand(page);
  }
  return PageDialogProc(page, message, wParam, lParam);
}

namespace {

bool AnyFileFailed() {
  // Entries vary in size, and each one starts with its size as a 16-bit value. A size of 0 ends
  // the walk, so the loop cannot stop on the same entry forever.
  uint8_t* e = gEngine.current.firstEntry;
  for (uint32_t i = 0; e && i < gEngine.current.fileCount; ++i) {
    if (fmt::LoadU16(e + fmt::entry::kKindBits) == fmt::entry::kStateFailed) return true;
    const uint16_t size = fmt::LoadU16(e);
    if (size == 0) break;
    e += size;
  }
  return false;
}

RECT ChildRect(HWND page, HWND control) {
  RECT r;
  GetWindowRect(control, &r);
  // Two points are mapped, turning the screen rectangle into the page's client coordinates.
  MapWindowPoints(nullptr, page, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

void FinishSuccess(HWND page) {
  const uint16_t groupFlags = CurrentGroupFlags();
  HWND readme = Item(page, L::kIdReadme);
  HWND launch = Item(page, L::kIdLaunch);
  bool readmeShown = false;
  const char* readmeLabel = LookupMessage(kFinishTable, M::kReadmeLabel);
  // The readme option appears only when the group offers it, its label is not empty and the
  // control exists.
  if ((groupFlags & G::kOfferReadme) && *readmeLabel && readme) {
    SetMarkupText(readme, readmeLabel, BaseTextColour(readme));
    ShowWindow(readme, SW_SHOW);
    readmeShown = true;
  }
  const char* launchLabel = LookupMessage(kFinishTable, M::kLaunchLabel);
  // Launching is not offered while a restart is pending (restartState not 0).
  if (gEngine.run.restartState == 0 && (groupFlags & G::kOfferLaunch) && *launchLabel && launch) {
    SetMarkupText(launch, launchLabel, BaseTextColour(launch));
    ShowWindow(launch, SW_SHOW);
    // When the readme option is hidden and there is no readme text, the launch box moves up into
    // the readme's place (keeping its left edge), and the page texts change to the launch wording.
    if (!readmeShown && !*LookupMessage(kFinishTable, M::kReadmeText) && readme) {
      RECT from = ChildRect(page, launch), to = ChildRect(page, readme);
      SetWindowPos(launch, nullptr, from.left, to.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      SetPageText(page, L::kIdPageText1, LookupMessage(kFinishTable, M::kLaunchText));
      SetPageText(page, L::kIdPageText2, "");
    }
  }
  SetPageText(page, L::kIdPageText3, "");
  RunEventActions(events::kFinishPage, events::kAllKinds, true);
  FocusCancel();
}

void FinishFailure(HWND page) {
  RunState& run = gEngine.run;
  HWND text = Item(page, L::kIdPageText0);
  HWND second = Item(page, L::kIdPageText1);
  HWND third = Item(page, L::kIdPageText2);
  if (second) ShowWindow(second, SW_HIDE);
  if (third) ShowWindow(third, SW_HIDE);
  // The first text is stretched down to the bottom of the hidden third one. With a top of 40 and a
  // bottom of 160 its height becomes 120, and a negative height is clamped to 0.
  if (text && third) {
    RECT top = ChildRect(page, text), bottom = ChildRect(page, third);
    int height = bottom.bottom - top.top;
    SetWindowPos(text, nullptr, 0, 0, top.right - top.left, height < 0 ? 0 : height,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (run.installStatus == kErrorDiskCancelled) {
    SetPageText(page, L::kIdPageText0, LookupMessage(M::kGeneralTable, kErrorDiskCancelled));
  } else {
    char buffer[2048];
    // The reason is built in the upper half of the buffer and then put into the failed text in the
    // lower half, so the two never overlap.
    char* reason = buffer + 1024;
    FailureReason(reason, 1024, run.installStatus);
    FillSubject(buffer, 1024, LookupMessage(kFinishTable, M::kFailedText), reason);
    SetPageText(page, L::kIdPageText0, buffer);
  }
  run.cancelled = true;
  FocusCancel();
}

}  // namespace

INT_PTR CALLBACK FinishPage(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  RunState& run = gEngine.run;
  if (message == WM_INITDIALOG) {
    // These two lines must stay in this order: a failed install always clears the restart that the
    // package asked for.
    if (*LookupMessage(kFinishTable, M::kAlwaysRestart)) run.restartState = 1;
    if (run.installStatus != 0) run.restartState = 0;
    PageDialogProc(page, message, wParam, lParam);
    InitPageCommon(page, kButtonCancel | kCancelWithoutQuestion);
    // The closing button says "Finish" where the package has a word for it; a package
    // without one keeps the Cancel label.
    if (*LookupMessage(M::kButtonTable, M::kFinish)) SetButtonText(kCancelButton, M::kFinish);
    // Back and Next are hidden, and Next hands the default style to Cancel, so Enter closes the
    // wizard.
    if (HWND bar = static_cast<HWND>(run.buttonBar)) {
      HWND back = GetDlgItem(bar, L::kIdBack);
      if (back) ShowWindow(back, SW_HIDE);
      if (gWizard.nextButton) {
        ShowWindow(gWizard.nextButton, SW_HIDE);
        SendMessageA(gWizard.nextButton, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
      }
      if (gWizard.cancelButton) SendMessageA(gWizard.cancelButton, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
    }
    SetPageText(page, L::kIdPageText3, "");
    // Both options start hidden, and only FinishSuccess shows them. The launch box still gets its
    // remembered check state first.
    if (HWND readme = Item(page, L::kIdReadme)) ShowWindow(readme, SW_HIDE);
    if (HWND launch = Item(page, L::kIdLaunch)) {
      CheckDlgButton(page, L::kIdLaunch, run.launchChecked ? BST_CHECKED : BST_UNCHECKED);
      ShowWindow(launch, SW_HIDE);
    }
    // An install that reported success but has a failed file entry is shown as an access-denied
    // failure.
    if (run.installStatus == 0 && AnyFileFailed()) run.installStatus = kErrorAccessDenied;
    if (run.installStatus == 0)
      FinishSuccess(page);
    else
      FinishFailure(page);
    return FALSE;
  }
  if (message == WM_COMMAND) {
    switch (LOWORD(wParam)) {
      // Both Next and Cancel end the wizard with result Cancel, and RunWizard stops on that
      // result.
      case L::kIdNext:
      case L::kIdCancel:
        run.pageResult = kResultCancel;
        return VetoCommand(page);
      case L::kIdReadme:
        // The readme button runs only the launch actions marked for documents, and the finish page
        // stays open.
        RunEventActions(events::kLaunch, events::kDocumentsOnly, true);
        return VetoCommand(page);
      case L::kIdLaunch:
        run.launchChecked = IsDlgButtonChecked(page, L::kIdLaunch) == BST_CHECKED;
        return VetoCommand(page);
    }
  }
  return PageDialogProc(page, message, wParam, lParam);
}

// The prompt is a modal dialog. Buttons 1 and 2 end it with their own id, so the caller gets 1 for
// restart and 2 for cancel. Every other message goes to HandleRichNotify.
INT_PTR CALLBACK RestartPromptProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      ApplyFontToChildren(dialog, gSkin.wizardFont);
      SetWindowTextA(dialog, LookupMessage(M::kGeneralTable, M::kProductTitle));
      SetMarkupText(GetDlgItem(dialog, 1), LookupMessage(M::kButtonTable, M::kRestart), L::kSystemColour);
      SetMarkupText(GetDlgItem(dialog, 2), LookupMessage(M::kButtonTable, M::kCancel), L::kSystemColour);
      SetMarkupText(GetDlgItem(dialog, 1000), LookupMessage(kFinishTable, M::kRestartQuestion), L::kSystemColour);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == 1 || LOWORD(wParam) == 2) {
        EndDialog(dialog, LOWORD(wParam));
        return TRUE;
      }
      break;
  }
  return HandleRichNotify(dialog, message, wParam, lParam);
}
