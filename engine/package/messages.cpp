/*
 * Reads texts from the current group's message tables and shows boxes titled with the product
 * title. Every lookup falls back to a static empty string, so callers test *text and never null.
 * SelectInstallGroup switches the current group: it saves the outgoing group's folder into that
 * group's buffer and loads the incoming group's folder into currentInstallDir.
 */
#include "package/messages.h"

#include "base/engine_state.h"
#include "base/memory.h"
#include "base/platform.h"
#include "format/bytes.h"
#include "format/checks.h"
#include "format/message_table.h"
#include "format/package.h"

namespace {
const char kEmpty[] = "";
}

const char* LookupMessage(int table, int entry) {
  if (table < 0 || table >= fmt::messages::kTableCount) return kEmpty;
  const GroupSlot* slot = gEngine.current.slot;
  if (!slot) return kEmpty;
  const uint8_t* t = slot->messageTables[table];
  if (!t) return kEmpty;
  const char* text = fmt::MessageAt(t, uint16_t(entry));
  return text ? text : kEmpty;
}

int DefaultAnswer(unsigned type) {
  // The buttons of each button set, left to right, as the box numbers its answers:
  // OK 1, Cancel 2, Abort 3, Retry 4, Ignore 5, Yes 6, No 7.
  static const uint8_t kButtons[6][3] = {{1, 0, 0}, {1, 2, 0}, {3, 4, 5}, {6, 7, 2}, {6, 7, 0}, {4, 2, 0}};
  const unsigned set = type & 0xF;
  if (set >= 6) return 1;
  const unsigned chosen = (type >> 8) & 0xF;  // 0 = first button, 1 = second, 2 = third
  // For type 0x124 the set is 4 and chosen is 1, giving kButtons[4][1] = 7 (No). A position with
  // no button there, such as 2 in set 4, falls back to the first button.
  const uint8_t answer = chosen < 3 ? kButtons[set][chosen] : 0;
  return answer ? answer : kButtons[set][0];
}

int ShowMessage(const char* text, unsigned type) {
  // /SUPPRESSMSGBOXES: the box is not shown and its default button is the answer.
  if (gEngine.run.suppressBoxes) return DefaultAnswer(type);
  void* owner = gEngine.run.frameDialog ? gEngine.run.frameDialog : gEngine.run.mainWindow;
  LoadWindowLibraries();
  return ShowMessageBox(owner, text, LookupMessage(fmt::messages::kGeneralTable, fmt::messages::kProductTitle), type);
}

int AskYesNo(int question, int notice) {
  const char* q = LookupMessage(fmt::messages::kGeneralTable, question);
  if (*q && ShowMessage(q, kBoxYesNo) != kAnswerYes) return 0;
  if (notice != 0) {
    const char* n = LookupMessage(fmt::messages::kGeneralTable, notice);
    if (*n) ShowMessage(n, kBoxNotice);
  }
  return 1;
}

const uint8_t* SelectInstallGroup(int index) {
  // An index out of range changes nothing and returns the header that is already current.
  if (index < 0 || index >= fmt::kMaxGroups) return gEngine.current.header;
  CurrentGroup& cur = gEngine.current;
  char* dir = gEngine.run.currentInstallDir;
  // The outgoing group keeps the folder as it was left, so selecting that group again restores it.
  if (cur.slot && cur.slot->installDirBuffer && dir) CopyText(cur.slot->installDirBuffer, dir, kPathSize);
  GroupSlot& slot = gEngine.package.groups[index];
  cur.index = index;
  cur.slot = &slot;
  cur.header = slot.header;
  cur.fileCount = 0;
  cur.firstEntry = nullptr;
  if (slot.fileList && slot.fileListLength >= 4) {
    cur.fileCount = fmt::LoadU32(slot.fileList);
    cur.firstEntry = slot.fileList + 4;
  }
  if (slot.installDirBuffer && dir) CopyText(dir, slot.installDirBuffer, kPathSize);
  return cur.header;
}
