/*
 * Maps a platform id and version numbers to one class bit and NT flags; an unknown version or
 * platform stays Windows 95 with every flag false.
 */
#include "base/os_class.h"

#include "format/file_entry.h"

OsClassification ClassifyWindowsVersion(bool versionKnown, uint32_t platformId, uint32_t major, uint32_t minor) {
  OsClassification c{fmt::kOsWin95, false, false, false};
  if (!versionKnown) return c;
  if (platformId == 1) {
    if (major > 4 || (major == 4 && minor >= 90))
      c.osClass = fmt::kOsWinMe;
    else if (major == 4 && minor >= 1)
      c.osClass = fmt::kOsWin98;
  } else if (platformId == 2) {
    c.isNT = true;
    c.isNT4 = major == 4;
    // Below 5 is NT4; 5.0 is 2000, any other 5.x (such as 5.2) XP, and 6 or above Vista.
    if (major < 5)
      c.osClass = fmt::kOsNT4;
    else if (major == 5)
      c.osClass = minor == 0 ? fmt::kOsWin2000 : fmt::kOsWinXP;
    else {
      c.osClass = fmt::kOsVista;
      c.isVistaOrLater = true;
    }
  }
  return c;
}
