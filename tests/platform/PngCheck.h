// Reads pixels of a PNG file back through a reader that is not libpng, for the screen tests.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/TestSupport.h"

namespace pngcheck {

struct PngPixels {
  bool ok = false;  // the reader ran and printed every pixel asked for
  int width = 0, height = 0;
  std::vector<int> colors;  // 0xRRGGBB, one per point asked for
};

inline PngPixels readpixels(const std::string &path, const std::vector<std::pair<int, int>> &at) {
  std::string command = "/usr/bin/python3 " +
                        testsupport::shellquote(testsupport::datafile("png_pixels.py")) + " " +
                        testsupport::shellquote(path);
  for (const auto &p : at)
    command += " " + std::to_string(p.first) + "," + std::to_string(p.second);
  PngPixels png;
  testsupport::CommandResult r = testsupport::run(command + " 2>&1");
  if (r.status != 0) return png;
  std::istringstream in(r.output);
  if (!(in >> png.width >> png.height)) return png;
  std::string hex;
  while (in >> hex) png.colors.push_back(static_cast<int>(std::stoul(hex, nullptr, 16)));
  png.ok = png.colors.size() == at.size();
  return png;
}

}  // namespace pngcheck
