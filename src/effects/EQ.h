// Equaliser: a gain stage and up to eight analog filter bands in series, with a response display.
#pragma once

#include "core/globals.h"
#include "effects/Effect.h"

class AnalogFilter;

// Effect type 7. Its output replaces the dry signal: in insertion use it
// applies its own gain, which the slot does not mix. Parameters: 0 volume;
// 10 + 5b + k band b (0..7) field k: 0 type (0 off, 1..9 analog filter type
// + 1), 1 frequency, 2 gain (64 = 0 dB), 3 Q (64 = 1), 4 extra stages 0..4.
class EQ : public Effect {
 public:
  static constexpr int MAX_BANDS = 8;
  // Parameter number of band b, field 0.
  static constexpr int bandparameter(int b) { return 10 + 5 * b; }

  EQ(bool insertion_, float *outleft_, float *outright_, int samplerate_ = SAMPLE_RATE,
     int buffersize_ = SOUND_BUFFER_SIZE);
  ~EQ() override;

  void choosepreset(unsigned char npreset) override;
  void setparameter(int npar, unsigned char value) override;
  unsigned char getparameter(int npar) const override;
  void process(const StereoPair &input) override;
  // Clears every band's filters.
  void reset() override;
  // 20 log10 of the left bands' product at freq Hz times returnvolume; minus
  // infinity where a band stops everything (a high-pass above the Nyquist guard).
  float freqresponse(float freq) override;

 private:
  struct EQBand {
    unsigned char Ptype;  // 0 off, else filter type + 1
    unsigned char Pfrequency;
    unsigned char Pgain;
    unsigned char Pq;
    unsigned char Pstages;
    AnalogFilter *l, *r;
  };

  void setvolume(unsigned char value);
  void setbandparameter(EQBand &band, int field, unsigned char value);

  unsigned char Pvolume;
  EQBand band[MAX_BANDS];
};
