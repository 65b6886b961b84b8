// Stored settings of one envelope: a point list with a sustain point, or the ADSR form it is built
// from.
#pragma once

#include <cstdint>

#include "params/Presets.h"

class XMLtree;

// Most points an envelope holds.
constexpr int MAX_ENVELOPE_POINTS = 40;

// Owned by the synthesis parameter sets, which construct it and then call
// exactly one init operation; that fixes the kind, the preset type and the
// ADSR defaults. A note's `Envelope` copies the fields at note start, calling
// adsrtopoints() first when the envelope is in ADSR form. All bytes are 0..127
// unless said otherwise.
class EnvelopeParams : public Presets {
 public:
  // Kinds; 1 and 2 are both amplitude envelopes.
  enum {
    MODAMPLITUDE = 1,
    AMPLITUDE = 2,
    FREQUENCY = 3,
    FILTER = 4,
    BANDWIDTH = 5,
  };

  EnvelopeParams(uint8_t Penvstretch_, uint8_t Pforcedrelease_);
  ~EnvelopeParams() override = default;

  // The init operations: kind, preset type, the given ADSR bytes (the others
  // keep their values), ADSR form, the point list, and the saved defaults.
  void initamplitude(uint8_t A_dt, uint8_t D_dt, uint8_t S_val, uint8_t R_dt);
  void initmodamplitude(uint8_t A_dt, uint8_t D_dt, uint8_t S_val, uint8_t R_dt);
  void initfrequency(uint8_t A_val, uint8_t A_dt, uint8_t R_val, uint8_t R_dt);
  void initbandwidth(uint8_t A_val, uint8_t A_dt, uint8_t R_val, uint8_t R_dt);
  void initfilter(uint8_t A_val, uint8_t A_dt, uint8_t D_val, uint8_t D_dt, uint8_t R_dt,
                  uint8_t R_val);

  // Rebuilds the point count, the sustain point and the first points from the
  // ADSR bytes by kind; an unknown kind leaves everything as it is.
  void adsrtopoints();
  // Duration of point i in milliseconds; 0 for an index outside the points.
  float pointms(int i) const;
  // Takes the ten ADSR-form bytes as the values setdefaults() restores.
  void capturedefaults();

  // The keys of the envelope in the current branch; the owner names the branch.
  void writeXML(XMLtree *xml) override;
  void readXML(XMLtree *xml) override;
  // The saved defaults back, in ADSR form; kind and preset type stay.
  void setdefaults() override;

  uint8_t Pfreemode;    // 1: the point list is edited directly; 0: built from the ADSR bytes
  uint8_t Penvpoints;   // points in use, 1..MAX_ENVELOPE_POINTS
  uint8_t Penvsustain;  // sustain point; 0 = none. Read as 0..127, unchecked against the points
  uint8_t Penvdt[MAX_ENVELOPE_POINTS];   // duration code of the segment ending at point i
  uint8_t Penvval[MAX_ENVELOPE_POINTS];  // value of point i; its unit depends on the kind
  uint8_t Penvstretch;                   // time stretch by note frequency, 0 = none
  uint8_t Pforcedrelease;                // 0/1: on release jump to the release segment
  uint8_t Plinearenvelope;  // 0/1: amplitude kinds interpolate in linear amplitude, not dB

  // ADSR form: attack, decay, release duration codes; attack start, decay
  // end, sustain and release end values.
  uint8_t PA_dt, PD_dt, PR_dt;
  uint8_t PA_val, PD_val, PS_val, PR_val;

  int kind;  // one of the kinds above; never saved

 private:
  void initadsr(int newkind, const char *type);

  // What setdefaults() restores, in the order of the fields above.
  uint8_t Denvstretch, Dforcedrelease, Dlinearenvelope;
  uint8_t DA_dt, DD_dt, DR_dt;
  uint8_t DA_val, DD_val, DS_val, DR_val;
};
