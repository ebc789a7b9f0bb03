// Reading the executable's icon group 32512 into the pixels of the window's icon.
#include "context/default_icon.hpp"

#include <windows.h>

#include <string>

#include "common/fatal.hpp"
#include "common/os_error.hpp"
#include "common/handles_win.hpp"

namespace cart::context {
namespace {

std::vector<std::uint8_t> read_bits(HDC dc, HBITMAP bitmap, int width, int height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;   // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  if (GetDIBits(dc, bitmap, 0, height, pixels.data(), &info, DIB_RGB_COLORS) == 0) {
    throw Error(failed_call_text("read the icon's bitmap"));
  }
  return pixels;
}

}  // namespace

IconImage load_default_window_icon() {
  int width = GetSystemMetrics(SM_CXICON);
  int height = GetSystemMetrics(SM_CYICON);
  if (width <= 0) width = 32;
  if (height <= 0) height = 32;

  unique_icon icon(static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(32512),
                                                 IMAGE_ICON, width, height, LR_DEFAULTCOLOR)));
  if (!icon) throw Error(failed_call_text("load icon resource 32512"));

  ICONINFO info{};
  if (!GetIconInfo(icon.get(), &info)) throw Error(failed_call_text("read the icon"));
  unique_bitmap color(info.hbmColor);
  unique_bitmap mask(info.hbmMask);
  if (!color) throw Error("monochrome icons are not supported");

  // A memory DC: reading bits needs no screen, and on this thread no display connection.
  unique_dc dc(CreateCompatibleDC(nullptr));
  auto pixels = read_bits(dc.get(), info.hbmColor, width, height);

  bool has_alpha = false;
  for (size_t i = 3; i < pixels.size(); i += 4) has_alpha |= pixels[i] != 0;
  if (!has_alpha && mask) {
    // Old-style icons keep transparency in the AND mask: opaque where the mask is 0.
    auto mask_bits = read_bits(dc.get(), info.hbmMask, width, height);
    for (size_t i = 0; i < pixels.size(); i += 4) pixels[i + 3] = mask_bits[i] == 0 ? 255 : 0;
  }
  // GetDIBits gave them in the DIB's own order, which IconImage keeps.
  return IconImage{std::move(pixels), static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

}  // namespace cart::context
