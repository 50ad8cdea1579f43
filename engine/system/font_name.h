// The name a TrueType font file gives itself, read from its "name" table. Portable:
// reads through the platform's file functions, so host tests can feed it any bytes.
#pragma once

#include <cstddef>

// Size of the name buffer; a longer name is cut to kFontNameSize - 1 bytes.
constexpr size_t kFontNameSize = 520;

// out (kFontNameSize bytes) receives the font's Macintosh full name (platform 1,
// name id 4; the last such record wins), or the empty text when the file cannot be
// read, is no font, or has no such record. Every offset and length of the file is
// checked against the file's size before it is used.
void ReadFontName(const char* path, char* out);
