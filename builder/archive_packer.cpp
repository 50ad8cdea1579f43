#include "builder/archive_packer.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "builder/build_progress.h"
#include "builder/delta.h"
#include "builder/errors.h"
#include "format/checksum.h"
#include "format/package.h"

namespace ferry {

Bytes ReadWholeFile(const std::filesystem::path& path, const Origin& origin) {
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) throw UserError(origin.file, origin.line, "cannot read " + path.string() + ": " + ec.message());
  if (size > kMaxFileSize) throw UserError(origin.file, origin.line, path.string() + " " + TooLargeText(size));
  std::ifstream in(path, std::ios::binary);
  if (!in) throw UserError(origin.file, origin.line, "cannot read " + path.string());
  Bytes data(size);
  in.read(reinterpret_cast<char*>(data.data()), std::streamsize(size));
  if (size_t(in.gcount()) != size || in.peek() != std::ifstream::traits_type::eof())
    throw UserError(origin.file, origin.line, "cannot read " + path.string() + ": it changed while it was read");
  return data;
}

namespace {

// Files that are not held whole are read in parts of this size.
constexpr size_t kPartSize = 1u << 20;
// A large file's packing is chosen by trying this much of its start every way.
constexpr size_t kSampleSize = 4u << 20;
constexpr uint64_t kMaxArchive = 0xFFFFFFFFu;

// What identifies data for sharing: size, rolling checksum and a 64-bit FNV-1a hash.
// Candidates with equal identity are compared byte for byte before they are shared.
struct Identity {
  uint64_t size = 0;
  uint32_t checksum = 0;
  uint64_t hash = 0xCBF29CE484222325ull;

  void Add(std::span<const uint8_t> part) {
    size += part.size();
    checksum = fmt::RollingChecksum(checksum, part.data(), part.size());
    for (uint8_t b : part) hash = (hash ^ b) * 0x100000001B3ull;
  }
};

// Reads a request's data part by part: its file, or its bytes in memory.
class PartReader {
 public:
  explicit PartReader(const PackRequest& r) : request_(r) {
    if (!r.source.empty()) {
      in_.open(r.source, std::ios::binary);
      if (!in_) throw UserError(r.origin.file, r.origin.line, "cannot read " + r.source.string());
    }
  }
  // Up to n bytes into buffer; 0 at the end.
  size_t Read(uint8_t* buffer, size_t n) {
    if (request_.source.empty()) {
      n = std::min(n, request_.content.size() - at_);
      std::copy_n(request_.content.begin() + ptrdiff_t(at_), n, buffer);
      at_ += n;
      return n;
    }
    in_.read(reinterpret_cast<char*>(buffer), std::streamsize(n));
    if (in_.bad())
      throw UserError(request_.origin.file, request_.origin.line, "cannot read " + request_.source.string());
    return size_t(in_.gcount());
  }

 private:
  const PackRequest& request_;
  std::ifstream in_;
  size_t at_ = 0;
};

// Passes the request's data to fn part by part; a file whose size is not `expected`
// changed while it was read.
void ForEachPart(const PackRequest& r, uint64_t expected, const std::function<void(std::span<const uint8_t>)>& fn) {
  PartReader reader(r);
  Bytes buffer(kPartSize);
  uint64_t total = 0;
  while (size_t n = reader.Read(buffer.data(), buffer.size())) {
    total += n;
    if (total > expected) break;
    fn({buffer.data(), n});
  }
  if (total != expected)
    throw UserError(r.origin.file, r.origin.line, "cannot read " + r.source.string() + ": it changed while it was read");
}

bool SameData(const PackRequest& a, const PackRequest& b) {
  PartReader ra(a), rb(b);
  Bytes ba(kPartSize), bb(kPartSize);
  for (;;) {
    const size_t na = ra.Read(ba.data(), ba.size());
    const size_t nb = rb.Read(bb.data(), bb.size());
    if (na != nb || !std::equal(ba.begin(), ba.begin() + ptrdiff_t(na), bb.begin())) return false;
    if (na == 0) return true;
  }
}

// The state of one request between the packing threads and the writer.
struct Slot {
  bool ready = false;
  std::exception_ptr error;
  bool streamed = false;  // too large to hold: the writer packs it as a stream
  bool patch = false;
  Identity identity;
  Bytes piece;         // method byte + stream, or a patch's blocks
  size_t charge = 0;   // bytes of the memory budget it holds until written
};

class Packer {
 public:
  Packer(const std::vector<PackRequest>& requests, const PackOptions& options, ByteSink& archive)
      : requests_(requests), options_(options), archive_(archive), slots_(requests.size()) {}

  ~Packer() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    budgetFreed_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  std::vector<PackResult> Run() {
    uint64_t totalBytes = 0;
    for (size_t i = 0; i < requests_.size(); ++i) {
      const PackRequest& r = requests_[i];
      uint64_t size = r.content.size();
      std::error_code ec;
      if (!r.source.empty()) size = std::filesystem::file_size(r.source, ec);
      if (ec) size = 0;  // the packing thread reports the failure
      totalBytes += size;
      Slot& s = slots_[i];
      if (r.kind == PackRequest::Kind::kMeasure) continue;
      if (r.kind == PackRequest::Kind::kData && !r.source.empty() && size > options_.wholeFileLimit) {
        s.streamed = true;
        continue;
      }
      s.charge = size_t(std::min<uint64_t>(size, options_.memoryBudget));
      if (r.kind == PackRequest::Kind::kPatchable) {
        const uint64_t base = std::filesystem::file_size(r.patchBase, ec);
        if (!ec) s.charge = size_t(std::min<uint64_t>(s.charge + base, options_.memoryBudget));
      }
    }
    if (options_.progress) options_.progress->Start(requests_.size(), totalBytes);

    unsigned jobs = options_.jobs ? options_.jobs : std::max(1u, std::thread::hardware_concurrency());
    jobs = unsigned(std::min<size_t>(jobs, std::max<size_t>(1, requests_.size())));
    for (unsigned t = 0; t < jobs; ++t) threads_.emplace_back([this] { Work(); });

    std::vector<PackResult> results(requests_.size());
    for (size_t i = 0; i < requests_.size(); ++i) {
      Slot& s = slots_[i];
      {
        std::unique_lock lock(mutex_);
        pieceReady_.wait(lock, [&] { return s.ready; });
      }
      if (s.error) std::rethrow_exception(s.error);
      results[i] = Write(i, s);
      {
        std::lock_guard lock(mutex_);
        inFlight_ -= s.charge;
        s.piece = Bytes();
      }
      budgetFreed_.notify_all();
      if (options_.progress) options_.progress->Advance(s.identity.size);
    }
    if (options_.progress) options_.progress->Finish();
    return results;
  }

 private:
  // A packing thread: takes the next request in order when the budget lets it.
  void Work() {
    for (;;) {
      size_t i;
      {
        std::unique_lock lock(mutex_);
        budgetFreed_.wait(lock, [&] {
          return stop_ || next_ == slots_.size() || inFlight_ == 0 ||
                 inFlight_ + slots_[next_].charge <= options_.memoryBudget;
        });
        if (stop_ || next_ == slots_.size()) return;
        i = next_++;
        inFlight_ += slots_[i].charge;
      }
      Slot& s = slots_[i];
      std::exception_ptr error;
      try {
        Pack(requests_[i], s);
      } catch (...) {
        error = std::current_exception();
      }
      {
        std::lock_guard lock(mutex_);
        s.error = error;
        s.ready = true;
      }
      pieceReady_.notify_all();
    }
  }

  // Runs on a packing thread; touches only its own slot.
  static void Pack(const PackRequest& r, Slot& s) {
    using Kind = PackRequest::Kind;
    if (r.kind == Kind::kMeasure) {
      std::error_code ec;
      const uint64_t size = std::filesystem::file_size(r.source, ec);
      if (ec) throw UserError(r.origin.file, r.origin.line, "cannot read " + r.source.string() + ": " + ec.message());
      if (size > kMaxFileSize) throw UserError(r.origin.file, r.origin.line, r.source.string() + " " + TooLargeText(size));
      ForEachPart(r, size, [&](std::span<const uint8_t> part) { s.identity.Add(part); });
      return;
    }
    if (s.streamed) return;
    const Bytes read = r.source.empty() ? Bytes() : ReadWholeFile(r.source, r.origin);
    const Bytes& content = r.source.empty() ? r.content : read;
    s.identity.Add(content);
    if (content.empty()) return;
    if (r.kind == Kind::kPatchable) {
      const Bytes base = ReadWholeFile(r.patchBase, r.patchBaseOrigin);
      // A file equal to its base is not a patch: the archive stores the same bytes once.
      if (base != content) {
        if (base.size() > kMaxDeltaBase) {
          if (r.patchAlways)
            throw UserError(r.origin.file, r.origin.line, r.patchBase.string() +
                                                              " is too large to be the base of a patch (" +
                                                              std::to_string(kMaxDeltaBase >> 20) + " MiB at most)");
        } else {
          Bytes patch = MakePatch(base, content);
          if (!r.patchAlways) s.piece = PackPiece(content, r.packing);
          if (r.patchAlways || patch.size() < s.piece.size()) {
            s.piece = std::move(patch);
            s.patch = true;
          }
          return;
        }
      }
    }
    s.piece = PackPiece(content, r.packing);
  }

  void Append(std::span<const uint8_t> bytes) {
    if (archive_.Size() + bytes.size() > kMaxArchive) throw UserError("the file archive exceeds 4 GiB");
    archive_.Write(bytes);
  }

  // The writer: puts request i's data into the archive (or finds it there already).
  // This is the one place where an entry's packed data is written.
  PackResult Write(size_t i, Slot& s) {
    const PackRequest& r = requests_[i];
    PackResult result;
    StoredData& d = result.data;
    if (s.streamed) {
      std::error_code ec;
      const uint64_t size = std::filesystem::file_size(r.source, ec);
      if (ec) throw UserError(r.origin.file, r.origin.line, "cannot read " + r.source.string() + ": " + ec.message());
      if (size > kMaxFileSize) throw UserError(r.origin.file, r.origin.line, r.source.string() + " " + TooLargeText(size));
      ForEachPart(r, size, [&](std::span<const uint8_t> part) { s.identity.Add(part); });
    }
    d.fileSize = uint32_t(s.identity.size);
    d.checksum = s.identity.checksum;
    if (r.kind == PackRequest::Kind::kMeasure) return result;
    if (s.patch) {
      d.offset = uint32_t(archive_.Size());
      d.storedSize = uint32_t(s.piece.size());
      Append(s.piece);
      result.patch = true;
      return result;
    }
    if (s.identity.size == 0) {
      if (!empty_) {
        empty_ = uint32_t(archive_.Size());
        const uint8_t method = fmt::kMethodZlib;
        Append({&method, 1});
      }
      d.offset = *empty_;
      d.storedSize = 1;
      return result;
    }
    const Key key{r.packing, s.identity.size, s.identity.checksum, s.identity.hash};
    auto [first, last] = stored_.equal_range(key);
    for (auto it = first; it != last; ++it)
      if (SameData(requests_[it->second.first], r)) {
        d = it->second.second;
        return result;
      }
    d.offset = uint32_t(archive_.Size());
    if (s.streamed)
      PackStreamed(r, s);
    else
      Append(s.piece);
    d.storedSize = uint32_t(archive_.Size() - d.offset);
    stored_.emplace(key, std::make_pair(i, d));
    return result;
  }

  // A file too large to hold: its packing is chosen on its start (data that does not
  // compress is stored in every mode but the fast one), then it is packed as a stream
  // straight into the archive.
  void PackStreamed(const PackRequest& r, const Slot& s) {
    Packing packing = r.packing;
    if (packing != Packing::kFast && packing != Packing::kStored) {
      Bytes sample(std::min<uint64_t>(s.identity.size, kSampleSize));
      PartReader reader(r);
      size_t got = 0;
      while (got < sample.size())
        if (size_t n = reader.Read(sample.data() + got, sample.size() - got))
          got += n;
        else
          break;
      sample.resize(got);
      packing = ChoosePackingBySample(sample, packing);
    }
    Identity again;
    auto packer = StreamPacker::Start(packing, [this](std::span<const uint8_t> b) { Append(b); });
    ForEachPart(r, s.identity.size, [&](std::span<const uint8_t> part) {
      again.Add(part);
      packer->Feed(part);
    });
    packer->Finish();
    if (again.checksum != s.identity.checksum || again.hash != s.identity.hash)
      throw UserError(r.origin.file, r.origin.line, "cannot read " + r.source.string() + ": it changed while it was read");
  }

  struct Key {
    Packing packing;
    uint64_t size;
    uint32_t checksum;
    uint64_t hash;
    auto operator<=>(const Key&) const = default;
  };

  const std::vector<PackRequest>& requests_;
  const PackOptions& options_;
  ByteSink& archive_;
  std::vector<Slot> slots_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable pieceReady_, budgetFreed_;
  size_t next_ = 0;
  size_t inFlight_ = 0;
  bool stop_ = false;
  // Written data by identity: the request that wrote it and where.
  std::multimap<Key, std::pair<size_t, StoredData>> stored_;
  std::optional<uint32_t> empty_;
};

}  // namespace

std::vector<PackResult> PackArchive(const std::vector<PackRequest>& requests, const PackOptions& options,
                                    ByteSink& archive) {
  Packer packer(requests, options, archive);
  return packer.Run();
}

}  // namespace ferry
