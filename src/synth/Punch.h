// The punch of an ADD or PAD note: a short boost at note start that decays linearly.
#pragma once

// Set up once at construction from the amplitude settings; a legato restart
// leaves it alone. Applied every block after the note amplitude.
class Punch {
 public:
  // strength, time, stretch and velocity sensing are the "punch_*" bytes;
  // velocity 0..1, freq the note's requested frequency in Hz.
  Punch(int strength, int time, int stretch, int velocitysensing, float velocity, float freq,
        int samplerate);
  Punch(const Punch &) = delete;
  Punch &operator=(const Punch &) = delete;

  // Multiplies both channels by initialvalue * t + 1 while t lasts.
  void apply(float *left, float *right, int n);

  int on;
  float initialvalue;
  float step;  // decrease of t per sample
  float t;     // 1 at note start
};
