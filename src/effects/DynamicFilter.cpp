// Dynamic filter: an auto-wah whose filter frequency follows the stereo LFO and the input level.
#include "effects/DynamicFilter.h"

#include <cmath>
#include <initializer_list>

#include "dsp/Filter.h"
#include "params/FilterParams.h"

namespace {

constexpr int DYNFILTER_PRESETS = 5;
// Also the number of parameters a preset choice writes, so a new column needs a matching case in
// setparameter.
constexpr int DYNFILTER_PARAMETERS = 10;
// Rows of settings; column c is parameter c.
constexpr unsigned char DYNFILTER_PRESET_TABLE[DYNFILTER_PRESETS][DYNFILTER_PARAMETERS] = {
    {110, 64, 80, 0, 0, 64, 0, 90, 0, 60}, {110, 64, 70, 0, 0, 80, 70, 0, 0, 60},
    {100, 64, 30, 0, 0, 50, 80, 0, 0, 60}, {110, 64, 80, 0, 0, 64, 0, 64, 0, 60},
    {127, 64, 50, 0, 0, 96, 64, 0, 0, 60},
};

// The filter settings every preset starts from: type 0, frequency 64, Q 64.
constexpr unsigned char BUILT_TYPE = 0, BUILT_FREQ = 64, BUILT_Q = 64;
// LFO values reach 5 octaves at full depth.
constexpr float LFO_OCTAVES = 5.0f;
// Keeps the first follower stage off zero.
constexpr float FOLLOW_FLOOR = 1e-10f;

struct Formant {
  unsigned char freq, amp, q;
};

// Fills the formants of one vowel from index 0 up; formants past the end of the list keep what
// they had. There is no bounds check, so the vowel index and the list length must fit the arrays
// in the settings.
void setformants(FilterParams &p, int vowel, std::initializer_list<Formant> formants) {
  int i = 0;
  for (const Formant &f : formants) {
    p.vowels[vowel].formants[i].freq = f.freq;
    p.vowels[vowel].formants[i].amp = f.amp;
    p.vowels[vowel].formants[i].q = f.q;
    ++i;
  }
}

}  // namespace

DynamicFilter::DynamicFilter(bool insertion_, float *outleft_, float *outright_, int samplerate_,
                             int buffersize_)
    : Effect(insertion_, outleft_, outright_, new FilterParams(BUILT_TYPE, BUILT_FREQ, BUILT_Q), 0,
             samplerate_, buffersize_),
      lfo(samplerate, buffersize),
      Pvolume(110),
      Ppanning(64),
      Pdepth(0),
      Psensitivity(90),
      Pinvert(0),
      Psmoothing(60),
      pan(0.0f),
      depth(0.0f),
      sensitivity(0.0f),
      envsmoothing(0.0f),
      filterleft(nullptr),
      filterright(nullptr),
      follow1(0.0f),
      follow2(0.0f),
      follow3(0.0f),
      follow4(0.0f) {
  // Both filter pointers are still null here, so this call is what first allocates the filters.
  choosepreset(Ppreset);
  rebuildfilters();
  follow1 = follow2 = follow3 = follow4 = 0.0f;
}

// The settings object was allocated in the constructor's call to the base class and is released
// here along with the filters built from it.
DynamicFilter::~DynamicFilter() {
  delete filterparams;
  delete filterleft;
  delete filterright;
}

void DynamicFilter::rebuildfilters() {
  for (Filter **f : {&filterleft, &filterright}) {
    // A null pointer or a refused rebuild falls through to the replacement below. The loop runs
    // over the addresses of the two members, so the new filter lands in the member itself.
    if (*f && (*f)->rebuild(filterparams)) continue;
    delete *f;
    *f = new Filter(filterparams, samplerate, buffersize);
  }
}

void DynamicFilter::settingschanged() {
  rebuildfilters();
}

void DynamicFilter::reset() {
  // In place: a reset runs in the block render too (a silence request). A
  // filter of another kind was built where the settings changed.
  filterleft->rebuild(filterparams);
  filterright->rebuild(filterparams);
  follow1 = follow2 = follow3 = follow4 = 0.0f;
}

void DynamicFilter::setfilterpreset(int n) {
  FilterParams &p = *filterparams;
  // Starting from the defaults keeps formants and other fields of the previous preset from leaking
  // into cases that do not set them.
  p.setdefaults();
  p.gain = 64;
  switch (n) {
    case 0:
      p.category = 0;
      p.type = 2;
      p.freq = 45;
      p.q = 64;
      p.stages = 1;
      break;
    case 1:
      p.category = 2;
      p.type = 0;
      p.freq = 72;
      p.q = 64;
      p.stages = 0;
      break;
    case 2:
      p.category = 0;
      p.type = 4;
      p.freq = 64;
      p.q = 64;
      p.stages = 2;
      break;
    case 3:
      p.category = 1;
      p.type = 0;
      p.freq = 50;
      p.q = 70;
      p.stages = 1;
      p.sequence_size = 2;
      setformants(p, 0, {{34, 127, 64}, {99, 122, 64}, {108, 112, 64}});
      setformants(p, 1, {{61, 127, 64}, {71, 121, 64}, {99, 117, 64}});
      break;
    default:
      p.category = 1;
      p.type = 0;
      p.freq = 64;
      p.q = 70;
      p.stages = 1;
      p.sequence_size = 2;
      p.num_formants = 2;
      p.vowel_clearness = 0;
      setformants(p, 0, {{70, 127, 64}, {80, 122, 64}});
      setformants(p, 1, {{20, 127, 64}, {100, 121, 64}});
      break;
  }
}

void DynamicFilter::choosepreset(unsigned char npreset) {
  if (npreset >= DYNFILTER_PRESETS) npreset = DYNFILTER_PRESETS - 1;
  for (int n = 0; n < DYNFILTER_PARAMETERS; ++n)
    setparameter(n, DYNFILTER_PRESET_TABLE[npreset][n]);
  // Must precede the rebuild at the end, which reads these settings.
  setfilterpreset(npreset);
  // A system dynamic filter loads at half volume.
  if (!insertion) setvolume(DYNFILTER_PRESET_TABLE[npreset][0] >> 1);
  Ppreset = npreset;
  rebuildfilters();
}

void DynamicFilter::setvolume(unsigned char value) {
  Pvolume = value;
  setlinearvolume(value);
}

void DynamicFilter::setdepth(unsigned char value) {
  Pdepth = value;
  const double d = value / 127.0;
  // Squaring gives finer control at small depths: 70 gives 0.304, which process turns into a sweep
  // of about 1.5 octaves for an LFO value of 1.
  depth = static_cast<float>(d * d);
}

void DynamicFilter::setsensitivity(unsigned char value) {
  // A value of 90 gives about 4.23 octaves at a follower level of 1.
  sensitivity = static_cast<float>(std::pow(value / 127.0, 2.5) * 10.0);
  if (Pinvert != 0) sensitivity = -sensitivity;
  Psensitivity = value;
  // More smoothing gives a smaller factor and a slower follower: 0 gives 0.99, 60 about 0.0088.
  envsmoothing = static_cast<float>(std::exp(-Psmoothing / 127.0 * 10.0) * 0.99);
}

void DynamicFilter::setparameter(int npar, unsigned char value) {
  switch (npar) {
    case 0:
      setvolume(value);
      break;
    case 1:
      Ppanning = value;
      pan = static_cast<float>(value / 127.0);
      break;
    case 2:
    case 3:
    case 4:
    case 5:
      lfo.setparameter(npar, value);
      break;
    case 6:
      setdepth(value);
      break;
    case 7:
      setsensitivity(value);
      break;
    case 8:
      Pinvert = value;
      // The sign lives in the derived gain, so the stored sensitivity is run through again. This
      // also makes the order of parameters 7, 8 and 9 irrelevant to the final result.
      setsensitivity(Psensitivity);
      break;
    case 9:
      Psmoothing = value;
      setsensitivity(Psensitivity);
      break;
    default:
      break;
  }
}

unsigned char DynamicFilter::getparameter(int npar) const {
  switch (npar) {
    case 0:
      // After a preset choice on a system effect this is the halved volume, for example 55 for a
      // table value of 110.
      return Pvolume;
    case 1:
      return Ppanning;
    case 2:
    case 3:
    case 4:
    case 5:
      return lfo.getparameter(npar);
    case 6:
      return Pdepth;
    case 7:
      return Psensitivity;
    case 8:
      return Pinvert;
    case 9:
      return Psmoothing;
    default:
      return 0;
  }
}

void DynamicFilter::process(const StereoPair &input) {
  const int n = buffersize;
  // Settings changed behind the effect's back: rebuilt in place (another
  // kind of filter needs settingschanged first).
  if (filterparams->modified) {
    // Cleared so that one change causes one rebuild. The reset also zeroes the follower, so the
    // envelope part of the sweep starts again from nothing.
    filterparams->modified = 0;
    reset();
  }

  float a, b;
  lfo.nextvalues(a, b);
  a = a * depth * LFO_OCTAVES;
  b = b * depth * LFO_OCTAVES;
  const float x = filterparams->freqoctaves();
  const float q = filterparams->qfactor();

  const float s1 = envsmoothing;
  const float keep1 = 1.0f - envsmoothing;
  float f1 = follow1;
  // Copies the input to the outputs, where the filters later work in place, and runs the first
  // follower stage per sample on the mean absolute level of both sides. It reads the input before
  // panning, so panning cannot alter the sweep.
  for (int i = 0; i < n; ++i) {
    const float l = input.left[i];
    const float r = input.right[i];
    outleft[i] = l;
    outright[i] = r;
    f1 = f1 * keep1 + ((std::fabs(l) + std::fabs(r)) * 0.5f) * s1 + FOLLOW_FLOOR;
  }
  follow1 = f1;

  // The other three stages run once per block, each on the value just updated before it, so their
  // speed in seconds depends on the block size. With a smoothing of 60 the factor is about 0.12.
  const float s = static_cast<float>(std::pow(static_cast<double>(envsmoothing), 0.2) * 0.3);
  follow2 = follow2 * (1.0f - s) + s * follow1;
  follow3 = follow3 * (1.0f - s) + s * follow2;
  follow4 = follow4 * (1.0f - s) + s * follow3;
  // The stages only mix non-negative values, so the root is defined. A level of 0.25 at
  // sensitivity 90 gives about 2.1 octaves up, or down when inverted.
  const float e = std::sqrt(follow4) * sensitivity;

  // Base, LFO and envelope add up in octaves before the conversion to a frequency. Both sides
  // share the envelope and differ only in their LFO value, and the frequency is set once per
  // block, ahead of the filtering.
  filterleft->setfrequencyandq(filterleft->controltofrequency(x + a + e), q);
  filterright->setfrequencyandq(filterright->controltofrequency(x + b + e), q);
  filterleft->filterbuffer(outleft);
  filterright->filterbuffer(outright);

  // A higher panning value favours the left: 127 mutes the right side, 0 the left, and 64 gives
  // about 0.504 and 0.496.
  const float gl = pan;
  const float gr = 1.0f - pan;
  for (int i = 0; i < n; ++i) {
    outleft[i] *= gl;
    outright[i] *= gr;
  }
}
