// A rectangle of 0xRRGGBB pixels that drawing writes to, clipped to its edges.
#include "ScreenImage.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Keeps a buffer of pixels, white at first, that can be filled, blended, read, copied from another
// image and written as a PNG. Rectangles pass through clip() and are then handled as row spans,
// while blend() and pixel() test their single coordinate themselves. A pixel sits at row * w +
// column, so an unclipped column would land in a neighbouring row. Stored values keep their top
// byte clear, which is why pixel() can use -1 for a place outside.
const uint32_t white = 0xFFFFFF;
const uint32_t colormask = 0xFFFFFF;  // the colour bits of an int colour

// Links followed on the way to the file a write goes to, as the system's own
// limit on a path.
const int maxlinks = 40;

std::atomic<unsigned int> tempcounter{0};

bool writeall(int fd, const unsigned char *data, size_t n) {
  while (n > 0) {
    ssize_t written = write(fd, data, n);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    n -= static_cast<size_t>(written);
  }
  return true;
}

// The file a write goes to: the path itself, or for a symbolic link the file
// it points to, through every link of a chain, also when that file does not
// exist yet. False for a loop of links or one that cannot be read.
bool writetarget(const std::string &path, std::string &target) {
  if (char *resolved = realpath(path.c_str(), nullptr)) {
    target = resolved;
    std::free(resolved);
    return true;
  }
  std::string at = path;
  for (int depth = 0; depth < maxlinks; ++depth) {
    struct stat st;
    if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      target = at;
      return true;
    }
    char link[PATH_MAX];
    const ssize_t n = readlink(at.c_str(), link, sizeof(link));
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof(link))) return false;
    const std::string destination(link, static_cast<size_t>(n));
    if (destination[0] == '/') {
      at = destination;
    } else {
      const size_t slash = at.rfind('/');
      at = (slash == std::string::npos ? std::string() : at.substr(0, slash + 1)) + destination;
    }
  }
  return false;
}

// Writes straight into a device or pipe. The open does not wait: a pipe
// without a reader is refused (ENXIO) rather than stalling the event loop
// until one comes.
bool writeinplace(const std::string &target, const unsigned char *data, size_t n) {
  int fd = open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // Opened; from here a pipe's reader gets the whole image at its own pace.
  int flags = fcntl(fd, F_GETFL);
  bool ok = flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
  ok = ok && writeall(fd, data, n);
  if (close(fd) != 0) ok = false;
  return ok;
}

// Writes the bytes to the path so that a failed write leaves whatever was
// there as it was: a regular file is replaced by renaming a complete
// temporary beside it, so a full disk or a directory that may not be written
// fails without touching it; a device or pipe is written in place and never
// removed.
bool writefile(const std::string &path, const unsigned char *data, size_t n) {
  std::string target;
  if (!writetarget(path, target)) return false;

  struct stat st;
  bool exists = stat(target.c_str(), &st) == 0;
  // Renaming onto a device or pipe would remove the node itself. A directory
  // fails here.
  if (exists && !S_ISREG(st.st_mode)) return writeinplace(target, data, n);
  // A file the user may not write stays as it is, as it would for a write
  // into it; renaming onto it would replace it.
  if (exists && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return false;

  // The name starts with a dot and has no .png, so a listing of screenshots
  // never shows it.
  size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = dir + ".tessarovine-" + std::to_string(static_cast<long>(getpid())) + "-" +
           std::to_string(tempcounter.fetch_add(1)) + ".tmp";
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // A directory the user may not write fails here, keeping a file in it
    // that could have been overwritten in place: a half-written one is worse.
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  if (exists) (void)fchmod(fd, st.st_mode & 07777);  // keep the old file's permissions

  bool ok = writeall(fd, data, n);
  if (ok && fsync(fd) != 0) ok = false;
  if (close(fd) != 0) ok = false;
  if (ok && rename(temp.c_str(), target.c_str()) != 0) ok = false;
  if (!ok) unlink(temp.c_str());
  return ok;
}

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
  if (path == nullptr || *path == '\0' || w == 0 || h == 0) return -1;
  std::vector<png_byte> rgb(pixels.size() * 3);
  for (size_t i = 0; i < pixels.size(); ++i) {
    rgb[3 * i] = static_cast<png_byte>(pixels[i] >> 16);
    rgb[3 * i + 1] = static_cast<png_byte>(pixels[i] >> 8);
    rgb[3 * i + 2] = static_cast<png_byte>(pixels[i]);
  }
  png_image image;
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(w);
  image.height = static_cast<png_uint_32>(h);
  image.format = PNG_FORMAT_RGB;
  // Encoded in memory and written by us: libpng's own file writer removes
  // the file when a write fails, which takes the previous screenshot, or a
  // device node, with it.
  png_alloc_size_t size = 0;
  std::vector<png_byte> encoded;
  bool ok = png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), w * 3, nullptr) != 0;
  if (ok) {
    encoded.resize(size);
    ok = png_image_write_to_memory(&image, encoded.data(), &size, 0, rgb.data(), w * 3, nullptr) !=
         0;
  }
  png_image_free(&image);
  if (!ok) return -1;
  return writefile(path, encoded.data(), size) ? 0 : -1;
}
