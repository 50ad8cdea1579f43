// The two stream formats of the package: a method byte followed by a zlib stream
// (with zlib header) or a bzip2 stream. Compression for the writer, decompression
// for `ferry inspect` and the tests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace ferry {

// How a file's data is packed. The package lets every entry name its own method, so
// the builder can choose per file.
// Every packing but kFast stores data that does not compress as stored zlib blocks,
// judged on a sample, without packing it.
enum class Packing : uint8_t {
  kSmallest,  // zlib or bzip2, whichever packs a sample of the data smaller
  kZlib,      // zlib (deflate at a medium-strong level)
  kBzip2,     // bzip2
  kFast,      // zlib at a fast level, nothing tried: for quick test builds
  kStored,    // stored zlib blocks
};

// bzip2's block size, in 100 kB, for every bzip2 stream. The installer's decoder
// holds four bytes per byte of block and undoes the block sort by a random walk over
// that array, so the block's size decides how often the walk misses the cache. On the
// benchmark payload's text (bench/README.md): at 3 (1.2 MB) decoding takes 2.7 s
// where 4 takes 3.5–3.9 s and 9 about twice that, compressing 8 % less time than at
// 4, for streams larger by 0.7 % than at 4 and 1.7 % than at 9; 2 decodes no faster.
// One size for all streams (a file that fits in a smaller block packs the same but
// for the header byte) lets the decoder keep one array from file to file.
constexpr int kBzip2BlockSize = 3;

// Method byte + stream. Deterministic for the same input and library version.
std::vector<uint8_t> CompressPiece(uint8_t method, std::span<const uint8_t> data);

// Method byte + stream as `packing` asks, choosing by trial where it has a choice;
// the same bytes for the same input, whatever thread packs it.
std::vector<uint8_t> PackPiece(std::span<const uint8_t> data, Packing packing);

// A zlib stream made only of stored blocks (deflate's uncompressed form), without
// the method byte: the smallest form of data that does not compress.
std::vector<uint8_t> StoredZlibStream(std::span<const uint8_t> data);

// Packs data that comes in parts, for a file too large to hold whole: the method is
// fixed when it starts, each Feed passes the stream bytes made so far to `out`, and
// Finish ends the stream. The first byte passed out is the method byte.
class StreamPacker {
 public:
  using Sink = std::function<void(std::span<const uint8_t>)>;
  virtual ~StreamPacker() = default;
  virtual void Feed(std::span<const uint8_t> data) = 0;
  virtual void Finish() = 0;
  // `packing` must name one method (kSmallest is resolved by the caller first).
  static std::unique_ptr<StreamPacker> Start(Packing packing, Sink out);
};

// The packing a large file gets, judged on a sample of it (its first part): kSmallest
// becomes the method that packs the sample smaller, kZlib and kBzip2 stay unless the
// sample does not compress (then kStored), kFast and kStored stay.
Packing ChoosePackingBySample(std::span<const uint8_t> sample, Packing packing);

// Decodes method byte + stream; nullopt when the method is unknown, the stream is
// damaged, or its output would exceed `limit` bytes. A piece that is only a method
// byte decodes to nothing.
std::optional<std::vector<uint8_t>> DecompressPiece(std::span<const uint8_t> piece, size_t limit);

}  // namespace ferry
