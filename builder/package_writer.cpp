/*
 * Lays out an installer: the stub padded to a minimum size, a package marker, a run of chunks, and
 * last an archive chunk header followed by the archive of packed file data. BuildInstallerHead
 * writes the chunks in a fixed order: setup record, optional options, pictures, caption, screen
 * backgrounds, uninstaller image and fixed page, then for each group its header, file list,
 * scrambled entry sets and prepared log. It packs every file's data into the archive sink before
 * any file list is encoded, because each entry records where its data landed. BuildInstaller keeps
 * the archive in memory, while WriteInstaller keeps it in a temporary file. Blocks the engine
 * checks on load go through MustLoad first.
 */
#include "builder/package_writer.h"
#include "builder/setup_resources.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <fstream>
#include <iterator>

#include "builder/compression.h"
#include "builder/output_file.h"
#include "builder/delta.h"
#include "builder/errors.h"
#include "builder/skin.h"
#include "format/ferry_options.h"
#include "format/bytes.h"
#include "format/caption_style.h"
#include "format/checks.h"
#include "format/checksum.h"
#include "format/file_entry.h"
#include "format/install_group.h"
#include "format/install_log.h"
#include "format/pe_image.h"
#include "format/logfont.h"
#include "format/message_table.h"
#include "format/package.h"
#include "format/setup_record.h"
#include "format/system_entries.h"
#include "format/version_block.h"

namespace ferry {

namespace {

// The Put helpers append values at the end of the buffer; SetU32 below overwrites four bytes
// already inside it.
void PutU16(Bytes& out, uint16_t v) {
  uint8_t b[2];
  fmt::StoreU16(b, v);
  out.insert(out.end(), b, b + 2);
}
void PutU32(Bytes& out, uint32_t v) {
  uint8_t b[4];
  fmt::StoreU32(b, v);
  out.insert(out.end(), b, b + 4);
}
void PutU64(Bytes& out, uint64_t v) {
  uint8_t b[8];
  fmt::StoreU64(b, v);
  out.insert(out.end(), b, b + 8);
}
// The text goes in with a NUL after it, so an empty string still takes one byte.
void PutString(Bytes& out, const std::string& s) {
  out.insert(out.end(), s.begin(), s.end());
  out.push_back(0);
}
// `at` must leave four bytes inside the buffer; nothing here checks that.
void SetU32(Bytes& out, size_t at, uint32_t v) { fmt::StoreU32(out.data() + at, v); }
// `length` is the size of the payload that the caller appends right after this header.
void PutChunkHeader(Bytes& out, uint16_t id, uint16_t flags, uint32_t length) {
  uint8_t b[fmt::kChunkHeaderSize];
  fmt::EncodeChunkHeader(b, {id, flags, length});
  out.insert(out.end(), b, b + sizeof b);
}

// Appends s as a NUL-terminated string and stores its offset at `field`; an empty
// string stays absent (offset 0).
void PutOptionalString(Bytes& out, uint32_t field, const std::string& s) {
  if (s.empty()) return;
  // The offset is taken before the append, so it names the string's first byte: with 120 bytes
  // already written, the field holds 120.
  SetU32(out, field, uint32_t(out.size()));
  PutString(out, s);
}

// The engine refuses to load a package with a block that fails the check it runs on
// that block. Every such block ferry writes passes the same check first: the project
// reader has already refused each input that could break one, so a fault here is a
// bug in ferry, reported as such instead of a package that will not start.
void MustLoad(const char* fault, const std::string& block) {
  if (fault) throw InternalError(block + " fails the installer's load check: " + fault);
}

// The wizard's pictures: each one by itself, then the table as the engine takes it.
void CheckWizardPictures(const std::vector<Bytes>& pictures, const Bytes& table) {
  // Each picture is checked on its own first and numbered from 1 in the fault, then the table
  // built from them is checked.
  for (size_t i = 0; i < pictures.size(); ++i) {
    fmt::PictureView v;
    MustLoad(fmt::CheckPicture({pictures[i].data(), pictures[i].size()}, &v),
             "wizard picture " + std::to_string(i + 1));
  }
  MustLoad(fmt::CheckPictures({table.data(), table.size()}), "the wizard's picture table");
}

// All three times take the one value from FileTimeOf, so the SOURCE_DATE_EPOCH clamp applies to
// each of them.
TimeBlock TimeOf(const std::filesystem::path& source) {
  const uint64_t t = FileTimeOf(source);
  return TimeBlock{t, t, t};
}

// How a file's data is packed: the project's choice, or zlib at a fast level for
// every file not asked to be bzip2 when the build is a fast one.
Packing PackingOf(uint8_t method, bool fast) {
  // bzip2 is kept even in a fast build; otherwise zlib gives kZlib and any other method gives
  // kSmallest.
  if (method == fmt::kMethodBzip2) return Packing::kBzip2;
  if (fast) return Packing::kFast;
  return method == fmt::kMethodZlib ? Packing::kZlib : Packing::kSmallest;
}

// Maps the font settings field by field, passing the face as a pointer and a length.
fmt::logfont::Font FontOf(const FontSettings& f) {
  return {f.height, f.weight, f.italic, f.underline, f.charset, f.quality, f.pitchAndFamily, f.face.data(), f.face.size()};
}

// A file that goes out of the package: its stored data into the data files.
StoredData AddExternalData(ExternalDataWriter* external, std::span<const uint8_t> content, const FileItem& f,
                           Packing packing) {
  // A null writer means the build has no data files, so the fault is reported at the file's
  // project line and names its first string.
  if (!external)
    throw UserError(f.origin.file, f.origin.line, "\"" + f.strings[0] + "\" goes into a data file, but this build "
                                                  "writes none");
  return external->Add(content, packing);
}

}  // namespace

// A zero-filled block of the fixed caption size, filled in by the format's encoder.
Bytes EncodeCaptionStyle(const CaptionStyle& s) {
  Bytes out(fmt::caption::kSize, 0);
  fmt::caption::EncodeCaptionStyle(out.data(), {ColourRefOf(s.shadow), ColourRefOf(s.colour), s.right, FontOf(s.font)});
  return out;
}

// The fixed part of kDataStart bytes starts zeroed, so any field not set here reads 0. The three
// optional strings are appended after it in this order, each offset field pointing at its string.
Bytes EncodeSetupRecord(const SetupSettings& s) {
  namespace r = fmt::setup;
  Bytes out(r::kDataStart, 0);
  fmt::StoreU32(out.data() + r::kFlags, s.flags);
  // The colours are copied as raw bytes, each as long as its settings array.
  std::copy(s.background.begin(), s.background.end(), out.begin() + r::kBackgroundColour);
  std::copy(s.gradientEnd.begin(), s.gradientEnd.end(), out.begin() + r::kGradientEndColour);
  SetU32(out, r::kWindowWidth, s.windowWidth);
  SetU32(out, r::kWindowHeight, s.windowHeight);
  SetU32(out, r::kButtonBarFlags, s.buttonBarFlags);
  fmt::logfont::EncodeFont(out.data() + r::kDialogFont, FontOf(s.font));
  SetU32(out, r::kButtonBarColour, s.buttonBarColour);
  SetU32(out, r::kButtonBarHeight, s.buttonBarHeight);
  SetU32(out, r::kMarkerRootKey, s.markerRoot);
  PutOptionalString(out, r::kMarkerSubkeyOffset, s.markerSubkey);
  PutOptionalString(out, r::kRequiredFileOffset, s.requiredFile);
  PutOptionalString(out, r::kExternalDataPrefixOffset, s.externalDataPrefix);
  return out;
}

// A u16 count, then each text NUL-terminated: {"Next","Back"} gives 2 + 5 + 5 = 12 bytes.
Bytes EncodeMessageTable(const std::vector<std::string>& texts) {
  Bytes out;
  PutU16(out, uint16_t(texts.size()));
  for (const std::string& t : texts) PutString(out, t);
  return out;
}

// Fixed header first, then the optional strings, then the message tables, with every offset
// counted from the header's start.
Bytes EncodeGroupHeader(const GroupSettings& g) {
  namespace h = fmt::group;
  Bytes out(h::kDataStart, 0);
  fmt::StoreU16(out.data() + h::kGroupFlags, g.flags);
  SetU32(out, h::kGroupOptions, g.options);
  SetU32(out, h::kRootIndex, g.rootIndex);
  // Every slot starts as the end marker and at most size − 1 pages are copied, so the last slot
  // keeps the end marker. With 8 slots and 10 pages, pages 1 to 7 are copied and slot 8 ends the
  // sequence.
  std::fill_n(out.begin() + h::kPageSequence, h::kPageSequenceSize, h::kPageSequenceEnd);
  std::copy_n(g.pages.begin(), std::min<size_t>(g.pages.size(), h::kPageSequenceSize - 1),
              out.begin() + h::kPageSequence);
  PutOptionalString(out, h::kFolderNameOffset, g.folderName);
  PutOptionalString(out, h::kGroupNameOffset, g.name);
  PutOptionalString(out, h::kDefaultFolderOffset, g.defaultFolder);
  PutOptionalString(out, h::kRegistrySubkeyOffset, g.registrySubkey);
  PutOptionalString(out, h::kRegistryValueOffset, g.registryValue);
  PutOptionalString(out, h::kIniFileOffset, g.iniFile);
  PutOptionalString(out, h::kIniSectionOffset, g.iniSection);
  PutOptionalString(out, h::kIniKeyOffset, g.iniKey);
  // Each table's offset is stored before its bytes are appended; g.texts must hold kTableCount
  // tables.
  for (int t = 0; t < fmt::messages::kTableCount; ++t) {
    SetU32(out, h::kMessageTableOffsets + 4 * t, uint32_t(out.size()));
    Bytes table = EncodeMessageTable(g.texts[t]);
    out.insert(out.end(), table.begin(), table.end());
  }
  return out;
}

// Layout: fixed part, then the version block if flagged, then the time block if given, then the
// strings. The size field is set last, once the total is known.
Bytes EncodeFileEntry(const FileItem& f, const StoredData& d, const std::optional<TimeBlock>& times,
                      uint16_t baseGroup, uint32_t baseIndex) {
  namespace e = fmt::entry;
  Bytes out(e::kFixedSize, 0);
  fmt::StoreU16(out.data() + e::kKindBits, f.kindBits);
  fmt::StoreU16(out.data() + e::kIconIndex, f.iconIndex);
  SetU32(out, e::kDataOffset, d.offset);
  SetU32(out, e::kStoredSize, d.storedSize);
  SetU32(out, e::kFileSize, d.fileSize);
  SetU32(out, e::kChecksum, d.checksum);
  // The time-block flag follows `times`, not the project's flags, so the flag and the block always
  // agree.
  uint32_t flags = f.flags;
  if (times)
    flags |= e::kHasTimeBlock;
  else
    flags &= ~uint32_t(e::kHasTimeBlock);
  SetU32(out, e::kFlags, flags);
  SetU32(out, e::kFlags2, f.flags2);
  SetU32(out, e::kDestinationKind, f.destinationKind);
  fmt::StoreU16(out.data() + e::kBaseGroup, baseGroup);
  SetU32(out, e::kBaseIndex, baseIndex);
  // The version block follows the flags word just set, so a project flag alone decides whether it
  // is written.
  if (flags & e::kHasVersionBlock) {
    out.resize(out.size() + fmt::version::kSize, 0);
    fmt::version::EncodeVersionBlock(out.data() + out.size() - fmt::version::kSize,
                                     {f.versionMS, f.versionLS, f.translation});
  }
  if (times) {
    PutU64(out, times->creation);
    PutU64(out, times->access);
    PutU64(out, times->write);
  }
  // A custom-folder destination writes kMaxSlots strings and every other kind writes
  // kAlwaysPresentSlots; f.strings must hold that many.
  int slots = f.destinationKind == e::kDestCustomFolder ? e::kMaxSlots : e::kAlwaysPresentSlots;
  for (int k = 0; k < slots; ++k) PutString(out, f.strings[k]);
  // kEntrySize is 16 bits, so a longer entry cannot state its own size.
  if (out.size() > 0xFFFF)
    throw UserError(f.origin.file, f.origin.line, "the entry for " + f.strings[0] + " is too long (its strings exceed 64 KiB)");
  fmt::StoreU16(out.data() + e::kEntrySize, uint16_t(out.size()));
  return out;
}

// Up to two chunks: registry keys, then INI values to remove. Only the returned bytes are checked
// by the caller.
Bytes EncodePreparedLog(const std::vector<RegistryKey>& keys, const std::vector<IniValueToRemove>& iniValues) {
  Bytes out;
  // The registry chunk is written when there are keys, or when there are no INI values either, so
  // a log with nothing in it still holds one registry chunk with a count of 0.
  if (!keys.empty() || iniValues.empty()) {
    Bytes body;
    PutU32(body, uint32_t(keys.size()));
    for (const RegistryKey& k : keys) {
      // The project reader refuses longer paths with their line.
      if (k.path.size() > 0xFFFF)
        throw InternalError("a registry key path of " + std::to_string(k.path.size()) + " bytes reached the prepared log");
      // Each key is a fixed part holding its root and path length, followed by the path bytes with
      // no NUL.
      uint8_t fixed[fmt::log::kRegistryKeyFixedSize];
      fmt::log::EncodeRegistryKey(fixed, k.root, uint16_t(k.path.size()));
      body.insert(body.end(), fixed, fixed + sizeof fixed);
      body.insert(body.end(), k.path.begin(), k.path.end());
    }
    PutChunkHeader(out, fmt::log::kChunkRegistryKeys, 0, uint32_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
  }
  if (!iniValues.empty()) {
    Bytes body;
    PutU32(body, uint32_t(iniValues.size()));
    for (const IniValueToRemove& v : iniValues) {
      // Each INI value is a one-byte base, then file, section and key, each as a counted length
      // followed by its bytes.
      uint8_t base[1];
      fmt::log::EncodeIniValueBase(base, fmt::log::IniFileBase(v.base));
      body.push_back(base[0]);
      for (const std::string* text : {&v.file, &v.section, &v.key}) {
        // The lowering leaves out longer texts.
        if (text->size() > fmt::log::kMaxCountedLength) throw InternalError("an INI value's text of " + std::to_string(text->size()) + " bytes reached the prepared log");
        uint8_t length[fmt::log::kCountedLengthSize];
        fmt::log::EncodeCountedLength(length, text->size());
        body.insert(body.end(), length, length + sizeof length);
        body.insert(body.end(), text->begin(), text->end());
      }
    }
    PutChunkHeader(out, fmt::log::kChunkIniValues, 0, uint32_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
  }
  return out;
}

// The message table wrapped in an uninstaller-texts log chunk with flags 0.
Bytes EncodeUninstallerTexts(const std::vector<std::string>& texts) {
  Bytes body = EncodeMessageTable(texts);
  Bytes out;
  PutChunkHeader(out, fmt::log::kChunkUninstallerTexts, 0, uint32_t(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// For an unsigned uninstaller, an end chunk with placeholder flags and length 0 follows the texts.
Bytes EncodeUninstallerData(const std::vector<std::string>& texts) {
  Bytes out = EncodeUninstallerTexts(texts);
  PutChunkHeader(out, fmt::log::kChunkEnd, fmt::log::kPlaceholderFlags, 0);
  return out;
}

// True when `whole` is signed with its certificate at the end, the texts start exactly at
// programSize, and the gap from the texts' end to the certificate is under 8 bytes, all of them
// zero. With programSize 1000 and 37 bytes of texts, the texts end at 1037. A certificate at 1040
// passes if bytes 1037 to 1039 are zero; one at 1045 fails.
bool SignedUninstallerSound(std::span<const uint8_t> whole, size_t programSize, std::span<const uint8_t> texts) {
  fmt::pe::ImageLayout layout;
  if (!fmt::pe::SignedAtEnd({whole.data(), whole.size()}, whole.size(), &layout)) return false;
  const uint64_t textsEnd = uint64_t(programSize) + texts.size();
  // textsEnd is compared first, so the subtraction cannot wrap and std::equal only runs when the
  // texts end before the certificate.
  if (textsEnd > layout.certificateStart || layout.certificateStart - textsEnd >= 8 ||
      !std::equal(texts.begin(), texts.end(), whole.begin() + ptrdiff_t(programSize)))
    return false;
  for (uint64_t i = textsEnd; i < layout.certificateStart; ++i)
    if (whole[i] != 0) return false;
  return true;
}

namespace {

// Writes a u16 record count. With more than 65535 records, the fault points at the project line of
// the 65536th record (index 0xFFFF).
template <typename T>
void PutSetCount(Bytes& out, const std::vector<T>& records, const char* what) {
  if (records.size() > 0xFFFF) {
    const Origin& o = records[0xFFFF].origin;
    throw UserError(o.file, o.line, std::string("an install group holds at most 65535 ") + what);
  }
  PutU16(out, uint16_t(records.size()));
}

}  // namespace

// Each INI entry is a flags byte, then file, section, key and value, each NUL-terminated.
Bytes EncodeIniEntries(const std::vector<IniEntry>& entries) {
  Bytes out;
  PutSetCount(out, entries, "INI entries");
  for (const IniEntry& e : entries) {
    out.push_back(e.flags);
    for (const std::string* s : {&e.file, &e.section, &e.key, &e.value}) PutString(out, *s);
  }
  return out;
}

// Each registry entry is a u32 root index and a flags byte, then key, name and data, each
// NUL-terminated.
Bytes EncodeRegistryEntries(const std::vector<RegistryEntry>& entries) {
  Bytes out;
  PutSetCount(out, entries, "registry entries");
  for (const RegistryEntry& e : entries) {
    PutU32(out, e.rootIndex);
    out.push_back(e.flags);
    for (const std::string* s : {&e.key, &e.name, &e.data}) PutString(out, *s);
  }
  return out;
}

// Each edit is offset, pattern length, a zero u32 and a flags byte, then file and text with NULs.
// The raw pattern comes last, with no terminator; its length is the second u32.
Bytes EncodeFileEdits(const std::vector<FileEdit>& edits) {
  Bytes out;
  PutSetCount(out, edits, "file edits");
  for (const FileEdit& e : edits) {
    PutU32(out, uint32_t(e.offset));
    PutU32(out, uint32_t(e.pattern.size()));
    PutU32(out, 0);  // reserved
    out.push_back(e.flags);
    PutString(out, e.file);
    PutString(out, e.text);
    out.insert(out.end(), e.pattern.begin(), e.pattern.end());
  }
  return out;
}

// Takes the set by value, scrambles it in place with the key its kind uses, and returns it.
Bytes ScrambleSet(Bytes plain, uint8_t key) {
  fmt::entries::Scramble(plain.data(), plain.size(), key);
  return plain;
}

// Every chunk except the fixed page is zlib-compressed behind a u32 holding the uncompressed size.
// The header length counts that u32: a 300-byte body packed to 120 bytes gives a payload and
// header length of 124.
Bytes EncodeChunk(uint16_t id, std::span<const uint8_t> body) {
  Bytes payload;
  const bool compressed = id != fmt::kChunkFixedPage;
  if (compressed) {
    Bytes piece = CompressPiece(fmt::kMethodZlib, body);
    PutU32(payload, uint32_t(body.size()));
    payload.insert(payload.end(), piece.begin(), piece.end());
  } else {
    payload.assign(body.begin(), body.end());
  }
  Bytes out;
  PutChunkHeader(out, id, compressed ? fmt::kChunkCompressed : 0, uint32_t(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// SOURCE_DATE_EPOCH, the time of the sources in reproducible builds (seconds since
// 1970), when the environment gives it.
std::optional<int64_t> SourceDateEpoch() {
  // Unset or empty gives nullopt. Anything else must parse, as a whole, to a non-negative decimal,
  // so "12a", "-5" and " 5" are refused.
  const char* text = std::getenv("SOURCE_DATE_EPOCH");
  if (!text || !*text) return std::nullopt;
  int64_t seconds = 0;
  const char* end = text + std::strlen(text);
  auto [at, ec] = std::from_chars(text, end, seconds);
  if (ec != std::errc() || at != end || seconds < 0)
    throw UserError(std::string("SOURCE_DATE_EPOCH must be a whole number of seconds since 1970, not \"") + text + "\"");
  return seconds;
}

// A file's last-write time as a FILETIME value, clamped to SOURCE_DATE_EPOCH when that is set.
uint64_t FileTimeOf(const std::filesystem::path& path) {
  using namespace std::chrono;
  auto sys = file_clock::to_sys(std::filesystem::last_write_time(path));
  int64_t seconds = duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
  // The same instant counted in 100 ns ticks since 1970; whole seconds are used only for the
  // comparison below.
  int64_t ticks = duration_cast<duration<int64_t, std::ratio<1, 10000000>>>(sys.time_since_epoch()).count();
  // A file written after the sources' time (a fresh checkout, a copy) gets that time,
  // so that the same sources give the same installer whenever they were copied.
  const std::optional<int64_t> epoch = SourceDateEpoch();
  // The comparison uses whole seconds: with the epoch at 1000 and a file at 1000.5 s, seconds is
  // 1000, so the file keeps its own sub-second ticks. A file at 1001 s gets 1000 × 10⁷ ticks.
  if (epoch && seconds > *epoch) ticks = *epoch * 10000000LL;
  // FILETIME counts 100 ns ticks since 1601-01-01; the Unix epoch is 11644473600 s later.
  return uint64_t(ticks + int64_t(11644473600LL) * 10000000LL);
}

// Returns everything before the archive bytes, ending with the archive chunk header and its u32
// size. The archive is written to archiveSink, and the caller must append it right after the
// returned head.
Bytes BuildInstallerHead(const Project& p, std::span<const uint8_t> stub, const BuildOptions& options,
                        ByteSink& archiveSink) {
  if (p.groups.empty()) throw UserError(p.file.string(), 0, "the project has no install group");
  if (p.groups.size() > size_t(fmt::kMaxGroups))
    throw UserError(p.file.string(), 0, "a package holds at most 16 install groups");

  Bytes out(stub.begin(), stub.end());
  // A short stub is padded with zeros up to kMinimumStubSize, which puts the marker past
  // kMagicSearchStart.
  if (out.size() < kMinimumStubSize) out.resize(kMinimumStubSize, 0);
  // The marker has to end inside the window the engine searches.
  if (out.size() + fmt::kMagicSize > fmt::kMagicSearchStart + fmt::kMagicSearchWindow)
    throw UserError("the stub is too large: the engine looks for its package only in the first " +
                    std::to_string(fmt::kMagicSearchStart + fmt::kMagicSearchWindow) + " bytes");
  {
    uint8_t marker[fmt::kMagicSize];
    fmt::EncodeMarker(marker);
    // The engine's own search over the bytes it would read (kMinimumStubSize lies
    // past kMagicSearchStart, and the size check above keeps them in its window).
    if (fmt::FindMarker(out.data() + fmt::kMagicSearchStart, out.size() - fmt::kMagicSearchStart) >= 0)
      throw UserError("the stub already contains a package marker");
    // The stub's searched bytes held no marker, so the marker appended here is the only one in
    // them.
    out.insert(out.end(), marker, marker + fmt::kMagicSize);
  }
  auto append = [&out](const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); };

  // The skin's layouts go inside the setup record's own chunk; its pictures go into a separate
  // table chunk.
  SkinLayouts skin = BuildSkin(p);
  Bytes record = EncodeSetupRecord(p.setup);
  AppendLayouts(record, skin);
  append(EncodeChunk(fmt::kChunkSetupRecord, record));
  // The options chunk is written only for per-user packages, holding just the per-user flag.
  if (p.perUser) {
    Bytes options(fmt::options::kSize);
    fmt::options::EncodeOptions(options.data(), fmt::options::kPerUser);
    append(EncodeChunk(fmt::options::kChunkFerryOptions, options));
  }
  if (!skin.pictures.empty()) {
    const Bytes table = EncodeImageTable(skin.pictures);
    CheckWizardPictures(skin.pictures, table);
    append(EncodeChunk(fmt::kChunkPageImages, table));
  }
  // The caption is stored NUL-terminated, and its style chunk always follows it.
  if (!p.caption.empty()) {
    Bytes text(p.caption.begin(), p.caption.end());
    text.push_back(0);
    append(EncodeChunk(fmt::kChunkCaption, text));
    // The engine draws a caption only with its style.
    append(EncodeChunk(fmt::kChunkCaptionStyle, EncodeCaptionStyle(p.captionStyle)));
  }
  // A resolution list (count, then width and height pairs) followed by one checked screen-image
  // chunk per background, in the same order.
  if (!p.backgrounds.empty()) {
    Bytes list;
    PutU32(list, uint32_t(p.backgrounds.size()));
    for (const Background& b : p.backgrounds) {
      uint8_t pair[fmt::kResolutionEntrySize];
      fmt::StoreU32(pair + fmt::kResolutionWidth, uint32_t(b.width));
      fmt::StoreU32(pair + fmt::kResolutionHeight, uint32_t(b.height));
      list.insert(list.end(), pair, pair + sizeof pair);
    }
    append(EncodeChunk(fmt::kChunkResolutionList, list));
    for (const Background& b : p.backgrounds) {
      fmt::ScreenDibView v;
      MustLoad(fmt::CheckScreenImage({b.bmp.data(), b.bmp.size()}, &v),
               "the screen picture made from " + b.image.string());
      append(EncodeChunk(fmt::kChunkScreenImage, b.bmp));
    }
  }
  Bytes uninstallerImage;
  Bytes uninstallerData;  // the uninstaller entry's data, installed behind the image
  if (p.uninstallerDefault && p.uninstaller.empty())
    throw UserError(p.file.string(), 0, "the project gets Ferry's uninstaller, but this ferry knows none: pass "
                                        "--uninstaller PATH (ferry-uninstall.exe), or write uninstaller = false");
  if (!p.uninstaller.empty()) {
    if (!p.uninstallerImage.empty()) {
      uninstallerImage = p.uninstallerImage;  // made as-invoker (per-user) and signed by the caller
    } else {
      uninstallerImage = ReadWholeFile(p.uninstaller, {p.file.string(), 0});
      // A per-user product is removed by the user who installed it, without elevation.
      if (p.perUser) uninstallerImage = RunAsInvoker(uninstallerImage, "the uninstaller");
    }
    // A non-zero program size means the image came back signed with its texts inside it.
    if (const size_t split = p.uninstallerProgramSize) {
      // Signed with its texts: the image is the program up to the texts, the entry's
      // data the texts and the signature, so that the installed file is the signed
      // one, byte for byte (its log goes into a file beside it).
      if (!SignedUninstallerSound(uninstallerImage, split, EncodeUninstallerTexts(p.uninstallerTexts)))
        throw UserError(p.signing ? p.signing->file : p.file.string(), p.signing ? p.signing->line : 0,
                        "the signing command did not leave the uninstaller as one signed program with its texts "
                        "in front of the signature; use a command that signs a program as it is, such as "
                        "osslsigncode sign or signtool sign");
      // The entry's data is everything from the split onward: texts, zero padding and signature.
      // The image chunk keeps only the program.
      uninstallerData.assign(uninstallerImage.begin() + ptrdiff_t(split), uninstallerImage.end());
      uninstallerImage.resize(split);
    } else {
      // Unsigned, the entry's data is the texts followed by an end chunk.
      uninstallerData = EncodeUninstallerData(p.uninstallerTexts);
    }
    // The image chunk is written only when an uninstaller is configured.
    append(EncodeChunk(fmt::kChunkUninstallerImage, uninstallerImage));
  }
  // The fixed-page body is stored uncompressed, since EncodeChunk leaves this id unpacked.
  if (p.fixedPage) {
    Bytes body(fmt::kFixedPageSize, 0);
    fmt::StoreU16(body.data() + fmt::kFixedPageKind, p.fixedPage->page);
    fmt::StoreU16(body.data() + fmt::kFixedPageGroup, p.fixedPage->group);
    append(EncodeChunk(fmt::kChunkFixedPage, body));
  }

  // The archive first, with every file's data packed on all cores; then the file
  // lists that point into it.
  std::vector<PackRequest> requests;
  std::map<size_t, StoredData> external;  // by request: files stored in data files
  for (const GroupSettings& g : p.groups)
    for (const FileItem& f : g.files) {
      // One request per file, in group order then file order; the encoding loop below walks the
      // same order through `request`.
      PackRequest& r = requests.emplace_back();
      r.packing = PackingOf(f.method, options.fast);
      r.origin = f.origin;
      // The uninstaller entry stores uninstallerData, packed like any other file's content.
      if (f.kindBits & fmt::entry::kKindUninstaller) {
        r.content = uninstallerData;
        continue;
      }
      // Keyed by request index, so the encoding loop can swap in the data-file location.
      if (f.flags & fmt::entry::kExternalData) {
        // Its stored data goes into a data file of its own, packed here; the archive
        // holds nothing of it.
        external[requests.size() - 1] =
            AddExternalData(options.external, ReadWholeFile(f.source, f.origin), f, r.packing);
        continue;
      }
      r.source = f.source;
      // A folder entry and a file taken from the source folder are only measured; patchable
      // requests name their base by group and file index.
      if (f.source.empty())
        r.kind = PackRequest::Kind::kMeasure;  // nothing to store: a folder entry
      else if (f.flags & fmt::entry::kFromSourceFolder)
        r.kind = PackRequest::Kind::kMeasure;
      else if (f.patchBase) {
        const FileItem& base = p.groups[f.patchBase->first].files[f.patchBase->second];
        r.kind = PackRequest::Kind::kPatchable;
        r.patchBase = base.source;
        r.patchBaseOrigin = base.origin;
        r.patchAlways = f.patchAlways;
      }
    }
  // Entries without a source store nothing and are not looked at.
  std::vector<PackRequest> packed;
  // Maps each request to its place in `packed`, or SIZE_MAX for an external entry or a sourceless
  // measure. With requests [external, folder, file], packed holds only the file and packedIndex is
  // [MAX, MAX, 0].
  std::vector<size_t> packedIndex(requests.size(), SIZE_MAX);
  for (size_t i = 0; i < requests.size(); ++i)
    if (!external.contains(i) && !(requests[i].kind == PackRequest::Kind::kMeasure && requests[i].source.empty())) {
      packedIndex[i] = packed.size();
      packed.push_back(std::move(requests[i]));
    }
  PackOptions packOptions;
  packOptions.jobs = options.jobs;
  packOptions.progress = options.progress;
  // The results are read by position in `packed`, through packedIndex.
  const std::vector<PackResult> results = PackArchive(packed, packOptions, archiveSink);

  size_t request = 0;
  for (size_t gi = 0; gi < p.groups.size(); ++gi) {
    const GroupSettings& g = p.groups[gi];
    append(EncodeChunk(fmt::kChunkGroupHeader, EncodeGroupHeader(g)));
    Bytes list;
    PutU32(list, uint32_t(g.files.size()));
    for (size_t fi = 0; fi < g.files.size(); ++fi, ++request) {
      const FileItem& f = g.files[fi];
      PackResult r;
      // A request that was never packed keeps a default PackResult; external data then overrides
      // whatever it held.
      if (packedIndex[request] != SIZE_MAX) r = results[packedIndex[request]];
      StoredData d = r.data;
      if (auto x = external.find(request); x != external.end()) d = x->second;
      std::optional<TimeBlock> times;
      // fileSize and checksum cover the whole installed file (the image plus its data), while
      // offset and storedSize come from packing uninstallerData alone.
      if (f.kindBits & fmt::entry::kKindUninstaller) {
        Bytes whole = uninstallerImage;
        whole.insert(whole.end(), uninstallerData.begin(), uninstallerData.end());
        if (whole.size() > kMaxFileSize)
          throw UserError(p.file.string(), 0, "the uninstaller with its texts " + TooLargeText(whole.size()));
        d.fileSize = uint32_t(whole.size());
        d.checksum = fmt::RollingChecksum(0, whole.data(), whole.size());
      } else if (!f.source.empty()) {
        // A file packed as a patch is written as a patch entry that names its base group and
        // index; `continue` skips the plain encoding below.
        if (r.patch) {
          FileItem asPatch = f;
          asPatch.kindBits |= fmt::entry::kKindPatch;
          Bytes e = EncodeFileEntry(asPatch, d, f.flags & fmt::entry::kHasTimeBlock ? std::optional<TimeBlock>(TimeOf(f.source))
                                                                                    : std::nullopt,
                                    f.patchBase->first, f.patchBase->second);
          list.insert(list.end(), e.begin(), e.end());
          continue;
        }
        // A file taken from the source folder stores nothing in the archive, so it records no
        // offset and no stored size.
        if (f.flags & fmt::entry::kFromSourceFolder) d.offset = d.storedSize = 0;
        if (f.flags & fmt::entry::kHasTimeBlock) {
          uint64_t t = FileTimeOf(f.source);
          times = TimeBlock{t, t, t};
        }
      }
      // A plain entry names its own group and index as its base.
      Bytes e = EncodeFileEntry(f, d, times, uint16_t(gi), uint32_t(fi));
      list.insert(list.end(), e.begin(), e.end());
    }
    // The file list is a u32 count followed by the entries back to back.
    append(EncodeChunk(fmt::kChunkFileList, list));
    // Each non-empty set is scrambled with its own key, then compressed by EncodeChunk.
    if (!g.iniEntries.empty())
      append(EncodeChunk(fmt::kChunkIniEntries, ScrambleSet(EncodeIniEntries(g.iniEntries), fmt::entries::kIniScrambleKey)));
    if (!g.registryEntries.empty())
      append(EncodeChunk(fmt::kChunkRegistryEntries,
                         ScrambleSet(EncodeRegistryEntries(g.registryEntries), fmt::entries::kRegistryScrambleKey)));
    if (!g.fileEdits.empty())
      append(EncodeChunk(fmt::kChunkFileEdits, ScrambleSet(EncodeFileEdits(g.fileEdits), fmt::entries::kFileEditScrambleKey)));
    if (!g.uninstallKeys.empty() || !g.iniValuesToRemove.empty()) {
      const Bytes log = EncodePreparedLog(g.uninstallKeys, g.iniValuesToRemove);
      // The fault names the group by its zero-based index.
      MustLoad(fmt::CheckPreparedLog({log.data(), log.size()}), "group " + std::to_string(gi) + "'s prepared log");
      append(EncodeChunk(fmt::kChunkPreparedLog, log));
    }
  }

  // Read only after every chunk is written, once the archive is complete; the size is truncated to
  // 32 bits.
  const uint32_t archiveSize = uint32_t(archiveSink.Size());
  PutChunkHeader(out, fmt::kChunkArchive, 0, archiveSize);
  PutU32(out, archiveSize);
  return out;
}

// Keeps the archive in memory and returns the whole installer as one buffer.
Bytes BuildInstaller(const Project& p, std::span<const uint8_t> stub, const BuildOptions& options) {
  MemorySink archive;
  Bytes out = BuildInstallerHead(p, stub, options, archive);
  out.insert(out.end(), archive.bytes().begin(), archive.bytes().end());
  return out;
}

void WriteInstaller(const Project& p, std::span<const uint8_t> stub, const BuildOptions& options,
                    const std::filesystem::path& output, const std::function<void()>& beforeCommit) {
  // The archive goes to a temporary file beside the output while the files are
  // packed; the installer is then written as its head followed by that file, under a
  // temporary name that becomes the output's only when it is whole.
  TemporaryFile archive(output, "archive");
  const Bytes head = BuildInstallerHead(p, stub, options, archive);
  // Flushed before being copied, so every packed byte reaches the installer.
  archive.Flush();
  TemporaryFile installer(output, "installer");
  installer.Write(head);
  installer.AppendFileOf(archive);
  // The archive's temporary file is removed once its bytes are in the installer.
  archive.Remove();
  // The hook runs while the complete installer is still under its temporary name, before it
  // replaces the output.
  if (beforeCommit) beforeCommit();
  installer.Commit(true);
}

}  // namespace ferry
