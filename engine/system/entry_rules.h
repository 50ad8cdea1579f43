// The rules of the registry and file-edit entries that need no system call: data
// text conversions, the 64-bit registry path rule and the windowed pattern search.
// Portable, so they build natively as well.
#pragma once

#include <cstddef>
#include <cstdint>

// Decimal text as a REG_DWORD: leading white space, an optional sign, then digits up
// to the first other character; no digits give 0. The value is taken modulo 2^32, so
// "-1" and "4294967295" both give 0xFFFFFFFF.
uint32_t DecimalToDword(const char* text);

// The binary data text after ":hex:". Each step takes one character as the high digit
// (non-hex characters count as 0); a following character other than NUL or ',' is
// taken too, as the low digit, and when it is not a hex digit the byte is the high
// digit alone. Spaces and commas after each byte are skipped. out needs room for
// strlen(text) bytes; returns the number of bytes written.
size_t ParseBinaryText(const char* text, uint8_t* out);

// When path starts, ignoring case, with "Software64" (so is at least 10 characters
// long), removes the "64" in place and returns true; otherwise leaves it alone.
bool TakeView64Prefix(char* path);

// Reads up to count bytes into buffer; returns the number read (0 at the end or on
// an error).
typedef uint32_t (*ReadBytesFunction)(void* context, uint8_t* buffer, uint32_t count);

// Offset of the first occurrence of pattern (1..16384 bytes) in a stream of size
// bytes, read from its start through a window of 32768 bytes (window must have that
// room): while more of the stream remains, the start positions of the window's first
// half are tested, then its second half moves to the front and the next bytes are
// read behind it; at the end every position where the whole pattern fits is tested.
// -1 when there is none.
int64_t FindPattern(ReadBytesFunction read, void* context, uint64_t size, const uint8_t* pattern, uint32_t length,
                    uint8_t* window);
