// Stored settings of one filter: category, response, key tracking, vowels and vowel sequence.
#pragma once

#include "params/PresetsArray.h"

class XMLtree;

// Vowels of a formant filter; they are the numbered elements of the preset base.
constexpr int FF_MAX_VOWELS = 6;
// Formants of one vowel.
constexpr int FF_MAX_FORMANTS = 12;
// Positions of the vowel sequence.
constexpr int FF_MAX_SEQUENCE = 8;

// Owned by every ADD parameter set (global and per voice), the SUB and PAD
// sets and the dynamic-filter effect. The filter front and the formant filter
// build their filters from it; the voices read the value mappings once per
// note or block. Every byte is read as a 0..127 number.
//
// Construction and setdefaults each draw exactly 72 values from rand() (one
// per formant, vowel by vowel), and the engine's later random sequence
// depends on that count.
class FilterParams : public PresetsArray {
 public:
  struct FormantParams {
    unsigned char freq;  // position in the formant band, 0..127
    unsigned char amp;   // amplitude byte, mapped by formantgain
    unsigned char q;     // Q byte, mapped by formantqfactor
  };
  struct VowelParams {
    FormantParams formants[FF_MAX_FORMANTS];
  };

  // The defaults of type, freq and q, which setdefaults restores.
  FilterParams(unsigned char type_, unsigned char freq_, unsigned char q_);
  ~FilterParams() override;

  void writeXML(XMLtree *xml) override;
  // Reads with the current values as defaults, clamped to their ranges;
  // without "FORMANT_FILTER" the formant settings stay as they are.
  void readXML(XMLtree *xml) override;
  // Does not touch `modified`.
  void setdefaults() override;
  // One vowel (0..5); other numbers do nothing.
  void writeXMLitem(XMLtree *xml, int n) override;
  void readXMLitem(XMLtree *xml, int n) override;
  // Random formant positions (12 rand() draws), amp 127, q 64.
  void setdefaultsitem(int n) override;

  // setdefaults, then every setting of x (not `modified` nor the saved
  // defaults) when x is given.
  void copyfrom(const FilterParams *x);

  // Base frequency in octaves relative to 1000 Hz.
  float freqoctaves() const;
  // Q of the filter, 0.1 at q 0 to 999.1 at q 127.
  float qfactor() const;
  // Key tracking in octaves for a note of notefreq Hz (0 at 440 Hz or freq_track 64).
  float trackingoctaves(float notefreq) const;
  // Gain in dB, -30..+29.5; 0 at gain 64.
  float gaindb() const;

  // Width of the formant band in octaves.
  float octavespan() const;
  // Centre of the formant band in Hz, 100..10000.
  float centrefreq() const;
  // Hz at position x of the formant band: 0 lower edge, 0.5 centre, 1 upper
  // edge; x above 1 counts as 1, below 0 runs on below the band.
  float freqatposition(float x) const;
  // The position of a frequency in Hz, not limited.
  float positionoffreq(float hz) const;
  // Mappings of the formant bytes: Hz, linear amplitude (0.0001..1), Q (0.2..~119).
  float formantfreqhz(unsigned char f) const;
  float formantgain(unsigned char a) const;
  float formantqfactor(unsigned char q_) const;

  // Response of vowel n in dB over count points spread evenly along the
  // formant band, for a display; -90 where there is nothing (and above half
  // the sample rate). Computed with the analog filter's band-pass sections.
  void formantresponse(int n, int count, float *out) const;

  unsigned char category;    // 0 analog, 1 formant, 2 state-variable; above 2 acts as analog
  unsigned char type;        // type within the category: analog 0..8, state-variable 0..3
  unsigned char freq;        // base frequency, see freqoctaves
  unsigned char q;           // resonance, see qfactor
  unsigned char stages;      // filter sections minus one
  unsigned char freq_track;  // key tracking, 64 none
  unsigned char gain;        // see gaindb

  unsigned char num_formants;      // formants used of each vowel, 0..12
  unsigned char formant_slowness;  // smoothing of formant changes
  unsigned char vowel_clearness;   // steepness of the move between two vowels
  unsigned char center_freq;       // centre of the formant band
  unsigned char octaves_freq;      // width of the formant band
  VowelParams vowels[FF_MAX_VOWELS];

  unsigned char sequence_size;              // used sequence positions, 0..8
  unsigned char sequence_stretch;           // how fast the control value moves along the sequence
  unsigned char sequence_reversed;          // 0/1: walk the sequence backwards
  unsigned char sequence[FF_MAX_SEQUENCE];  // vowel numbers 0..5

  // Change flag for the dynamic filter, which reads and clears it; nothing here sets it.
  unsigned char modified;

 private:
  unsigned char deftype, deffreq, defq;
};
