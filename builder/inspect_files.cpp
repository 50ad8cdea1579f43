// `ferry inspect`: a group's file list, each entry in the words of a [[files]] table,
// with its data read from the archive and checked.
#include <chrono>
#include <cstdio>

#include "builder/delta.h"
#include "builder/inspect_format.h"
#include "format/file_entry.h"
#include "format/version_block.h"

namespace ferry::inspecting {

namespace {

namespace e = fmt::entry;

// A file's event action in the project file's words.
Node ActionNode(uint32_t flags, uint32_t flags2, const char* arguments) {
  // An entry counts as having an action only when some event action bits are set (see the caller),
  // so this always yields at least "when" and "open". The other keys appear only when their bit or
  // text is present.
  Node a = Node::Object();
  const uint32_t code = (flags & e::kEventCodeMask) >> e::kEventCodeShift;
  const bool document = flags & e::kEventDocument;
  // Point 4 with the document bit set is reported under kReadmePoint's name instead of point 4's
  // own. A point with no name in ActionPoints is still shown, as "point N (never raised)".
  std::string_view when = words::NameOf(words::ActionPoints(), code == 4 && document ? words::kReadmePoint : code);
  a.Set("when", Node::String(when.empty() ? "point " + std::to_string(code) + " (never raised)" : std::string(when)));
  a.Set("open", Node::Bool(document));
  if (*arguments) a.Set("arguments", Node::String(arguments));
  if (flags & e::kEventWait) a.Set("wait", Node::Bool(true));
  if (flags & e::kEventDeleteAfter) a.Set("delete-after", Node::Bool(true));
  if (flags & e::kEventAskFirst) a.Set("ask", Node::Bool(true));
  if (flags & e::kEventAfterRestart) a.Set("after-restart", Node::Bool(true));
  // A zero prerequisite field means no condition, so "unless-dotnet" is left out. Any nonzero
  // value is looked up in DotNetVersions.
  if (uint32_t n = (flags2 & e::kPrerequisiteMask) >> e::kPrerequisiteShift)
    a.Set("unless-dotnet", Node::String(std::string(words::NameOf(words::DotNetVersions(), n))));
  return a;
}

// ft counts 100-nanosecond ticks. Subtracting kEpochDiff and dividing by 10,000,000 gives whole
// seconds since 1970, so kEpochDiff + 864,000,000,000 gives "1970-01-02T00:00:00Z". Sub-second
// ticks are dropped.
std::string FileTimeText(uint64_t ft) {
  const uint64_t kEpochDiff = 116444736000000000ull;
  if (ft < kEpochDiff) return "before 1970";
  namespace c = std::chrono;
  const c::sys_seconds at{c::seconds(int64_t((ft - kEpochDiff) / 10000000ull))};
  const c::sys_days day = c::floor<c::days>(at);
  const c::year_month_day date{day};
  // A date the calendar types cannot hold gives a text instead of a malformed timestamp.
  if (!date.ok()) return "out of range";
  const c::hh_mm_ss time{at - day};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(date.year()), unsigned(date.month()),
                unsigned(date.day()), int(time.hours().count()), int(time.minutes().count()),
                int(time.seconds().count()));
  return buf;
}

// Each entry becomes one report object whose keys follow the [[files]] table. Its data is read
// through view, and the offsets read are added to pieces. A data fault is recorded in faults under
// "<where> entry <index>" and is also shown as the entry's "data" text.
Node InspectEntry(const FileEntry& entry, const PackageView& view, std::set<uint32_t>& pieces, const std::string& where,
                  Faults& faults) {
  const uint8_t* rec = entry.record();
  const int index = entry.index;
  fmt::EntryView v;
  fmt::ViewEntry(rec, &v);
  Node n = Node::Object();
  const uint16_t kind = entry.kind;
  const uint32_t flags = entry.flags, flags2 = entry.flags2, dest = entry.destination;
  const uint32_t offset = entry.dataOffset, stored = entry.storedSize;
  const uint32_t size = entry.fileSize, checksum = entry.checksum;
  n.Set("index", Node::Int(index));
  n.Set("name", Node::String(v.strings[e::kSlotRelativeName]));
  Node kinds = Node::Array();
  if (kind & e::kKindPatch) kinds.Push(Node::String("patch"));
  if (kind & e::kKindUninstaller) kinds.Push(Node::String("uninstaller"));
  // Kind bits other than patch and uninstaller are shown as hex so no set bit goes unreported.
  // "kind" is left out entirely when no bit is set.
  if (kind & ~(e::kKindPatch | e::kKindUninstaller)) kinds.Push(Node::String("other bits " + Hex(kind)));
  if (!kinds.items().empty()) n.Set("kind", kinds);
  std::string_view destName = words::NameOf(words::Destinations(), dest);
  // A destination with no name in Destinations is shown as the install folder, with its raw number
  // kept.
  n.Set("destination", Node::String(destName.empty() ? "install-folder (kind " + std::to_string(dest) + ")" : std::string(destName)));
  if (v.strings[e::kSlotCustomFolder]) n.Set("folder", Node::String(v.strings[e::kSlotCustomFolder]));
  // The OS bits and the event action bits are taken out here because they are shown under "os" and
  // "action".
  n.Set("flags", FlagNode(words::EntryFlags(), flags & ~(e::kOsMaskBits | e::kEventActionMask)));
  uint32_t os = flags & e::kOsMaskBits;
  // Only when every OS bit is set does this print ["all"]. No bits set gives an empty list.
  n.Set("os", os == e::kOsMaskBits ? Node::Strings({"all"}) : FlagNode(words::OsClasses(), os));
  uint32_t rest = 0;
  // rest collects the flags2 bits that have no word. The shortcut window fields, registration
  // method and prerequisite field are then cleared from it, because they are shown elsewhere: the
  // shortcut's window, the registration line and "unless-dotnet".
  Node f2 = Node::Strings(words::Decode(words::EntryFlags2(), flags2, &rest));
  rest &= ~(e::kStartMenuShowMask | e::kDesktopShowMask | e::kRegistrationMethodMask);
  // The registration method is reported only for self-registering entries, even if its bits are
  // set otherwise.
  if (flags & e::kSelfRegister)
    f2.Push(Node::String("registration " + std::string(words::NameOf(words::Registrations(), flags2 & e::kRegistrationMethodMask))));
  rest &= ~e::kPrerequisiteMask;
  if (rest) f2.Push(Node::String("other bits " + Hex(rest)));
  n.Set("flags2", f2);
  n.Set("size", Node::Int(size));
  n.Set("stored-size", Node::Int(stored));
  n.Set("data-offset", Node::Int(offset));
  n.Set("checksum", Node::Int(checksum, true));
  if (kind & e::kKindPatch) {
    // The base's group is a 16-bit field and its index a 32-bit one, both at fixed places in the
    // record.
    const uint32_t baseGroup = fmt::LoadU16(rec + e::kBaseGroup), baseIndex = fmt::LoadU32(rec + e::kBaseIndex);
    n.Set("base-group", Node::Int(baseGroup));
    n.Set("base-index", Node::Int(baseIndex));
    // Which entry it is a patch of, by name, and what its two blocks take.
    if (std::optional<FileEntry> base = FindFileEntry(view, baseGroup, baseIndex)) {
      fmt::EntryView bv;
      fmt::ViewEntry(base->record(), &bv);
      n.Set("patch-of", Node::String(std::string(bv.strings[e::kSlotRelativeName]) + " (group " +
                                     std::to_string(baseGroup) + " entry " + std::to_string(baseIndex) + ", " +
                                     std::to_string(base->fileSize) + " bytes)"));
    }
    PatchSizes sizes;
    // The bounds test is done in 64 bits so offset + stored cannot wrap. In 32 bits, 0xFFFFFFF0 +
    // 0x20 would become 0x10 and pass. If the archive is missing, out of range or unreadable,
    // "patch" is simply left out.
    if (view.archive.found && uint64_t(offset) + stored <= view.archive.present.size() &&
        ReadPatchSizes(view.archive.present.subspan(offset, stored), &sizes)) {
      Node blocks = Node::Object();
      blocks.Set("commands", Node::Int(sizes.commands));
      blocks.Set("commands-stored", Node::Int(sizes.commandsStored));
      blocks.Set("literals", Node::Int(sizes.literals));
      blocks.Set("literals-stored", Node::Int(sizes.literalsStored));
      n.Set("patch", blocks);
    }
  }
  // at walks the optional blocks after the fixed part. The version block comes before the time
  // block, so each block's size is added only when that block is present.
  size_t at = e::kFixedSize;
  if (flags & e::kHasVersionBlock) {
    const fmt::version::VersionBlock vb = fmt::version::ViewVersionBlock(rec + at);
    const uint32_t ms = vb.fileVersionMS, ls = vb.fileVersionLS, tr = vb.translation;
    n.Set("version", Node::String(std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." +
                                  std::to_string(ls >> 16) + "." + std::to_string(ls & 0xFFFF)));
    // The low half of translation is the language and the high half is the code page.
    n.Set("language", Node::Int(tr & 0xFFFF, true));
    n.Set("codepage", Node::Int(tr >> 16));
    at += e::kVersionBlockSize;
  }
  if (flags & e::kHasTimeBlock) {
    Node times = Node::Object();
    // The three times are consecutive 8-byte values: created, accessed, written.
    times.Set("created", Node::String(FileTimeText(fmt::LoadU64(rec + at))));
    times.Set("accessed", Node::String(FileTimeText(fmt::LoadU64(rec + at + 8))));
    times.Set("written", Node::String(FileTimeText(fmt::LoadU64(rec + at + 16))));
    n.Set("times", times);
  }
  // The window field is two bits, hence four entries. The value 3 is also shown as "normal". The
  // start menu uses flags2 bits 0–1 and the desktop bits 2–3.
  static constexpr std::string_view kWindow[] = {"normal", "minimised", "maximised", "normal"};
  // A shortcut object appears only when at least one link name is non-empty. Each half is filled
  // only for the link that has a name.
  if (*v.strings[e::kSlotStartMenuLinkName] || *v.strings[e::kSlotDesktopLinkName]) {
    Node s = Node::Object();
    if (*v.strings[e::kSlotStartMenuLinkName]) {
      s.Set("start-menu", Node::String(v.strings[e::kSlotStartMenuFolders]));
      s.Set("name", Node::String(v.strings[e::kSlotStartMenuLinkName]));
      s.Set("arguments", Node::String(v.strings[e::kSlotStartMenuArguments]));
      s.Set("icon", Node::String(v.strings[e::kSlotStartMenuIcon]));
      s.Set("icon-index", Node::Int(fmt::LoadU16(rec + e::kIconIndex)));
      s.Set("window", Node::String(std::string(kWindow[flags2 & 3])));
      s.Set("all-users", Node::Bool(flags & e::kStartMenuAllUsers));
    }
    if (*v.strings[e::kSlotDesktopLinkName]) {
      s.Set("desktop", Node::String(v.strings[e::kSlotDesktopLinkName]));
      s.Set("desktop-arguments", Node::String(v.strings[e::kSlotDesktopArguments]));
      s.Set("desktop-icon", Node::String(v.strings[e::kSlotDesktopIcon]));
      s.Set("desktop-window", Node::String(std::string(kWindow[(flags2 >> 2) & 3])));
      s.Set("desktop-all-users", Node::Bool(flags & e::kDesktopAllUsers));
    }
    n.Set("shortcut", s);
  }
  // Without action bits, any event argument text is still shown, as "event-arguments", so that it
  // is not lost.
  if (flags & e::kEventActionMask) n.Set("action", ActionNode(flags, flags2, v.strings[e::kSlotEventArguments]));
  else if (*v.strings[e::kSlotEventArguments])
    n.Set("event-arguments", Node::String(v.strings[e::kSlotEventArguments]));

  // The order matters. Folders have no data, and entries read from beside the setup program are
  // never looked up in the archive. External data is checked only when a data folder is known.
  // Otherwise ReadEntryData checks the data and records its pieces.
  std::string data;
  if (flags & e::kFolderEntry)
    data = "folder: no data";
  else if (flags & (e::kFromSourceFolder | e::kUsedInPlace))
    data = "beside the setup program";
  else if ((flags & e::kExternalData) && view.dataFolder.empty())
    data = "in data file " + DataFileNameOf(entry) + ", not checked: no data folder beside the installer";
  else if (EntryData read = ReadEntryData(view, entry, &pieces); read.fault.empty())
    data = (flags & e::kExternalData) ? "in data file " + DataFileNameOf(entry) + ": verified" : "verified";
  else
    data = read.fault;
  // Whether the result is sound is judged from the texts set above. If any of those wordings
  // changes, these prefix and suffix tests must change with it, or sound entries will be counted
  // as faults.
  bool fine = data.ends_with("verified") || data.starts_with("folder") || data.starts_with("beside") ||
              data.starts_with("in data file");
  // Faults::Add records "<where> entry <index>: <fault>" and returns the fault text alone for the
  // entry.
  n.Set("data", Node::String(fine ? data : faults.Add(where + " entry " + std::to_string(index), data)));
  return n;
}

}  // namespace

Node InspectFileList(const Bytes& list, const PackageView& view, std::set<uint32_t>& pieces, const std::string& where,
                     Faults& faults, Node& group) {
  fmt::Block b{list.data(), list.size()};
  // The list-wide check becomes the group's "file-list-check": "ok", or the fault, which is also
  // recorded.
  group.Set("file-list-check", Check(faults, where + " file list", fmt::CheckFileList(b)));
  Node files = Node::Array();
  // Each record is checked on its own, so that the sound entries before a damaged
  // one are still shown.
  for (const FileEntry& entry : ReadFileEntries(list)) files.Push(InspectEntry(entry, view, pieces, where, faults));
  return files;
}

}  // namespace ferry::inspecting
