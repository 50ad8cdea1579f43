// The pictures of the wizard: ferry's own, drawn in code, and the project's BMP files
// checked as the engine will check them when it loads the package (PNG files are
// png.h's). Each is a packed DIB, or for the background window a whole .bmp file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ferry {

using Bytes = std::vector<uint8_t>;

// Ferry's own pictures, packed 24-bit DIBs drawn in code.
Bytes DrawHeaderPicture(int size, uint32_t background);
Bytes DrawSidePicture(int width, int height);

// A .bmp file's packed DIB (the file without its 14-byte file header) as a page
// picture: it must pass the check the engine runs on every page picture when it loads
// the package. The error text is empty on success, else what follows the file's name.
Bytes PictureFromBmp(const Bytes& file, std::string* error);

// A .bmp file as the background window's screen picture: it must pass the engine's
// screen picture check (uncompressed, RLE8, RLE4 or bit fields, every byte the
// drawing reads inside the file). Returned as a whole .bmp file with its file header
// made to match; the error text is empty on success, else what follows the file's
// name.
Bytes ScreenImageFromBmp(const Bytes& file, std::string* error);

// Both readers take the pixels right behind the colour table, where the engine looks
// for them: a file whose own header puts them further on (some programs leave a gap)
// has the gap taken out, and bytes behind the last pixel row are dropped.

}  // namespace ferry
