/*
 * Tests the rolling checksum, where each byte rotates the 32-bit running value left by one bit and
 * then adds the byte. Passing an earlier result back in as the seed continues the checksum over
 * the next piece. ByteByByte is the plain reference that the library routine must match. The file
 * also tests the table that turns a platform id and a major.minor version into an OS class with
 * NT, NT 4 and Vista-or-later flags.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/os_class.h"
#include "format/checksum.h"

namespace {

uint32_t ByteByByte(uint32_t h, const std::vector<uint8_t>& data) {
  for (uint8_t b : data) h = ((h << 1) | (h >> 31)) + b;
  return h;
}

TEST(RollingChecksum, KnownValues) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  // Trace for "abc": 0x61; rotated to 0xC2, plus 0x62 gives 0x124; rotated to 0x248, plus 0x63
  // gives 0x2AB. A zero length returns the seed unchanged.
  EXPECT_EQ(fmt::RollingChecksum(0, abc, 3), 0x2ABu);
  EXPECT_EQ(fmt::RollingChecksum(0, abc, 0), 0u);
  EXPECT_EQ(fmt::RollingChecksum(7, abc, 0), 7u);
  // The top bit wraps round to bit 0.
  const uint8_t one[] = {1};
  EXPECT_EQ(fmt::RollingChecksum(0x80000000u, one, 1), 2u);
}

TEST(RollingChecksum, FourAtATimeEqualsByteByByteForEveryTailLength) {
  std::vector<uint8_t> data;
  for (int i = 0; i < 67; ++i) data.push_back(uint8_t(i * 37 + 0xF0));
  // Lengths 0 through 67 hit every remainder modulo four many times, so any bytes left over after
  // whole four-byte groups are checked against the reference.
  for (size_t n = 0; n <= data.size(); ++n) {
    std::vector<uint8_t> part(data.begin(), data.begin() + n);
    EXPECT_EQ(fmt::RollingChecksum(0xDEADBEEF, part.data(), n), ByteByByte(0xDEADBEEF, part)) << n;
  }
  // Chaining over pieces equals one pass.
  uint32_t h = fmt::RollingChecksum(0, data.data(), 10);
  h = fmt::RollingChecksum(h, data.data() + 10, data.size() - 10);
  EXPECT_EQ(h, ByteByByte(0, data));
}

// A failed version query and an unrecognised platform both fall back to class 0x2000 with every
// flag false.
TEST(OsClass, VersionTable) {
  struct Case {
    bool known;
    uint32_t platform, major, minor;
    uint32_t osClass;
    bool nt, nt4, vista;
  } cases[] = {
      {true, 1, 4, 0, 0x2000, false, false, false},     // Windows 95
      {true, 1, 3, 95, 0x2000, false, false, false},    // older 9x
      {true, 1, 4, 10, 0x4000, false, false, false},    // Windows 98
      {true, 1, 4, 89, 0x4000, false, false, false},
      {true, 1, 4, 90, 0x8000, false, false, false},    // Windows Me
      {true, 1, 5, 0, 0x8000, false, false, false},
      {true, 2, 4, 0, 0x10000, true, true, false},      // NT 4
      {true, 2, 3, 51, 0x10000, true, false, false},
      {true, 2, 5, 0, 0x20000, true, false, false},     // 2000
      {true, 2, 5, 1, 0x40000, true, false, false},     // XP
      {true, 2, 5, 2, 0x40000, true, false, false},
      {true, 2, 6, 1, 0x80000, true, false, true},      // 7
      {true, 2, 10, 0, 0x80000, true, false, true},
      {false, 2, 10, 0, 0x2000, false, false, false},   // query failed
      {true, 3, 10, 0, 0x2000, false, false, false},    // other platform
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.platform << " " << c.major << "." << c.minor);
    OsClassification got = ClassifyWindowsVersion(c.known, c.platform, c.major, c.minor);
    EXPECT_EQ(got.osClass, c.osClass);
    EXPECT_EQ(got.isNT, c.nt);
    EXPECT_EQ(got.isNT4, c.nt4);
    EXPECT_EQ(got.isVistaOrLater, c.vista);
  }
}

}  // namespace
