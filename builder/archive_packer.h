// Packs the stored data of a package's entries into the file archive, on all cores,
// holding a bounded amount of file data in memory whatever the payload's size. The
// archive comes out the same, byte for byte, for any number of threads: every piece
// is packed by itself and written in the order of the requests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "builder/compression.h"
#include "builder/project.h"

namespace ferry {

using Bytes = std::vector<uint8_t>;
class BuildProgress;

// Where an entry's data lies in the archive and what it must decode to.
struct StoredData {
  uint32_t offset = 0;      // global archive offset of the method byte
  uint32_t storedSize = 0;  // method byte included
  uint32_t fileSize = 0;
  uint32_t checksum = 0;    // rolling checksum of the file's bytes, 0 when empty
};

// Where archive bytes go: a temporary file for `ferry build`, memory for tests.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void Write(std::span<const uint8_t> bytes) = 0;
  virtual uint64_t Size() const = 0;
};

class MemorySink : public ByteSink {
 public:
  void Write(std::span<const uint8_t> b) override { bytes_.insert(bytes_.end(), b.begin(), b.end()); }
  uint64_t Size() const override { return bytes_.size(); }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

// One entry's data as the archive needs it.
struct PackRequest {
  enum class Kind {
    kData,      // packed into the archive
    kMeasure,   // only size and checksum (a file copied from beside the setup program)
    kPatchable, // a patch against `patchBase` when that is smaller (or `patchAlways`)
  };
  Kind kind = Kind::kData;
  std::filesystem::path source;  // the file; when empty, `content`
  Bytes content;
  Packing packing = Packing::kSmallest;
  Origin origin;
  std::filesystem::path patchBase;
  Origin patchBaseOrigin;
  bool patchAlways = false;
};

struct PackResult {
  StoredData data;
  bool patch = false;  // the data is a patch's two blocks
};

struct PackOptions {
  unsigned jobs = 0;                  // packing threads; 0: one per core
  BuildProgress* progress = nullptr;  // advanced once per request
  // File data read and not yet written to the archive: the packing threads wait
  // rather than read more. Pieces are written in order, so a large file holds back
  // the writing of every smaller one packed after it; at 8 MiB the second thread
  // waited behind each of the bench payload's files of several MB (a quarter longer
  // in wall time; peak memory 34 MB then, about 44 MB now).
  size_t memoryBudget = 16u << 20;
  // Larger files are packed as a stream, part by part, never held whole.
  size_t wholeFileLimit = 8u << 20;
};

// The whole file, refused from its size before a byte is read when a file entry
// could not record it; a UserError naming `origin` when it cannot be read.
Bytes ReadWholeFile(const std::filesystem::path& path, const Origin& origin);

// Packs every request into `archive` (which may already hold bytes: offsets count
// from its start) and returns each one's place. Identical data (same bytes, same
// packing) is stored once; every empty file shares one lone method byte. Throws
// UserError for a file that cannot be read, changes while it is read, or does not fit
// a file entry, and when the archive would exceed 4 GiB; the first failing request in
// order is the one reported.
std::vector<PackResult> PackArchive(const std::vector<PackRequest>& requests, const PackOptions& options,
                                    ByteSink& archive);

}  // namespace ferry
