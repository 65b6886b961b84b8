// Stored settings of one LFO, and the process-wide block clock of free-running LFOs.
#pragma once

#include <cstdint>

#include "params/Presets.h"

class XMLtree;

// Owned by the ADD and PAD parameter sets, which give every default to the
// constructor. A note's `LFO` reads the fields at note start (and replaces a
// "stretch" of 0 with 1). Bytes are 0..127 unless said otherwise.
class LFOParams : public Presets {
 public:
  // Kinds, which also choose the preset type.
  enum {
    FREQUENCY = 0,
    AMPLITUDE = 1,
    FILTER = 2,
  };

  // Stores the defaults, restarts `clock` and applies setdefaults(). A kind
  // outside the three leaves the preset type empty.
  LFOParams(uint8_t Dfreq_, uint8_t Dintensity_, uint8_t Dstartphase_, uint8_t DLFOtype_,
            uint8_t Drandomness_, uint8_t Ddelay_, uint8_t Dcontinous_, uint8_t kind_);
  ~LFOParams() override = default;

  // The keys of the LFO in the current branch (all nine, compact or not).
  void writeXML(XMLtree *xml) override;
  void readXML(XMLtree *xml) override;
  // The constructor's values; no randomness of rate and no stretch.
  void setdefaults() override;

  float Pfreq;          // rate setting 0..1, turned into Hz by the generator
  uint8_t Pintensity;   // depth
  uint8_t Pstartphase;  // 0: random; else (v - 64)/127 of a cycle
  uint8_t PLFOtype;     // 0 sine, 1 triangle, 2 square, 3 ramp up, 4 ramp down, 5/6 exponential
  uint8_t Prandomness;  // random amplitude per cycle
  uint8_t Pfreqrand;    // random rate per cycle
  uint8_t Pdelay;       // start delay, v/127 * 4 s
  uint8_t Pcontinous;   // 0/1: the start phase follows `clock`
  uint8_t Pstretch;     // rate stretch by note frequency; 64 = none

  int kind;  // one of the kinds above; never saved

  // Audio blocks rendered since any LFOParams was last constructed. A plain
  // int: the master advances it under the engine mutex, and parameter sets
  // are built before the audio thread runs or under that mutex.
  static int clock;

 private:
  uint8_t Dfreq, Dintensity, Dstartphase, DLFOtype, Drandomness, Ddelay, Dcontinous;
};
