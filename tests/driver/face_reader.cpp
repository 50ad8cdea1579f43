// ferry-face FILE: prints what Windows itself reads from a program's version resource
// and icon, one "name=value" a line, for the tests of setup.exe's own face. The texts
// come through GetFileVersionInfo and VerQueryValue (in the file's first translation),
// the icon through ExtractIconEx, as Explorer shows it: its size and the colour of its
// centre pixel.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Converts both strings to UTF-8 and prints one name=value line. The value buffer holds 1024 bytes
// and the name buffer 64.
void Print(const wchar_t* name, const std::wstring& value) {
  char out[1024];
  WideCharToMultiByte(CP_UTF8, 0, value.c_str(), -1, out, sizeof out, nullptr, nullptr);
  char key[64];
  WideCharToMultiByte(CP_UTF8, 0, name, -1, key, sizeof key, nullptr, nullptr);
  std::printf("%s=%s\n", key, out);
}

}  // namespace

// Prints the version lines first, then one icon line. It returns 0 whether or not either was
// found, since absence shows as "version=none" or "icon=none"; only a wrong argument count returns
// 2.
int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ferry-face FILE\n");
    return 2;
  }
  const wchar_t* file = argv[1];
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(file, &handle);
  // At least one byte, so info.data() points at storage even when the size query returned 0; that
  // case still takes the else branch.
  std::vector<unsigned char> info(size ? size : 1);
  if (size && GetFileVersionInfoW(file, 0, size, info.data())) {
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The length check rejects a root block shorter than the structure. Each 32-bit half holds two
    // 16-bit parts, so MS 0x00010004 and LS 0x00020003 print as 1.4.2.3.
    if (VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && length >= sizeof *fixed) {
      wchar_t v[64];
      swprintf(v, 64, L"%u.%u.%u.%u", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
               HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS));
      Print(L"fixed", v);
    }
    WORD* translation = nullptr;
    if (VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length) &&
        length >= 4) {
      for (const wchar_t* name : {L"ProductName", L"ProductVersion", L"FileVersion", L"CompanyName", L"FileDescription",
                                  L"LegalCopyright"}) {
        wchar_t path[128];
        // The language and code page become eight hex digits: a first translation of 0x0409,
        // 0x04b0 gives \StringFileInfo\040904b0\ProductName.
        swprintf(path, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translation[0], translation[1], name);
        wchar_t* text = nullptr;
        if (VerQueryValueW(info.data(), path, reinterpret_cast<void**>(&text), &length) && text) Print(name, text);
      }
    }
  } else {
    std::printf("version=none (error %lu)\n", GetLastError());
  }

  HICON large = nullptr;
  if (ExtractIconExW(file, 0, &large, nullptr, 1) == 1 && large) {
    ICONINFO ii{};
    BITMAP bm{};
    if (GetIconInfo(large, &ii) && GetObjectW(ii.hbmColor ? ii.hbmColor : ii.hbmMask, sizeof bm, &bm)) {
      // An icon without a colour bitmap keeps its two masks stacked in one mask bitmap of twice
      // the height, hence the halving.
      const int w = bm.bmWidth, h = ii.hbmColor ? bm.bmHeight : bm.bmHeight / 2;
      HDC screen = GetDC(nullptr);
      HDC dc = CreateCompatibleDC(screen);
      HBITMAP canvas = CreateCompatibleBitmap(screen, w, h);
      HGDIOBJ old = SelectObject(dc, canvas);
      DrawIconEx(dc, 0, 0, large, w, h, 0, nullptr, DI_NORMAL);
      // Drawn at its own size, a 32x32 icon is sampled at pixel (16, 16).
      const COLORREF c = GetPixel(dc, w / 2, h / 2);
      // The old object is selected back before DeleteObject, since GDI does not delete a bitmap
      // that is still selected into a device context.
      SelectObject(dc, old);
      DeleteObject(canvas);
      DeleteDC(dc);
      ReleaseDC(nullptr, screen);
      std::printf("icon=%dx%d centre=%02x%02x%02x\n", w, h, GetRValue(c), GetGValue(c), GetBValue(c));
    }
    DestroyIcon(large);
  } else {
    std::printf("icon=none\n");
  }
  return 0;
}
