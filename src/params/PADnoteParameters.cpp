// PAD synthesis settings: defaults, harmonic profile, spectra, sample rendering, export and XML.
#include "params/PADnoteParameters.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "core/RealFFT.h"
#include "core/WavWriter.h"
#include "core/XMLtree.h"
#include "core/globals.h"
#include "params/EnvelopeParams.h"
#include "params/FilterParams.h"
#include "params/LFOParams.h"
#include "params/OscilGen.h"
#include "params/Resonance.h"

// Unless said otherwise, arithmetic here is single precision; pow, exp, sin,
// cos, sqrt and fmod are evaluated in double on single-precision inputs and
// their results stored as floats. Keep it that way: the samples and the rand()
// sequence that follows a rendering are part of what an instrument sounds like.

namespace {

// Hz of "basenote" 0 (the middle sample's frequency); the codes step from it
// by octaves and fifths.
constexpr float PAD_BASE_FREQ = 65.406f;
// The renderer normalises every sample to the level a 2^18-point sample of
// unit energy would have (50/512 RMS).
constexpr double PAD_NORM_SIZE = 262144.0;
// Random phases are drawn in [0, 6.29), a little more than a full turn.
constexpr float PAD_PHASE_SPAN = 6.29f;

void emptyslot(PadSample &s) {
  delete[] s.smp;
  s.smp = nullptr;
  s.size = 0;
  s.basefreq = 440.0f;
}

// The transcendental functions in double on single-precision inputs, stored
// as floats. (std::sin of a float would pick the single-precision overload.)
float dpow(float x, float y) {
  return static_cast<float>(std::pow(static_cast<double>(x), static_cast<double>(y)));
}
float dexp(float x) {
  return static_cast<float>(std::exp(static_cast<double>(x)));
}
float dsin(float x) {
  return static_cast<float>(std::sin(static_cast<double>(x)));
}
float dcos(float x) {
  return static_cast<float>(std::cos(static_cast<double>(x)));
}
float dsqrt(float x) {
  return static_cast<float>(std::sqrt(static_cast<double>(x)));
}
float dfmod(float x, float y) {
  return static_cast<float>(std::fmod(static_cast<double>(x), static_cast<double>(y)));
}

}  // namespace

// Clamped instead of wrapping: a converted peak beyond full scale would
// otherwise flip its sign.
short padsampleto16(float x) {
  const float v = x * 32767.0f;
  if (!(v == v)) return 0;
  if (v >= 32767.0f) return 32767;
  if (v <= -32768.0f) return -32768;
  return static_cast<short>(static_cast<int>(v));
}

PADnoteParameters::PADnoteParameters(RealFFT *fft_, pthread_mutex_t *mutex_)
    : oscilsize(OSCIL_SIZE),
      fft(fft_),
      mutex(mutex_),
      oscilfft(new RealFFT(OSCIL_SIZE)),
      harmonics(new float[OSCIL_SIZE]()) {
  settypename("Ppadsyth");
  // The construction order fixes how many rand() values each object draws
  // and so the engine's later random sequence.
  resonance = new Resonance();
  // A private transform: rendering runs outside the engine lock, while ADD
  // note starts use the master's instance on the audio thread.
  oscilgen = new OscilGen(oscilfft, resonance);
  oscilgen->padowned = 1;
  freqenvelope = new EnvelopeParams(0, 0);
  freqenvelope->initfrequency(64, 50, 64, 60);
  freqlfo = new LFOParams(70, 0, 64, 0, 0, 0, 0, LFOParams::FREQUENCY);
  ampenvelope = new EnvelopeParams(64, 1);
  ampenvelope->initamplitude(0, 40, 127, 25);
  amplfo = new LFOParams(80, 0, 64, 0, 0, 0, 0, LFOParams::AMPLITUDE);
  globalfilter = new FilterParams(2, 94, 40);
  filterenvelope = new EnvelopeParams(0, 1);
  filterenvelope->initfilter(64, 40, 64, 70, 60, 64);
  filterlfo = new LFOParams(80, 0, 64, 0, 0, 0, 0, LFOParams::FILTER);

  for (PadSample &s : sample) {
    s.smp = nullptr;
    emptyslot(s);
  }
  newsample.smp = nullptr;
  emptyslot(newsample);
  setdefaults();
}

PADnoteParameters::~PADnoteParameters() {
  freeallsamples();
  emptyslot(newsample);
  delete oscilgen;
  delete resonance;
  delete freqenvelope;
  delete freqlfo;
  delete ampenvelope;
  delete amplfo;
  delete globalfilter;
  delete filterenvelope;
  delete filterlfo;
  delete oscilfft;
  delete[] harmonics;
}

void PADnoteParameters::setsettingdefaults() {
  Pmode = 0;
  Phpbasetype = 0;
  Phpbasepar1 = 80;
  Phpfreqmult = 0;
  Phpmodulatorpar1 = 0;
  Phpmodulatorfreq = 30;
  Phpwidth = 127;
  Phpampmultmode = 0;
  Phpampmulttype = 0;
  Phpampmultpar1 = 80;
  Phpampmultpar2 = 64;
  Phpautoscale = 1;
  Phponehalf = 0;

  Pbandwidth = 500;
  Pbwscale = 0;

  Phrpostype = 0;
  Phrpospar1 = 64;
  Phrpospar2 = 64;
  Phrpospar3 = 0;

  Psamplesize = 3;
  Pbasenote = 4;
  Poctaves = 3;
  Psmpoctave = 2;

  Pfixedfreq = 0;
  Pfixedfreqet = 0;
  Pdetune = 8192;
  Pcoarsedetune = 0;
  Pdetunetype = 1;

  Pstereo = 1;
  Ppanning = 64;
  Pvolume = 90;
  Pampvelocitysensing = 64;
  Ppunchstrength = 0;
  Ppunchtime = 60;
  Ppunchstretch = 64;
  Ppunchvelocitysensing = 72;

  Pfiltervelocitysensingamplitude = 64;
  Pfiltervelocitysensing = 64;
}

void PADnoteParameters::setdefaults() {
  setsettingdefaults();
  resonance->setdefaults();
  oscilgen->setdefaults();
  freqenvelope->setdefaults();
  freqlfo->setdefaults();
  ampenvelope->setdefaults();
  amplfo->setdefaults();
  globalfilter->setdefaults();
  filterenvelope->setdefaults();
  filterlfo->setdefaults();
  freeallsamples();
}

// ---- scalar laws ----

float PADnoteParameters::bandwidthcents() const {
  int b = Pbandwidth;
  if (b < 0) b = 0;
  if (b > 1000) b = 1000;
  // The inner power is rounded to single precision before the outer one.
  const float x = dpow(b / 1000.0f, 1.1f);
  return 0.25f * dpow(10.0f, 4.0f * x);
}

float PADnoteParameters::storebandwidth(int value) {
  // Clamped like the reader, so the cents always come from a legal setting.
  if (value < 0) value = 0;
  if (value > 1000) value = 1000;
  Pbandwidth = value;
  return bandwidthcents();
}

float PADnoteParameters::overtoneposition(int n) {
  const float par1pow = dpow(10.0f, -(1.0f - Phrpospar1 / 255.0f) * 3.0f);
  const float par2 = Phrpospar2 / 255.0f;
  const float m = static_cast<float>(n - 1);

  float x = static_cast<float>(n);
  switch (Phrpostype) {
    case 1: {
      const int thresh = static_cast<int>(par2 * par2 * 100.0f) + 1;
      if (n >= thresh) x = (m + 1.0f) + ((m - thresh) + 1.0f) * par1pow * 8.0f;
      break;
    }
    case 2: {
      const int thresh = static_cast<int>(par2 * par2 * 100.0f) + 1;
      if (n >= thresh) x = (m + 1.0f) - ((m - thresh) + 1.0f) * par1pow * 0.9f;
      break;
    }
    case 3: {
      const float c = par1pow * 100.0f + 1.0f;
      x = dpow(m / c, 1.0f - 0.8f * par2) * c + 1.0f;
      break;
    }
    case 4:
      x = m * (1.0f - par1pow) + par1pow * dpow(0.1f * m, 1.0f + 3.0f * par2) * 10.0f + 1.0f;
      break;
    case 5:
      x = m + 2.0f * dsin(par2 * par2 * m * 3.1415926536f * 0.999f) * dsqrt(par1pow) + 1.0f;
      break;
    case 6: {
      const float e = dpow(2.0f * par2, 2.0f) + 0.1f;
      x = m * dpow(1.0f + par1pow * dpow(0.8f * m, e), e) + 1.0f;
      break;
    }
    default:
      break;
  }

  // Pulled toward the nearest whole harmonic: all the way (rounding) at 255.
  const float r = std::floor(x + 0.5f);
  return r + (1.0f - Phrpospar3 / 255.0f) * (x - r);
}

// ---- harmonic profile ----

float PADnoteParameters::buildprofile(float *out, int size) {
  for (int i = 0; i < size; ++i) out[i] = 0.0f;

  const float basepar = dpow(2.0f, (1.0f - Phpbasepar1 / 127.0f) * 12.0f);
  const float freqmult = std::floor(dpow(2.0f, Phpfreqmult / 127.0f * 5.0f) + 0.000001f);
  const float modfreq = std::floor(dpow(2.0f, Phpmodulatorfreq / 127.0f * 5.0f) + 0.000001f);
  const float modpar1 = dpow(Phpmodulatorpar1 / 127.0f, 4.0f);
  const float modamount = modpar1 * 5.0f / dsqrt(modfreq);
  const float amppar1 = dpow(2.0f, dpow(Phpampmultpar1 / 127.0f, 2.0f) * 10.0f) - 0.999f;
  const float amppar2 = (1.0f - Phpampmultpar2 / 127.0f) * 0.998f + 0.001f;
  const float width = dpow(150.0f / (Phpwidth + 22.0f), 2.0f);
  const float amppar2pow = dpow(amppar2, 4.0f) * 20.0f;

  // Sixteen sub-points per point; 64-bit so no size can overflow the count.
  const int64_t subpoints = static_cast<int64_t>(size) * 16;
  for (int64_t i = 0; i < subpoints; ++i) {
    const float x0 = static_cast<float>(i) / static_cast<float>(subpoints);
    float x = (x0 - 0.5f) * width + 0.5f;
    bool outside = false;
    if (x < 0.0f) {
      x = 0.0f;
      outside = true;
    } else if (x > 1.0f) {
      x = 1.0f;
      outside = true;
    }
    if (Phponehalf == 1)
      x = x * 0.5f + 0.5f;
    else if (Phponehalf == 2)
      x = x * 0.5f;

    // The sum is rounded to single precision; the +1000 (which keeps fmod's
    // argument positive) is added within the double fmod evaluation.
    const float modulated = x * freqmult + dsin(x * 3.1415926f * modfreq) * modamount;
    x = 2.0f * static_cast<float>(std::fmod(static_cast<double>(modulated) + 1000.0, 1.0)) - 1.0f;

    float f;
    switch (Phpbasetype) {
      case 1:
        f = dexp(-x * x * basepar) >= 0.4f ? 1.0f : 0.0f;
        break;
      case 2:
        f = dexp(-std::fabs(x) * dsqrt(basepar));
        break;
      default:
        f = dexp(-x * x * basepar);
        break;
    }
    if (outside) f = 0.0f;

    if (Phpampmulttype != 0) {
      const float u = 2.0f * x0 - 1.0f;  // the unscaled position, -1..1
      float a;
      switch (Phpampmulttype) {
        case 1:
          a = dexp(-u * u * 10.0f * amppar1);
          break;
        case 2:
          a = 0.5f * (1.0f + dcos(3.1415926f * u * dsqrt(amppar1 * 4.0f + 1.0f)));
          break;
        case 3:
          a = 1.0f / (dpow(u * (amppar1 * 2.0f + 0.8f), 14.0f) + 1.0f);
          break;
        default:
          a = 1.0f;
          break;
      }
      switch (Phpampmultmode) {
        case 0:
          f = a * (1.0f - amppar2) + f * amppar2;
          break;
        case 1:
          f = f * (amppar2 + a * (1.0f - amppar2));
          break;
        // Summed left to right: grouping the constants first rounds differently.
        case 2:
          f = f / (a + amppar2pow + 0.0001f);
          break;
        case 3:
          f = a / (f + amppar2pow + 0.0001f);
          break;
        default:
          break;
      }
    }
    out[i / 16] += f * 0.0625f;
  }

  float max = 0.0f;
  for (int i = 0; i < size; ++i) {
    if (out[i] < 0.0f) out[i] = 0.0f;
    if (out[i] > max) max = out[i];
  }
  if (max >= 0.00001f)
    for (int i = 0; i < size; ++i) out[i] /= max;

  if (Phpautoscale == 0) return 0.5f;
  // How far in from both ends the profile's energy reaches 4: the less of it
  // lies in the centre, the wider the bands are made.
  const int half = size / 2 - 2;
  if (half <= 0) return 1.0f;
  float sum = 0.0f;
  int i = 0;
  for (i = 0; i < half; ++i) {
    sum += out[i] * out[i] + out[size - 1 - i] * out[size - 1 - i];
    if (sum >= 4.0f) break;
  }
  return 1.0f - 2.0f * i / size;
}

// ---- spectra ----

void PADnoteParameters::harmonicmagnitudes(float basefreq) {
  // The buffer holds a whole period: at 0.1 Hz and below the oscillator
  // writes a waveform instead of N/2 - 1 magnitudes.
  for (int i = 0; i < oscilsize; ++i) harmonics[i] = 0.0f;
  oscilgen->render(harmonics, basefreq, 0);
  float max = 0.0f;
  for (int i = 0; i < oscilsize / 2; ++i)
    if (harmonics[i] > max) max = harmonics[i];
  if (max < 0.000001f) max = 1.0f;
  for (int i = 0; i < oscilsize / 2; ++i) harmonics[i] /= max;
}

void PADnoteParameters::buildspectrumbands(float *spectrum, int size, float basefreq,
                                           const float *profile, int profilesize,
                                           float widthfactor) {
  for (int i = 0; i < size; ++i) spectrum[i] = 0.0f;
  harmonicmagnitudes(basefreq);

  const float bw = dpow(2.0f, bandwidthcents() / 1200.0f);
  float power;
  switch (Pbwscale) {
    case 1:
      power = 0.0f;
      break;
    case 2:
      power = 0.25f;
      break;
    case 3:
      power = 0.5f;
      break;
    case 4:
      power = 0.75f;
      break;
    case 5:
      power = 1.5f;
      break;
    case 6:
      power = 2.0f;
      break;
    case 7:
      power = -0.5f;
      break;
    default:
      power = 1.0f;
      break;
  }

  for (int k = 1; k < oscilsize / 2; ++k) {
    const float fk = overtoneposition(k) * basefreq;
    // Written as "not inside" so that a NaN frequency stops as well.
    if (!(fk <= SAMPLE_RATE * 0.49999) || !(fk >= 20.0f)) break;
    if (harmonics[k - 1] < 0.0001f) continue;

    const float bwhz = (bw - 1.0f) * basefreq / widthfactor * dpow(fk / basefreq, power);
    // Band width in bins, in double and saturated: legal settings (wide
    // bandwidth, steep scale, high overtones) reach far beyond int.
    const double bins = static_cast<double>(bwhz) / (SAMPLE_RATE * 0.5) * size;
    int ibw;
    if (bins >= static_cast<double>(INT_MAX - 1))
      ibw = INT_MAX;
    else if (bins >= 0.0)
      ibw = static_cast<int>(bins) + 1;
    else
      ibw = 1;  // a negative width factor or a NaN: one bin

    float amp = harmonics[k - 1];
    if (resonance->Penabled) amp *= resonance->gainatfreq(fk);

    if (ibw > profilesize) {
      // Wider than the profile: each bin samples the profile.
      const float rap = dsqrt(static_cast<float>(profilesize) / static_cast<float>(ibw));
      const int64_t first =
          static_cast<int64_t>(static_cast<int>(fk / (SAMPLE_RATE * 0.5f) * size)) - ibw / 2;
      // Only the bins inside the spectrum are visited: a saturated band would
      // otherwise run for billions of steps.
      const int64_t start = first < 0 ? -first : 0;
      const int64_t end = size - first < ibw ? size - first : ibw;
      for (int64_t i = start; i < end; ++i) {
        int p = static_cast<int>(rap * rap * static_cast<float>(i));
        if (p > profilesize - 1) p = profilesize - 1;  // rounding can reach the end
        spectrum[first + i] += rap * amp * profile[p];
      }
    } else {
      // Narrower: each profile point is spread over two bins.
      const float rap = dsqrt(static_cast<float>(ibw) / static_cast<float>(profilesize));
      const float centre = fk / (SAMPLE_RATE * 0.5f) * size;
      for (int i = 0; i < profilesize; ++i) {
        const float pos =
            centre + (static_cast<float>(i) / static_cast<float>(profilesize) - 0.5f) * ibw;
        const int bin = static_cast<int>(pos);
        const float frac = dfmod(pos, 1.0f);
        if (bin <= 0) continue;
        if (bin >= size - 1) break;
        const float v = rap * amp * profile[i];
        spectrum[bin] += v * (1.0f - frac);
        spectrum[bin + 1] += v * frac;
      }
    }
  }
}

void PADnoteParameters::buildspectrumlines(float *spectrum, int size, float basefreq) {
  for (int i = 0; i < size; ++i) spectrum[i] = 0.0f;
  harmonicmagnitudes(basefreq);

  for (int k = 1; k < oscilsize / 2; ++k) {
    const float fk = overtoneposition(k) * basefreq;
    if (!(fk <= SAMPLE_RATE * 0.49999) || !(fk >= 20.0f)) break;
    float amp = harmonics[k - 1];
    if (resonance->Penabled) amp *= resonance->gainatfreq(fk);
    int bin = static_cast<int>(fk / (SAMPLE_RATE * 0.5f) * size);
    if (bin > size - 1) bin = size - 1;
    if (bin < 0) continue;  // only with a spectrum of no bins
    // Replaces, so of two harmonics in one bin the later one stays.
    spectrum[bin] = amp + 0.000000001f;
  }

  if (Pmode == 1) return;
  int old = 0;
  for (int k = 1; k < size; ++k) {
    if (spectrum[k] > 1e-10f || k == size - 1) {
      const int delta = k - old;
      const float a = spectrum[old];
      const float b = spectrum[k];
      for (int i = 0; i < delta; ++i) {
        const float x = static_cast<float>(i) / static_cast<float>(delta);
        spectrum[old + i] = a * (1.0f - x) + b * x;
      }
      old = k;
    }
  }
}

// ---- samples ----

void PADnoteParameters::lockslots(bool lock) {
  if (lock && mutex != nullptr) pthread_mutex_lock(mutex);
}

void PADnoteParameters::unlockslots(bool lock) {
  if (lock && mutex != nullptr) pthread_mutex_unlock(mutex);
}

void PADnoteParameters::freesample(int n) {
  if (n < 0 || n >= PAD_MAX_SAMPLES) return;
  emptyslot(sample[n]);
}

void PADnoteParameters::freeallsamples() {
  for (int n = 0; n < PAD_MAX_SAMPLES; ++n) freesample(n);
}

int PADnoteParameters::rendersamples(bool lock) {
  // Sizes beyond what the platform can hold render at the largest one; the
  // stored byte keeps its value so that files round-trip.
  const int sizecode = Psamplesize < PAD_MAX_SAMPLESIZE ? Psamplesize : PAD_MAX_SAMPLESIZE;
  const int samplesize = 1 << (sizecode + 14);
  const int spectrumsize = samplesize / 2;

  float profile[PAD_PROFILE_SIZE];
  const float widthfactor = buildprofile(profile, PAD_PROFILE_SIZE);

  // Integer halving in the exponent, the power itself in floating point.
  float basefreq = PAD_BASE_FREQ * dpow(2.0f, static_cast<float>(Pbasenote / 2));
  if (Pbasenote % 2 == 1) basefreq *= 1.5f;

  const int octaves = Poctaves + 1;
  int count;
  switch (Psmpoctave) {
    case 0:
      count = octaves / 2 + 1;
      break;
    case 5:
      count = octaves * 6;
      break;
    case 6:
      count = octaves * 12;
      break;
    default:
      count = octaves * Psmpoctave;
      break;
  }
  if (count < 1) count = 1;
  // Clamped before the positions are computed, so that the slots still span
  // all the octaves asked for.
  if (count > PAD_MAX_SAMPLES) count = PAD_MAX_SAMPLES;

  // Sample positions in octaves, divided in floating point.
  float position[PAD_MAX_SAMPLES];
  for (int n = 0; n < count; ++n)
    position[n] = static_cast<float>(octaves) * n / static_cast<float>(count);

  // Allocated here rather than by newfreqarrays, so that running out of
  // memory is a result and not an abort; deletefreqarrays frees them.
  FreqArrays freqs;
  freqs.cosines = new (std::nothrow) float[spectrumsize]();
  freqs.sines = new (std::nothrow) float[spectrumsize]();
  float *spectrum = new (std::nothrow) float[spectrumsize];
  if (freqs.cosines == nullptr || freqs.sines == nullptr || spectrum == nullptr) {
    deletefreqarrays(freqs);
    delete[] spectrum;
    return -1;
  }
  // Both transforms must exist before the first slot changes: without them
  // every sample would be silence or garbage.
  RealFFT *samplefft = new (std::nothrow) RealFFT(samplesize);
  if (samplefft == nullptr || !samplefft->ready() || !oscilfft->ready()) {
    delete samplefft;
    deletefreqarrays(freqs);
    delete[] spectrum;
    return -1;
  }

  int result = 0;
  for (int n = 0; n < count; ++n) {
    const float freq = basefreq * dpow(2.0f, position[n] - position[count - 1] / 2.0f);
    if (Pmode == 0)
      buildspectrumbands(spectrum, spectrumsize, freq, profile, PAD_PROFILE_SIZE, widthfactor);
    else
      buildspectrumlines(spectrum, spectrumsize, freq);

    newsample.smp = new (std::nothrow) float[samplesize + PAD_SAMPLE_WRAP];
    if (newsample.smp == nullptr) {
      result = -1;  // the slots from n up keep the previous rendering
      break;
    }
    for (int i = 1; i < spectrumsize; ++i) {
      // Every bin draws its phase, so the rand() sequence does not depend on
      // the spectrum; the rotation is skipped where there is nothing to rotate.
      const float phase = static_cast<float>(std::rand()) / 2147483648.0f * PAD_PHASE_SPAN;
      if (spectrum[i] == 0.0f) {
        freqs.cosines[i] = 0.0f;
        freqs.sines[i] = 0.0f;
        continue;
      }
      freqs.cosines[i] = spectrum[i] * dcos(phase);
      freqs.sines[i] = spectrum[i] * dsin(phase);
    }
    samplefft->freqstosamples(freqs, newsample.smp);

    // Summed in double: a float sum over 2^21 squares drifts by 0.1%.
    double energy = 0.0;
    for (int i = 0; i < samplesize; ++i)
      energy += static_cast<double>(newsample.smp[i]) * newsample.smp[i];
    float rms = static_cast<float>(std::sqrt(energy));
    if (rms < 0.000001f) rms = 1.0f;  // an all-zero spectrum stays silent
    // Floating-point ratio: as an integer division it is 0 for samples
    // longer than 2^18 points.
    const float gain = 50.0f / (rms * static_cast<float>(std::sqrt(PAD_NORM_SIZE / samplesize)));
    for (int i = 0; i < samplesize; ++i) newsample.smp[i] *= gain;
    for (int i = 0; i < PAD_SAMPLE_WRAP; ++i) newsample.smp[samplesize + i] = newsample.smp[i];

    lockslots(lock);
    emptyslot(sample[n]);
    sample[n].size = samplesize;
    sample[n].basefreq = freq;
    sample[n].smp = newsample.smp;
    unlockslots(lock);
    newsample.smp = nullptr;
  }

  delete samplefft;
  deletefreqarrays(freqs);
  delete[] spectrum;
  if (result != 0) return result;

  lockslots(lock);
  for (int n = count; n < PAD_MAX_SAMPLES; ++n) freesample(n);
  unlockslots(lock);
  return 0;
}

int PADnoteParameters::writesampleswav(const char *base) {
  if (rendersamples(true) != 0) return -1;
  // Built as a text, never used as a format: the base name may hold '%'.
  const std::string prefix = std::string(base != nullptr ? base : "") + "_PADsynth_";
  int written = 0;
  for (int k = 0; k < PAD_MAX_SAMPLES; ++k) {
    const PadSample &s = sample[k];
    if (s.smp == nullptr) continue;
    char number[8];
    std::snprintf(number, sizeof(number), "_%02d", k + 1);
    const std::string filename = prefix + number + ".wav";

    short *data = new (std::nothrow) short[s.size];
    if (data == nullptr) continue;
    WavWriter wav;
    if (wav.createfile(filename.c_str(), SAMPLE_RATE, 1) == 0) {
      delete[] data;
      continue;
    }
    for (int i = 0; i < s.size; ++i) data[i] = padsampleto16(s.smp[i]);
    wav.appendmono(s.size, data);
    wav.finishfile();
    delete[] data;
    ++written;
  }
  return written;
}

// ---- XML ----

void PADnoteParameters::writeXML(XMLtree *xml) {
  xml->writePADsynthused(1);

  xml->writeparbool("stereo", Pstereo);
  xml->writepar("mode", Pmode);
  xml->writepar("bandwidth", Pbandwidth);
  xml->writepar("bandwidth_scale", Pbwscale);

  xml->beginbranch("HARMONIC_PROFILE");
  xml->writepar("base_type", Phpbasetype);
  xml->writepar("base_par1", Phpbasepar1);
  xml->writepar("frequency_multiplier", Phpfreqmult);
  xml->writepar("modulator_par1", Phpmodulatorpar1);
  xml->writepar("modulator_frequency", Phpmodulatorfreq);
  xml->writepar("width", Phpwidth);
  xml->writepar("amplitude_multiplier_type", Phpampmulttype);
  xml->writepar("amplitude_multiplier_mode", Phpampmultmode);
  xml->writepar("amplitude_multiplier_par1", Phpampmultpar1);
  xml->writepar("amplitude_multiplier_par2", Phpampmultpar2);
  xml->writeparbool("autoscale", Phpautoscale);
  xml->writepar("one_half", Phponehalf);
  xml->endbranch();

  xml->beginbranch("OSCIL");
  oscilgen->writeXML(xml);
  xml->endbranch();

  xml->beginbranch("RESONANCE");
  resonance->writeXML(xml);
  xml->endbranch();

  xml->beginbranch("HARMONIC_POSITION");
  xml->writepar("type", Phrpostype);
  xml->writepar("parameter1", Phrpospar1);
  xml->writepar("parameter2", Phrpospar2);
  xml->writepar("parameter3", Phrpospar3);
  xml->endbranch();

  xml->beginbranch("SAMPLE_QUALITY");
  xml->writepar("samplesize", Psamplesize);
  xml->writepar("basenote", Pbasenote);
  xml->writepar("octaves", Poctaves);
  xml->writepar("samples_per_octave", Psmpoctave);
  xml->endbranch();

  xml->beginbranch("AMPLITUDE_PARAMETERS");
  xml->writepar("volume", Pvolume);
  xml->writepar("panning", Ppanning);
  xml->writepar("velocity_sensing", Pampvelocitysensing);
  xml->writepar("punch_strength", Ppunchstrength);
  xml->writepar("punch_time", Ppunchtime);
  xml->writepar("punch_stretch", Ppunchstretch);
  xml->writepar("punch_velocity_sensing", Ppunchvelocitysensing);
  xml->beginbranch("AMPLITUDE_ENVELOPE");
  ampenvelope->writeXML(xml);
  xml->endbranch();
  xml->beginbranch("AMPLITUDE_LFO");
  amplfo->writeXML(xml);
  xml->endbranch();
  xml->endbranch();

  xml->beginbranch("FREQUENCY_PARAMETERS");
  // A par here, unlike the SUB set's par_bool of the same name.
  xml->writepar("fixed_freq", Pfixedfreq);
  xml->writepar("fixed_freq_et", Pfixedfreqet);
  xml->writepar("detune", Pdetune);
  xml->writepar("coarse_detune", Pcoarsedetune);
  xml->writepar("detune_type", Pdetunetype);
  xml->beginbranch("FREQUENCY_ENVELOPE");
  freqenvelope->writeXML(xml);
  xml->endbranch();
  xml->beginbranch("FREQUENCY_LFO");
  freqlfo->writeXML(xml);
  xml->endbranch();
  xml->endbranch();

  xml->beginbranch("FILTER_PARAMETERS");
  xml->writepar("velocity_sensing_amplitude", Pfiltervelocitysensingamplitude);
  xml->writepar("velocity_sensing", Pfiltervelocitysensing);
  xml->beginbranch("FILTER");
  globalfilter->writeXML(xml);
  xml->endbranch();
  xml->beginbranch("FILTER_ENVELOPE");
  filterenvelope->writeXML(xml);
  xml->endbranch();
  xml->beginbranch("FILTER_LFO");
  filterlfo->writeXML(xml);
  xml->endbranch();
  xml->endbranch();
}

void PADnoteParameters::readXML(XMLtree *xml) {
  Pstereo = xml->readparbool("stereo", Pstereo);
  // Missing means 0, not "unchanged".
  Pmode = xml->readpar127("mode", 0);
  Pbandwidth = xml->readpar("bandwidth", Pbandwidth, 0, 1000);
  Pbwscale = xml->readpar127("bandwidth_scale", Pbwscale);

  if (xml->enterbranch("HARMONIC_PROFILE")) {
    Phpbasetype = xml->readpar127("base_type", Phpbasetype);
    Phpbasepar1 = xml->readpar127("base_par1", Phpbasepar1);
    Phpfreqmult = xml->readpar127("frequency_multiplier", Phpfreqmult);
    Phpmodulatorpar1 = xml->readpar127("modulator_par1", Phpmodulatorpar1);
    Phpmodulatorfreq = xml->readpar127("modulator_frequency", Phpmodulatorfreq);
    Phpwidth = xml->readpar127("width", Phpwidth);
    Phpampmulttype = xml->readpar127("amplitude_multiplier_type", Phpampmulttype);
    Phpampmultmode = xml->readpar127("amplitude_multiplier_mode", Phpampmultmode);
    Phpampmultpar1 = xml->readpar127("amplitude_multiplier_par1", Phpampmultpar1);
    Phpampmultpar2 = xml->readpar127("amplitude_multiplier_par2", Phpampmultpar2);
    Phpautoscale = xml->readparbool("autoscale", Phpautoscale);
    Phponehalf = xml->readpar127("one_half", Phponehalf);
    xml->exitbranch();
  }

  if (xml->enterbranch("OSCIL")) {
    oscilgen->readXML(xml);
    xml->exitbranch();
  }
  if (xml->enterbranch("RESONANCE")) {
    resonance->readXML(xml);
    xml->exitbranch();
  }

  if (xml->enterbranch("HARMONIC_POSITION")) {
    Phrpostype = xml->readpar127("type", Phrpostype);
    Phrpospar1 = xml->readpar("parameter1", Phrpospar1, 0, 255);
    Phrpospar2 = xml->readpar("parameter2", Phrpospar2, 0, 255);
    Phrpospar3 = xml->readpar("parameter3", Phrpospar3, 0, 255);
    xml->exitbranch();
  }

  if (xml->enterbranch("SAMPLE_QUALITY")) {
    Psamplesize = xml->readpar127("samplesize", Psamplesize);
    Pbasenote = xml->readpar127("basenote", Pbasenote);
    Poctaves = xml->readpar127("octaves", Poctaves);
    Psmpoctave = xml->readpar127("samples_per_octave", Psmpoctave);
    xml->exitbranch();
  }

  if (xml->enterbranch("AMPLITUDE_PARAMETERS")) {
    Pvolume = xml->readpar127("volume", Pvolume);
    Ppanning = xml->readpar127("panning", Ppanning);
    Pampvelocitysensing = xml->readpar127("velocity_sensing", Pampvelocitysensing);
    Ppunchstrength = xml->readpar127("punch_strength", Ppunchstrength);
    Ppunchtime = xml->readpar127("punch_time", Ppunchtime);
    Ppunchstretch = xml->readpar127("punch_stretch", Ppunchstretch);
    Ppunchvelocitysensing = xml->readpar127("punch_velocity_sensing", Ppunchvelocitysensing);
    if (xml->enterbranch("AMPLITUDE_ENVELOPE")) {
      ampenvelope->readXML(xml);
      xml->exitbranch();
    }
    if (xml->enterbranch("AMPLITUDE_LFO")) {
      amplfo->readXML(xml);
      xml->exitbranch();
    }
    xml->exitbranch();
  }

  if (xml->enterbranch("FREQUENCY_PARAMETERS")) {
    Pfixedfreq = xml->readpar127("fixed_freq", Pfixedfreq);
    Pfixedfreqet = xml->readpar127("fixed_freq_et", Pfixedfreqet);
    Pdetune = xml->readpar("detune", Pdetune, 0, 16383);
    Pcoarsedetune = xml->readpar("coarse_detune", Pcoarsedetune, 0, 16383);
    Pdetunetype = xml->readpar127("detune_type", Pdetunetype);
    if (xml->enterbranch("FREQUENCY_ENVELOPE")) {
      freqenvelope->readXML(xml);
      xml->exitbranch();
    }
    if (xml->enterbranch("FREQUENCY_LFO")) {
      freqlfo->readXML(xml);
      xml->exitbranch();
    }
    xml->exitbranch();
  }

  if (xml->enterbranch("FILTER_PARAMETERS")) {
    Pfiltervelocitysensingamplitude =
        xml->readpar127("velocity_sensing_amplitude", Pfiltervelocitysensingamplitude);
    Pfiltervelocitysensing = xml->readpar127("velocity_sensing", Pfiltervelocitysensing);
    if (xml->enterbranch("FILTER")) {
      globalfilter->readXML(xml);
      xml->exitbranch();
    }
    if (xml->enterbranch("FILTER_ENVELOPE")) {
      filterenvelope->readXML(xml);
      xml->exitbranch();
    }
    if (xml->enterbranch("FILTER_LFO")) {
      filterlfo->readXML(xml);
      xml->exitbranch();
    }
    xml->exitbranch();
  }
}
