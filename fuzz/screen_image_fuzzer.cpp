// Feeds arbitrary bytes to the checks of the pictures the engine hands to GDI: the
// screen picture (a BMP file: uncompressed, bit fields, RLE8, RLE4) and the page
// pictures. Whatever a check lets through is then decoded here the way a decoder
// that believes the picture would: trusting every code of a run-length stream rather
// than its size, reading every row. Those decoders work on exact-size copies and
// stop the run on any read outside the bits or any write outside the picture, so a
// check that lets through too much is caught.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "format/background.h"
#include "format/bytes.h"
#include "format/checks.h"
#include "format/dib.h"

namespace {

namespace B = fmt::background;

// Reads the run-length stream to its end code, as GDI's decoders may, without
// looking at the stream size: every byte it takes must lie inside the checked
// bits, and every pixel it sets inside the picture.
uint32_t DecodeRunLengths(const fmt::ScreenDibView& v) {
  const std::vector<uint8_t> stream(v.bits, v.bits + v.bitsSize);  // exact copy
  // The pixels are not kept (a picture may be 32767 pixels square); each one's place
  // is checked and its colour index summed.
  uint32_t sum = 0;
  size_t at = 0;
  uint32_t x = 0, y = 0;
  auto take = [&]() -> uint8_t {
    if (at >= stream.size()) std::abort();  // a code the check did not see
    return stream[at++];
  };
  auto put = [&](uint8_t index) {
    if (x >= uint32_t(v.width) || y >= uint32_t(v.height)) std::abort();
    ++x;
    sum += index;
  };
  for (;;) {
    const uint8_t first = take(), second = take();
    if (first != 0) {
      for (uint32_t i = 0; i < first; ++i)
        put(v.compression == B::kRle8 ? second : ((i & 1) ? second & 0x0F : second >> 4));
      continue;
    }
    if (second == B::kRleEndOfLine) {
      x = 0;
      ++y;
    } else if (second == B::kRleEndOfPicture) {
      return sum;
    } else if (second == B::kRleMove) {
      x += take();
      y += take();
    } else {
      uint8_t byte = 0;
      for (uint32_t i = 0; i < second; ++i) {
        if (v.compression == B::kRle8) {
          put(take());
        } else {
          if (!(i & 1)) byte = take();
          put((i & 1) ? byte & 0x0F : byte >> 4);
        }
      }
      const uint32_t used = v.compression == B::kRle8 ? second : (second + 1u) / 2;
      if (used & 1) take();  // the padding byte
    }
  }
}

// Reads every pixel of every row, and every colour a pixel may name.
uint32_t ReadRows(const uint8_t* bits, uint32_t bitsSize, int32_t width, int32_t height, uint16_t bitCount,
                  const uint8_t* colours, uint32_t colourCount) {
  const std::vector<uint8_t> copy(bits, bits + bitsSize);
  const std::vector<uint8_t> table(colours, colours + 4 * size_t(colourCount));
  const size_t stride = ((size_t(width) * bitCount + 31) / 32) * 4;
  if (stride * size_t(height) > copy.size()) std::abort();
  uint32_t sum = 0;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = copy.data() + size_t(y) * stride;
    for (int32_t x = 0; x < width; ++x) {
      const size_t bit = size_t(x) * bitCount;
      uint32_t value = 0;
      for (uint16_t k = 0; k < (bitCount + 7) / 8; ++k) value = value << 8 | row[bit / 8 + k];
      if (bitCount < 8) value = (value >> (8 - bitCount - bit % 8)) & ((1u << bitCount) - 1);
      if (bitCount <= 8 && value < colourCount) value = fmt::LoadU32(table.data() + 4 * value);
      sum += value;
    }
  }
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so that a check reading past the input is caught.
  const std::vector<uint8_t> file(data, data + size);
  const fmt::Block whole{file.data(), file.size()};
  fmt::ScreenDibView v;
  if (!fmt::CheckScreenImage(whole, &v)) {
    const uint8_t* end = file.data() + file.size();
    if (v.dib != file.data() + fmt::dib::kFileHeaderSize || v.bits < v.dib + fmt::dib::kHeaderSize ||
        v.bits + v.bitsSize > end)
      std::abort();
    if (v.width < 1 || v.height < 1 || v.colourCount > 256) std::abort();
    const uint8_t* colours = v.dib + fmt::dib::kHeaderSize + (v.compression == B::kBitFields ? 4 * B::kMaskCount : 0);
    if (colours + 4 * size_t(v.colourCount) > v.bits) std::abort();
    if (v.compression == B::kRle8 || v.compression == B::kRle4) {
      volatile uint32_t sum = DecodeRunLengths(v);
      (void)sum;
    } else {
      volatile uint32_t sum = ReadRows(v.bits, v.bitsSize, v.width, v.height, v.bitCount, colours, v.colourCount);
      (void)sum;
    }
  }
  // The same bytes as a page picture (a DIB without the file header).
  fmt::PictureView p;
  if (!fmt::CheckPicture(whole, &p)) {
    const size_t stride = ((size_t(p.width) * p.bitCount + 31) / 32) * 4;
    if (p.bits + stride * size_t(p.height) > file.data() + file.size()) std::abort();
    volatile uint32_t sum = ReadRows(p.bits, uint32_t(stride * size_t(p.height)), p.width, p.height, p.bitCount,
                                     p.dib + fmt::dib::kHeaderSize, p.colourCount);
    (void)sum;
  }
  // And as an image table of such pictures.
  volatile bool sound = fmt::CheckPictures(whole) == nullptr;
  (void)sound;
  return 0;
}
