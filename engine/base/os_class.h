// Windows version classes: one bit per class, the same bits the OS masks of package
// records use.
#pragma once

#include <cstdint>

struct OsClassification {
  uint32_t osClass;
  bool isNT;
  bool isNT4;
  bool isVistaOrLater;
};

// versionKnown is false when the version query failed. platformId is 1 for the
// Windows 9x family and 2 for NT.
OsClassification ClassifyWindowsVersion(bool versionKnown, uint32_t platformId, uint32_t major, uint32_t minor);
