/*
 * Runs the package stream reader over pieces built in memory. Each piece is a method byte and a
 * stream made by image::Zlib for method 1 or image::Bzip2 for method 2, set behind 17 filler bytes
 * with one guard byte after it. The fixture resets engine and host UI state before each test. Open
 * registers the bytes as the memory file "piece" and seeks to the method byte. ToMemory and ToFile
 * then pass the open file to DecompressToMemory or DecompressToFile, the latter through a
 * temporary file that is read back and removed. Other tests cover the status word left on failure,
 * the pumping and volume limit of ReadArchiveBytes, and ReadChunkBody.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "base/engine_state.h"
#include "base/platform_host.h"
#include "format/checksum.h"
#include "package/stream_reader.h"
#include "package_image.h"

namespace {

using image::Bytes;

// A fixed seed and a linear congruential step give the same bytes on every run, each one of the
// seven letters 'a' to 'g'.
Bytes Sample(size_t n) {
  Bytes b(n);
  uint32_t x = 12345;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245 + 12345;
    b[i] = uint8_t((x >> 16) % 7 + 'a');  // compressible but not trivial
  }
  return b;
}

// A stored piece: method byte and stream, behind some unrelated leading bytes.
struct Piece {
  Bytes file;
  uint32_t offset;
  uint32_t storedLength;
};

// The method byte sits at offset 17, and storedLength counts it together with the stream, so an
// empty stream gives 1.
Piece Store(uint8_t method, const Bytes& stream) {
  Piece p;
  p.file = Bytes(17, 0xEE);
  p.offset = uint32_t(p.file.size());
  p.file.push_back(method);
  image::Append(p.file, stream);
  p.storedLength = uint32_t(1 + stream.size());
  p.file.push_back(0xEE);  // a byte after the piece that must not be read
  return p;
}

class StreamReader : public testing::Test {
 protected:
  // Clears gEngine and the host UI counters, so status words, clock values and pump counts from
  // earlier tests do not carry over.
  void SetUp() override {
    ResetEngineState();
    HostResetUi();
  }
  void TearDown() override { HostRegisterMemoryFile("piece", nullptr, 0); }

  FileRef Open(const Piece& p) {
    HostRegisterMemoryFile("piece", p.file.data(), p.file.size());
    FileRef f = OpenFileForRead("piece");
    SeekFile(f, p.offset);
    return f;
  }

  // The destination is exactly room bytes, zero-filled, so a room one byte short of the data is a
  // real limit.
  int ToMemory(const Piece& p, Bytes& out, uint32_t room) {
    out.assign(room, 0);
    FileRef f = Open(p);
    int r = DecompressToMemory(out.data(), &f, room, p.storedLength);
    CloseFile(f);
    return r;
  }

  // Both files are closed before the output is read back into out. written and sum may be null
  // when the caller does not need them.
  int ToFile(const Piece& p, Bytes& out, uint32_t* written, uint32_t* sum) {
    // Named for this process: other test runs on the machine may use the folder too.
    std::string path = testing::TempDir() + "ferry_stream_out_" + std::to_string(getpid()) + ".bin";
    FileRef o = CreateFileForWrite(path.c_str());
    FileRef f = Open(p);
    int r = DecompressToFile(o, &f, p.storedLength, written, sum);
    CloseFile(f);
    CloseFile(o);
    std::ifstream in(path, std::ios::binary);
    out.assign(std::istreambuf_iterator<char>(in), {});
    std::remove(path.c_str());
    return r;
  }
};

// Each case decodes once to memory and once to a file. The status word is set to 0x1234 first, and
// success must clear it to 0. The file path must also report the byte count and
// fmt::RollingChecksum of the data starting from 0.
TEST_F(StreamReader, DecodesBothMethodsToMemoryAndFile) {
  // 300 KB of output: many input and output blocks, and more than 32 KB still
  // pending when the input runs out.
  const Bytes data = Sample(300000);
  const Bytes zeros(1 << 20, 0);
  struct {
    uint8_t method;
    const Bytes* data;
  } cases[] = {{1, &data}, {2, &data}, {1, &zeros}, {2, &zeros}};
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "method " << int(c.method) << " size " << c.data->size());
    Piece p = Store(c.method, c.method == 1 ? image::Zlib(*c.data) : image::Bzip2(*c.data));
    Bytes out;
    gEngine.run.detailedStatus = 0x1234;
    EXPECT_EQ(ToMemory(p, out, uint32_t(c.data->size())), kDecodeOk);
    EXPECT_EQ(out, *c.data);
    EXPECT_EQ(gEngine.run.detailedStatus, 0u);
    // Both start at 99, so the decoder is seen writing them.
    uint32_t written = 99, sum = 99;
    EXPECT_EQ(ToFile(p, out, &written, &sum), kDecodeOk);
    EXPECT_EQ(out, *c.data);
    EXPECT_EQ(written, c.data->size());
    EXPECT_EQ(sum, fmt::RollingChecksum(0, c.data->data(), c.data->size()));
  }
}

// A piece that is only its method byte (storedLength 1) decodes to nothing, with a zero count and
// checksum. The presets of 5 prove both values are written.
TEST_F(StreamReader, MethodByteAloneDecodesToNothing) {
  Piece p = Store(1, {});
  Bytes out;
  EXPECT_EQ(ToMemory(p, out, 0), kDecodeOk);
  uint32_t written = 5, sum = 5;
  EXPECT_EQ(ToFile(p, out, &written, &sum), kDecodeOk);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(sum, 0u);
}

// Methods 0, 3 and 255 are neither 1 nor 2. They are refused as bad data without touching the
// status word, unlike the damaged streams below.
TEST_F(StreamReader, UnknownMethodIsBadDataAndLeavesStatusWord) {
  for (uint8_t method : {0, 3, 255}) {
    Piece p = Store(method, image::Zlib(Sample(100)));
    Bytes out;
    gEngine.run.detailedStatus = 0x1234;
    EXPECT_EQ(ToMemory(p, out, 100), kDecodeBadData);
    EXPECT_EQ(gEngine.run.detailedStatus, 0x1234u);
  }
}

TEST_F(StreamReader, TruncatedZlibStreamSetsStatusWordPerTarget) {
  Bytes data = Sample(50000);
  Bytes stream = image::Zlib(data);
  stream.resize(stream.size() / 2);
  Piece p = Store(1, stream);
  Bytes out;
  EXPECT_EQ(ToMemory(p, out, uint32_t(data.size())), kDecodeBadData);
  // The status word depends on the target: 0x31FB after decoding to memory, 0x11FB after decoding
  // to a file.
  EXPECT_EQ(gEngine.run.detailedStatus, 0x31FBu);
  EXPECT_EQ(ToFile(p, out, nullptr, nullptr), kDecodeBadData);
  EXPECT_EQ(gEngine.run.detailedStatus, 0x11FBu);
}

TEST_F(StreamReader, DamagedStreamsFail) {
  Bytes data = Sample(20000);
  Bytes z = image::Zlib(data);
  z[1] ^= 0xFF;  // header check fails
  Piece p = Store(1, z);
  Bytes out;
  EXPECT_EQ(ToMemory(p, out, uint32_t(data.size())), kDecodeBadData);
  // For a damaged header decoded to memory only the high byte is fixed, the same high byte as in
  // the truncated case.
  EXPECT_EQ(gEngine.run.detailedStatus & 0xFF00u, 0x3100u);

  Bytes b = image::Bzip2(data);
  b[20] ^= 0x55;
  p = Store(2, b);
  EXPECT_EQ(ToFile(p, out, nullptr, nullptr), kDecodeBadData);

  Bytes cut = image::Bzip2(data);
  cut.resize(cut.size() - 10);
  p = Store(2, cut);
  EXPECT_EQ(ToMemory(p, out, uint32_t(data.size())), kDecodeBadData);
}

// One byte short fails while the exact size succeeds, so a full destination is reported rather
// than passed over.
TEST_F(StreamReader, DestinationOneByteShortFails) {
  Bytes data = Sample(5000);
  for (uint8_t method : {1, 2}) {
    Piece p = Store(method, method == 1 ? image::Zlib(data) : image::Bzip2(data));
    Bytes out;
    EXPECT_EQ(ToMemory(p, out, uint32_t(data.size() - 1)), kDecodeBadData) << int(method);
    EXPECT_EQ(ToMemory(p, out, uint32_t(data.size())), kDecodeOk) << int(method);
  }
}

// storedLength 0 lets the stream run to the end of the file, so the guard byte is removed first.
TEST_F(StreamReader, StoredLengthZeroReadsToTheEndOfTheFile) {
  Bytes data = Sample(3000);
  Piece p = Store(1, image::Zlib(data));
  p.file.pop_back();  // the stream now ends the file
  p.storedLength = 0;
  Bytes out;
  EXPECT_EQ(ToMemory(p, out, uint32_t(data.size())), kDecodeOk);
  EXPECT_EQ(out, data);
}

// 41 reads of 100 bytes pass 4096, so each such step crosses a boundary. After 246 reads (24600
// bytes) the boundary at 24576 has been crossed at clock 1029, only 29 ms after the pump. Forty
// more reads at 1030 reach 28600, short of 28672, and the next read crosses it and pumps. Elapsed
// time wraps: 13 - 0xFFFFFFF0 is 29, and 14 gives 30.
TEST_F(StreamReader, PumpsWhenDueLookingOncePerFourKilobytes) {
  // Every 4 KiB read the reader looks at the clock; it pumps only when 30 ms have
  // passed since the last pump, however many bytes went by.
  Bytes file(100000, 1);
  HostRegisterMemoryFile("piece", file.data(), file.size());
  FileRef f = OpenFileForRead("piece");
  uint8_t buffer[100];
  struct Step {
    const char* name;
    uint32_t clock;  // what the clock shows during the reads
    int reads;       // reads of 100 bytes
    int pumps;       // pumps expected after them, counted from the start
  } steps[] = {
      {"the first 4 KiB: a pump is due", 1000, 41, 1},
      {"20 kB more, no time passed", 1000, 200, 1},
      {"29 ms after the pump: not yet", 1029, 5, 1},
      {"30 ms, but no 4 KiB boundary yet", 1030, 40, 1},
      {"30 ms and the boundary", 1030, 1, 2},
      {"just before the clock wraps", 0xFFFFFFF0u, 41, 3},
      {"29 ms later, past the wrap: not yet", 13, 41, 3},
      {"30 ms later, past the wrap", 14, 41, 4},
  };
  for (const Step& s : steps) {
    gHostUi.milliseconds = s.clock;
    // ReadArchiveBytes returns 0 for a full read, and ASSERT ends the test at the first failure.
    for (int i = 0; i < s.reads; ++i) ASSERT_EQ(ReadArchiveBytes(&f, buffer, sizeof buffer), 0) << s.name;
    EXPECT_EQ(gHostUi.pumpCount, s.pumps) << s.name;
  }
  CloseFile(f);
}

TEST_F(StreamReader, ArchiveReadsStopAtTheEndOfTheVolume) {
  Bytes file(100, 7);
  HostRegisterMemoryFile("piece", file.data(), file.size());
  FileRef f = OpenFileForRead("piece");
  // Making f the archive file puts its reads under the volume byte limit. With 50 bytes left, one
  // read of 40 passes and leaves 10, and the next read of 40 returns 1.
  gEngine.package.archiveFile = f;
  gEngine.package.volumeBytesLeft = 50;
  uint8_t buffer[40];
  EXPECT_EQ(ReadArchiveBytes(&f, buffer, 40), 0);
  EXPECT_EQ(gEngine.package.volumeBytesLeft, 10u);
  EXPECT_EQ(ReadArchiveBytes(&f, buffer, 40), 1);  // no further volume
  // Cleared before closing, so gEngine holds no handle to the closed file.
  gEngine.package.archiveFile = nullptr;
  CloseFile(f);
}

// ReadChunkBody gets a header parsed here by hand (little-endian id, flags and length), with the
// file placed just behind those 8 bytes. On success it returns a block from malloc holding length
// bytes, freed below. On failure the block is null, while length still reports the declared size,
// 777 or 800. Results are 0, kChunkBadData, or 1 for a raw body cut short by the end of the file.
TEST_F(StreamReader, ChunkBodies) {
  Bytes body = Sample(777);
  struct Case {
    Bytes chunk;
    int result;
    uint32_t length;
    Bytes content;
  } cases[] = {
      {image::RawChunk(0x1438, body), 0, 777, body},
      {image::PackedChunk(0x1438, body, 1), 0, 777, body},
      {image::PackedChunk(0x1438, body, 2), 0, 777, body},
      {image::PackedChunk(0x1438, {}, 1), 0, 0, {}},
  };
  // A compressed body that is only the method byte: u32 length 0, method 1.
  Bytes methodOnly = {0x38, 0x14, 1, 0, 5, 0, 0, 0, 0, 0, 0, 0, 1};
  // A compressed body whose data is damaged.
  Bytes damaged = image::PackedChunk(0x1438, body, 1);
  // In a packed body the 32-bit length is at 8 and the method byte at 12, so byte 14 is the
  // stream's second byte.
  damaged[14] ^= 0xFF;
  // A raw body cut short by the end of the file.
  Bytes cut = image::RawChunk(0x1438, body);
  cut.resize(cut.size() - 1);
  // Compressed bodies that declare more bytes than their streams decode to: the rest
  // of the block would stay unwritten.
  auto overstated = [&](uint8_t method) {
    Bytes chunk = image::PackedChunk(0x1438, body, method);
    image::Set32(chunk, 8, 800);
    return chunk;
  };
  Case more[] = {{methodOnly, 0, 0, {}},     {damaged, kChunkBadData, 777, {}},
                 {cut, 1, 777, {}},          {overstated(1), kChunkBadData, 800, {}},
                 {overstated(2), kChunkBadData, 800, {}}};
  int n = 0;
  // Both lists go through one loop, and n numbers the rows across them for the trace.
  for (auto* list : {&cases[0], &more[0]}) {
    size_t count = list == &cases[0] ? std::size(cases) : std::size(more);
    for (size_t i = 0; i < count; ++i, ++n) {
      SCOPED_TRACE(n);
      const Case& c = list[i];
      HostRegisterMemoryFile("chunk", c.chunk.data(), c.chunk.size());
      FileRef f = OpenFileForRead("chunk");
      ChunkHeader h{uint16_t(c.chunk[0] | c.chunk[1] << 8), uint16_t(c.chunk[2] | c.chunk[3] << 8),
                    uint32_t(c.chunk[4] | c.chunk[5] << 8 | c.chunk[6] << 16 | c.chunk[7] << 24)};
      SeekFile(f, 8);
      // The block and length start with values no case expects back, so each path is seen setting
      // both.
      uint8_t* block = reinterpret_cast<uint8_t*>(1);
      uint32_t length = 12345;
      EXPECT_EQ(ReadChunkBody(f, h, &block, &length), c.result);
      EXPECT_EQ(length, c.length);
      if (c.result == 0) {
        EXPECT_EQ(Bytes(block, block + length), c.content);
        free(block);
      } else {
        EXPECT_EQ(block, nullptr);
      }
      CloseFile(f);
      HostRegisterMemoryFile("chunk", nullptr, 0);
    }
  }
}

}  // namespace
