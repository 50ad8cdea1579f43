#include "builder/png.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "format/bytes.h"
#include "format/dib.h"

namespace ferry {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// PNG stores its numbers most significant byte first.
uint32_t LoadBigU32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
uint16_t LoadBigU16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }

enum ColourType : uint8_t { kGrey = 0, kRgb = 2, kPalette = 3, kGreyAlpha = 4, kRgba = 6 };

// Samples per pixel for a colour type; 0 for a colour type that does not exist.
int ChannelsOf(uint8_t colourType) {
  switch (colourType) {
    case kGrey: return 1;
    case kRgb: return 3;
    case kPalette: return 1;
    case kGreyAlpha: return 2;
    case kRgba: return 4;
  }
  return 0;
}

bool DepthAllowed(uint8_t colourType, uint8_t depth) {
  switch (colourType) {
    case kGrey: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case kPalette: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    default: return depth == 8 || depth == 16;
  }
}

// One pass over the picture: which pixels its rows hold. A plain picture is one pass
// over every pixel; an interlaced one is seven passes over sparser and sparser grids.
struct Pass {
  uint32_t x0, y0, dx, dy;
};
constexpr std::array<Pass, 1> kPlain = {{{0, 0, 1, 1}}};
constexpr std::array<Pass, 7> kAdam7 = {{
    {0, 0, 8, 8},
    {4, 0, 8, 8},
    {0, 4, 4, 8},
    {2, 0, 4, 4},
    {0, 2, 2, 4},
    {1, 0, 2, 2},
    {0, 1, 1, 2},
}};

// How many of `size` pixels a pass starting at `start` and stepping by `step` covers.
uint32_t PassExtent(uint32_t size, uint32_t start, uint32_t step) {
  return size > start ? (size - start + step - 1) / step : 0;
}

// The compressed image data can grow at most about 1032 times when inflated; a file
// whose pixels would need more than that is short of data, and saying so up front
// avoids setting aside memory for a picture that cannot be there.
constexpr uint64_t kMostInflation = 1100;

// Hands zlib at most this much at a time: its counters are 32 bits wide.
constexpr size_t kZlibPiece = size_t(1) << 30;

class Decoder {
 public:
  Decoder(const Bytes& file, std::string* error) : file_(file), error_(error) {}

  std::optional<RgbaImage> Run() {
    if (!IsPng(file_)) {
      Fail("is not a PNG file");
      return std::nullopt;
    }
    if (!ReadChunks() || !Inflate() || !Unfilter()) return std::nullopt;
    return std::move(image_);
  }

 private:
  // Records why the file cannot be read; returns false for the caller to pass on.
  bool Fail(std::string message) {
    if (error_) *error_ = std::move(message);
    return false;
  }
  bool Damaged(const std::string& what) { return Fail("is damaged: " + what); }

  // Walks the chunks up to IEND: checks each one's checksum, reads the header, the
  // palette and the transparency, and gathers the image data.
  bool ReadChunks() {
    enum { kNoData, kInData, kDataDone } data = kNoData;
    bool sawHeader = false, sawPalette = false, sawTransparency = false;
    size_t pos = sizeof kSignature;
    for (;;) {
      const size_t left = file_.size() - pos;
      if (left == 0) return Damaged("it ends before the IEND chunk");
      if (left < 8) return Damaged("it ends in the middle of a chunk");
      // Each chunk: its data's length, a four-letter name, the data, a checksum.
      const uint8_t* p = file_.data() + pos;
      const uint32_t length = LoadBigU32(p);
      const std::string type(reinterpret_cast<const char*>(p + 4), 4);
      if (!std::all_of(type.begin(), type.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }))
        return Damaged("a chunk has a name that is not four letters");
      if (length > 0x7FFFFFFF) return Damaged("the " + type + " chunk's length is impossible");
      if (left < 12 || length > left - 12) return Damaged("it ends in the middle of the " + type + " chunk");
      // The checksum covers the name and the data.
      if (crc32(0, p + 4, uInt(length) + 4) != LoadBigU32(p + 8 + length))
        return Damaged("the " + type + " chunk's checksum does not match");
      const uint8_t* body = p + 8;
      pos += size_t(length) + 12;

      if (!sawHeader && type != "IHDR") return Damaged("it does not start with an IHDR chunk");
      if (data == kInData && type != "IDAT") data = kDataDone;

      if (type == "IHDR") {
        if (sawHeader) return Damaged("it has two IHDR chunks");
        sawHeader = true;
        if (!ReadHeader(body, length)) return false;
      } else if (type == "PLTE") {
        if (sawPalette) return Damaged("it has two palettes");
        if (data != kNoData) return Damaged("the palette comes after the image data");
        if (colourType_ == kGrey || colourType_ == kGreyAlpha)
          return Damaged("a grey picture has a palette");
        if (length == 0 || length % 3 != 0 || length > 256 * 3)
          return Damaged("the palette's length is not a whole number of colours from 1 to 256");
        sawPalette = true;
        paletteSize_ = length / 3;
        for (uint32_t i = 0; i < paletteSize_; ++i)
          palette_[i] = {body[3 * i], body[3 * i + 1], body[3 * i + 2], 255};
      } else if (type == "tRNS") {
        if (sawTransparency) return Damaged("it has two tRNS chunks");
        if (data != kNoData) return Damaged("the tRNS chunk comes after the image data");
        sawTransparency = true;
        if (!ReadTransparency(body, length, sawPalette)) return false;
      } else if (type == "IDAT") {
        if (data == kDataDone) return Damaged("other chunks come between parts of the image data");
        if (colourType_ == kPalette && !sawPalette) return Damaged("it has no palette (PLTE chunk)");
        data = kInData;
        compressed_.insert(compressed_.end(), body, body + length);
      } else if (type == "IEND") {
        break;
      } else if ((type[0] & 0x20) == 0) {
        // A capital first letter marks a chunk the picture cannot be drawn without.
        return Fail("needs something ferry cannot read (the " + type + " chunk)");
      }
      // Other chunks (text, gamma, dates and the like) change nothing ferry draws.
    }
    if (data == kNoData) return Damaged("it has no image data (IDAT chunk)");
    return true;
  }

  bool ReadHeader(const uint8_t* body, uint32_t length) {
    if (length != 13) return Damaged("the IHDR chunk has the wrong length");
    image_.width = LoadBigU32(body);
    image_.height = LoadBigU32(body + 4);
    depth_ = body[8];
    colourType_ = body[9];
    const uint8_t compression = body[10], filter = body[11];
    interlace_ = body[12];
    if (image_.width == 0) return Damaged("the picture is 0 pixels wide");
    if (image_.height == 0) return Damaged("the picture is 0 pixels high");
    if (image_.width > kMaxPngSide)
      return Fail("is too large (more than " + std::to_string(kMaxPngSide) + " pixels wide)");
    if (image_.height > kMaxPngSide)
      return Fail("is too large (more than " + std::to_string(kMaxPngSide) + " pixels high)");
    channels_ = ChannelsOf(colourType_);
    if (channels_ == 0) return Damaged("colour type " + std::to_string(colourType_) + " does not exist");
    if (!DepthAllowed(colourType_, depth_))
      return Damaged("colour type " + std::to_string(colourType_) + " cannot have " + std::to_string(depth_) +
                     " bits per sample");
    if (compression != 0) return Fail("uses a compression method ferry does not know");
    if (filter != 0) return Fail("uses a filter method ferry does not know");
    if (interlace_ > 1) return Fail("uses an interlace method ferry does not know");
    return true;
  }

  bool ReadTransparency(const uint8_t* body, uint32_t length, bool sawPalette) {
    switch (colourType_) {
      case kGrey:
        if (length != 2) return Damaged("the tRNS chunk has the wrong length");
        transparent_ = {LoadBigU16(body), 0, 0};
        hasTransparent_ = true;
        return true;
      case kRgb:
        if (length != 6) return Damaged("the tRNS chunk has the wrong length");
        transparent_ = {LoadBigU16(body), LoadBigU16(body + 2), LoadBigU16(body + 4)};
        hasTransparent_ = true;
        return true;
      case kPalette:
        if (!sawPalette) return Damaged("the tRNS chunk comes before the palette");
        if (length > paletteSize_) return Damaged("the tRNS chunk has more entries than the palette");
        for (uint32_t i = 0; i < length; ++i) palette_[i][3] = body[i];
        return true;
      default:
        // Pictures with an alpha channel already say how transparent each pixel is.
        return true;
    }
  }

  // The passes with at least one pixel, with their sizes in pixels and row bytes.
  struct PassSize {
    Pass pass;
    uint32_t width, height;
    size_t rowBytes;  // without the filter byte
  };
  std::vector<PassSize> Passes() const {
    std::vector<PassSize> out;
    auto add = [&](const Pass& pass) {
      const uint32_t w = PassExtent(image_.width, pass.x0, pass.dx), h = PassExtent(image_.height, pass.y0, pass.dy);
      if (w == 0 || h == 0) return;  // an empty pass has no rows at all, not even filter bytes
      out.push_back({pass, w, h, size_t((uint64_t(w) * channels_ * depth_ + 7) / 8)});
    };
    if (interlace_ == 1)
      for (const Pass& pass : kAdam7) add(pass);
    else
      add(kPlain[0]);
    return out;
  }

  // Inflates the image data into exactly the bytes the passes' rows need.
  bool Inflate() {
    uint64_t expected = 0;
    for (const PassSize& s : Passes()) expected += uint64_t(s.height) * (s.rowBytes + 1);
    // At most 16384 * 16384 pixels of 8 bytes and their filter bytes: well inside 64 bits.
    if (expected > (uint64_t(compressed_.size()) + 16) * kMostInflation || expected > SIZE_MAX)
      return Damaged("its image data is too short");
    raw_.assign(size_t(expected), 0);

    z_stream z{};
    if (inflateInit(&z) != Z_OK) return Fail("could not be read (zlib would not start)");
    struct End {
      z_stream* z;
      ~End() { inflateEnd(z); }
    } end{&z};

    size_t inGiven = 0, outGiven = 0;
    for (;;) {
      if (z.avail_in == 0 && inGiven < compressed_.size()) {
        const size_t n = std::min(compressed_.size() - inGiven, kZlibPiece);
        z.next_in = compressed_.data() + inGiven;
        z.avail_in = uInt(n);
        inGiven += n;
      }
      if (z.avail_out == 0) {
        if (outGiven == raw_.size()) break;  // every row is there; trailing data is ignored
        const size_t n = std::min(raw_.size() - outGiven, kZlibPiece);
        z.next_out = raw_.data() + outGiven;
        z.avail_out = uInt(n);
        outGiven += n;
      }
      const int result = inflate(&z, Z_NO_FLUSH);
      if (result == Z_STREAM_END) {
        if (z.avail_out != 0 || outGiven != raw_.size()) return Damaged("its image data is too short");
        break;
      }
      if (result == Z_BUF_ERROR) {
        // No progress: either zlib wants more room, given above, or more input.
        if (z.avail_in == 0 && inGiven == compressed_.size()) return Damaged("its image data is too short");
        continue;
      }
      if (result == Z_MEM_ERROR) return Fail("could not be read (out of memory)");
      if (result != Z_OK) return Damaged("its compressed image data is corrupt");
    }
    compressed_ = Bytes();
    return true;
  }

  // One sample of a row: the index-th, counting across the row's pixels' channels.
  uint32_t Sample(const uint8_t* row, size_t index) const {
    switch (depth_) {
      case 8: return row[index];
      case 16: return LoadBigU16(row + 2 * index);
      default: {
        const size_t bit = index * depth_;
        const int shift = 8 - depth_ - int(bit % 8);  // the leftmost bits are the first pixel's
        return (row[bit / 8] >> shift) & ((1u << depth_) - 1);
      }
    }
  }
  // A sample scaled to 0..255: sixteen bits keep their high byte; fewer bits stretch.
  uint8_t To8(uint32_t sample) const {
    if (depth_ == 16) return uint8_t(sample >> 8);
    if (depth_ == 8) return uint8_t(sample);
    return uint8_t(sample * 255 / ((1u << depth_) - 1));
  }

  // Undoes each row's filter in place, then spreads the pass's pixels over the picture.
  bool Unfilter() {
    image_.rgba.assign(size_t(image_.width) * image_.height * 4, 0);
    const size_t bpp = std::max<size_t>(1, size_t(channels_) * depth_ / 8);  // bytes back to the "left" pixel
    size_t offset = 0;
    for (const PassSize& s : Passes()) {
      const uint8_t* prior = nullptr;  // the row above in this pass; none for the first
      for (uint32_t y = 0; y < s.height; ++y) {
        const uint8_t filter = raw_[offset];
        uint8_t* row = raw_.data() + offset + 1;
        offset += s.rowBytes + 1;
        if (!UnfilterRow(filter, row, prior, s.rowBytes, bpp)) return false;
        prior = row;
        for (uint32_t x = 0; x < s.width; ++x) {
          const size_t target =
              (size_t(s.pass.y0 + y * s.pass.dy) * image_.width + (s.pass.x0 + x * s.pass.dx)) * 4;
          if (!Pixel(row, x, image_.rgba.data() + target)) return false;
        }
      }
    }
    raw_ = Bytes();
    return true;
  }

  bool UnfilterRow(uint8_t filter, uint8_t* row, const uint8_t* prior, size_t n, size_t bpp) {
    // Bytes left of the row's start and above the first row count as zero.
    auto left = [&](size_t i) -> int { return i >= bpp ? row[i - bpp] : 0; };
    auto up = [&](size_t i) -> int { return prior ? prior[i] : 0; };
    auto upLeft = [&](size_t i) -> int { return prior && i >= bpp ? prior[i - bpp] : 0; };
    switch (filter) {
      case 0:  // None
        return true;
      case 1:  // Sub
        for (size_t i = bpp; i < n; ++i) row[i] = uint8_t(row[i] + row[i - bpp]);
        return true;
      case 2:  // Up
        if (prior)
          for (size_t i = 0; i < n; ++i) row[i] = uint8_t(row[i] + prior[i]);
        return true;
      case 3:  // Average
        for (size_t i = 0; i < n; ++i) row[i] = uint8_t(row[i] + (left(i) + up(i)) / 2);
        return true;
      case 4:  // Paeth: whichever of left, up and up-left is nearest to left + up - up-left
        for (size_t i = 0; i < n; ++i) {
          const int a = left(i), b = up(i), c = upLeft(i);
          const int p = a + b - c;
          const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          const int predictor = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
          row[i] = uint8_t(row[i] + predictor);
        }
        return true;
    }
    return Damaged("a row has an unknown filter (" + std::to_string(filter) + ")");
  }

  // The x-th pixel of an unfiltered row as red, green, blue and alpha.
  bool Pixel(const uint8_t* row, uint32_t x, uint8_t* out) {
    const size_t first = size_t(x) * channels_;
    switch (colourType_) {
      case kGrey: {
        const uint32_t grey = Sample(row, first);
        out[0] = out[1] = out[2] = To8(grey);
        // The transparent colour is compared at the file's own depth, before scaling.
        out[3] = hasTransparent_ && grey == transparent_[0] ? 0 : 255;
        return true;
      }
      case kRgb: {
        const uint32_t r = Sample(row, first), g = Sample(row, first + 1), b = Sample(row, first + 2);
        out[0] = To8(r), out[1] = To8(g), out[2] = To8(b);
        out[3] = hasTransparent_ && r == transparent_[0] && g == transparent_[1] && b == transparent_[2] ? 0 : 255;
        return true;
      }
      case kPalette: {
        const uint32_t index = Sample(row, first);
        if (index >= paletteSize_)
          return Damaged("a pixel uses colour " + std::to_string(index) + " of a palette with " +
                         std::to_string(paletteSize_) + " colours");
        std::memcpy(out, palette_[index].data(), 4);
        return true;
      }
      case kGreyAlpha:
        out[0] = out[1] = out[2] = To8(Sample(row, first));
        out[3] = To8(Sample(row, first + 1));
        return true;
      default:  // kRgba
        for (int c = 0; c < 4; ++c) out[c] = To8(Sample(row, first + c));
        return true;
    }
  }

  const Bytes& file_;
  std::string* error_;

  RgbaImage image_;
  uint8_t depth_ = 0, colourType_ = 0, interlace_ = 0;
  int channels_ = 0;
  std::array<std::array<uint8_t, 4>, 256> palette_{};  // RGBA, alpha from tRNS
  uint32_t paletteSize_ = 0;
  bool hasTransparent_ = false;
  std::array<uint32_t, 3> transparent_{};  // the one transparent grey or RGB colour, at the file's depth
  Bytes compressed_;                       // the IDAT chunks' data, joined
  Bytes raw_;                              // inflated: per row a filter byte and the filtered bytes
};

}  // namespace

bool IsPng(const Bytes& file) {
  return file.size() >= sizeof kSignature && std::memcmp(file.data(), kSignature, sizeof kSignature) == 0;
}

std::optional<RgbaImage> DecodePng(const Bytes& file, std::string* error) { return Decoder(file, error).Run(); }

Bytes DibFromRgba(const RgbaImage& image, uint32_t background) {
  const size_t width = image.width, height = image.height;
  if (image.rgba.size() / 4 / std::max<size_t>(width, 1) < height) return {};  // not a whole picture
  const size_t stride = (width * 3 + 3) & ~size_t(3);
  const size_t pixelBytes = stride * height;
  Bytes dib(fmt::dib::kHeaderSize + pixelBytes, 0);
  // Height positive: the last row comes first. Uncompressed; resolution and colour
  // counts stay 0: no preference, no colour table.
  fmt::dib::EncodeHeader(dib.data(), {int32_t(image.width), int32_t(image.height), 24, uint32_t(pixelBytes), 0});

  const uint8_t back[3] = {uint8_t(background), uint8_t(background >> 8), uint8_t(background >> 16)};
  for (size_t y = 0; y < height; ++y) {
    const uint8_t* src = image.rgba.data() + (height - 1 - y) * width * 4;
    uint8_t* dst = dib.data() + fmt::dib::kHeaderSize + y * stride;
    for (size_t x = 0; x < width; ++x, src += 4, dst += 3) {
      const unsigned alpha = src[3];
      // DIB pixels are blue, green, red; each blended and rounded to the nearest.
      for (int c = 0; c < 3; ++c) dst[2 - c] = uint8_t((src[c] * alpha + back[c] * (255 - alpha) + 127) / 255);
    }
  }
  return dib;
}

Bytes BmpFileFromRgba(const RgbaImage& image, uint32_t background) {
  const Bytes dib = DibFromRgba(image, background);
  Bytes file(fmt::dib::kFileHeaderSize + dib.size(), 0);
  // The pixels follow the two headers.
  fmt::dib::EncodeFileHeader(file.data(), uint32_t(file.size()), fmt::dib::kFileHeaderSize + fmt::dib::kHeaderSize);
  std::copy(dib.begin(), dib.end(), file.begin() + fmt::dib::kFileHeaderSize);
  return file;
}

}  // namespace ferry
