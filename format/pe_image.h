// The few fields of a Windows program's headers that tell where its image ends in
// its file: data appended behind that point (a package, an uninstaller's texts and
// install log) is not part of the program. Portable, bounds-checked.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/bytes.h"

namespace fmt::pe {

constexpr uint16_t kDosMagic = 0x5A4D;         // "MZ" at offset 0
constexpr uint32_t kNewHeaderOffset = 0x3C;     // u32: file offset of the signature
constexpr uint32_t kSignature = 0x00004550;    // "PE\0\0"
constexpr uint32_t kSignatureSize = 4;
// The file header follows the signature.
constexpr uint32_t kSectionCount = 2;           // u16, from the file header's start
constexpr uint32_t kOptionalHeaderSize = 16;    // u16
constexpr uint32_t kFileHeaderSize = 20;
constexpr uint32_t kMachine = 0;                // u16, from the file header's start
constexpr uint32_t kCharacteristics = 18;       // u16
constexpr uint16_t kMachineI386 = 0x14C;
constexpr uint16_t kExecutableImage = 0x0002;   // characteristics: a program that may run
constexpr uint16_t kDllImage = 0x2000;          // characteristics: a library
// The optional header follows the file header.
constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr uint32_t kSizeOfHeaders = 60;         // u32, same place in both kinds
constexpr uint32_t kDirectoryCount32 = 92;      // u32, PE32
constexpr uint32_t kDirectories32 = 96;         // PE32
constexpr uint32_t kDirectoryCount64 = 108;     // u32, PE32+
constexpr uint32_t kDirectories64 = 112;        // PE32+
constexpr uint32_t kDirectorySize = 8;          // u32 address, u32 size
constexpr uint32_t kCertificateDirectory = 4;   // its address is a file offset
// Section headers follow the optional header.
constexpr uint32_t kSectionHeaderSize = 40;
constexpr uint32_t kRawDataSize = 16;           // u32, from a section header's start
constexpr uint32_t kRawDataOffset = 20;         // u32

// The places the headers name: where the headers and sections end, and the
// certificate table (Authenticode signatures) that the security directory names.
struct ImageLayout {
  uint64_t sectionsEnd;       // behind the headers and the last section's raw data
  uint32_t certificateStart;  // the table's file offset; 0 with certificateSize 0: none
  uint32_t certificateSize;
};

// Reads the layout from the headers at the start of file (file may be only its first
// bytes: the offsets are not checked against its end). False when file does not begin
// with such headers or they are cut short.
inline bool ReadImageLayout(Block file, ImageLayout* out) {
  uint16_t u16 = 0;
  uint32_t at = 0, u32 = 0;
  if (!ReadU16(file, 0, &u16) || u16 != kDosMagic || !ReadU32(file, kNewHeaderOffset, &at)) return false;
  if (!ReadU32(file, at, &u32) || u32 != kSignature) return false;
  const size_t header = size_t(at) + kSignatureSize;
  uint16_t sections = 0, optionalSize = 0, magic = 0;
  if (!ReadU16(file, header + kSectionCount, &sections) || !ReadU16(file, header + kOptionalHeaderSize, &optionalSize))
    return false;
  const size_t optional = header + kFileHeaderSize;
  if (!Fits(file, optional, optionalSize) || !ReadU16(file, optional, &magic)) return false;
  if (!ReadU32(file, optional + kSizeOfHeaders, &u32) || optionalSize < kSizeOfHeaders + 4) return false;
  uint64_t last = u32;
  const size_t sectionTable = optional + optionalSize;
  if (!Fits(file, sectionTable, size_t(sections) * kSectionHeaderSize)) return false;
  for (uint16_t i = 0; i < sections; ++i) {
    const size_t s = sectionTable + size_t(i) * kSectionHeaderSize;
    uint32_t size = 0, offset = 0;
    ReadU32(file, s + kRawDataSize, &size);
    ReadU32(file, s + kRawDataOffset, &offset);
    if (size && uint64_t(offset) + size > last) last = uint64_t(offset) + size;
  }
  out->sectionsEnd = last;
  out->certificateStart = out->certificateSize = 0;
  const bool plus = magic == kPe32PlusMagic;
  const uint32_t countField = plus ? kDirectoryCount64 : kDirectoryCount32;
  const uint32_t directories = plus ? kDirectories64 : kDirectories32;
  uint32_t count = 0;
  if (optionalSize >= countField + 4 && ReadU32(file, optional + countField, &count) && count > kCertificateDirectory &&
      optionalSize >= directories + (kCertificateDirectory + 1) * kDirectorySize) {
    const size_t d = optional + directories + kCertificateDirectory * kDirectorySize;
    ReadU32(file, d, &out->certificateStart);
    ReadU32(file, d + 4, &out->certificateSize);
    if (out->certificateSize == 0) out->certificateStart = 0;
  }
  return true;
}

// Where the program's image ends in the file: behind the last byte of its headers,
// sections and certificates. False when file does not begin with such headers, or
// when they name bytes beyond the file.
inline bool ImageEnd(Block file, uint64_t* end) {
  ImageLayout layout;
  if (!ReadImageLayout(file, &layout)) return false;
  uint64_t last = layout.sectionsEnd;
  // Certificates, when the directory is there, lie behind the sections.
  if (layout.certificateSize && uint64_t(layout.certificateStart) + layout.certificateSize > last)
    last = uint64_t(layout.certificateStart) + layout.certificateSize;
  if (last > file.size) return false;
  *end = last;
  return true;
}

// How many of a program's first bytes are read to find out whether it ends with its
// signature (SignedAtEnd). The engine and the uninstaller read the same number, so
// that they decide alike where the install log goes.
constexpr uint32_t kLayoutProbeSize = 4096;

// Whether a program of fileSize bytes, whose first bytes are headers (at most
// kLayoutProbeSize of them are looked at), ends with its certificate table: a signed
// program with nothing behind its signature. Data between the sections and the table
// (the uninstaller's texts) is covered by the signature; anything appended behind the
// table would break it. *layout receives the places.
inline bool SignedAtEnd(Block headers, uint64_t fileSize, ImageLayout* layout) {
  if (headers.size > kLayoutProbeSize) headers.size = kLayoutProbeSize;
  if (!ReadImageLayout(headers, layout) || layout->certificateSize == 0) return false;
  return layout->certificateStart >= layout->sectionsEnd &&
         uint64_t(layout->certificateStart) + layout->certificateSize == fileSize;
}

// Why file is not a 32-bit x86 Windows program (one the engine's and the
// uninstaller's place needs: a PE32 image for i386, executable, not a DLL), or
// nullptr when it is one.
inline const char* Windows32ProgramProblem(Block file) {
  uint16_t u16 = 0;
  uint32_t at = 0, u32 = 0;
  if (!ReadU16(file, 0, &u16) || u16 != kDosMagic) return "it does not begin with \"MZ\"";
  if (!ReadU32(file, kNewHeaderOffset, &at) || !ReadU32(file, at, &u32) || u32 != kSignature)
    return "it has no Windows (PE) header: an MS-DOS program or not a program at all";
  const size_t header = size_t(at) + kSignatureSize;
  uint16_t machine = 0, characteristics = 0, optionalSize = 0, magic = 0;
  if (!ReadU16(file, header + kMachine, &machine) || !ReadU16(file, header + kCharacteristics, &characteristics) ||
      !ReadU16(file, header + kOptionalHeaderSize, &optionalSize) ||
      !ReadU16(file, header + kFileHeaderSize, &magic))
    return "its Windows (PE) header is cut short";
  if (magic == kPe32PlusMagic) return "it is a 64-bit program";
  if (machine != kMachineI386 || magic != kPe32Magic) return "it is not a program for 32-bit x86 Windows";
  if (characteristics & kDllImage) return "it is a DLL, not a program";
  if (!(characteristics & kExecutableImage)) return "it is not marked as a program that can run";
  uint64_t end = 0;
  if (!ImageEnd(file, &end)) return "its headers name bytes beyond the end of the file (it is cut short)";
  return nullptr;
}

}  // namespace fmt::pe
