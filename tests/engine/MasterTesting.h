// Helpers of the master tests: a master at one audio format, block rendering, known blocks through
// a disabled part, and the note dump read back.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Config.h"
#include "core/globals.h"
#include "engine/Dump.h"
#include "engine/DumpTesting.h"
#include "engine/Master.h"
#include "engine/Part.h"
#include "support/AudioFormat.h"
#include "support/TestSupport.h"

namespace mastertesting {

// The (sample rate, block size) pairs the mix is checked at.
struct Format {
  int rate;
  int buffer;
};
const Format formats[] = {{11025, 256}, {44100, 256}, {48000, 64}};

// 10^((v - 96) / 48): the volume and send curves as their closed form.
inline double decibelcurve(int v) {
  return std::pow(10.0, (v - 96.0) / 48.0);
}

// One master with the format, the table size, a seeded rand() and the
// denormal block set before it is built; the format is put back after.
class MasterRig {
 public:
  explicit MasterRig(int rate = 44100, int buffer = 256, int oscil = 256)
      : format(rate, buffer), oldoscil(OSCIL_SIZE), first(buffer), second(buffer) {
    OSCIL_SIZE = oscil;
    std::srand(1);
    filldenormalkillbuf();
    master = std::make_unique<Master>();
  }
  ~MasterRig() {
    master.reset();
    OSCIL_SIZE = oldoscil;
  }
  MasterRig(const MasterRig &) = delete;
  MasterRig &operator=(const MasterRig &) = delete;

  Master &operator*() { return *master; }
  Master *operator->() { return master.get(); }

  // One block into `first` and `second`.
  void render() { master->renderbuffer(first.data(), second.data()); }

  // Zeroes the blocks of every disabled part (they hold the noise block), so
  // that a block put into one of them is all the mix receives from them.
  void quietdisabledparts() {
    for (Part *p : master->parts) {
      if (p->Penabled) continue;
      std::fill(p->partoutl, p->partoutl + p->buffersize, 0.0f);
      std::fill(p->partoutr, p->partoutr + p->buffersize, 0.0f);
    }
  }

  // A disabled part is summed into the mix as it is, so its blocks carry a
  // known signal to everything after the part stage.
  void feed(int npart, const std::vector<float> &left, const std::vector<float> &right) {
    Part &p = *master->parts[npart];
    std::copy(left.begin(), left.end(), p.partoutl);
    std::copy(right.begin(), right.end(), p.partoutr);
  }

 private:
  testsupport::AudioFormat format;
  int oldoscil;

 public:
  std::unique_ptr<Master> master;
  std::vector<float> first, second;
};

// What one run of a master gave, block after block: the two output blocks
// and part 0's output blocks after the master applied its volume and panning.
struct Capture {
  std::vector<float> first, second, partl, partr;
};

// A fresh master (so equal set-ups give equal sound: rand() is seeded at
// construction) rendering `blocks` blocks; `before` runs ahead of each block
// with its number, under nothing else.
inline Capture capture(int rate, int buffer, int blocks,
                       const std::function<void(Master &, int)> &before) {
  MasterRig m(rate, buffer);
  Capture c;
  for (int b = 0; b < blocks; ++b) {
    before(*m, b);
    m.render();
    const Part &p = *m->parts[0];
    c.first.insert(c.first.end(), m.first.begin(), m.first.end());
    c.second.insert(c.second.end(), m.second.begin(), m.second.end());
    c.partl.insert(c.partl.end(), p.partoutl, p.partoutl + buffer);
    c.partr.insert(c.partr.end(), p.partoutr, p.partoutr + buffer);
  }
  return c;
}

inline double peak(const std::vector<float> &v, size_t from = 0, size_t to = SIZE_MAX) {
  double m = 0.0;
  for (size_t i = from; i < v.size() && i < to; ++i) m = std::max(m, std::fabs(double(v[i])));
  return m;
}

// The global dump into a file of a scratch directory. Its lines reach the
// file on the 27th line, so reading pads up to it.
class DumpLog {
 public:
  DumpLog() : path(dir.file("dump.txt")), settings(path) { dump.start(); }
  DumpLog(const DumpLog &) = delete;
  DumpLog &operator=(const DumpLog &) = delete;

  // The event lines so far, once `written` lines (fewer than 27) have been
  // logged since the start and nothing was read before. The padding lines
  // are left out.
  std::string events(int written) {
    for (int i = written; i < 27; ++i) dump.writecontroller(PAD, PAD, PAD);
    const std::string text = testsupport::readfile(path);
    const size_t start = text.find("START\n");
    if (start == std::string::npos) return "<no dump>";
    const std::string padding = " -> 255 255 255";
    std::string out;
    size_t at = start + 6;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(at, end - at);
      const bool pad = line.size() >= padding.size() &&
                       line.compare(line.size() - padding.size(), padding.size(), padding) == 0;
      if (!pad) out += line + "\n";
      at = end + 1;
    }
    return out;
  }

 private:
  static constexpr int PAD = 255;  // channel, code and value of a padding line
  testsupport::TempDir dir;
  std::string path;
  dumptesting::DumpSettings settings;
};

}  // namespace mastertesting
