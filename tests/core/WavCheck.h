// Reads a WAV file back through Python's wave module, for the WAV tests.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace wavcheck {

struct WavFile {
  bool ok = false;  // Python opened and read the file
  int channels = 0;
  int rate = 0;
  int width = 0;             // bytes per sample
  int frames = 0;            // frame count of the header
  std::vector<int> samples;  // every sample read, channels interleaved
};

// The independent reader: the header as the wave module sees it, then the
// samples it reads, as text.
inline WavFile readwav(const std::string &path) {
  static const char script[] =
      "import array, sys, wave\n"
      "w = wave.open(sys.argv[1], 'rb')\n"
      "n = w.getnframes()\n"
      "a = array.array('h')\n"
      "a.frombytes(w.readframes(n))\n"
      "if sys.byteorder == 'big': a.byteswap()\n"
      "print(w.getnchannels(), w.getframerate(), w.getsampwidth(), n, len(a))\n"
      "print(' '.join(map(str, a)))\n";
  WavFile wav;
  testsupport::CommandResult r =
      testsupport::run("/usr/bin/python3 -c " + testsupport::shellquote(script) + " " +
                       testsupport::shellquote(path) + " 2>&1");
  if (r.status != 0) return wav;
  std::istringstream in(r.output);
  size_t count = 0;
  if (!(in >> wav.channels >> wav.rate >> wav.width >> wav.frames >> count)) return wav;
  wav.samples.resize(count);
  for (size_t i = 0; i < count; ++i)
    if (!(in >> wav.samples[i])) return wav;
  wav.ok = true;
  return wav;
}

}  // namespace wavcheck
