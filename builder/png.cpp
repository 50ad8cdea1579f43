#include "builder/png.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "format/bytes.h"
#include "format/dib.h"

// Pixels are decoded by libpng. Before libpng sees a file, the walk below checks its
// chunks (framing, checksums, order, header values, palette and transparency) and
// the size of its image data, so that every fault is named the way ferry names it and
// a picture beyond ferry's limits is refused before memory is set aside for it. When
// libpng still fails, the image data is looked at again to say what is wrong with it.

namespace ferry {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// PNG stores its numbers most significant byte first.
uint32_t LoadBigU32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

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

// What the walk over the chunks found.
struct PngLayout {
  uint32_t width = 0, height = 0;
  uint8_t depth = 0, colourType = 0, interlace = 0;
  int channels = 0;
  std::array<std::array<uint8_t, 4>, 256> palette{};  // RGBA, alpha from tRNS
  uint32_t paletteSize = 0;
  Bytes compressed;  // the IDAT chunks' data, joined

  // The passes with at least one pixel, with their sizes in pixels and row bytes.
  struct PassSize {
    Pass pass;
    uint32_t width, height;
    size_t rowBytes;  // without the filter byte
  };
  std::vector<PassSize> Passes() const {
    std::vector<PassSize> out;
    auto add = [&](const Pass& pass) {
      const uint32_t w = PassExtent(width, pass.x0, pass.dx), h = PassExtent(height, pass.y0, pass.dy);
      if (w == 0 || h == 0) return;  // an empty pass has no rows at all, not even filter bytes
      out.push_back({pass, w, h, size_t((uint64_t(w) * channels * depth + 7) / 8)});
    };
    if (interlace == 1)
      for (const Pass& pass : kAdam7) add(pass);
    else
      add(kPlain[0]);
    return out;
  }
  // The bytes the image data inflates to: per row a filter byte and the row's bytes.
  uint64_t RawSize() const {
    uint64_t size = 0;
    for (const PassSize& s : Passes()) size += uint64_t(s.height) * (s.rowBytes + 1);
    return size;
  }
};

// Hands zlib at most this much at a time: its counters are 32 bits wide.
constexpr size_t kZlibPiece = size_t(1) << 30;

class ChunkWalk {
 public:
  ChunkWalk(const Bytes& file, std::string* error) : file_(file), error_(error) {}

  std::optional<PngLayout> Run() {
    if (!IsPng(file_)) {
      Fail("is not a PNG file");
      return std::nullopt;
    }
    if (!ReadChunks()) return std::nullopt;
    // At most 16384 * 16384 pixels of 8 bytes and their filter bytes: well inside 64 bits.
    const uint64_t expected = l_.RawSize();
    if (expected > (uint64_t(l_.compressed.size()) + 16) * kMostInflation || expected > SIZE_MAX) {
      Damaged("its image data is too short");
      return std::nullopt;
    }
    return std::move(l_);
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
        if (l_.colourType == kGrey || l_.colourType == kGreyAlpha)
          return Damaged("a grey picture has a palette");
        if (length == 0 || length % 3 != 0 || length > 256 * 3)
          return Damaged("the palette's length is not a whole number of colours from 1 to 256");
        sawPalette = true;
        l_.paletteSize = length / 3;
        for (uint32_t i = 0; i < l_.paletteSize; ++i)
          l_.palette[i] = {body[3 * i], body[3 * i + 1], body[3 * i + 2], 255};
      } else if (type == "tRNS") {
        if (sawTransparency) return Damaged("it has two tRNS chunks");
        if (data != kNoData) return Damaged("the tRNS chunk comes after the image data");
        sawTransparency = true;
        if (!ReadTransparency(body, length, sawPalette)) return false;
      } else if (type == "IDAT") {
        if (data == kDataDone) return Damaged("other chunks come between parts of the image data");
        if (l_.colourType == kPalette && !sawPalette) return Damaged("it has no palette (PLTE chunk)");
        data = kInData;
        l_.compressed.insert(l_.compressed.end(), body, body + length);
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
    l_.width = LoadBigU32(body);
    l_.height = LoadBigU32(body + 4);
    l_.depth = body[8];
    l_.colourType = body[9];
    const uint8_t compression = body[10], filter = body[11];
    l_.interlace = body[12];
    if (l_.width == 0) return Damaged("the picture is 0 pixels wide");
    if (l_.height == 0) return Damaged("the picture is 0 pixels high");
    if (l_.width > kMaxPngSide)
      return Fail("is too large (more than " + std::to_string(kMaxPngSide) + " pixels wide)");
    if (l_.height > kMaxPngSide)
      return Fail("is too large (more than " + std::to_string(kMaxPngSide) + " pixels high)");
    l_.channels = ChannelsOf(l_.colourType);
    if (l_.channels == 0) return Damaged("colour type " + std::to_string(l_.colourType) + " does not exist");
    if (!DepthAllowed(l_.colourType, l_.depth))
      return Damaged("colour type " + std::to_string(l_.colourType) + " cannot have " + std::to_string(l_.depth) +
                     " bits per sample");
    if (compression != 0) return Fail("uses a compression method ferry does not know");
    if (filter != 0) return Fail("uses a filter method ferry does not know");
    if (l_.interlace > 1) return Fail("uses an interlace method ferry does not know");
    return true;
  }

  bool ReadTransparency(const uint8_t* body, uint32_t length, bool sawPalette) {
    switch (l_.colourType) {
      case kGrey:
        if (length != 2) return Damaged("the tRNS chunk has the wrong length");
        return true;
      case kRgb:
        if (length != 6) return Damaged("the tRNS chunk has the wrong length");
        return true;
      case kPalette:
        if (!sawPalette) return Damaged("the tRNS chunk comes before the palette");
        if (length > l_.paletteSize) return Damaged("the tRNS chunk has more entries than the palette");
        for (uint32_t i = 0; i < length; ++i) l_.palette[i][3] = body[i];
        return true;
      default:
        // Pictures with an alpha channel already say how transparent each pixel is.
        return true;
    }
  }

  const Bytes& file_;
  std::string* error_;
  PngLayout l_;
};

// What is wrong with image data that libpng could not read, in ferry's words: the
// data inflated again, then the filter byte of each row looked at. A row with an
// unknown filter is given by its pass and its row in the pass.
struct Diagnosis {
  std::string message;
  int pass = -1;
  uint32_t row = 0;
};

Diagnosis DiagnoseImageData(const PngLayout& l, const char* libpngMessage) {
  Bytes raw(size_t(l.RawSize()));
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return {"could not be read (zlib would not start)"};
  size_t inGiven = 0, outGiven = 0;
  int result = Z_OK;
  for (;;) {
    if (z.avail_in == 0 && inGiven < l.compressed.size()) {
      const size_t n = std::min(l.compressed.size() - inGiven, kZlibPiece);
      z.next_in = const_cast<uint8_t*>(l.compressed.data()) + inGiven;
      z.avail_in = uInt(n);
      inGiven += n;
    }
    if (z.avail_out == 0) {
      if (outGiven == raw.size()) break;  // every row is there
      const size_t n = std::min(raw.size() - outGiven, kZlibPiece);
      z.next_out = raw.data() + outGiven;
      z.avail_out = uInt(n);
      outGiven += n;
    }
    result = inflate(&z, Z_NO_FLUSH);
    if (result == Z_STREAM_END) break;
    if (result == Z_BUF_ERROR && z.avail_in == 0 && inGiven == l.compressed.size()) break;  // no more input
    if (result != Z_OK && result != Z_BUF_ERROR) break;
  }
  const bool complete = z.avail_out == 0 && outGiven == raw.size();
  inflateEnd(&z);
  if (result == Z_MEM_ERROR) return {"could not be read (out of memory)"};
  if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
    return {"is damaged: its compressed image data is corrupt"};
  if (!complete) return {"is damaged: its image data is too short"};
  size_t offset = 0;
  int pass = 0;
  for (const PngLayout::PassSize& s : l.Passes()) {
    for (uint32_t y = 0; y < s.height; ++y, offset += s.rowBytes + 1)
      if (raw[offset] > 4)
        return {"is damaged: a row has an unknown filter (" + std::to_string(raw[offset]) + ")", pass, y};
    ++pass;
  }
  // The rows are all there and sound, but libpng wants more of the stream (its end).
  if (std::strcmp(libpngMessage, "Not enough image data") == 0) return {"is damaged: its image data is too short"};
  return {std::string("is damaged: its image data cannot be read (") + libpngMessage + ")"};
}

// The first pixel, in the order the file stores them, that names no colour of the
// palette, up to (not including) row `row` of pass `lastPass`; -1 for every pixel.
std::optional<std::string> BadPaletteIndex(const PngLayout& l, const Bytes& indices, int lastPass, uint32_t lastRow) {
  int pass = 0;
  for (const PngLayout::PassSize& s : l.Passes()) {
    for (uint32_t y = 0; y < s.height; ++y) {
      if (pass == lastPass && y == lastRow) return std::nullopt;
      for (uint32_t x = 0; x < s.width; ++x) {
        const uint8_t index = indices[size_t(s.pass.y0 + y * s.pass.dy) * l.width + s.pass.x0 + x * s.pass.dx];
        if (index >= l.paletteSize)
          return "is damaged: a pixel uses colour " + std::to_string(index) + " of a palette with " +
                 std::to_string(l.paletteSize) + " colours";
      }
    }
    ++pass;
  }
  return std::nullopt;
}

// ---- libpng -------------------------------------------------------------------------
// libpng reports an error by a long jump out of its own frames. The functions it jumps
// through and into below hold no C++ object that would need destroying: everything
// with a destructor belongs to their caller.

struct MemoryReader {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

struct LibpngFailure {
  char message[160];
};

void ReadFromMemory(png_structp png, png_bytep out, size_t n) {
  MemoryReader* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
  if (n > r->size - r->pos) png_error(png, "read past the end of the file");
  std::memcpy(out, r->data + r->pos, n);
  r->pos += n;
}

void OnLibpngError(png_structp png, png_const_charp message) {
  LibpngFailure* failure = static_cast<LibpngFailure*>(png_get_error_ptr(png));
  std::snprintf(failure->message, sizeof failure->message, "%s", message);
  png_longjmp(png, 1);
}

// Warnings are about chunks that change nothing ferry draws.
void OnLibpngWarning(png_structp, png_const_charp) {}

// Decodes a file that passed the walk into `rows`, each rowBytes long: red, green, blue
// and alpha of 8 bits, or for a palette picture one palette index per byte. False with
// failure->message set when libpng refuses the file.
bool RunLibpng(const uint8_t* data, size_t size, uint8_t** rows, size_t rowBytes, LibpngFailure* failure) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, failure, OnLibpngError, OnLibpngWarning);
  if (!png) {
    std::snprintf(failure->message, sizeof failure->message, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    std::snprintf(failure->message, sizeof failure->message, "out of memory");
    return false;
  }
  MemoryReader reader{data, size, 0};
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &reader, ReadFromMemory);
  png_set_user_limits(png, kMaxPngSide, kMaxPngSide);
  // The image data inflates with zlib's largest window, whatever window its header
  // names (zlib's own default): a stream that reaches further back is still sound.
  png_set_option(png, PNG_MAXIMUM_INFLATE_WINDOW, PNG_OPTION_ON);
  png_read_info(png, info);
  const int type = png_get_color_type(png, info);
  if (type == PNG_COLOR_TYPE_PALETTE) {
    png_set_packing(png);  // indices of 1, 2 and 4 bits one to a byte; the palette is ours
  } else {
    png_set_strip_16(png);  // sixteen-bit samples keep their high byte
    png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS))
      png_set_tRNS_to_alpha(png);  // compared at the file's own depth
    else if (!(type & PNG_COLOR_MASK_ALPHA))
      png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    if (!(type & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != rowBytes) png_error(png, "rows of an unexpected size");
  png_read_image(png, rows);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

std::optional<RgbaImage> DecodePixels(const Bytes& file, const PngLayout& l, std::string* error) {
  const bool paletted = l.colourType == kPalette;
  const size_t rowBytes = size_t(l.width) * (paletted ? 1 : 4);
  Bytes pixels(rowBytes * l.height);
  std::vector<uint8_t*> rows(l.height);
  for (uint32_t y = 0; y < l.height; ++y) rows[y] = pixels.data() + y * rowBytes;
  LibpngFailure failure{};
  if (!RunLibpng(file.data(), file.size(), rows.data(), rowBytes, &failure)) {
    Diagnosis d = DiagnoseImageData(l, failure.message);
    // The rows before a row with an unknown filter are decoded: a bad palette index
    // in them comes first in the file.
    if (paletted && d.pass >= 0)
      if (auto bad = BadPaletteIndex(l, pixels, d.pass, d.row)) d.message = *bad;
    if (error) *error = d.message;
    return std::nullopt;
  }
  RgbaImage image;
  image.width = l.width;
  image.height = l.height;
  if (!paletted) {
    image.rgba = std::move(pixels);
    return image;
  }
  image.rgba.resize(size_t(l.width) * l.height * 4);
  bool sound = true;
  for (size_t i = 0; i < pixels.size(); ++i) {
    sound = sound && pixels[i] < l.paletteSize;
    std::memcpy(image.rgba.data() + 4 * i, l.palette[pixels[i]].data(), 4);
  }
  if (sound) return image;
  if (error) *error = BadPaletteIndex(l, pixels, -1, 0).value_or("is damaged: a pixel names no colour of the palette");
  return std::nullopt;
}

}  // namespace

bool IsPng(const Bytes& file) {
  return file.size() >= sizeof kSignature && std::memcmp(file.data(), kSignature, sizeof kSignature) == 0;
}

std::optional<RgbaImage> DecodePng(const Bytes& file, std::string* error) {
  std::optional<PngLayout> layout = ChunkWalk(file, error).Run();
  if (!layout) return std::nullopt;
  return DecodePixels(file, *layout, error);
}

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
