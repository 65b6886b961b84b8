// The resonance curve: a drawn gain curve over a logarithmic frequency band.
#pragma once

#include "core/RealFFT.h"
#include "params/Presets.h"

class XMLtree;

// Number of points of the curve, from the band's lower edge to its upper edge.
constexpr int N_RES_POINTS = 256;

// A fixed body resonance laid over a spectrum: each harmonic is scaled by the
// curve's gain at its own frequency, so the colouring stays put while the note
// moves. An ADD parameter set lends its curve to its carrier oscillators, a PAD
// set to its oscillator, and reads single gains while building its spectrum.
// Controllers 77 and 78 move and stretch the band at run time through
// setcontrolfactor (under the engine lock); the PAD renderer reads it outside
// the lock. No lock of its own, nothing on the heap.
class Resonance : public Presets {
 public:
  Resonance();
  ~Resonance() override;

  // Scales harmonics 1..n-1 of the spectrum in place for a note whose
  // fundamental is freq Hz; nothing when the curve is disabled.
  void applytospectrum(int n, FreqArrays fftdata, float freq);
  // Linear gain of the curve at freq Hz, whether or not the curve is enabled,
  // and ignoring the fundamental protection.
  float gainatfreq(float freq);

  // Controller 77 sets centrecontrol, any other number bandwidthcontrol. Any
  // value is accepted: gains stay on the curve even for a NaN, zero or
  // negative factor.
  void setcontrolfactor(int controller, float value);

  // Frequency in Hz at position x of the band (0 lower edge, 1 upper edge;
  // only values above 1 are limited) and the inverse, not limited.
  float freqatposition(float x);
  float positionoffreq(float freq);
  // Band width in octaves and band centre in Hz, from the stored bytes.
  float octavespan();
  float centrefreq();

  // Curve editing, for an editor. Indices outside 0..255 change nothing.
  void setcurvepoint(int index, int value);
  void smoothcurve();
  // Points at 64 count as unset (point 255 never does); type 0 joins the set
  // points by cosine, any other type linearly.
  void fillgaps(int type);
  // A random stepped curve, then smoothed: type 0 rare steps, 1 frequent
  // steps, 2 a new level at every point. Draws from rand().
  void randomcurve(int type);

  // Keys inside the "RESONANCE" branch the owner opens.
  void writeXML(XMLtree *xml) override;
  void readXML(XMLtree *xml) override;
  void setdefaults() override;

  unsigned char Penabled;                  // "enabled": acts on oscillator spectra
  unsigned char Prespoints[N_RES_POINTS];  // the curve, 0..127
  unsigned char PmaxdB;                    // "max_db": depth of the curve in dB
  unsigned char Pcenterfreq;               // "center_freq": 100 Hz (0) .. 10 kHz (127)
  unsigned char Poctavesfreq;              // "octaves_freq": 0.25 .. 10.25 octaves
  unsigned char Pprotectthefundamental;    // harmonic 1 passes unscaled
  float centrecontrol;     // run-time multiplier of the band's lower edge (controller 77)
  float bandwidthcontrol;  // run-time multiplier of the band width (controller 78)

 private:
  // The per-call constants of the gain computation.
  struct Band {
    float lower;  // ln of the lower edge, control factor applied
    float width;  // ln of the width, control factor applied
    float top;    // the highest point, at least 1
  };
  Band band();
  float gain(const Band &b, float freq) const;
};
