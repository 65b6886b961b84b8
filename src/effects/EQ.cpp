// Equaliser: a gain stage and up to eight analog filter bands in series, with a response display.
#include "effects/EQ.h"

#include <cmath>

#include "dsp/AnalogFilter.h"

namespace {

// Both rows set only the volume.
constexpr unsigned char EQ_PRESET_VOLUME[2] = {67, 67};
// Numbers below the bands (1..9 unused) and the first beyond them.
constexpr int FIRST_BAND_PARAMETER = 10;
// Scales the input by the volume gain, then runs it through each switched-on band in turn, in
// place in the wet blocks. Each band keeps its parameter bytes beside a left and a right filter,
// and setbandparameter updates byte and filters together, so both sides have the same settings.
// That is why freqresponse can work from the left filters alone. The filters are created once in
// the constructor and stay until destruction; switching a band off only makes process skip it.
constexpr int BAND_FIELDS = 5;
// 10 + 8 * 5 = 50, so the band parameters are 10 to 49.
constexpr int END_BAND_PARAMETERS = FIRST_BAND_PARAMETER + EQ::MAX_BANDS * BAND_FIELDS;
// Highest band type byte: analog filter type 8.
constexpr unsigned char MAX_BAND_TYPE = 9;
constexpr unsigned char MAX_BAND_STAGES = 4;
// A new band's filters: a peak at 1000 Hz, Q 1, one section.
constexpr unsigned char BUILT_TYPE = 6;
constexpr float BUILT_FREQ = 1000.0f;

}  // namespace

// The starting volume 50 is replaced at once by the preset's 67, a gain of about 0.82. The bands
// start switched off.
EQ::EQ(bool insertion_, float *outleft_, float *outright_, int samplerate_, int buffersize_)
    : Effect(insertion_, outleft_, outright_, nullptr, 0, samplerate_, buffersize_), Pvolume(50) {
  for (EQBand &b : band) {
    b.Ptype = 0;
    b.Pfrequency = 64;
    b.Pgain = 64;
    b.Pq = 64;
    b.Pstages = 0;
    b.l = new AnalogFilter(BUILT_TYPE, BUILT_FREQ, 1.0f, 0, samplerate, buffersize);
    b.r = new AnalogFilter(BUILT_TYPE, BUILT_FREQ, 1.0f, 0, samplerate, buffersize);
  }
  choosepreset(Ppreset);
  reset();
}

EQ::~EQ() {
  for (EQBand &b : band) {
    delete b.l;
    delete b.r;
  }
}

void EQ::reset() {
  for (EQBand &b : band) {
    b.l->reset();
    b.r->reset();
  }
}

void EQ::choosepreset(unsigned char npreset) {
  // Any number other than 0 selects row 1. The band settings survive a preset choice.
  const unsigned char row = npreset == 0 ? 0 : 1;
  setvolume(EQ_PRESET_VOLUME[row]);
  Ppreset = row;
}

void EQ::setvolume(unsigned char value) {
  Pvolume = value;
  // 0.05 at 0, 1 at about 96, 10 at 127.
  const float g = static_cast<float>(10.0 * std::pow(0.005, 1.0 - value / 127.0));
  // Holds the gain in both uses, so freqresponse can rely on it; wetvolume is the one process
  // applies, and is 1 in system use.
  returnvolume = g;
  wetvolume = insertion ? g : 1.0f;
}

void EQ::setbandparameter(EQBand &b, int field, unsigned char value) {
  switch (field) {
    case 0:
      if (value > MAX_BAND_TYPE) {
        b.Ptype = 0;  // off; the filters keep their type
      } else {
        b.Ptype = value;
        if (value != 0) {
          // The byte is one above the filter type because 0 means off: byte 7 selects type 6.
          b.l->settype(value - 1);
          b.r->settype(value - 1);
        }
      }
      break;
    case 1: {
      b.Pfrequency = value;
      // Exponential around 600 Hz: 0 gives 20 Hz, 64 gives 600 Hz and 127 about 17 kHz.
      const float f = static_cast<float>(600.0 * std::pow(30.0, (value - 64.0) / 64.0));
      b.l->setfrequency(f);
      b.r->setfrequency(f);
      break;
    }
    case 2: {
      b.Pgain = value;
      // Linear in dB: 0 gives -30 dB, 127 about +29.5 dB.
      const float db = static_cast<float>((value - 64.0) * 30.0 / 64.0);
      b.l->setgain(db);
      b.r->setgain(db);
      break;
    }
    case 3: {
      b.Pq = value;
      // Exponential around 1: 0 gives 1/30, 127 about 28.
      const float q = static_cast<float>(std::pow(30.0, (value - 64.0) / 64.0));
      b.l->setq(q);
      b.r->setq(q);
      break;
    }
    case 4:
      b.Pstages = value > MAX_BAND_STAGES ? MAX_BAND_STAGES : value;
      b.l->setstages(value);
      b.r->setstages(value);
      break;
    default:
      break;
  }
}

void EQ::setparameter(int npar, unsigned char value) {
  if (npar == 0) {
    setvolume(value);
  } else if (npar >= FIRST_BAND_PARAMETER && npar < END_BAND_PARAMETERS) {
    const int k = npar - FIRST_BAND_PARAMETER;
    // Parameter 23 gives k = 13, which is band 2, field 3, its Q.
    setbandparameter(band[k / BAND_FIELDS], k % BAND_FIELDS, value);
  }
}

unsigned char EQ::getparameter(int npar) const {
  if (npar == 0) return Pvolume;
  // The unused numbers 1 to 9 read as 0, like those past the last band.
  if (npar < FIRST_BAND_PARAMETER || npar >= END_BAND_PARAMETERS) return 0;
  const int k = npar - FIRST_BAND_PARAMETER;
  const EQBand &b = band[k / BAND_FIELDS];
  switch (k % BAND_FIELDS) {
    case 0:
      return b.Ptype;
    case 1:
      return b.Pfrequency;
    case 2:
      return b.Pgain;
    case 3:
      return b.Pq;
    default:
      return b.Pstages;
  }
}

void EQ::process(const StereoPair &input) {
  const int n = buffersize;
  const float g = wetvolume;
  for (int i = 0; i < n; ++i) {
    outleft[i] = input.left[i] * g;
    outright[i] = input.right[i] * g;
  }
  for (EQBand &b : band) {
    // Byte 0 stands for no filter at all, so an all-off equaliser is a plain gain.
    if (b.Ptype == 0) continue;
    b.l->filterbuffer(outleft);
    b.r->filterbuffer(outright);
  }
}

// Band responses multiply because the bands are in series. With no band on the product stays 1 and
// the result is the volume alone: byte 67 gives about -1.7 dB.
float EQ::freqresponse(float freq) {
  float response = 1.0f;
  for (const EQBand &b : band)
    if (b.Ptype != 0) response *= b.l->response(freq);
  return static_cast<float>(20.0 * std::log10(response * returnvolume));
}
