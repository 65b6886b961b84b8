// Process-wide engine globals and small numeric functions.
#include "core/globals.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>

// Defines the storage behind the engine's shared settings, object pointers and thread handles,
// along with the pitch, gain and velocity conversions, whose results depend on their arguments
// alone. Of the functions here only filldenormalkillbuf writes one of these globals. It sizes its
// block from SOUND_BUFFER_SIZE at the moment of the call, so a later change of that size needs
// another call.
int SAMPLE_RATE = 44100;
int SOUND_BUFFER_SIZE = 256;
int OSCIL_SIZE = 1024;

int swaplr = 0;
bool usejackit = false;
std::atomic<int> Pexitprogram{0};

float *denormalkillbuf = nullptr;

Master *master = nullptr;
KeyboardUI *ui = nullptr;
OSSOutput *audioout = nullptr;
MidiIn *Midi = nullptr;

pthread_t thr2;
pthread_t thr4;

void filldenormalkillbuf() {
  delete[] denormalkillbuf;
  denormalkillbuf = new float[SOUND_BUFFER_SIZE];
  for (int i = 0; i < SOUND_BUFFER_SIZE; ++i)
    denormalkillbuf[i] = static_cast<float>((rnd() - 0.5) * 1e-16);
}

bool pathexists(const char *path) {
  struct stat st;
  return stat(path, &st) == 0;
}

float detunecents(int type, unsigned int coarse, int fine) {
  int octave = static_cast<int>((coarse >> 10) & 15);
  // The four octave bits are two's complement: 8..15 stand for -8..-1. The steps below wrap
  // likewise, with 512 staying positive. Coarse 16383 thus gives octave -1 and step -1, which in
  // type 1 with fine 8192 makes -50 - 1200 = -1250 cents.
  if (octave >= 8) octave -= 16;
  int steps = static_cast<int>(coarse & 1023);
  if (steps > 512) steps -= 1024;

  double d = std::fabs(fine - 8192) / 8192.0;
  double centsperstep;
  double finecents;
  switch (type) {
    case 2:
      centsperstep = 10.0;
      finecents = 10.0 * d;
      break;
    case 3:
      centsperstep = 100.0;
      finecents = (std::pow(10.0, d * 3.0) - 1.0) / 10.0;
      break;
    case 4:
      centsperstep = 701.95500087;  // a pure fifth
      finecents = (std::pow(2.0, d * 12.0) - 1.0) / 4095.0 * 1200.0;
      break;
    default:
      centsperstep = 50.0;
      finecents = 35.0 * d;
      break;
  }
  float coarsecents = static_cast<float>(std::fabs(steps * centsperstep));
  if (steps < 0) coarsecents = -coarsecents;
  float fcents = static_cast<float>(finecents);
  if (fine < 8192) fcents = -fcents;
  // Added as floats in this order: the result's rounding is part of the tuning.
  return fcents + (coarsecents + static_cast<float>(octave * 1200));
}

double dbtogaindouble(double db) {
  return std::exp(db * LN10_10 / 20.0);
}

float dbtogain(double db) {
  return static_cast<float>(dbtogaindouble(db));
}

float velocitycurve(float velocity, int sensing) {
  float x = static_cast<float>(std::pow(8.0, (64 - sensing) / 64.0));
  // Velocities above 0.99 skip the curve, so 126/127 = 0.992 already gives full strength.
  if (sensing == 127 || static_cast<double>(velocity) > 0.99) return 1.0f;
  return static_cast<float>(std::pow(static_cast<double>(velocity), static_cast<double>(x)));
}
