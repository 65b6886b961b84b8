// A TrueType face at one pixel size that draws text into a screen image.
#include "ScreenFont.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ScreenImage.h"

namespace {

// Debian's directories of the Liberation families.
const char *const fontdirs[] = {"/usr/share/fonts/truetype/liberation/",
                                "/usr/share/fonts/truetype/liberation2/"};

// The FreeType library and every font opened through it; the fonts go before
// the library at process end.
struct FontRegistry {
  FT_Library library = nullptr;
  bool tried = false;
  std::vector<std::unique_ptr<ScreenFont>> fonts;

  ~FontRegistry() {
    fonts.clear();
    if (library != nullptr) FT_Done_FreeType(library);
  }
};

FontRegistry &registry() {
  static FontRegistry r;
  if (!r.tried) {
    r.tried = true;
    if (FT_Init_FreeType(&r.library) != 0) r.library = nullptr;
  }
  return r;
}

// Letters, digits, '-' and '_' only: a name never reaches outside the font directories.
bool isfamilyname(const char *name) {
  if (name == nullptr || *name == '\0') return false;
  for (const char *c = name; *c != '\0'; ++c) {
    bool ok = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
              *c == '-' || *c == '_';
    if (!ok) return false;
  }
  return true;
}

// The next code point of a UTF-8 text; a byte that starts no valid sequence
// stands for itself.
unsigned long nextcodepoint(const unsigned char *&p) {
  unsigned long c = *p++;
  int more = c >= 0xF0 && c < 0xF8 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  if (c >= 0xF8) more = 0;
  if (more == 0) return c;
  unsigned long cp = c & (0x3F >> more);
  for (int i = 0; i < more; ++i) {
    if ((p[i] & 0xC0) != 0x80) return c;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  p += more;
  return cp;
}

}  // namespace

ScreenFont::ScreenFont(FT_FaceRec_ *face, int antialias) : face(face), antialias(antialias) {}

ScreenFont::~ScreenFont() {
  FT_Done_Face(face);
}

ScreenFont *ScreenFont::open(const char *name, int size, int antialias) {
  FontRegistry &r = registry();
  if (r.library == nullptr || !isfamilyname(name) || size <= 0) return nullptr;
  for (const char *dir : fontdirs) {
    std::string path = std::string(dir) + name + "-Regular.ttf";
    FT_Face face = nullptr;
    if (FT_New_Face(r.library, path.c_str(), 0, &face) != 0) continue;
    if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(size)) != 0) {
      FT_Done_Face(face);
      continue;
    }
    r.fonts.emplace_back(new ScreenFont(face, antialias));
    return r.fonts.back().get();
  }
  return nullptr;
}

void ScreenFont::draw(ScreenImage &image, int x, int y, const char *text, int color) {
  if (text == nullptr) return;
  FT_Int32 flags = FT_LOAD_RENDER;
  if (antialias == 0) flags |= FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME;
  // 26.6 fixed point, rounded up so the tallest glyph starts at y.
  long baseline = y + ((face->size->metrics.ascender + 63) >> 6);
  long pen = x;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  while (*p != '\0') {
    unsigned long cp = nextcodepoint(p);
    if (FT_Load_Char(face, cp, flags) != 0) continue;
    FT_GlyphSlot slot = face->glyph;
    long advance = slot->advance.x >> 6;
    const FT_Bitmap &bm = slot->bitmap;
    bool mono = bm.pixel_mode == FT_PIXEL_MODE_MONO;
    if (!mono && bm.pixel_mode != FT_PIXEL_MODE_GRAY) {
      pen += advance;
      continue;
    }
    long left = pen + slot->bitmap_left;
    long top = baseline - slot->bitmap_top;
    int pitch = bm.pitch < 0 ? -bm.pitch : bm.pitch;
    for (unsigned int row = 0; row < bm.rows; ++row) {
      // A negative pitch stores the rows from the bottom up.
      unsigned int stored = bm.pitch < 0 ? bm.rows - 1 - row : row;
      const unsigned char *line = bm.buffer + static_cast<size_t>(stored) * pitch;
      for (unsigned int col = 0; col < bm.width; ++col) {
        int coverage;
        if (mono)
          coverage = (line[col / 8] >> (7 - col % 8)) & 1 ? 255 : 0;
        else
          coverage = line[col];
        long px = left + col, py = top + row;
        // Beyond the int range is beyond every image.
        if (px < 0 || py < 0 || px > 1 << 30 || py > 1 << 30) continue;
        image.blend(static_cast<int>(px), static_cast<int>(py), color, coverage);
      }
    }
    pen += advance;
  }
}
