// Hand-made package images for tests: every byte placed from the layout tables, so a
// misreading shared by the engine and the builder cannot pass unnoticed.
#pragma once

#include <bzlib.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace image {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void Set32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
inline void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
inline void PutString(Bytes& b, const std::string& s) {
  b.insert(b.end(), s.begin(), s.end());
  b.push_back(0);
}
inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes Zlib(const Bytes& data) {
  uLongf n = compressBound(uLong(data.size()));
  Bytes out(n);
  compress2(out.data(), &n, data.data(), uLong(data.size()), 9);
  out.resize(n);
  return out;
}

inline Bytes Bzip2(const Bytes& data) {
  unsigned n = unsigned(data.size() + data.size() / 100 + 700);
  Bytes out(n);
  BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &n,
                           const_cast<char*>(reinterpret_cast<const char*>(data.data())), unsigned(data.size()), 9, 0,
                           0);
  out.resize(n);
  return out;
}

// Chunk header {id, flags, length} and a raw body.
inline Bytes RawChunk(uint16_t id, const Bytes& body) {
  Bytes b;
  Put16(b, id);
  Put16(b, 0);
  Put32(b, uint32_t(body.size()));
  Append(b, body);
  return b;
}

// Compressed chunk: flags bit 0, body = u32 uncompressed length, method, stream.
inline Bytes PackedChunk(uint16_t id, const Bytes& body, uint8_t method = 1) {
  Bytes stream = method == 2 ? Bzip2(body) : Zlib(body);
  Bytes b;
  Put16(b, id);
  Put16(b, 1);
  Put32(b, uint32_t(4 + 1 + stream.size()));
  Put32(b, uint32_t(body.size()));
  b.push_back(method);
  Append(b, stream);
  return b;
}

// The archive chunk: flags 0, length = archive size, u32 size, archive bytes.
inline Bytes ArchiveChunk(const Bytes& archive) {
  Bytes b;
  Put16(b, 0x7F7F);
  Put16(b, 0);
  Put32(b, uint32_t(archive.size()));
  Put32(b, uint32_t(archive.size()));
  Append(b, archive);
  return b;
}

// A continuation volume (setup.D01 ...): u32 length of its part, then the part.
inline Bytes Volume(const Bytes& part) {
  Bytes b;
  Put32(b, uint32_t(part.size()));
  Append(b, part);
  return b;
}

// A fake engine image of stubSize bytes, the six marker bytes, then the chunks.
inline Bytes Package(const std::vector<Bytes>& chunks, size_t stubSize = 2048) {
  Bytes b(stubSize, 'S');
  if (stubSize >= 2) {
    b[0] = 'M';
    b[1] = 'Z';
  }
  const uint8_t marker[6] = {0x77, 0x77, 0x67, 0x54, 0x29, 0x48};
  b.insert(b.end(), marker, marker + 6);
  for (const Bytes& c : chunks) Append(b, c);
  return b;
}

// Setup record: 0xB2 bytes of fixed fields, then data.
inline Bytes SetupRecord(uint32_t flags, uint32_t markerRoot = 0, const std::string& markerSubkey = "") {
  Bytes r(0xB2, 0);
  Set32(r, 0x00, flags);
  Set32(r, 0x0C, 400);  // windowWidth
  Set32(r, 0x10, 300);  // windowHeight
  Set32(r, 0x54, 0xFFFFFFFF);
  Set32(r, 0x58, 40);
  Set32(r, 0x64, markerRoot);
  if (!markerSubkey.empty()) {
    Set32(r, 0x68, uint32_t(r.size()));
    PutString(r, markerSubkey);
  }
  return r;
}

// Message table: u16 count, then the strings.
inline Bytes MessageTable(const std::vector<std::string>& texts) {
  Bytes t;
  Put16(t, uint32_t(texts.size()));
  for (const std::string& s : texts) PutString(t, s);
  return t;
}

struct Group {
  std::string folderName = "Acme";
  std::string groupName = "English";
  std::string defaultFolder = "C:\\Acme";
  std::vector<uint8_t> pages = {0, 3, 4, 5, 6};
  std::vector<std::pair<int, std::vector<std::string>>> tables;  // (table, texts)
  uint16_t flags = 0;
};

// InstallGroupHeader: 0x8A bytes of fixed fields, then strings and tables.
inline Bytes GroupHeader(const Group& g) {
  Bytes h(0x8A, 0);
  h[0] = uint8_t(g.flags);
  h[1] = uint8_t(g.flags >> 8);
  auto string = [&](size_t field, const std::string& s) {
    if (s.empty()) return;
    Set32(h, field, uint32_t(h.size()));
    PutString(h, s);
  };
  string(0x0C, g.folderName);
  string(0x18, g.groupName);
  string(0x20, g.defaultFolder);
  for (size_t i = 0; i < 15; ++i) h[0x44 + i] = i < g.pages.size() ? g.pages[i] : 0xFF;
  for (const auto& [table, texts] : g.tables) {
    Set32(h, 0x56 + 4 * size_t(table), uint32_t(h.size()));
    Append(h, MessageTable(texts));
  }
  return h;
}

// FileList with count entries of the minimal shape (no optional blocks, nine empty
// strings but the name).
inline Bytes FileList(const std::vector<std::string>& names) {
  Bytes l;
  Put32(l, uint32_t(names.size()));
  for (const std::string& n : names) {
    Bytes e(44, 0);
    for (int k = 0; k < 9; ++k) PutString(e, k == 0 ? n : "");
    e[0] = uint8_t(e.size());
    e[1] = uint8_t(e.size() >> 8);
    Append(l, e);
  }
  return l;
}

// One FileEntry with the given fields; blocks and strings follow the fixed part as
// the flags and destination kind say.
struct Entry {
  uint16_t kindBits = 0;
  uint32_t dataOffset = 0;
  uint32_t storedSize = 0;
  uint32_t fileSize = 0;
  uint32_t checksum = 0;
  uint32_t flags = 0x000FE000;  // every operating system
  uint32_t flags2 = 0;
  uint32_t destination = 0;
  Bytes versionBlock;  // 20 bytes when flags & 6
  Bytes timeBlock;     // 24 bytes when flags & 8
  std::vector<std::string> strings = std::vector<std::string>(9);
  uint16_t baseGroup = 0;  // a patch entry's base entry
  uint32_t baseIndex = 0;
};

inline Bytes EntryBytes(const Entry& e) {
  Bytes b(44, 0);
  b[2] = uint8_t(e.kindBits);
  Set32(b, 6, e.dataOffset);
  Set32(b, 10, e.storedSize);
  Set32(b, 18, e.fileSize);
  Set32(b, 22, e.checksum);
  Set32(b, 26, e.flags);
  Set32(b, 30, e.flags2);
  Set32(b, 34, e.destination);
  b[38] = uint8_t(e.baseGroup);
  b[39] = uint8_t(e.baseGroup >> 8);
  Set32(b, 40, e.baseIndex);
  Append(b, e.versionBlock);
  Append(b, e.timeBlock);
  for (const std::string& s : e.strings) PutString(b, s);
  b[0] = uint8_t(b.size());
  b[1] = uint8_t(b.size() >> 8);
  return b;
}

inline Bytes FileListOf(const std::vector<Entry>& entries) {
  Bytes l;
  Put32(l, uint32_t(entries.size()));
  for (const Entry& e : entries) Append(l, EntryBytes(e));
  return l;
}

inline uint32_t Checksum(const Bytes& data) {
  uint32_t h = 0;
  for (uint8_t c : data) h = ((h << 1) | (h >> 31)) + c;
  return h;
}

// Appends data to archive as a zlib stream behind its method byte and points the
// entry at it: data offset, stored size, file size and checksum.
inline void StoreFile(Bytes& archive, Entry& e, const Bytes& data) {
  Bytes stream = {1};
  Append(stream, Zlib(data));
  e.dataOffset = uint32_t(archive.size());
  e.storedSize = uint32_t(stream.size());
  e.fileSize = uint32_t(data.size());
  e.checksum = Checksum(data);
  Append(archive, stream);
}

// A packed DIB: the 40-byte BITMAPINFOHEADER with the given fields, then `tables`
// (bit-field masks and colour table, as the case needs), then `bits`.
struct DibHeader {
  int32_t width = 2;
  int32_t height = 2;
  uint16_t planes = 1;
  uint16_t bitCount = 24;
  uint32_t compression = 0;  // 0 none, 1 RLE8, 2 RLE4, 3 bit fields
  uint32_t sizeImage = 0;
  uint32_t clrUsed = 0;
};

// One chunk of an install log (as the prepared block holds them): u16 id, u16 flags,
// u32 length, the body.
inline Bytes LogChunk(uint16_t id, const Bytes& body, uint16_t flags = 0) {
  Bytes b;
  Put16(b, id);
  Put16(b, flags);
  Put32(b, uint32_t(body.size()));
  Append(b, body);
  return b;
}

inline DibHeader DibHeaderOf(int32_t width, int32_t height, uint16_t bitCount, uint32_t compression = 0,
                             uint32_t sizeImage = 0, uint32_t clrUsed = 0) {
  DibHeader d;
  d.width = width;
  d.height = height;
  d.bitCount = bitCount;
  d.compression = compression;
  d.sizeImage = sizeImage;
  d.clrUsed = clrUsed;
  return d;
}

inline Bytes Dib(const DibHeader& h, const Bytes& tables, const Bytes& bits) {
  Bytes b;
  Put32(b, 40);
  Put32(b, uint32_t(h.width));
  Put32(b, uint32_t(h.height));
  Put16(b, h.planes);
  Put16(b, h.bitCount);
  Put32(b, h.compression);
  Put32(b, h.sizeImage);
  Put32(b, 0);  // biXPelsPerMeter
  Put32(b, 0);  // biYPelsPerMeter
  Put32(b, h.clrUsed);
  Put32(b, 0);  // biClrImportant
  Append(b, tables);
  Append(b, bits);
  return b;
}

// A BMP file around a DIB: "BM", the file size, two reserved u16, the offset of the
// bits (the 14-byte file header, the DIB's header and its tables).
inline Bytes BmpFile(const Bytes& dib, uint32_t tablesSize) {
  Bytes b = {'B', 'M'};
  Put32(b, uint32_t(14 + dib.size()));
  Put32(b, 0);
  Put32(b, 14 + 40 + tablesSize);
  Append(b, dib);
  return b;
}

// Colour table entries or bit-field masks: u32 each.
inline Bytes Words(const std::vector<uint32_t>& values) {
  Bytes b;
  for (uint32_t v : values) Put32(b, v);
  return b;
}

// A stored INI, registry or file-edit set: byte i of the plain set XOR (i + key).
inline Bytes Scrambled(Bytes plain, uint8_t key) {
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = uint8_t(plain[i] ^ uint8_t((i + key) % 256));
  return plain;
}

}  // namespace image
