#include "builder/compression.h"

#include <bzlib.h>
#include <libdeflate.h>
#include <zlib.h>

#include <array>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "format/package.h"

namespace ferry {

namespace {

// The deflate level of "smallest" and "zlib". libdeflate's levels from 10 up run its
// near-optimal parser, several times slower for a percent or two; at this level its
// streams are already smaller than zlib's level 9 (measured on text and binary
// tables, bench/README.md), which any inflater reads.
constexpr int kDeflateLevel = 6;
constexpr int kFastDeflate = 1;
// The cheap probe that tells incompressible data in the modes that do not deflate.
constexpr int kProbeDeflate = 1;

// Working memory of the compressors. Each bzip2 stream takes about 3.5 MB in three
// blocks and each libdeflate compressor several hundred KB; allocated and freed once
// per file, every one went to the system and back (one file in three cost an munmap
// and its page faults, a sixth of the build's time on two cores). Freed blocks wait
// here for the next stream that needs the same size. The pool never holds more than
// the packing threads once had in use at the same time, and at most kPoolLimit.
class WorkMemory {
 public:
  ~WorkMemory() {
    for (Header* block : idle_) std::free(block);
  }

  void* Take(size_t size) {
    {
      const std::lock_guard lock(mutex_);
      for (size_t i = 0; i < idle_.size(); ++i) {
        if (idle_[i]->size != size) continue;
        Header* block = idle_[i];
        idle_[i] = idle_.back();
        idle_.pop_back();
        held_ -= size;
        return block + 1;
      }
    }
    auto* block = static_cast<Header*>(std::malloc(sizeof(Header) + size));
    if (!block) return nullptr;
    block->size = size;
    return block + 1;
  }

  void Give(void* memory) {
    if (!memory) return;
    Header* block = static_cast<Header*>(memory) - 1;
    {
      const std::lock_guard lock(mutex_);
      if (held_ + block->size <= kPoolLimit) {
        idle_.push_back(block);
        held_ += block->size;
        return;
      }
    }
    std::free(block);
  }

 private:
  static constexpr size_t kPoolLimit = size_t(64) << 20;
  // Keeps what follows at malloc's alignment.
  struct alignas(alignof(std::max_align_t)) Header {
    size_t size;
  };
  std::mutex mutex_;
  std::vector<Header*> idle_;
  size_t held_ = 0;
};

WorkMemory& Pool() {
  static WorkMemory pool;
  return pool;
}

void* TakeForBzip2(void*, int count, int size) { return Pool().Take(size_t(count) * size_t(size)); }
void GiveForBzip2(void*, void* memory) { Pool().Give(memory); }

// libdeflate takes one allocator for the whole process; set before its first use.
void UsePoolForDeflate() {
  static std::once_flag once;
  std::call_once(once, [] {
    libdeflate_set_memory_allocator([](size_t size) { return Pool().Take(size); },
                                    [](void* memory) { Pool().Give(memory); });
  });
}

// A bzip2 stream whose working memory comes from the pool.
bz_stream PooledBzip2() {
  bz_stream b{};
  b.bzalloc = TakeForBzip2;
  b.bzfree = GiveForBzip2;
  return b;
}

// A compressor of its own for each stream: one must not be shared between threads,
// and a per-thread cache would be destroyed at thread exit, which MinGW's thread
// storage gets wrong (ferry.exe freed a bad pointer as its packing threads ended).
// Its large allocation comes from the pool above, so setting one up costs little.
struct FreeCompressor {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

std::vector<uint8_t> DeflateStream(std::span<const uint8_t> data, int level = kDeflateLevel) {
  UsePoolForDeflate();
  std::unique_ptr<libdeflate_compressor, FreeCompressor> c(libdeflate_alloc_compressor(level));
  if (!c) throw std::bad_alloc();
  std::vector<uint8_t> out(libdeflate_zlib_compress_bound(c.get(), data.size()));
  const size_t size = libdeflate_zlib_compress(c.get(), data.data(), data.size(), out.data(), out.size());
  if (size == 0) throw std::runtime_error("zlib compression failed");
  out.resize(size);
  return out;
}

constexpr size_t kStoredBlockMax = 65535;

// Bytes of a stored-blocks zlib stream of n bytes: header, 5 bytes per block, the
// data, Adler-32.
size_t StoredZlibSize(size_t n) {
  const size_t blocks = n == 0 ? 1 : (n + kStoredBlockMax - 1) / kStoredBlockMax;
  return 2 + 5 * blocks + n + 4;
}

// One stored block's header: BFINAL and BTYPE 00 in the first byte (byte-aligned,
// since every block before it was stored too), then LEN and its complement.
void PutStoredBlockHeader(std::vector<uint8_t>& out, size_t length, bool last) {
  out.push_back(last ? 1 : 0);
  out.push_back(uint8_t(length));
  out.push_back(uint8_t(length >> 8));
  out.push_back(uint8_t(~length));
  out.push_back(uint8_t(~length >> 8));
}

void PutAdler(std::vector<uint8_t>& out, uint32_t adler) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(adler >> shift));
}

// zlib header for deflate with a 32 KiB window and no dictionary; the second byte
// makes the pair a multiple of 31 and names the level class.
constexpr uint8_t kZlibHeaderFast[2] = {0x78, 0x01};

uLong Adler(uLong adler, std::span<const uint8_t> data) {
  // adler32 takes at most a uInt at a time.
  while (!data.empty()) {
    const size_t n = std::min<size_t>(data.size(), 1u << 30);
    adler = adler32(adler, data.data(), uInt(n));
    data = data.subspan(n);
  }
  return adler;
}

std::vector<uint8_t> Bzip2Stream(std::span<const uint8_t> data) {
  // bzip2 guarantees its output fits in 1% + 600 bytes more than the input.
  std::vector<uint8_t> out(data.size() + data.size() / 100 + 601);
  bz_stream b = PooledBzip2();
  if (BZ2_bzCompressInit(&b, kBzip2BlockSize, 0, 0) != BZ_OK) throw std::runtime_error("bzip2 compression failed to start");
  b.next_in = const_cast<char*>(reinterpret_cast<const char*>(data.data()));
  b.avail_in = unsigned(data.size());
  b.next_out = reinterpret_cast<char*>(out.data());
  b.avail_out = unsigned(out.size());
  const int rc = BZ2_bzCompress(&b, BZ_FINISH);
  const size_t size = out.size() - b.avail_out;
  BZ2_bzCompressEnd(&b);
  if (rc != BZ_STREAM_END) throw std::runtime_error("bzip2 compression failed");
  out.resize(size);
  return out;
}

std::optional<std::vector<uint8_t>> Inflate(std::span<const uint8_t> in, size_t limit) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  std::vector<uint8_t> out;
  uint8_t buffer[16384];
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = uInt(in.size());
  int rc;
  do {
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    size_t got = sizeof buffer - z.avail_out;
    if (out.size() + got > limit) {
      rc = Z_BUF_ERROR;
      break;
    }
    out.insert(out.end(), buffer, buffer + got);
    if (rc == Z_OK && got == 0 && z.avail_in == 0) {
      rc = Z_BUF_ERROR;  // the stream ends early
      break;
    }
  } while (rc != Z_STREAM_END);
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

std::optional<std::vector<uint8_t>> Bunzip(std::span<const uint8_t> in, size_t limit) {
  bz_stream b{};
  if (BZ2_bzDecompressInit(&b, 0, 0) != BZ_OK) return std::nullopt;
  std::vector<uint8_t> out;
  char buffer[16384];
  b.next_in = const_cast<char*>(reinterpret_cast<const char*>(in.data()));
  b.avail_in = unsigned(in.size());
  int rc;
  do {
    b.next_out = buffer;
    b.avail_out = sizeof buffer;
    rc = BZ2_bzDecompress(&b);
    if (rc != BZ_OK && rc != BZ_STREAM_END) break;
    size_t got = sizeof buffer - b.avail_out;
    if (out.size() + got > limit) {
      rc = BZ_DATA_ERROR;
      break;
    }
    out.insert(out.end(), buffer, buffer + got);
    if (rc == BZ_OK && got == 0 && b.avail_in == 0) {
      rc = BZ_UNEXPECTED_EOF;
      break;
    }
  } while (rc != BZ_STREAM_END);
  BZ2_bzDecompressEnd(&b);
  if (rc != BZ_STREAM_END) return std::nullopt;
  return out;
}

std::vector<uint8_t> WithMethod(uint8_t method, const std::vector<uint8_t>& stream) {
  std::vector<uint8_t> piece;
  piece.reserve(stream.size() + 1);
  piece.push_back(method);
  piece.insert(piece.end(), stream.begin(), stream.end());
  return piece;
}

// A packed piece and the packing that made it.
struct Packed {
  Packing by;
  std::vector<uint8_t> piece;
};

// The smaller of a deflate stream and the stored form; an equal size is stored, the
// plain form (deflate encoders may emit stored blocks of their own, split elsewhere).
Packed SmallerOfDeflateAndStored(std::span<const uint8_t> data, std::vector<uint8_t> deflated, Packing by) {
  if (deflated.size() >= StoredZlibSize(data.size()))
    return {Packing::kStored, WithMethod(fmt::kMethodZlib, StoredZlibStream(data))};
  return {by, WithMethod(fmt::kMethodZlib, deflated)};
}

// Data whose deflate saves less than this share is taken as incompressible (random
// bytes, media, archives): it is stored, and no slow method is tried on it.
constexpr size_t kIncompressiblePercent = 98;

bool Incompressible(size_t packed, size_t raw) { return packed * 100 >= raw * kIncompressiblePercent; }

// Data is judged on a sample: the whole when it is small, else its first and its
// last 32 KiB, so a file whose start differs from the rest (a program with data
// appended, an archive with a text header) is not judged on its start alone. Each
// trial on the sample costs little beside one full packing. (Four slices of 16 KiB
// judged the benchmark's binary files worse: too short against their 4 KiB blocks.)
constexpr size_t kSliceSize = 32u << 10;
constexpr size_t kSlices = 2;
constexpr size_t kSampleSize = kSliceSize * kSlices;

class Sample {
 public:
  explicit Sample(std::span<const uint8_t> data) : bytes_(data) {
    if (data.size() <= kSampleSize) return;
    slices_.reserve(kSampleSize);
    const size_t stride = (data.size() - kSliceSize) / (kSlices - 1);
    for (size_t i = 0; i < kSlices; ++i) {
      const auto slice = data.subspan(i * stride, kSliceSize);
      slices_.insert(slices_.end(), slice.begin(), slice.end());
    }
    bytes_ = slices_;
  }
  std::span<const uint8_t> bytes() const { return bytes_; }
  bool whole() const { return slices_.empty(); }

 private:
  std::vector<uint8_t> slices_;
  std::span<const uint8_t> bytes_;
};

// On the sample of a large file, bzip2 must beat deflate by this much before the
// file is packed with bzip2 alone: it installs several times slower, and where the
// two are close on the sample (binary tables) either may win on the whole (measured
// on the benchmark payload: text wins by 25 % and more).
constexpr size_t kBzip2AheadPercent = 97;

Packed Stored(std::span<const uint8_t> data) { return {Packing::kStored, WithMethod(fmt::kMethodZlib, StoredZlibStream(data))}; }

// The smaller of a bzip2 stream and the stored form.
Packed SmallerOfBzip2AndStored(std::span<const uint8_t> data, const std::vector<uint8_t>& bz) {
  if (bz.size() >= StoredZlibSize(data.size())) return Stored(data);
  return {Packing::kBzip2, WithMethod(fmt::kMethodBzip2, bz)};
}

// "zlib": deflate, or stored blocks for data that does not compress. A large file
// whose sample does not compress is stored without deflating the whole.
Packed PackZlib(std::span<const uint8_t> data) {
  const Sample sample(data);
  if (!sample.whole() && Incompressible(DeflateStream(sample.bytes()).size(), sample.bytes().size()))
    return Stored(data);
  return SmallerOfDeflateAndStored(data, DeflateStream(data), Packing::kZlib);
}

// "bzip2": bzip2, or stored blocks for data that a fast deflate of its sample cannot
// shrink (bzip2 is at its slowest on such data, and makes it larger).
Packed PackBzip2(std::span<const uint8_t> data) {
  const Sample sample(data);
  if (Incompressible(DeflateStream(sample.bytes(), kProbeDeflate).size(), sample.bytes().size())) return Stored(data);
  return SmallerOfBzip2AndStored(data, Bzip2Stream(data));
}

// "smallest": deflate and bzip2 are tried on the sample, and only the winner on the
// whole of a large file. Data the sample's deflate cannot shrink is stored. With
// `pack` false only the choice is made (its piece is empty unless the sample was
// the whole data).
Packed PackSmallest(std::span<const uint8_t> data, bool pack = true) {
  const Sample sample(data);
  std::vector<uint8_t> deflated = DeflateStream(sample.bytes());
  if (Incompressible(deflated.size(), sample.bytes().size())) {
    if (sample.whole()) return SmallerOfDeflateAndStored(data, std::move(deflated), Packing::kZlib);
    return pack ? Stored(data) : Packed{Packing::kStored, {}};
  }
  const std::vector<uint8_t> bz = Bzip2Stream(sample.bytes());
  if (sample.whole()) {
    Packed zlib = SmallerOfDeflateAndStored(data, std::move(deflated), Packing::kZlib);
    // Ties go to zlib, the faster to install.
    if (bz.size() + 1 < zlib.piece.size()) return {Packing::kBzip2, WithMethod(fmt::kMethodBzip2, bz)};
    return zlib;
  }
  if (bz.size() * 100 < deflated.size() * kBzip2AheadPercent) {
    if (!pack) return {Packing::kBzip2, {}};
    return SmallerOfBzip2AndStored(data, Bzip2Stream(data));
  }
  if (!pack) return {Packing::kZlib, {}};
  return SmallerOfDeflateAndStored(data, DeflateStream(data), Packing::kZlib);
}

// Stream packers for files too large to hold whole.

class ZlibStreamPacker : public StreamPacker {
 public:
  ZlibStreamPacker(int level, Sink out) : out_(std::move(out)) {
    if (deflateInit(&z_, level) != Z_OK) throw std::runtime_error("zlib compression failed to start");
    const uint8_t method = fmt::kMethodZlib;
    out_({&method, 1});
  }
  ~ZlibStreamPacker() override { deflateEnd(&z_); }
  void Feed(std::span<const uint8_t> data) override { Run(data, Z_NO_FLUSH); }
  void Finish() override { Run({}, Z_FINISH); }

 private:
  void Run(std::span<const uint8_t> data, int flush) {
    z_.next_in = const_cast<Bytef*>(data.data());
    z_.avail_in = uInt(data.size());
    int rc;
    do {
      z_.next_out = buffer_.data();
      z_.avail_out = uInt(buffer_.size());
      rc = deflate(&z_, flush);
      if (rc == Z_STREAM_ERROR) throw std::runtime_error("zlib compression failed");
      out_({buffer_.data(), buffer_.size() - z_.avail_out});
    } while (z_.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  }
  z_stream z_{};
  Sink out_;
  std::array<uint8_t, 1 << 16> buffer_;
};

class Bzip2StreamPacker : public StreamPacker {
 public:
  explicit Bzip2StreamPacker(Sink out) : b_(PooledBzip2()), out_(std::move(out)) {
    if (BZ2_bzCompressInit(&b_, kBzip2BlockSize, 0, 0) != BZ_OK) throw std::runtime_error("bzip2 compression failed to start");
    const uint8_t method = fmt::kMethodBzip2;
    out_({&method, 1});
  }
  ~Bzip2StreamPacker() override { BZ2_bzCompressEnd(&b_); }
  void Feed(std::span<const uint8_t> data) override {
    b_.next_in = const_cast<char*>(reinterpret_cast<const char*>(data.data()));
    b_.avail_in = unsigned(data.size());
    while (b_.avail_in > 0) Step(BZ_RUN);
  }
  void Finish() override {
    while (Step(BZ_FINISH) != BZ_STREAM_END) {
    }
  }

 private:
  int Step(int action) {
    b_.next_out = reinterpret_cast<char*>(buffer_.data());
    b_.avail_out = unsigned(buffer_.size());
    const int rc = BZ2_bzCompress(&b_, action);
    if (rc < 0) throw std::runtime_error("bzip2 compression failed");
    out_({buffer_.data(), buffer_.size() - b_.avail_out});
    return rc;
  }
  bz_stream b_;
  Sink out_;
  std::array<uint8_t, 1 << 16> buffer_;
};

// Stored blocks, each full but the last; a part that ends mid-block waits for more.
class StoredStreamPacker : public StreamPacker {
 public:
  explicit StoredStreamPacker(Sink out) : out_(std::move(out)) {
    const uint8_t head[3] = {fmt::kMethodZlib, kZlibHeaderFast[0], kZlibHeaderFast[1]};
    out_(head);
    pending_.reserve(kStoredBlockMax);
  }
  void Feed(std::span<const uint8_t> data) override {
    adler_ = Adler(adler_, data);
    while (!data.empty()) {
      const size_t n = std::min(data.size(), kStoredBlockMax - pending_.size());
      pending_.insert(pending_.end(), data.begin(), data.begin() + ptrdiff_t(n));
      data = data.subspan(n);
      if (pending_.size() == kStoredBlockMax && !data.empty()) Flush(false);
    }
  }
  void Finish() override {
    Flush(true);
    std::vector<uint8_t> trailer;
    PutAdler(trailer, uint32_t(adler_));
    out_(trailer);
  }

 private:
  void Flush(bool last) {
    std::vector<uint8_t> block;
    block.reserve(pending_.size() + 5);
    PutStoredBlockHeader(block, pending_.size(), last);
    block.insert(block.end(), pending_.begin(), pending_.end());
    out_(block);
    pending_.clear();
  }
  Sink out_;
  std::vector<uint8_t> pending_;
  uLong adler_ = adler32(0, nullptr, 0);
};

}  // namespace

std::vector<uint8_t> StoredZlibStream(std::span<const uint8_t> data) {
  std::vector<uint8_t> out;
  out.reserve(StoredZlibSize(data.size()));
  out.insert(out.end(), kZlibHeaderFast, kZlibHeaderFast + 2);
  size_t at = 0;
  do {
    const size_t n = std::min(data.size() - at, kStoredBlockMax);
    PutStoredBlockHeader(out, n, at + n == data.size());
    out.insert(out.end(), data.begin() + ptrdiff_t(at), data.begin() + ptrdiff_t(at + n));
    at += n;
  } while (at < data.size());
  PutAdler(out, uint32_t(Adler(adler32(0, nullptr, 0), data)));
  return out;
}

std::vector<uint8_t> PackPiece(std::span<const uint8_t> data, Packing packing) {
  switch (packing) {
    case Packing::kSmallest:
      return PackSmallest(data).piece;
    case Packing::kZlib:
      return PackZlib(data).piece;
    case Packing::kBzip2:
      return PackBzip2(data).piece;
    case Packing::kFast:
      return SmallerOfDeflateAndStored(data, DeflateStream(data, kFastDeflate), packing).piece;
    case Packing::kStored:
      return WithMethod(fmt::kMethodZlib, StoredZlibStream(data));
  }
  throw std::invalid_argument("unknown packing");
}

Packing ChoosePackingBySample(std::span<const uint8_t> sample, Packing packing) {
  switch (packing) {
    case Packing::kSmallest:
      return PackSmallest(sample, false).by;
    case Packing::kZlib:
    case Packing::kBzip2: {
      const Sample part(sample);
      const bool incompressible = Incompressible(DeflateStream(part.bytes(), kProbeDeflate).size(), part.bytes().size());
      return incompressible ? Packing::kStored : packing;
    }
    case Packing::kFast:
    case Packing::kStored:
      break;
  }
  return packing;
}

std::unique_ptr<StreamPacker> StreamPacker::Start(Packing packing, Sink out) {
  switch (packing) {
    case Packing::kZlib:
      return std::make_unique<ZlibStreamPacker>(Z_BEST_COMPRESSION, std::move(out));
    case Packing::kFast:
      return std::make_unique<ZlibStreamPacker>(kFastDeflate, std::move(out));
    case Packing::kBzip2:
      return std::make_unique<Bzip2StreamPacker>(std::move(out));
    case Packing::kStored:
      return std::make_unique<StoredStreamPacker>(std::move(out));
    case Packing::kSmallest:
      break;
  }
  throw std::invalid_argument("a stream packer needs one method");
}

std::vector<uint8_t> CompressPiece(uint8_t method, std::span<const uint8_t> data) {
  std::vector<uint8_t> stream;
  if (method == fmt::kMethodZlib)
    stream = DeflateStream(data);
  else if (method == fmt::kMethodBzip2)
    stream = Bzip2Stream(data);
  else
    throw std::invalid_argument("unknown compression method");
  std::vector<uint8_t> piece;
  piece.reserve(stream.size() + 1);
  piece.push_back(method);
  piece.insert(piece.end(), stream.begin(), stream.end());
  return piece;
}

std::optional<std::vector<uint8_t>> DecompressPiece(std::span<const uint8_t> piece, size_t limit) {
  if (piece.empty()) return std::nullopt;
  if (piece.size() == 1) return std::vector<uint8_t>{};
  auto stream = piece.subspan(1);
  if (piece[0] == fmt::kMethodZlib) return Inflate(stream, limit);
  if (piece[0] == fmt::kMethodBzip2) return Bunzip(stream, limit);
  return std::nullopt;
}

}  // namespace ferry
