// The two stream formats of the package: a method byte followed by a zlib stream
// (with zlib header) or a bzip2 stream. Compression for the writer, decompression
// for `ferry inspect` and the tests.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ferry {

// Method byte + stream. Deterministic for the same input and library version.
std::vector<uint8_t> CompressPiece(uint8_t method, std::span<const uint8_t> data);

// Decodes method byte + stream; nullopt when the method is unknown, the stream is
// damaged, or its output would exceed `limit` bytes. A piece that is only a method
// byte decodes to nothing.
std::optional<std::vector<uint8_t>> DecompressPiece(std::span<const uint8_t> piece, size_t limit);

}  // namespace ferry
