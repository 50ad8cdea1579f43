// Filling the placeholder of a package text. Texts come from the package, so they
// are never used as printf formats: only "%s" is replaced, everything else is
// copied as it stands.
#pragma once

#include <cstddef>

// Writes text with every "%s" replaced by subject into out (always terminated when
// capacity > 0). Returns the length of the full result.
size_t FillSubject(char* out, size_t capacity, const char* text, const char* subject);

// The same with every "%d" replaced by number in decimal.
size_t FillNumber(char* out, size_t capacity, const char* text, int number);
