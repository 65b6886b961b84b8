// Recorder of the master output into a stereo WAV file.
#include "core/WavRecorder.h"

#include <cmath>

#include "core/globals.h"

namespace {

// One float sample as a 16-bit value: x * 32767 in double, truncated toward
// zero. The clamp comes before the conversion to int, which is undefined for
// NaN and for values beyond int; NaN records as silence.
short capturesample(float x) {
  double v = static_cast<double>(x) * 32767.0;
  if (std::isnan(v)) return 0;
  if (v > 32767.0) v = 32767.0;
  if (v < -32768.0) v = -32768.0;
  return static_cast<short>(static_cast<int>(v));
}

}  // namespace

WavRecorder::WavRecorder()
    : status(0),
      buffersize(SOUND_BUFFER_SIZE),
      samplerate(SAMPLE_RATE),
      samples(new short[2 * buffersize]()),
      notetriggered(0) {}

WavRecorder::~WavRecorder() {
  if (status == 2 && notetriggered != 0) {
    writer.finishfile();
    status = 0;
  }
  delete[] samples;
}

int WavRecorder::openfile(const char *path, int overwrite) {
  if (path == nullptr) return 2;
  if (overwrite == 0 && pathexists(path)) return 1;
  if (writer.createfile(path, samplerate, 2) == 0) return 2;
  status = 1;
  return 0;
}

void WavRecorder::beginrecording() {
  status = 2;
  notetriggered = 0;
}

void WavRecorder::pauserecording() {
  status = 0;
}

void WavRecorder::endrecording() {
  writer.finishfile();
  status = 0;
}

void WavRecorder::notifynoteon() {
  if (status == 2) notetriggered = 1;
}

void WavRecorder::capturebuffer(const float *left, const float *right) {
  if (status != 2) return;
  short *out = samples;
  for (int i = 0; i < buffersize; ++i) {
    out[2 * i] = capturesample(left[i]);
    out[2 * i + 1] = capturesample(right[i]);
  }
  writer.appendstereo(buffersize, out);
}
