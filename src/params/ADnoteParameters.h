// Settings of the ADD synthesis method: a global block and eight voices with their own oscillators.
#pragma once

#include "params/PresetsArray.h"

class EnvelopeParams;
class FilterParams;
class LFOParams;
class OscilGen;
class RealFFT;
class Resonance;
class XMLtree;

// Voices of one ADD parameter set; they are the numbered elements of the preset base.
constexpr int NUM_VOICES = 8;

// The global block. Bytes are 0..127 unless said otherwise.
struct ADglobalParams {
  unsigned char stereo;          // 0/1: stereo note
  unsigned short detune;         // fine detune 0..16383, 8192 none
  unsigned short coarse_detune;  // octave and coarse detune word 0..16383
  unsigned char detune_type;     // detune scale of detunecents
  unsigned char bandwidth;       // spread of the voices' detunes, see bandwidthfactor
  EnvelopeParams *freq_envelope;
  LFOParams *freq_lfo;

  unsigned char panning;
  unsigned char volume;
  unsigned char amp_velocity_sensing;
  EnvelopeParams *amp_envelope;
  LFOParams *amp_lfo;
  unsigned char punch_strength;
  unsigned char punch_time;
  unsigned char punch_stretch;
  unsigned char punch_velocity_sensing;

  FilterParams *filter;
  unsigned char filter_velocity_sensing_amplitude;
  unsigned char filter_velocity_sensing;
  EnvelopeParams *filter_envelope;
  LFOParams *filter_lfo;

  Resonance *resonance;  // lent to every voice's carrier oscillator
  // How the voices' oscillators share their harmonic randomness.
  unsigned char harmonic_randomness_grouping;
};

// One voice block. Bytes are 0..127 unless said otherwise; the pointers are
// owned by the set and live from its construction to its destruction.
struct ADvoiceParams {
  unsigned char enabled;                  // 0/1
  unsigned char unison_size;              // voices in the unison; the ADD voice treats 0 as 1
  unsigned char unison_frequency_spread;  // see unisonspreadcents
  unsigned char unison_stereo_spread;
  unsigned char unison_vibratto;
  unsigned char unison_vibratto_speed;
  unsigned char unison_invert_phase;
  unsigned char type;       // 0 the oscillator, anything else white noise
  unsigned char delay;      // start delay of the voice
  unsigned char resonance;  // 0/1: apply the set's resonance to the carrier
  short ext_oscil;          // -1 own carrier oscillator, k the carrier settings of a lower voice k
  short ext_fm_oscil;       // the same for the modulator oscillator
  unsigned char oscil_phase;
  unsigned char oscil_fm_phase;
  unsigned char filter_bypass;  // 0/1
  OscilGen *oscil;              // the carrier, with the set's resonance

  unsigned char fixed_freq;  // 0/1
  unsigned char fixed_freq_et;
  unsigned short detune;                // 0..16383, 8192 none
  unsigned short coarse_detune;         // 0..16383
  unsigned char detune_type;            // 0 uses the global detune_type
  unsigned char freq_envelope_enabled;  // 0/1
  EnvelopeParams *freq_envelope;
  unsigned char freq_lfo_enabled;  // 0/1
  LFOParams *freq_lfo;

  unsigned char panning;
  unsigned char volume;
  unsigned char volume_minus;  // 0/1: invert the voice's sign
  unsigned char velocity_sensing;
  unsigned char amp_envelope_enabled;  // 0/1
  EnvelopeParams *amp_envelope;
  unsigned char amp_lfo_enabled;  // 0/1
  LFOParams *amp_lfo;

  unsigned char filter_enabled;  // 0/1
  FilterParams *filter;
  unsigned char filter_envelope_enabled;  // 0/1
  EnvelopeParams *filter_envelope;
  unsigned char filter_lfo_enabled;  // 0/1
  LFOParams *filter_lfo;

  unsigned char fm_enabled;  // modulation kind, 0 none
  short input_voice;         // -1 the modulator oscillator, k a lower voice as modulator input
  OscilGen *fm_oscil;        // the modulator, without resonance
  unsigned char fm_volume;
  unsigned char fm_volume_damp;
  unsigned char fm_velocity_sensing;
  unsigned short fm_detune;         // 0..16383, 8192 none
  unsigned short fm_coarse_detune;  // 0..16383
  unsigned char fm_detune_type;
  unsigned char fm_freq_envelope_enabled;  // 0/1
  EnvelopeParams *fm_freq_envelope;
  unsigned char fm_amp_envelope_enabled;  // 0/1
  EnvelopeParams *fm_amp_envelope;
};

// The ADD settings of one kit item. A Part creates one per kit item with its
// RealFFT and stores it in the item's "ADD_SYNTH_PARAMETERS" branch; the ADD
// voice reads it at note start and in every block, under the engine lock.
//
// Construction draws 1296 values from rand(): 72 for each of the nine filters
// when it is built and 72 more when setdefaults resets it. The order of the
// sub-objects fixes which values each filter's vowels get, and the engine's
// later random sequence depends on the count.
class ADnoteParameters : public PresetsArray {
 public:
  // fft is borrowed and handed to every oscillator; it must have OSCIL_SIZE.
  explicit ADnoteParameters(RealFFT *fft_);
  ~ADnoteParameters() override;

  void setdefaults() override;
  // Voice n (0..7) back to its defaults, disabled; other numbers do nothing.
  void setdefaultsitem(int n) override;

  // The content of the current branch: the global block in full, then all
  // eight "VOICE" branches.
  void writeXML(XMLtree *xml) override;
  // Missing keys keep their values, except that a voice without its branch
  // or without "enabled" ends disabled.
  void readXML(XMLtree *xml) override;
  // Voice n (0..7) in the current branch; other numbers do nothing.
  void writeXMLitem(XMLtree *xml, int n) override;
  void readXMLitem(XMLtree *xml, int n) override;

  // Unison spread of voice n in cents, 0..200; 0 for a number outside 0..7.
  float unisonspreadcents(int n) const;
  // Factor on the voices' detunes from the global bandwidth: 1/32..~30, 1 at 64.
  float bandwidthfactor() const;
  // For an editor: index into unisonsizes of voice n's unison size (0 for a
  // number outside 0..7), and the size set from such an index.
  int unisonchoice(int n) const;
  void setunisonchoice(int n, int index);

  // Unison sizes an editor offers; the last entry (index 15) only ends the list.
  static constexpr unsigned char unisonsizes[16] = {1,  2,  3,  4,  5,  6,  8,  10,
                                                    12, 15, 20, 25, 30, 40, 50, 0};

  ADglobalParams global;
  ADvoiceParams voices[NUM_VOICES];

 private:
  void createvoice(int n);
  void deletevoice(int n);
  void writeglobal(XMLtree *xml);
  void readglobal(XMLtree *xml);

  RealFFT *fft;  // borrowed
};
