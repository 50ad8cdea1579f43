/*
 * Locates the package marker where the engine searches for it, then walks the chunk headers behind
 * it one at a time with fmt::ChunkCursor. Each chunk becomes a ChunkRecord holding its decoded
 * body or a fault. A fault inside one chunk is stored on that chunk and the walk goes on. A
 * missing marker, a cut-off header or a body that runs past the end sets PackageScan::fault and
 * stops the walk. Group headers with a body advance a counter, and each per-group chunk is tagged
 * with it. Reaching the archive chunk always ends the scan, recording where the archive's size and
 * data lie and whether all of it is present.
 */
#include "builder/package_reader.h"

#include <algorithm>

#include "builder/compression.h"
#include "format/ferry_options.h"
#include "format/bytes.h"
#include "format/package.h"

namespace ferry {

std::optional<uint64_t> FindMarker(std::span<const uint8_t> file) {
  // The bytes the engine reads for its search.
  if (file.size() <= fmt::kMagicSearchStart) return std::nullopt;
  // The search covers at most the window past kMagicSearchStart; e.g. a file only 10 bytes longer
  // than that start is searched over just those 10 bytes.
  const size_t read = std::min<uint64_t>(file.size() - fmt::kMagicSearchStart, fmt::kMagicSearchWindow);
  const long at = fmt::FindMarker(file.data() + fmt::kMagicSearchStart, read);
  if (at < 0) return std::nullopt;
  // fmt::FindMarker returns a position relative to the window, so the window's start is added back
  // to give a file offset.
  return fmt::kMagicSearchStart + uint64_t(at);
}

const char* ChunkName(uint16_t id) {
  switch (id) {
    case fmt::kChunkSetupRecord: return "setup-record";
    case fmt::kChunkPageImages: return "page-images";
    case fmt::kChunkScreenImage: return "screen-image";
    case fmt::kChunkCaption: return "caption";
    case fmt::kChunkFileList: return "file-list";
    case fmt::kChunkFixedPage: return "fixed-page";
    case fmt::kChunkCaptionStyle: return "caption-style";
    case fmt::kChunkGroupHeader: return "group-header";
    case fmt::kChunkUninstallerImage: return "uninstaller-image";
    case fmt::kChunkIniEntries: return "ini-entries";
    case fmt::kChunkRegistryEntries: return "registry-entries";
    case fmt::kChunkFileEdits: return "file-edits";
    case fmt::kChunkResolutionList: return "resolution-list";
    case fmt::kChunkPreparedLog: return "prepared-log";
    case fmt::kChunkArchive: return "file-archive";
    case fmt::options::kChunkFerryOptions: return "ferry-options";
    default: return "unknown";
  }
}

namespace {

// The same set of chunk ids as BelongsToGroup in package_view.cpp.
bool PerGroup(uint16_t id) {
  return id == fmt::kChunkFileList || id == fmt::kChunkIniEntries || id == fmt::kChunkRegistryEntries ||
         id == fmt::kChunkFileEdits || id == fmt::kChunkPreparedLog;
}

// Every failure sets c.fault and leaves c.body empty, except a length mismatch, where the decoded
// bytes are kept alongside the fault.
void DecodeBody(std::span<const uint8_t> body, ChunkRecord& c) {
  if (c.id == fmt::kChunkFixedPage) {
    // The engine reads the selector raw whatever its flags say.
    if (body.size() < fmt::kFixedPageSize)
      c.fault = "fixed page selector shorter than 4 bytes";
    else
      c.body = std::vector<uint8_t>(body.begin(), body.begin() + fmt::kFixedPageSize);
    // Only the first kFixedPageSize bytes are kept; anything after them is ignored.
    return;
  }
  if (!(c.flags & fmt::kChunkCompressed)) {
    c.body = std::vector<uint8_t>(body.begin(), body.end());
    return;
  }
  // The first 4 bytes hold the declared uncompressed length, and the method byte follows at offset
  // 4.
  if (body.size() < 4) {
    c.fault = "compressed body shorter than its length field";
    return;
  }
  c.declaredLength = fmt::LoadU32(body.data());
  if (body.size() < fmt::kCompressedBodyHeaderSize) {
    c.fault = "compressed body has no method byte";
    return;
  }
  c.method = body[4];
  // This is checked before decoding, so a damaged field claiming more than 256 MiB is refused
  // without any allocation for it.
  if (c.declaredLength > kMaxDecodedChunk) {
    c.fault = "declared length " + std::to_string(c.declaredLength) + " is implausibly large";
    return;
  }
  // DecompressPiece receives the method byte at the front of the span rather than as an argument,
  // and the declared length serves as its limit.
  auto decoded = DecompressPiece(body.subspan(4), c.declaredLength);
  if (!decoded) {
    // When a known method fails, the data is damaged or too long; any other method byte is
    // reported as unknown.
    c.fault = c.method == fmt::kMethodZlib || c.method == fmt::kMethodBzip2
                  ? "compressed body is damaged or longer than its declared length"
                  : "unknown compression method " + std::to_string(c.method);
    return;
  }
  // A body with nothing past its header is not faulted for decoding short.
  if (decoded->size() != c.declaredLength && body.size() > fmt::kCompressedBodyHeaderSize)
    c.fault = "body decodes to " + std::to_string(decoded->size()) + " bytes, not the declared " +
              std::to_string(c.declaredLength);
  c.body = std::move(*decoded);
}

}  // namespace

PackageScan ScanPackage(std::span<const uint8_t> file) {
  PackageScan scan;
  auto marker = FindMarker(file);
  if (!marker) {
    scan.fault = "no package marker at or after offset 1020 within the engine's search window";
    return scan;
  }
  scan.found = true;
  scan.markerOffset = *marker;
  // Chunks begin immediately after the marker.
  scan.start = *marker + fmt::kMagicSize;
  const fmt::Block whole{file.data(), file.size()};
  fmt::ChunkCursor cursor(scan.start);
  // The counter stays -1 until the first group header with a body; slots count from 0.
  int group = -1;
  for (;;) {
    // The header offset is read before TakeChunk advances the cursor.
    const uint64_t at = cursor.Next();
    if (!fmt::TakeChunk(whole, &cursor)) {
      // Stopping exactly at the end of the file means no archive chunk was reached; stopping
      // anywhere else means a header was cut short.
      scan.fault = at == file.size() ? "the file ends before the file archive"
                                     : "the file ends inside a chunk header at offset " + std::to_string(at);
      return scan;
    }
    ChunkRecord c;
    c.offset = at;
    c.id = cursor.header.id;
    c.flags = cursor.header.flags;
    c.length = cursor.header.length;
    const uint64_t bodyAt = cursor.body;
    if (cursor.AtArchive()) {
      scan.archiveFound = true;
      scan.archiveSizeField = bodyAt;
      // A cut-off size field leaves archiveSize at 0 and marks only the chunk, not scan.fault.
      if (bodyAt + fmt::kArchiveSizeField > file.size()) {
        c.fault = "the file ends inside the archive size field";
        scan.chunks.push_back(std::move(c));
        return scan;
      }
      scan.archiveSize = fmt::LoadU32(file.data() + bodyAt);
      scan.archiveData = bodyAt + fmt::kArchiveSizeField;
      // The archive counts as complete only when every declared byte is present; otherwise the
      // fault reports how many are.
      scan.archiveComplete = file.size() >= scan.archiveData + scan.archiveSize;
      if (!scan.archiveComplete)
        c.fault = "archive incomplete: " + std::to_string(file.size() - scan.archiveData) + " of " +
                  std::to_string(scan.archiveSize) + " bytes present";
      scan.chunks.push_back(std::move(c));
      return scan;
    }
    // A zero-length group header does not open a new slot, but it is still tagged with the current
    // one.
    if (c.id == fmt::kChunkGroupHeader && c.length != 0) ++group;
    if (PerGroup(c.id)) c.group = group;
    if (c.id == fmt::kChunkGroupHeader) c.group = group;
    // Empty bodies skip decoding and the group checks, so a zero-length per-group chunk before any
    // header is not faulted.
    if (!cursor.Empty()) {
      if (!cursor.BodyWithin(file.size())) {
        c.fault = "body runs past the end of the file";
        scan.chunks.push_back(std::move(c));
        scan.fault = "the file ends inside a chunk body";
        return scan;
      }
      DecodeBody(file.subspan(bodyAt, c.length), c);
      // A decoding fault takes precedence over the group-order fault.
      if (PerGroup(c.id) && group < 0 && c.fault.empty()) c.fault = "per-group chunk before the first group header";
      // Slots count from 0, so reaching kMaxGroups means one header more than the engine allows.
      if (c.id == fmt::kChunkGroupHeader && group >= fmt::kMaxGroups && c.fault.empty())
        c.fault = "more than 16 install groups";
    }
    scan.chunks.push_back(std::move(c));
  }
}

}  // namespace ferry
