// The flag byte of the install log's file records, from file entries written byte by
// byte: each flag has its own bit, and only the entries the log's rules name set it.
#include <gtest/gtest.h>

#include <cstdint>

#include "format/install_log.h"
#include "package_image.h"

namespace {

struct FlagCase {
  const char* name;
  uint32_t entryFlags;   // besides the operating-system bits every entry carries
  uint32_t entryFlags2;
  uint32_t destination;  // destination kind
  uint8_t record;        // the expected flag byte
};

TEST(FileRecordFlags, EachFlagHasItsBitAndItsRule) {
  // Entry flags: 0x1 must not be in use, 0x200 folder, 0x400 shared, 0x1000
  // self-register; second word 0x2000 registry file, 0x4000 type library.
  // Destination kinds: 0 installation folder, 1 Windows, 2 system, 3 fonts.
  // Record bits: 0x01 shared, 0x02 font, 0x04 COM server, 0x08 must not be in use.
  const FlagCase cases[] = {
      {"plain file in the installation folder", 0, 0, 0, 0x00},
      {"shared file in the installation folder keeps no count", 0x400, 0, 0, 0x00},
      {"shared file in the system folder", 0x400, 0, 2, 0x01},
      {"shared file in the Windows folder", 0x400, 0, 1, 0x01},
      {"unshared file in the system folder", 0, 0, 2, 0x00},
      {"font", 0, 0, 3, 0x02},
      {"shared font", 0x400, 0, 3, 0x03},
      {"self-registering COM server", 0x1000, 0, 0, 0x04},
      {"registered from a registry file", 0x1000, 0x2000, 0, 0x00},
      {"registered as a type library", 0x1000, 0x4000, 0, 0x00},
      {"both registration bits", 0x1000, 0x6000, 2, 0x00},
      {"must not be in use", 0x1, 0, 0, 0x08},
      {"every bit at once", 0x1 | 0x400 | 0x1000, 0, 3, 0x0F},
      {"a folder entry records none", 0x200 | 0x1 | 0x400 | 0x1000, 0, 3, 0x00},
      {"other flags leave the byte alone", 0x2 | 0x8 | 0x40 | 0x80 | 0x800 | 0x200000, 0x1800 | 0x3, 0, 0x00},
  };
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(c.name);
    image::Entry e;
    e.flags = 0x000FE000 | c.entryFlags;
    e.flags2 = c.entryFlags2;
    e.destination = c.destination;
    if (c.entryFlags & 0x2) e.versionBlock = image::Bytes(20, 0);
    if (c.entryFlags & 0x8) e.timeBlock = image::Bytes(24, 0);
    image::Bytes bytes = image::EntryBytes(e);
    EXPECT_EQ(int(fmt::log::FileRecordFlags(bytes.data())), int(c.record));
  }
}

}  // namespace
