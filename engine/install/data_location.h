// Where the data files of external data entries come from: the setup record's
// location prefix, to which an entry's data offset in decimal and ".bin" are added.
// The prefix is a web address (http:// or https://) or the local-file prefix
// "file://" followed by a path with forward or backward slashes: a drive path
// ("file:///D:/data/", "file://D:\data\") or a network share ("file:////server/share/").
// Portable: no system calls.
#pragma once

#include <cstddef>
#include <cstdint>

// The local-file prefix: seven characters, compared without case.
inline constexpr char kLocalFilePrefix[] = "file://";

enum DataLocationKind {
  kLocationUnusable,  // neither a web address nor a local-file location
  kLocationLocalFile,
  kLocationWeb,
};

DataLocationKind KindOfDataLocation(const char* location);

// The file a local-file location names, as a Windows path in out (size bytes): the
// text after the prefix with every "/" turned into "\", from the drive letter in front
// of its first ":\", or from the "\\" of a network share. False when the text holds
// neither, or the path does not fit.
bool LocalPathOfLocation(const char* location, char* out, size_t size);

// prefix, the number in decimal and ".bin" into out (size bytes); false when it does
// not fit (out is then empty).
bool DataFileName(const char* prefix, uint32_t number, char* out, size_t size);
