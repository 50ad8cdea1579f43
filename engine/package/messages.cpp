#include "package/messages.h"

#include "base/engine_state.h"
#include "base/memory.h"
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

int ShowMessage(const char* text, unsigned type) {
  void* owner = gEngine.run.frameDialog ? gEngine.run.frameDialog : gEngine.run.mainWindow;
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
  if (index < 0 || index >= fmt::kMaxGroups) return gEngine.current.header;
  CurrentGroup& cur = gEngine.current;
  char* dir = gEngine.run.currentInstallDir;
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
