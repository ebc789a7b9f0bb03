#include "host/window/window_icon_win.hpp"

#include <cstring>
#include <vector>

namespace cart::host {

unique_icon window_icon(const context::IconImage& image) {
  if (image.width == 0 || image.height == 0 ||
      image.bgra.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    return nullptr;
  }
  // The masks put blue in the lowest byte: the image's own byte order, so its pixels go in as
  // they are.
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = static_cast<LONG>(image.width);
  header.bV5Height = -static_cast<LONG>(image.height);   // rows from the top
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  // With DIB_RGB_COLORS the section needs no device context.
  unique_bitmap color(::CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits,
                                         nullptr, 0));
  if (!color || !bits) return nullptr;
  std::memcpy(bits, image.bgra.data(), image.bgra.size());
  // The mask is ignored where the colour bitmap has alpha, but CreateIconIndirect wants one.
  std::vector<std::uint8_t> mask_bits(((image.width + 15) / 16) * 2 * image.height, 0);
  unique_bitmap mask(::CreateBitmap(static_cast<int>(image.width), static_cast<int>(image.height), 1, 1,
                                    mask_bits.data()));
  if (!mask) return nullptr;
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = color.get();
  info.hbmMask = mask.get();
  return unique_icon(::CreateIconIndirect(&info));
}

}  // namespace cart::host
