// A rectangle of 0xRRGGBB pixels that drawing writes to, clipped to its edges.
#pragma once

#include <cstdint>
#include <vector>

// The stand-in keeps two: the screen image that every drawing call changes and
// the displayed image that only the partial update copies into.
class ScreenImage {
 public:
  // Every pixel white.
  ScreenImage(int width, int height);
  ~ScreenImage() = default;
  ScreenImage(const ScreenImage &) = delete;
  ScreenImage &operator=(const ScreenImage &) = delete;

  int width() const { return w; }
  int height() const { return h; }

  // The part of the rectangle on the image; a rectangle of no width or height
  // changes nothing.
  void fill(int x, int y, int width, int height, int color);
  // Mixes color into one pixel by coverage 0 (unchanged) .. 255 (color).
  void blend(int x, int y, int color, int coverage);
  // 0xRRGGBB, or -1 outside the image.
  int pixel(int x, int y) const;
  // The rectangle of source at the same place on this image, clipped to both.
  void copyfrom(const ScreenImage &source, int x, int y, int width, int height);
  // An 8-bit RGB PNG file; 0 on success, -1 when it cannot be written. A
  // failed write leaves what was at the path as it was; a symbolic link's
  // file is written, and a pipe without a reader is refused, not waited for.
  int writepng(const char *path) const;

 private:
  // Clips a rectangle to the image; false when nothing of it is left.
  bool clip(int x, int y, int width, int height, int &x0, int &y0, int &x1, int &y1) const;

  int w, h;
  std::vector<uint32_t> pixels;  // row by row from the top left
};
