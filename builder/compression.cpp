#include "builder/compression.h"

#include <bzlib.h>
#include <zlib.h>

#include <stdexcept>

#include "format/package.h"

namespace ferry {

namespace {

std::vector<uint8_t> DeflateStream(std::span<const uint8_t> data) {
  uLongf bound = compressBound(uLong(data.size()));
  std::vector<uint8_t> out(bound);
  if (compress2(out.data(), &bound, data.data(), uLong(data.size()), Z_BEST_COMPRESSION) != Z_OK)
    throw std::runtime_error("zlib compression failed");
  out.resize(bound);
  return out;
}

std::vector<uint8_t> Bzip2Stream(std::span<const uint8_t> data) {
  // bzip2 guarantees its output fits in 1% + 600 bytes more than the input.
  unsigned int size = unsigned(data.size() + data.size() / 100 + 601);
  std::vector<uint8_t> out(size);
  int rc = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &size,
                                    const_cast<char*>(reinterpret_cast<const char*>(data.data())),
                                    unsigned(data.size()), 9, 0, 0);
  if (rc != BZ_OK) throw std::runtime_error("bzip2 compression failed");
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

}  // namespace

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
