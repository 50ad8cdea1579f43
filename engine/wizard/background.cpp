/*
 * Paints the full-screen wizard background and answers its window messages. PaintBackground draws
 * three layers, the solid or gradient fill, the package picture and the caption, into an
 * off-screen bitmap of the client size and copies only the invalid rectangle to the window. The
 * setup record's flags choose the gradient, the picture placement and whether the window paints at
 * all. BackgroundWindowProc passes activation, size and close commands on to the frame dialog or
 * button bar held in gEngine.run.
 */
#include "wizard/background.h"

#include "base/engine_state.h"
#include "format/background.h"
#include "format/bytes.h"
#include "format/caption_style.h"
#include "format/checks.h"
#include "format/dib.h"
#include "format/install_group.h"
#include "format/setup_record.h"
#include "wizard/background_math.h"
#include "wizard/main_window.h"
#include "wizard/skin.h"

namespace {

// Three consecutive bytes of the record, read as red, green and blue.
Rgb ColourAt(const uint8_t* record, uint32_t offset) { return Rgb{record[offset], record[offset + 1], record[offset + 2]}; }

// Colour depth in bits; 8 or fewer means a palette display.
int DisplayBits(HDC dc) { return GetDeviceCaps(dc, PLANES) * GetDeviceCaps(dc, BITSPIXEL); }

}  // namespace

void FillBackground(HDC dc, const uint8_t* record, const RECT& client, const RECT& paint) {
  const uint32_t flags = fmt::LoadU32(record + fmt::setup::kFlags);
  const Rgb top = ColourAt(record, fmt::setup::kBackgroundColour);
  if (!(flags & fmt::setup::kGradient)) {
    HBRUSH brush = CreateSolidBrush(RGB(top.r, top.g, top.b));
    FillRect(dc, &paint, brush);
    DeleteObject(brush);
    return;
  }
  const Rgb bottom = ColourAt(record, fmt::setup::kGradientEndColour);
  const int32_t h = client.bottom;
  if (DisplayBits(dc) <= 8 || gEngine.run.isNT4) {
    // Palette displays: one row at a time, a new brush only when the colour changes.
    HBRUSH brush = nullptr;
    uint32_t last = 0xFFFFFFFF;
    for (int32_t y = paint.top; y <= paint.bottom; ++y) {
      uint32_t c = GradientColour(top, bottom, y, h);
      // The !brush test makes the first row always create a brush, even when its colour equals the
      // initial last value.
      if (c != last || !brush) {
        if (brush) DeleteObject(brush);
        brush = CreateSolidBrush(c);
        last = c;
      }
      RECT row{paint.left, client.top + y, paint.right, client.top + y + 1};
      FillRect(dc, &row, brush);
    }
    if (brush) DeleteObject(brush);
    return;
  }
  // Other displays: dithered bands of 8 rows, one 8 x 8 pattern brush each.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(BITMAPINFOHEADER) + 192);
  // One block serves every band: its header is rewritten and its 192 pixel bytes (8 rows of 8
  // pixels at 3 bytes, each row 24 bytes and so already 4-byte aligned) are refilled before each
  // brush.
  if (!block) return;
  // Unlike the row path, this loop covers the whole client height, not just the paint rectangle.
  for (int32_t y0 = 0; y0 < h; y0 += 8) {
    uint8_t* dib = static_cast<uint8_t*>(GlobalLock(block));
    if (!dib) break;
    BITMAPINFOHEADER* header = reinterpret_cast<BITMAPINFOHEADER*>(dib);
    header->biSize = sizeof(BITMAPINFOHEADER);
    header->biWidth = 8;
    header->biHeight = 8;
    header->biPlanes = 1;
    header->biBitCount = 24;
    header->biSizeImage = 192;
    DitherBand(top, bottom, y0, h, dib + sizeof(BITMAPINFOHEADER));
    // CreateDIBPatternBrush takes the block's handle rather than the locked pointer, so the lock
    // is released once the band is written.
    GlobalUnlock(block);
    HBRUSH brush = CreateDIBPatternBrush(block, DIB_RGB_COLORS);
    RECT band{client.left, client.top + y0, client.right, client.top + y0 + 8};
    if (brush) {
      FillRect(dc, &band, brush);
      DeleteObject(brush);
    }
  }
  GlobalFree(block);
}

void DrawBackgroundPicture(HDC dc, const uint8_t* dib, uint32_t dibSize, const RECT& k, uint32_t flags) {
  // Nothing reaches GDI that could make it read outside the block: header, masks,
  // colour table, rows or run-length stream are all checked first.
  fmt::ScreenDibView view;
  // A nonzero result from the check rejects the picture, and nothing is drawn.
  if (fmt::CheckScreenDib({dib, dibSize}, &view)) return;
  const BITMAPINFO* info = reinterpret_cast<const BITMAPINFO*>(view.dib);
  const void* bits = view.bits;
  const int32_t w = view.width;
  const int32_t h = view.height;
  auto draw = [&](int32_t x, int32_t y, int32_t dw, int32_t dh) {
    StretchDIBits(dc, x, y, dw, dh, 0, 0, w, h, bits, info, DIB_RGB_COLORS, SRCCOPY);
  };
  if (flags & fmt::setup::kImageTiled) {
    for (int32_t y = k.top; y < k.bottom; y += h)
      for (int32_t x = k.left; x < k.right; x += w) draw(x + k.left, y + k.top, w, h);
  } else if (flags & fmt::setup::kImageStretched) {
    // Stretching happens only when the picture and target sizes differ; the brush origin is set
    // after choosing HALFTONE, and both settings are put back after drawing.
    const int32_t kw = k.right - k.left, kh = k.bottom - k.top;
    if (kw != w || kh != h) {
      int previous = SetStretchBltMode(dc, HALFTONE);
      POINT origin;
      SetBrushOrgEx(dc, 0, 0, &origin);
      draw(k.left, k.top, kw, kh);
      SetStretchBltMode(dc, previous);
      SetBrushOrgEx(dc, origin.x, origin.y, nullptr);
    } else {
      draw(k.left, k.top, w, h);
    }
  } else {
    int32_t x, y;
    // Neither tiled nor stretched: PicturePosition works out the top-left corner from the flags,
    // and the picture is drawn at its own size.
    PicturePosition(flags, k.left, k.top, k.right, k.bottom, w, h, &x, &y);
    draw(x, y, w, h);
  }
}

void DrawCaption(HDC dc, const char* text, const uint8_t* style, uint32_t styleSize) {
  fmt::caption::CaptionStyleView view;
  if (!text || !*text || !style || !fmt::caption::ViewCaptionStyle({style, styleSize}, &view)) return;
  static_assert(sizeof(LOGFONTA) == fmt::logfont::kSize, "the stored font is a LOGFONTA");
  LOGFONTA font;
  CopyMemory(&font, view.font, sizeof font);
  // The stored face name might lack a terminator, so its last byte is forced to 0.
  font.lfFaceName[LF_FACESIZE - 1] = 0;
  // Sizes are passed through Scaled only inside this range; others stay as stored.
  if (font.lfHeight > -32767 && font.lfHeight < 32767) font.lfHeight = Scaled(font.lfHeight);
  if (font.lfWidth > -32767 && font.lfWidth < 32767) font.lfWidth = Scaled(font.lfWidth);
  HFONT created = CreateFontIndirectA(&font);
  HGDIOBJ previous = created ? SelectObject(dc, created) : nullptr;
  SetBkMode(dc, TRANSPARENT);
  UINT format = DT_NOPREFIX | DT_NOCLIP | (view.alignRight ? DT_RIGHT : 0);
  // The text boxes span the screen, not the client rectangle, inset by the margins.
  const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  const int outerMargin = Scaled(14), innerMargin = Scaled(10);
  // The shadow is drawn first so the front text covers it; the front box starts at the smaller
  // inner margin, putting the front text above the shadow (and left of it when left-aligned), by 4
  // pixels when Scaled leaves 14 and 10 as they are.
  RECT shadow{outerMargin, outerMargin, sw - outerMargin, sh - outerMargin};
  SetTextColor(dc, view.shadowColour);
  DrawTextA(dc, text, -1, &shadow, format);
  RECT front{innerMargin, innerMargin, sw - outerMargin, sh - outerMargin};
  SetTextColor(dc, view.textColour);
  DrawTextA(dc, text, -1, &front, format);
  if (previous) SelectObject(dc, previous);
  if (created) DeleteObject(created);
}

void PaintBackground(HWND window) {
  const PackageState& pkg = gEngine.package;
  RECT client;
  GetClientRect(window, &client);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(window, &ps);
  if (!dc) return;
  // The stored image starts with a file header that is skipped; an image no longer than that
  // header gives no picture.
  const uint32_t skip = fmt::dib::kFileHeaderSize;
  const uint8_t* dib = pkg.screenImage && pkg.screenImageLength > skip ? pkg.screenImage + skip : nullptr;
  const uint32_t dibSize = dib ? pkg.screenImageLength - skip : 0;
  HPALETTE palette = nullptr, previousPalette = nullptr;
  // Palette displays get a halftone palette for the drawing; it is put back as a background
  // palette and deleted at the end.
  if (DisplayBits(dc) <= 8) {
    palette = CreateHalftonePalette(dc);
    if (palette) {
      previousPalette = SelectPalette(dc, palette, FALSE);
      RealizePalette(dc);
    }
  }
  const uint8_t* record = pkg.setupRecord;
  const uint32_t flags = fmt::LoadU32(record + fmt::setup::kFlags);
  // Later layers draw over earlier ones: fill, then picture, then caption.
  auto layers = [&](HDC target) {
    FillBackground(target, record, client, ps.rcPaint);
    if (dib) DrawBackgroundPicture(target, dib, dibSize, client, flags);
    DrawCaption(target, pkg.caption, pkg.captionStyle, pkg.captionStyleLength);
  };
  HDC memory = CreateCompatibleDC(dc);
  // If the memory DC or bitmap cannot be made, the layers are drawn straight onto the window DC.
  HBITMAP bitmap = memory ? CreateCompatibleBitmap(dc, client.right - client.left, client.bottom - client.top) : nullptr;
  if (memory && bitmap) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    layers(memory);
    BitBlt(dc, ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right - ps.rcPaint.left, ps.rcPaint.bottom - ps.rcPaint.top,
           memory, ps.rcPaint.left, ps.rcPaint.top, SRCCOPY);
    SelectObject(memory, old);
  } else {
    layers(dc);
  }
  if (bitmap) DeleteObject(bitmap);
  if (memory) DeleteDC(memory);
  if (palette) {
    SelectPalette(dc, previousPalette, TRUE);
    DeleteObject(palette);
  }
  EndPaint(window, &ps);
}

LRESULT CALLBACK BackgroundWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  RunState& run = gEngine.run;
  const uint8_t* record = gEngine.package.setupRecord;
  const bool framed = record && (fmt::LoadU32(record + fmt::setup::kFlags) & fmt::setup::kFramedMode);
  HWND frame = static_cast<HWND>(run.frameDialog);
  switch (message) {
    case WM_PAINT:
      // Outside framed mode, or when minimized, the window does not paint itself and WM_PAINT goes
      // to the default handler.
      if (framed && !IsIconic(window)) {
        PaintBackground(window);
        if (frame) RedrawWindow(frame, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE);
        return 0;
      }
      break;
    case WM_ACTIVATEAPP:
      // wParam tells whether the application is being activated, so the frame dialog's title bar
      // follows it.
      if (frame) PostMessageA(frame, WM_NCACTIVATE, wParam, 0);
      break;
    case WM_SYSCOMMAND:
      // The low four bits of the command are used by the system and are masked off before
      // comparing.
      switch (wParam & 0xFFF0) {
        case SC_MAXIMIZE:
        case SC_RESTORE:
          // Maximize and restore bring the frame dialog back to normal size, then still reach the
          // default handler.
          if (frame) ShowWindow(frame, SW_SHOWNORMAL);
          break;
        case SC_CLOSE:
          // Closing the background acts as the Cancel button, question included.
          if (run.buttonBar)
            PostMessageA(static_cast<HWND>(run.buttonBar), WM_COMMAND, IDCANCEL, 0);
          else {
            run.pageResult = 2;
            // Without buttons there is no question to confirm: closing any page but
            // the finish page ends the run as cancelled.
            if (!gEngine.package.fixedPagePackage && gSkin.currentPageKind != fmt::kPageFinish) run.cancelled = true;
          }
          // Returning here keeps the default handler from closing the window.
          return 0;
      }
      break;
    case kInstanceProbeMessage:
      // Only a probe carrying wParam 1 and lParam 2 is answered, with run.pathHash; any other pair
      // goes to the default handler.
      if (wParam == 1 && lParam == 2) return LRESULT(run.pathHash);
      break;
    case WM_NCDESTROY:
      // Destroying the background window ends the message loop.
      PostQuitMessage(0);
      break;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}
