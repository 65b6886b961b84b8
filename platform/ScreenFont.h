// A TrueType face at one pixel size that draws text into a screen image.
#pragma once

class ScreenImage;
struct FT_FaceRec_;

// Made only by open(); every font stays with the library until the process
// ends, so a handle given out never dangles. Declared struct: the library's
// C interface names it so.
struct ScreenFont {
 public:
  // The regular face of a family under the system's TrueType directories
  // ("LiberationSans" is LiberationSans-Regular.ttf); size in pixels. Null
  // when the name is not a plain family name or no file of it can be read.
  static ScreenFont *open(const char *name, int size, int antialias);
  ~ScreenFont();
  ScreenFont(const ScreenFont &) = delete;
  ScreenFont &operator=(const ScreenFont &) = delete;

  // One line of UTF-8 text with its top left corner at (x, y); the line is
  // as high as the face's ascender plus descender at this size.
  void draw(ScreenImage &image, int x, int y, const char *text, int color);

 private:
  ScreenFont(FT_FaceRec_ *face, int antialias);

  FT_FaceRec_ *face;
  int antialias;  // nonzero: grey edges; zero: every pixel on or off
};
