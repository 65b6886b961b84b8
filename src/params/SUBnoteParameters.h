// Settings of the SUB synthesis method: noise bands at the harmonics, their envelopes and filter.
#pragma once

#include <cstdint>

#include "params/Presets.h"

class EnvelopeParams;
class FilterParams;
class XMLtree;

// Harmonics of a SUB note, each one band of filtered noise.
constexpr int MAX_SUB_HARMONICS = 64;

// One per enabled kit item of a Part, which stores it in the instrument's
// "SUB_SYNTH_PARAMETERS" branch; the SUB voice reads it at note start and
// during the note, under the engine lock. Bytes are 0..127 unless said
// otherwise.
//
// Construction draws 144 values from rand() (72 for the filter's vowels when
// it is built, 72 more when setdefaults resets it); the engine's later random
// sequence depends on that count.
class SUBnoteParameters : public Presets {
 public:
  SUBnoteParameters();
  ~SUBnoteParameters() override;

  // The keys of the set in the current branch; the owner names the branch.
  void writeXML(XMLtree *xml) override;
  // Missing keys and branches keep the current values; owned objects are read
  // whenever their branch is present, whatever their switch says.
  void readXML(XMLtree *xml) override;
  // Every setting, then the five owned objects, back to the defaults.
  void setdefaults() override;

  // Amplitude.
  uint8_t Pstereo;              // 0/1: the right channel gets bands of its own
  uint8_t Pvolume;              // output volume, 96 is unity
  uint8_t Ppanning;             // 0 random per note, otherwise v/127
  uint8_t Pampvelocitysensing;  // velocity sensitivity of the amplitude
  EnvelopeParams *const ampenvelope;

  // Frequency.
  uint16_t Pdetune;              // fine detune, 0..16383, 8192 none
  uint16_t Pcoarsedetune;        // coarse detune and octave, 0..16383
  uint8_t Pdetunetype;           // detune scale
  uint8_t Pfreqenvelopeenabled;  // 0/1
  EnvelopeParams *const freqenvelope;
  uint8_t Pbandwidthenvelopeenabled;  // 0/1
  EnvelopeParams *const bandwidthenvelope;

  // Global filter.
  uint8_t Pfilterenabled;  // 0/1: the filter and its envelope are used
  FilterParams *const globalfilter;
  uint8_t Pfiltervelocitysensingamplitude;  // velocity amount on the filter frequency
  uint8_t Pfiltervelocitysensing;           // velocity curve of that amount
  EnvelopeParams *const filterenvelope;

  // 0/1: play at 440 Hz whatever the note.
  uint8_t Pfixedfreq;
  // With Pfixedfreq: how far the note still moves the pitch, 0 not at all.
  uint8_t Pfixedfreqet;

  uint8_t Pnumstages;                         // band-pass stages in series per harmonic
  uint8_t Pbandwidth;                         // overall band width
  uint8_t Pharmonicmagtype;                   // how the voice maps the magnitude bytes
  uint8_t Pharmonicmag[MAX_SUB_HARMONICS];    // harmonic i+1; 0 is off
  uint8_t Pharmonicrelbw[MAX_SUB_HARMONICS];  // relative band width, 64 neutral
  uint8_t Pbandwidthscale;                    // growth of the band width with frequency, 64 neutral
  uint8_t Pstart;  // band filters start 0 at rest, 1 random phase and level, 2 random phase
};
