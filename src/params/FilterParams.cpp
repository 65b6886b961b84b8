// Stored settings of one filter: category, response, key tracking, vowels and vowel sequence.
#include "params/FilterParams.h"

#include <cmath>
#include <cstdlib>

#include "core/AnalogCoefs.h"
#include "core/XMLtree.h"
#include "core/globals.h"

namespace {

constexpr int BANDPASS = 4;  // the analog filter's band-pass type
// 64 ln 2: key tracking of (freq_track - 64)/64 octaves per octave of the note.
constexpr double TRACKINGDIVISOR = 44.361419584;
constexpr double FORMANTMARGIN = 100.0;  // formants this close to half the rate are left out
constexpr float SILENTLEVEL = 1e-9f;     // response values at or below this show as FLOORDB
constexpr float FLOORDB = -90.0f;

// The default sequence runs through the six vowels and starts again.
constexpr unsigned char DEFAULTSEQUENCE[FF_MAX_SEQUENCE] = {0, 1, 2, 3, 4, 5, 0, 1};

}  // namespace

FilterParams::FilterParams(unsigned char type_, unsigned char freq_, unsigned char q_)
    : modified(0), deftype(type_), deffreq(freq_), defq(q_) {
  settypename("Pfilter");
  setdefaults();
}

FilterParams::~FilterParams() = default;

void FilterParams::setdefaults() {
  type = deftype;
  freq = deffreq;
  q = defq;
  stages = 0;
  freq_track = 64;
  gain = 64;
  category = 0;
  num_formants = 3;
  formant_slowness = 64;
  // Vowel by vowel, 12 draws each: the engine's later rand() sequence depends on it.
  for (int n = 0; n < FF_MAX_VOWELS; ++n) setdefaultsitem(n);
  for (int i = 0; i < FF_MAX_SEQUENCE; ++i) sequence[i] = DEFAULTSEQUENCE[i];
  sequence_size = 3;
  sequence_stretch = 40;
  sequence_reversed = 0;
  vowel_clearness = 64;
  center_freq = 64;
  octaves_freq = 64;
}

void FilterParams::setdefaultsitem(int n) {
  if (n < 0 || n >= FF_MAX_VOWELS) return;
  for (int i = 0; i < FF_MAX_FORMANTS; ++i) {
    FormantParams &f = vowels[n].formants[i];
    // rand()/2^31 is below 1, so this is 0..126.
    f.freq = static_cast<unsigned char>(rnd() * 127.0);
    f.amp = 127;
    f.q = 64;
  }
}

void FilterParams::copyfrom(const FilterParams *x) {
  setdefaults();
  if (x == nullptr) return;
  category = x->category;
  type = x->type;
  freq = x->freq;
  q = x->q;
  stages = x->stages;
  freq_track = x->freq_track;
  gain = x->gain;
  num_formants = x->num_formants;
  formant_slowness = x->formant_slowness;
  vowel_clearness = x->vowel_clearness;
  center_freq = x->center_freq;
  octaves_freq = x->octaves_freq;
  for (int n = 0; n < FF_MAX_VOWELS; ++n) vowels[n] = x->vowels[n];
  sequence_size = x->sequence_size;
  sequence_stretch = x->sequence_stretch;
  sequence_reversed = x->sequence_reversed;
  for (int i = 0; i < FF_MAX_SEQUENCE; ++i) sequence[i] = x->sequence[i];
}

// ---- value mappings: evaluated in double, handed out as float ----

float FilterParams::freqoctaves() const {
  return static_cast<float>((freq / 64.0 - 1.0) * 5.0);
}

float FilterParams::qfactor() const {
  const double x = q / 127.0;
  return static_cast<float>(std::exp(x * x * std::log(1000.0)) - 0.9);
}

float FilterParams::trackingoctaves(float notefreq) const {
  return static_cast<float>(std::log(notefreq / 440.0) * (freq_track - 64.0) / TRACKINGDIVISOR);
}

float FilterParams::gaindb() const {
  return static_cast<float>((gain / 64.0 - 1.0) * 30.0);
}

float FilterParams::octavespan() const {
  return static_cast<float>(octaves_freq * 10.0 / 127.0 + 0.25);
}

float FilterParams::centrefreq() const {
  return static_cast<float>(10000.0 * std::pow(10.0, -2.0 * (1.0 - center_freq / 127.0)));
}

float FilterParams::freqatposition(float x) const {
  // The span and its ratio are narrowed to float before use, which the
  // displayed and filtered formant frequencies both reflect.
  const float span = octavespan();
  const float ratio = static_cast<float>(std::pow(2.0, span));
  const double pos = x > 1.0f ? 1.0 : x;
  return static_cast<float>(centrefreq() / std::sqrt(static_cast<double>(ratio)) *
                            std::pow(static_cast<double>(ratio), pos));
}

float FilterParams::positionoffreq(float hz) const {
  // Logarithms in double like every other mapping: the float overloads would
  // be picked for these float arguments.
  return static_cast<float>(
      (std::log(static_cast<double>(hz)) - std::log(static_cast<double>(freqatposition(0.0f)))) /
      std::log(2.0) / octavespan());
}

float FilterParams::formantfreqhz(unsigned char f) const {
  return freqatposition(static_cast<float>(f / 127.0));
}

float FilterParams::formantgain(unsigned char a) const {
  return static_cast<float>(std::pow(0.1, 4.0 * (1.0 - a / 127.0)));
}

float FilterParams::formantqfactor(unsigned char q_) const {
  return static_cast<float>(std::pow(25.0, (q_ - 32.0) / 64.0));
}

void FilterParams::formantresponse(int n, int count, float *out) const {
  if (out == nullptr || count <= 0) return;
  for (int j = 0; j < count; ++j) out[j] = 0.0f;

  const double half = SAMPLE_RATE / 2.0;
  const int sections = stages + 1;
  const int nformants = n >= 0 && n < FF_MAX_VOWELS
                            ? (num_formants < FF_MAX_FORMANTS ? num_formants : FF_MAX_FORMANTS)
                            : 0;
  for (int i = 0; i < nformants; ++i) {
    const FormantParams &fp = vowels[n].formants[i];
    const float F = formantfreqhz(fp.freq);
    double Q = static_cast<double>(formantqfactor(fp.q)) * qfactor();
    // Each section takes its root of the resonance, as in the analog filter.
    if (stages > 0 && Q > 1.0) Q = std::pow(Q, 1.0 / sections);
    const float A = formantgain(fp.amp);
    if (F > half - FORMANTMARGIN) continue;

    // The section's own Q, without the analog filter's cascade limits.
    AnalogCoefs coefs;
    analogsectioncoefs(BANDPASS, F, static_cast<float>(Q), 1.0f, SAMPLE_RATE, coefs);
    for (int j = 0; j < count; ++j) {
      const float P = freqatposition(static_cast<float>(j) / count);
      if (P > half) {
        for (int k = j; k < count; ++k) out[k] = 0.0f;
        break;
      }
      // The cascade's magnitude: the section's power ratio to the
      // (stages+1)/2, a fractional power (one section gives its square root).
      out[j] += A * analogresponse(coefs, P, SAMPLE_RATE, sections);
    }
  }

  const float db = gaindb();
  for (int j = 0; j < count; ++j)
    out[j] = out[j] > SILENTLEVEL ? static_cast<float>(20.0 * std::log10(out[j])) + db : FLOORDB;
}

// ---- XML ----

void FilterParams::writeXMLitem(XMLtree *xml, int n) {
  if (n < 0 || n >= FF_MAX_VOWELS) return;
  for (int i = 0; i < FF_MAX_FORMANTS; ++i) {
    const FormantParams &f = vowels[n].formants[i];
    xml->beginbranch("FORMANT", i);
    xml->writepar("freq", f.freq);
    xml->writepar("amp", f.amp);
    xml->writepar("q", f.q);
    xml->endbranch();
  }
}

void FilterParams::readXMLitem(XMLtree *xml, int n) {
  if (n < 0 || n >= FF_MAX_VOWELS) return;
  for (int i = 0; i < FF_MAX_FORMANTS; ++i) {
    if (xml->enterbranch("FORMANT", i) == 0) continue;
    FormantParams &f = vowels[n].formants[i];
    f.freq = xml->readpar127("freq", f.freq);
    f.amp = xml->readpar127("amp", f.amp);
    f.q = xml->readpar127("q", f.q);
    xml->exitbranch();
  }
}

void FilterParams::writeXML(XMLtree *xml) {
  xml->writepar("category", category);
  xml->writepar("type", type);
  xml->writepar("freq", freq);
  xml->writepar("q", q);
  xml->writepar("stages", stages);
  xml->writepar("freq_track", freq_track);
  xml->writepar("gain", gain);

  // A compact document carries the formant settings only for a formant filter.
  if (category != 1 && xml->compact) return;
  xml->beginbranch("FORMANT_FILTER");
  xml->writepar("num_formants", num_formants);
  xml->writepar("formant_slowness", formant_slowness);
  xml->writepar("vowel_clearness", vowel_clearness);
  xml->writepar("center_freq", center_freq);
  xml->writepar("octaves_freq", octaves_freq);
  for (int n = 0; n < FF_MAX_VOWELS; ++n) {
    xml->beginbranch("VOWEL", n);
    writeXMLitem(xml, n);
    xml->endbranch();
  }
  xml->writepar("sequence_size", sequence_size);
  xml->writepar("sequence_stretch", sequence_stretch);
  xml->writeparbool("sequence_reversed", sequence_reversed);
  for (int i = 0; i < FF_MAX_SEQUENCE; ++i) {
    xml->beginbranch("SEQUENCE_POS", i);
    xml->writepar("vowel_id", sequence[i]);
    xml->endbranch();
  }
  xml->endbranch();
}

void FilterParams::readXML(XMLtree *xml) {
  category = xml->readpar127("category", category);
  type = xml->readpar127("type", type);
  freq = xml->readpar127("freq", freq);
  q = xml->readpar127("q", q);
  stages = xml->readpar127("stages", stages);
  freq_track = xml->readpar127("freq_track", freq_track);
  gain = xml->readpar127("gain", gain);

  if (xml->enterbranch("FORMANT_FILTER") == 0) return;
  // The counts are clamped to the arrays they index.
  num_formants = xml->readpar("num_formants", num_formants, 0, FF_MAX_FORMANTS);
  formant_slowness = xml->readpar127("formant_slowness", formant_slowness);
  vowel_clearness = xml->readpar127("vowel_clearness", vowel_clearness);
  center_freq = xml->readpar127("center_freq", center_freq);
  octaves_freq = xml->readpar127("octaves_freq", octaves_freq);
  for (int n = 0; n < FF_MAX_VOWELS; ++n) {
    if (xml->enterbranch("VOWEL", n) == 0) continue;
    readXMLitem(xml, n);
    xml->exitbranch();
  }
  sequence_size = xml->readpar("sequence_size", sequence_size, 0, FF_MAX_SEQUENCE);
  sequence_stretch = xml->readpar127("sequence_stretch", sequence_stretch);
  sequence_reversed = xml->readparbool("sequence_reversed", sequence_reversed);
  for (int i = 0; i < FF_MAX_SEQUENCE; ++i) {
    if (xml->enterbranch("SEQUENCE_POS", i) == 0) continue;
    sequence[i] = xml->readpar("vowel_id", sequence[i], 0, FF_MAX_VOWELS - 1);
    xml->exitbranch();
  }
  xml->exitbranch();
}
