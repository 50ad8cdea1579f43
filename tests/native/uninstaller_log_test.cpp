// The uninstaller's reading of its own file: a program's headers, its texts, then
// the install log of one or more installations. Logs are written here byte by byte
// from the layout tables; every damage must be refused before anything is removed.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "format/install_log.h"
#include "format/pe_image.h"
#include "package_image.h"
#include "uninstaller/log_reader.h"

namespace {

using image::Append;
using image::Bytes;
using image::Put16;
using image::Put32;
using uninstall::LogFault;

// A program's headers: DOS header pointing at "PE\0\0" at 0x40, a file header with
// one section, a 224-byte PE32 optional header (headers 0x200 bytes, 16 directories)
// and a section of 0x200 bytes at 0x200. The image ends at 0x400.
Bytes Program(uint32_t certificateOffset = 0, uint32_t certificateSize = 0) {
  Bytes b(0x400, 0);
  b[0] = 'M';
  b[1] = 'Z';
  image::Set32(b, 0x3C, 0x40);
  b[0x40] = 'P';
  b[0x41] = 'E';
  b[0x44] = 0x4C;  // i386
  b[0x45] = 0x01;
  b[0x46] = 1;     // one section
  b[0x54] = 0xE0;  // optional header size
  const size_t opt = 0x58;
  b[opt] = 0x0B;
  b[opt + 1] = 0x01;
  image::Set32(b, opt + 60, 0x200);  // size of headers
  image::Set32(b, opt + 92, 16);     // directories
  // The fifth data directory (index 4, 8 bytes each, after the 96 fixed bytes) holds the
  // certificate table's file offset and size. Zero means no certificates.
  image::Set32(b, opt + 96 + 4 * 8, certificateOffset);
  image::Set32(b, opt + 96 + 4 * 8 + 4, certificateSize);
  const size_t section = opt + 0xE0;
  image::Set32(b, section + 16, 0x200);  // raw size
  image::Set32(b, section + 20, 0x200);  // raw offset
  return b;
}

// The flags default to 0. A chunk with flags 1 is used below as a compressed chunk.
Bytes Chunk(uint16_t id, const Bytes& body, uint16_t flags = 0) {
  Bytes b;
  Put16(b, id);
  Put16(b, flags);
  Put32(b, uint32_t(body.size()));
  Append(b, body);
  return b;
}

void PutCounted(Bytes& b, const std::string& s) {
  Put16(b, uint32_t(s.size()));
  Append(b, image::Text(s));
}

// Each struct holds one record, in the field order its chunk writes.
struct File {
  std::string folder, name;
  uint8_t flags;
};
struct Shortcut {
  uint8_t depth;
  std::string folder, actual, link;
};
struct Key {
  uint32_t root;
  std::string path;
};

// A 32-bit count, then for each file its counted folder, counted name and flags byte. The shortcut
// and key lists below use the same count-then-records form.
Bytes FileChunk(const std::vector<File>& files) {
  Bytes body;
  Put32(body, uint32_t(files.size()));
  for (const File& f : files) {
    PutCounted(body, f.folder);
    PutCounted(body, f.name);
    body.push_back(f.flags);
  }
  return Chunk(0x1235, body);
}

Bytes ShortcutChunk(const std::vector<Shortcut>& links) {
  Bytes body;
  Put32(body, uint32_t(links.size()));
  for (const Shortcut& s : links) {
    body.push_back(s.depth);
    PutCounted(body, s.folder);
    PutCounted(body, s.actual);
    PutCounted(body, s.link);
  }
  return Chunk(0x1236, body);
}

Bytes KeyChunk(const std::vector<Key>& keys) {
  Bytes body;
  Put32(body, uint32_t(keys.size()));
  for (const Key& k : keys) {
    Put32(body, k.root);
    PutCounted(body, k.path);
  }
  return Chunk(0x1237, body);
}

// The four uninstaller texts. The reader is expected to find the title two bytes into the body.
Bytes Texts() {
  return Chunk(0x1234, image::MessageTable({"Acme Uninstall", "Remove Acme?", "Acme is gone.", "Some of Acme stays."}));
}

// 0x7F7F, then flags and length. Flags 2 with length 0 closes a finished log, and flags 0 marks
// the placeholder of a log that was never written.
Bytes Trailer(uint16_t flags = 2, uint32_t length = 0) {
  Bytes b;
  Put16(b, 0x7F7F);
  Put16(b, flags);
  Put32(b, length);
  return b;
}

const std::vector<File> kFirstFiles = {
    {".", "acme.exe", 0},
    {".\\docs", "readme.txt", 0x08},
    {".\\data", "", 0},
    {"C:\\Windows\\System32", "acme.dll", 0x05},
    {"C:\\Windows\\Fonts", "acme.ttf", 0x02},
};
const std::vector<Shortcut> kLinks = {
    {0, "C:\\Users\\x\\Start Menu\\Programs\\Acme", "", "Acme.lnk"},
    {1, "C:\\Users\\x\\Start Menu\\Programs\\Acme\\Tools", "C:\\Elsewhere", "Tool.pif"},
};
const std::vector<Key> kKeys = {{0x80000002u, "Software\\Acme\\Widget"}, {0x80000001u, "Software\\Acme"}};
const std::vector<File> kSecondFiles = {{".\\addon", "plugin.dll", 0}};

// Two installations into one uninstaller: the first with shortcuts and a prepared
// block (a key list and the values record), the second with one file only.
Bytes TwoRuns() {
  // The program comes first, so the texts chunk lies at 0x400 where the image ends.
  Bytes b = Program();
  Append(b, Texts());
  Append(b, FileChunk(kFirstFiles));
  Append(b, ShortcutChunk(kLinks));
  Append(b, KeyChunk(kKeys));
  // A 12-byte values record belongs to the first run's prepared block; one of 11 bytes is refused.
  Append(b, Chunk(0x123A, Bytes(12, 7)));
  // A second file list starts the second run.
  Append(b, FileChunk(kSecondFiles));
  Append(b, Trailer());
  return b;
}

// A scratch log is used when the caller needs only the fault.
LogFault Read(const Bytes& b, uninstall::InstallLog* log = nullptr) {
  uninstall::InstallLog scratch;
  uint64_t at = 0;
  return uninstall::ReadInstallLog({b.data(), b.size()}, log ? log : &scratch, &at);
}

std::string S(const fmt::log::CountedView& v) { return std::string(v.text, v.length); }

void CollectKey(uint32_t root, const char* path, uint16_t length, void* context) {
  static_cast<std::vector<Key>*>(context)->push_back({root, std::string(path, length)});
}

TEST(UninstallLog, ReadsEveryRunWithItsRecords) {
  const Bytes b = TwoRuns();
  uninstall::InstallLog log;
  ASSERT_EQ(Read(b, &log), uninstall::kLogSound);
  ASSERT_EQ(log.runCount, 2u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(log.texts.data) + 2), "Acme Uninstall");

  uninstall::LogRun first, second;
  ASSERT_TRUE(uninstall::RunAt(log, 0, &first));
  ASSERT_TRUE(uninstall::RunAt(log, 1, &second));
  // Index 2 is past the two runs. second is fetched again so the checks below do not depend on
  // what the failing call left in it.
  EXPECT_FALSE(uninstall::RunAt(log, 2, &second));
  ASSERT_TRUE(uninstall::RunAt(log, 1, &second));

  ASSERT_EQ(first.fileCount, kFirstFiles.size());
  size_t at = 0;
  for (const File& want : kFirstFiles) {
    fmt::log::FileRecordView f;
    ASSERT_TRUE(fmt::log::ReadFileRecord(first.files, &at, &f));
    EXPECT_EQ(S(f.folder), want.folder);
    EXPECT_EQ(S(f.name), want.name);
    EXPECT_EQ(f.flags, want.flags);
  }
  // The records must fill the whole list, with no bytes left after the last one.
  EXPECT_EQ(at, first.files.size);

  ASSERT_EQ(first.shortcutCount, kLinks.size());
  at = 0;
  for (const Shortcut& want : kLinks) {
    fmt::log::ShortcutRecordView s;
    ASSERT_TRUE(fmt::log::ReadShortcutRecord(first.shortcuts, &at, &s));
    EXPECT_EQ(s.depth, want.depth);
    EXPECT_EQ(S(s.folder), want.folder);
    EXPECT_EQ(S(s.actualFolder), want.actual);
    EXPECT_EQ(S(s.linkName), want.link);
  }

  std::vector<Key> keys;
  // Keys come back in stored order, each root with its path.
  uninstall::ForEachRegistryKey(first, CollectKey, &keys);
  ASSERT_EQ(keys.size(), kKeys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(keys[i].root, kKeys[i].root);
    EXPECT_EQ(keys[i].path, kKeys[i].path);
  }

  // The second installation has its one file, no shortcuts and no prepared block.
  EXPECT_EQ(second.fileCount, 1u);
  EXPECT_EQ(second.shortcutCount, 0u);
  // A run without a prepared block has a zero-size prepared view and gives no keys.
  EXPECT_EQ(second.prepared.size, 0u);
  keys.clear();
  uninstall::ForEachRegistryKey(second, CollectKey, &keys);
  EXPECT_TRUE(keys.empty());
}

// Every prefix, from empty to one byte short, must fail, so no cut point passes as a sound log.
TEST(UninstallLog, EveryTruncationIsRefused) {
  const Bytes whole = TwoRuns();
  for (size_t n = 0; n < whole.size(); ++n) {
    // An exact-size copy, so a read past the end is caught by the sanitizers.
    const Bytes cut(whole.begin(), whole.begin() + long(n));
    EXPECT_NE(Read(cut), uninstall::kLogSound) << "cut to " << n << " bytes";
  }
}

struct DamageCase {
  const char* name;
  Bytes file;
  LogFault fault;
};

// Offsets follow the chunk layout: 8-byte header, count at 8, first record at 12. stringPast sets
// the first folder's length to 0x7FFF. In keyPathPast the path length sits at 16, behind the count
// and the 4-byte root, and goes from 13 to 255.
std::vector<DamageCase> DamageCases() {
  std::vector<DamageCase> cases;
  auto log = [](std::vector<Bytes> parts) {
    Bytes b = Program();
    for (const Bytes& p : parts) Append(b, p);
    return b;
  };
  const Bytes files = FileChunk(kFirstFiles);
  const Bytes links = ShortcutChunk(kLinks);
  const Bytes keys = KeyChunk(kKeys);

  Bytes countHigh = files;
  image::Set32(countHigh, 8, uint32_t(kFirstFiles.size() + 1));
  Bytes countLow = files;
  image::Set32(countLow, 8, uint32_t(kFirstFiles.size() - 1));
  Bytes countHuge = files;
  image::Set32(countHuge, 8, 0xFFFFFFFFu);
  Bytes stringPast = files;
  stringPast[12] = 0xFF;  // the first folder's length
  stringPast[13] = 0x7F;
  Bytes chunkPast = files;
  image::Set32(chunkPast, 4, 0x7FFFFFF0u);
  Bytes nulInName = FileChunk({{".", std::string("a\0b", 3), 0}});
  Bytes linkCount = links;
  image::Set32(linkCount, 8, 3);
  Bytes keyCount = keys;
  image::Set32(keyCount, 8, 5);
  Bytes keyPathPast = KeyChunk({{0x80000002u, "Software\\Acme"}});
  keyPathPast[16] = 0xFF;  // the path's length
  Bytes badTexts = Texts();
  badTexts[8] = 0xFF;  // the table's count
  // The file list's body under flags 1, since a compressed log chunk counts as stray.
  Bytes compressed = Chunk(0x1235, Bytes(files.begin() + 8, files.end()), 1);

  // Counts must match the records exactly: one more, one fewer or 0xFFFFFFFF are all bad records.
  // So is a string running past its chunk or a NUL inside a name.
  cases.push_back({"file count one too high", log({Texts(), countHigh, Trailer()}), uninstall::kLogBadRecords});
  cases.push_back({"file count one too low", log({Texts(), countLow, Trailer()}), uninstall::kLogBadRecords});
  cases.push_back({"file count of four billion", log({Texts(), countHuge, Trailer()}), uninstall::kLogBadRecords});
  cases.push_back({"string length past its chunk", log({Texts(), stringPast, Trailer()}), uninstall::kLogBadRecords});
  // A chunk claiming more bytes than the file holds is a truncation, not bad records.
  cases.push_back({"chunk length past the file", log({Texts(), chunkPast, Trailer()}), uninstall::kLogTruncated});
  cases.push_back({"NUL inside a name", log({Texts(), nulInName, Trailer()}), uninstall::kLogBadRecords});
  cases.push_back({"shortcut count too high", log({Texts(), files, linkCount, Trailer()}), uninstall::kLogBadRecords});
  cases.push_back({"key count too high", log({Texts(), files, keyCount, Trailer()}), uninstall::kLogBadRecords});
  cases.push_back({"key path past its list", log({Texts(), files, keyPathPast, Trailer()}), uninstall::kLogBadRecords});
  cases.push_back({"values record of 11 bytes", log({Texts(), files, Chunk(0x123A, Bytes(11, 0)), Trailer()}),
                   uninstall::kLogBadRecords});
  // Without a trailer the log is truncated. A placeholder trailer means the log was never
  // finished, even behind a complete run.
  cases.push_back({"no trailer", log({Texts(), files}), uninstall::kLogTruncated});
  cases.push_back({"the placeholder: log never written", log({Texts(), Trailer(0)}), uninstall::kLogUnfinished});
  cases.push_back({"placeholder behind a run", log({Texts(), files, Trailer(0)}), uninstall::kLogUnfinished});
  // A trailer must carry length 0 and end the file; a length or any bytes behind it are refused.
  cases.push_back({"trailer with a length", log({Texts(), files, Trailer(2, 4), Bytes(4, 0)}), uninstall::kLogBadTrailer});
  cases.push_back({"bytes behind the trailer", log({Texts(), files, Trailer(), Bytes(3, 0)}), uninstall::kLogBadTrailer});
  // A finished trailer with no run before it is an empty log.
  cases.push_back({"a trailer and no run", log({Texts(), Trailer()}), uninstall::kLogEmpty});
  // Shortcuts and keys need a file list before them. Shortcuts come at most once per run and not
  // after the key list, and texts belong only before the log.
  cases.push_back({"shortcuts before any file list", log({Texts(), links, files, Trailer()}), uninstall::kLogStrayChunk});
  cases.push_back({"shortcuts twice", log({Texts(), files, links, links, Trailer()}), uninstall::kLogStrayChunk});
  cases.push_back({"shortcuts behind the prepared block", log({Texts(), files, keys, links, Trailer()}),
                   uninstall::kLogStrayChunk});
  cases.push_back({"keys before any file list", log({Texts(), keys, files, Trailer()}), uninstall::kLogStrayChunk});
  cases.push_back({"texts inside the log", log({Texts(), files, Texts(), Trailer()}), uninstall::kLogStrayChunk});
  cases.push_back({"a compressed log chunk", log({Texts(), compressed, Trailer()}), uninstall::kLogStrayChunk});
  // Missing texts, a damaged table count, or nothing at all behind the program give kLogNoTexts.
  cases.push_back({"no texts", log({files, Trailer()}), uninstall::kLogNoTexts});
  cases.push_back({"damaged texts", log({badTexts, files, Trailer()}), uninstall::kLogNoTexts});
  cases.push_back({"nothing behind the program", Program(), uninstall::kLogNoTexts});

  // Header damage gives kLogNoProgram: no "MZ", a section whose raw size runs past the file, a PE
  // offset of 0xFFFFFFF0, or 65535 section headers.
  Bytes noMz = TwoRuns();
  noMz[0] = 'X';
  cases.push_back({"no program headers", noMz, uninstall::kLogNoProgram});
  Bytes sectionPast = TwoRuns();
  image::Set32(sectionPast, 0x58 + 0xE0 + 16, 0x7FFFFFFFu);
  cases.push_back({"a section past the file", sectionPast, uninstall::kLogNoProgram});
  Bytes signaturePast = TwoRuns();
  image::Set32(signaturePast, 0x3C, 0xFFFFFFF0u);
  cases.push_back({"signature offset past the file", signaturePast, uninstall::kLogNoProgram});
  Bytes sectionsPast = TwoRuns();
  sectionsPast[0x46] = 0xFF;
  sectionsPast[0x47] = 0xFF;
  cases.push_back({"65535 section headers", sectionsPast, uninstall::kLogNoProgram});
  return cases;
}

TEST(UninstallLog, DamagedLogsAreRefusedWithTheirFault) {
  for (const DamageCase& c : DamageCases()) {
    SCOPED_TRACE(c.name);
    // On failure, the text of the fault actually read is printed beside the mismatch.
    EXPECT_EQ(Read(c.file), c.fault) << uninstall::LogFaultText(Read(c.file));
  }
}

TEST(UninstallLog, FaultsHaveTheirOwnTexts) {
  std::vector<std::string> seen;
  // The loop takes the faults to be numbered without gaps from kLogSound to kLogMissing. Each must
  // have a non-empty text of its own.
  for (int f = uninstall::kLogSound; f <= uninstall::kLogMissing; ++f) {
    std::string text = uninstall::LogFaultText(LogFault(f));
    EXPECT_FALSE(text.empty());
    for (const std::string& other : seen) EXPECT_NE(text, other);
    seen.push_back(text);
  }
}

TEST(UninstallLog, ChunkKindsForLaterUninstallersArePassedOver) {
  Bytes b = Program();
  Append(b, Texts());
  Append(b, FileChunk(kSecondFiles));
  // An unknown chunk id inside a run is passed over, and the key list behind it is still read.
  Append(b, Chunk(0x1299, image::Text("for a later uninstaller")));
  Append(b, KeyChunk(kKeys));
  Append(b, Trailer());
  uninstall::InstallLog log;
  ASSERT_EQ(Read(b, &log), uninstall::kLogSound);
  uninstall::LogRun run;
  ASSERT_TRUE(uninstall::RunAt(log, 0, &run));
  std::vector<Key> keys;
  uninstall::ForEachRegistryKey(run, CollectKey, &keys);
  EXPECT_EQ(keys.size(), kKeys.size());
}

// ImageEnd is the later of the sections' end, 0x200 + 0x200 = 0x400, and the certificate table's
// end, 0x400 + 0x80 = 0x480. A table reaching 0x1400 lies past the 0x480-byte file and fails.
TEST(ProgramImage, EndsBehindSectionsAndCertificates) {
  struct Case {
    const char* name;
    uint32_t certificateOffset, certificateSize;
    bool ok;
    uint64_t end;
  };
  const Case cases[] = {
      {"sections only", 0, 0, true, 0x400},
      {"certificates behind the sections", 0x400, 0x80, true, 0x480},
      {"certificates past the file", 0x400, 0x1000, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = Program(c.certificateOffset, c.certificateSize);
    b.resize(0x480, 0);
    uint64_t end = 0;
    EXPECT_EQ(fmt::pe::ImageEnd({b.data(), b.size()}, &end), c.ok);
    if (c.ok) EXPECT_EQ(end, c.end);
  }
}

// Which programs end with their signature, so that their log lies beside them.
TEST(ProgramImage, SignedAtEndOnlyWhenTheCertificatesCloseTheFile) {
  struct Case {
    const char* name;
    uint32_t certificateOffset, certificateSize, fileSize;
    bool signedAtEnd;
  };
  // Certificates must start at or after the sections' end (0x400) and end exactly at the file
  // size. 0x480 + 0x80 and 0x400 + 0x100 both give 0x500. 0x400 + 0x80 leaves data behind, 0x300
  // starts inside the sections, and 0x480 + 0x100 runs past the file.
  const Case cases[] = {
      {"certificates close the file", 0x480, 0x80, 0x500, true},
      {"certificates right behind the sections", 0x400, 0x100, 0x500, true},
      {"data behind the certificates", 0x400, 0x80, 0x500, false},
      {"no certificates", 0, 0, 0x500, false},
      {"certificates inside the sections", 0x300, 0x200, 0x500, false},
      {"certificates past the file", 0x480, 0x100, 0x500, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = Program(c.certificateOffset, c.certificateSize);
    b.resize(c.fileSize, 0);
    fmt::pe::ImageLayout layout;
    EXPECT_EQ(fmt::pe::SignedAtEnd({b.data(), b.size()}, b.size(), &layout), c.signedAtEnd);
    // LogBeside must agree with SignedAtEnd in every row.
    EXPECT_EQ(uninstall::LogBeside({b.data(), b.size()}), c.signedAtEnd);
  }
  // Headers that begin beyond the bytes the engine reads count as unsigned, alike
  // for the engine and the uninstaller.
  Bytes far(fmt::pe::kLayoutProbeSize + 0x400, 0);
  const Bytes program = Program(uint32_t(far.size()), 0x80);
  // The program from its PE signature onward is moved to kLayoutProbeSize, and the DOS header
  // points there. Its certificate table starts at the old end, and the 0x80 bytes added below
  // close the file. The layout still reads, yet SignedAtEnd refuses it.
  std::copy(program.begin() + 0x40, program.end(), far.begin() + fmt::pe::kLayoutProbeSize);
  far[0] = 'M';
  far[1] = 'Z';
  image::Set32(far, 0x3C, fmt::pe::kLayoutProbeSize);
  far.resize(far.size() + 0x80, 0);
  fmt::pe::ImageLayout layout;
  ASSERT_TRUE(fmt::pe::ReadImageLayout({far.data(), far.size()}, &layout));
  EXPECT_FALSE(fmt::pe::SignedAtEnd({far.data(), far.size()}, far.size(), &layout));
}

// A signed uninstaller: its program, its texts, the signer's padding to 8 bytes, the
// certificate table. Its log is a file of its own.
Bytes Signed(const Bytes& texts, size_t padding, uint8_t padByte = 0, uint32_t certificateSize = 0x40) {
  const uint32_t certificates = uint32_t(0x400 + texts.size() + padding);
  Bytes b = Program(certificates, certificateSize);
  Append(b, texts);
  b.resize(b.size() + padding, padByte);
  b.resize(b.size() + certificateSize, 0xC5);
  return b;
}

// The bytes needed to reach the next multiple of 8 after the texts. A 13-byte chunk ends at 0x40D,
// and 0x40D % 8 = 5 gives 3. The outer % 8 turns an aligned end into 0 rather than 8.
size_t PaddingBehind(const Bytes& texts) { return (8 - (0x400 + texts.size()) % 8) % 8; }

// A texts chunk whose title is made extra bytes longer.
Bytes TextsLongerBy(size_t extra) {
  return Chunk(0x1234, image::MessageTable({"Acme Uninstall" + std::string(extra, '!'), "Remove Acme?", "Gone.", "Stays."}));
}

// A texts chunk behind which the signer pads with padding bytes.
Bytes TextsPaddedBy(size_t padding) {
  // Tries ever longer titles until one leaves the wanted padding behind the texts.
  for (size_t extra = 0;; ++extra)
    if (PaddingBehind(TextsLongerBy(extra)) == padding) return TextsLongerBy(extra);
}

// Only the runs and their trailer, with no program or texts: a log kept in a file of its own.
Bytes LogFile() {
  Bytes b = FileChunk(kFirstFiles);
  Append(b, ShortcutChunk(kLinks));
  Append(b, KeyChunk(kKeys));
  Append(b, FileChunk(kSecondFiles));
  Append(b, Trailer());
  return b;
}

TEST(SignedUninstallLog, TextsBeforeTheCertificatesAndTheRunsFromTheLogFile) {
  // Titles of eight lengths give every padding the signer may add, 0 to 7 bytes.
  for (size_t padding = 0; padding < 8; ++padding) {
    const Bytes texts = TextsPaddedBy(padding);
    SCOPED_TRACE(padding);
    const Bytes program = Signed(texts, padding);
    ASSERT_TRUE(uninstall::LogBeside({program.data(), program.size()}));
    uninstall::InstallLog log;
    uint64_t at = 0;
    ASSERT_EQ(uninstall::ReadSignedTexts({program.data(), program.size()}, &log, &at), uninstall::kLogSound);
    // The texts point into the signed program itself, just behind their chunk header at 0x400.
    EXPECT_EQ(log.texts.data, program.data() + 0x400 + fmt::kChunkHeaderSize);
    EXPECT_EQ(log.texts.size, texts.size() - fmt::kChunkHeaderSize);
    const Bytes file = LogFile();
    // The runs come from the separate log file, read from its offset 0 into the same log that
    // already holds the texts.
    ASSERT_EQ(uninstall::ReadLogRuns({file.data(), file.size()}, 0, &log, &at), uninstall::kLogSound);
    ASSERT_EQ(log.runCount, 2u);
    uninstall::LogRun run;
    ASSERT_TRUE(uninstall::RunAt(log, 0, &run));
    EXPECT_EQ(run.fileCount, kFirstFiles.size());
    EXPECT_EQ(run.shortcutCount, kLinks.size());
    std::vector<Key> keys;
    uninstall::ForEachRegistryKey(run, CollectKey, &keys);
    EXPECT_EQ(keys.size(), kKeys.size());
    ASSERT_TRUE(uninstall::RunAt(log, 1, &run));
    EXPECT_EQ(run.fileCount, kSecondFiles.size());
  }
  // A signed program with its texts and log appended behind the signature (the layout
  // of earlier builds) is read from its own file, as before.
  Bytes appended = Program(0x400, 0x40);
  appended.resize(0x440, 0xC5);
  Append(appended, Texts());
  Append(appended, LogFile());
  EXPECT_FALSE(uninstall::LogBeside({appended.data(), appended.size()}));
  EXPECT_EQ(Read(appended), uninstall::kLogSound);
}

TEST(SignedUninstallLog, DamageIsRefusedWithItsFault) {
  const Bytes texts = Texts();
  const size_t pad = PaddingBehind(texts);
  Bytes longTexts = texts;
  // The body length is raised one byte past the padding, so the chunk reaches into the
  // certificates.
  image::Set32(longTexts, 4, uint32_t(texts.size() - fmt::kChunkHeaderSize + pad + 1));
  Bytes wrongId = texts;
  // Changing the id's low byte makes 0x1234 read as 0x1235, the file list's id.
  wrongId[0] = 0x35;
  struct Case {
    const char* name;
    Bytes program;
    LogFault fault;
  };
  // Texts must end at the certificates or behind zero padding of at most 7 bytes. Eight padding
  // bytes, non-zero padding, or a chunk of another id give kLogNoTexts, and a program without
  // certificates gives kLogNoProgram.
  const Case programs[] = {
      {"no texts in front of the certificates", Signed({}, 0), uninstall::kLogNoTexts},
      {"a chunk of another kind in the texts' place", Signed(wrongId, pad), uninstall::kLogNoTexts},
      {"texts that run into the certificates", Signed(longTexts, pad), uninstall::kLogNoTexts},
      {"eight bytes between texts and certificates", Signed(TextsPaddedBy(0), 8), uninstall::kLogNoTexts},
      {"padding that is not zero", Signed(TextsPaddedBy(3), 3, 0x01), uninstall::kLogNoTexts},
      {"not signed at all", TwoRuns(), uninstall::kLogNoProgram},
  };
  for (const Case& c : programs) {
    SCOPED_TRACE(c.name);
    uninstall::InstallLog log;
    uint64_t at = 0;
    EXPECT_EQ(uninstall::ReadSignedTexts({c.program.data(), c.program.size()}, &log, &at), c.fault);
  }
  Bytes stray = Texts();
  Append(stray, LogFile());
  Bytes cut = LogFile();
  cut.resize(cut.size() - 3);
  // The separate log file keeps the rules of a log inside the program. Empty or cut short means
  // truncated, a placeholder means unfinished, texts are stray, and a trailer alone is empty.
  const Case logFiles[] = {
      {"an empty log file", {}, uninstall::kLogTruncated},
      {"only the placeholder: the installation never finished", Trailer(0), uninstall::kLogUnfinished},
      {"the trailer cut short", cut, uninstall::kLogTruncated},
      {"texts in the log file", stray, uninstall::kLogStrayChunk},
      {"a trailer alone", Trailer(), uninstall::kLogEmpty},
  };
  for (const Case& c : logFiles) {
    SCOPED_TRACE(c.name);
    uninstall::InstallLog log;
    uint64_t at = 0;
    EXPECT_EQ(uninstall::ReadLogRuns({c.program.data(), c.program.size()}, 0, &log, &at), c.fault);
  }
}

}  // namespace
