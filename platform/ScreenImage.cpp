// A rectangle of 0xRRGGBB pixels that drawing writes to, clipped to its edges.
#include "ScreenImage.h"

#include <png.h>

#include <algorithm>
#include <cstring>

namespace {

// Keeps a buffer of pixels, white at first, that can be filled, blended, read, copied from another
// image and written as a PNG. Rectangles pass through clip() and are then handled as row spans,
// while blend() and pixel() test their single coordinate themselves. A pixel sits at row * w +
// column, so an unclipped column would land in a neighbouring row. Stored values keep their top
// byte clear, which is why pixel() can use -1 for a place outside.
const uint32_t white = 0xFFFFFF;
const uint32_t colormask = 0xFFFFFF;  // the colour bits of an int colour

}  // namespace

// A negative size becomes 0 and leaves the buffer empty; the range checks then turn every drawing
// call into a no-op.
ScreenImage::ScreenImage(int width, int height)
    : w(std::max(width, 0)),
      h(std::max(height, 0)),
      pixels(static_cast<size_t>(w) * static_cast<size_t>(h), white) {}

// x1 and y1 are exclusive and are set only on true. At width 600, x = -5 with width 10 gives
// columns 0 to 5, and x = 595 gives 595 to 600.
bool ScreenImage::clip(int x, int y, int width, int height, int &x0, int &y0, int &x1,
                       int &y1) const {
  if (width <= 0 || height <= 0) return false;
  // In 64 bits: x + width may pass the int range.
  long long right = std::min(static_cast<long long>(x) + width, static_cast<long long>(w));
  long long bottom = std::min(static_cast<long long>(y) + height, static_cast<long long>(h));
  x0 = std::max(x, 0);
  y0 = std::max(y, 0);
  if (x0 >= right || y0 >= bottom) return false;
  x1 = static_cast<int>(right);
  y1 = static_cast<int>(bottom);
  return true;
}

void ScreenImage::fill(int x, int y, int width, int height, int color) {
  int x0, y0, x1, y1;
  if (!clip(x, y, width, height, x0, y0, x1, y1)) return;
  uint32_t c = static_cast<uint32_t>(color) & colormask;
  for (int row = y0; row < y1; ++row) {
    uint32_t *line = &pixels[static_cast<size_t>(row) * static_cast<size_t>(w)];
    std::fill(line + x0, line + x1, c);
  }
}

void ScreenImage::blend(int x, int y, int color, int coverage) {
  if (x < 0 || y < 0 || x >= w || y >= h || coverage <= 0) return;
  uint32_t &p = pixels[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)];
  uint32_t c = static_cast<uint32_t>(color) & colormask;
  if (coverage >= 255) {
    p = c;
    return;
  }
  uint32_t a = static_cast<uint32_t>(coverage);
  uint32_t mixed = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    uint32_t fg = (c >> shift) & 0xFF, bg = (p >> shift) & 0xFF;
    // Adding 127 rounds to the nearest value: black over white at coverage 128 gives (255 * 127 +
    // 127) / 255 = 127. The result never exceeds 255, so no channel spills into the next.
    mixed |= ((fg * a + bg * (255 - a) + 127) / 255) << shift;
  }
  p = mixed;
}

int ScreenImage::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= w || y >= h) return -1;
  return static_cast<int>(
      pixels[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)]);
}

void ScreenImage::copyfrom(const ScreenImage &source, int x, int y, int width, int height) {
  int x0, y0, x1, y1;
  if (!clip(x, y, width, height, x0, y0, x1, y1)) return;
  x1 = std::min(x1, source.w);
  y1 = std::min(y1, source.h);
  for (int row = y0; row < y1; ++row) {
    const uint32_t *from = &source.pixels[static_cast<size_t>(row) * static_cast<size_t>(source.w)];
    uint32_t *to = &pixels[static_cast<size_t>(row) * static_cast<size_t>(w)];
    std::copy(from + x0, from + x1, to + x0);
  }
}

int ScreenImage::writepng(const char *path) const {
  if (path == nullptr || w == 0 || h == 0) return -1;
  std::vector<png_byte> rgb(pixels.size() * 3);
  for (size_t i = 0; i < pixels.size(); ++i) {
    // Bytes go out in the order red, green, blue: 0x123456 becomes 0x12, 0x34, 0x56.
    rgb[3 * i] = static_cast<png_byte>(pixels[i] >> 16);
    rgb[3 * i + 1] = static_cast<png_byte>(pixels[i] >> 8);
    rgb[3 * i + 2] = static_cast<png_byte>(pixels[i]);
  }
  png_image image;
  // libpng's simplified interface needs the structure zeroed and its version set before any call.
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(w);
  image.height = static_cast<png_uint_32>(h);
  image.format = PNG_FORMAT_RGB;
  int ok = png_image_write_to_file(&image, path, 0, rgb.data(), w * 3, nullptr);
  png_image_free(&image);
  return ok != 0 ? 0 : -1;
}
