// Biquad coefficients of the analog filter's response types and their magnitude response.
#pragma once

// One section of the cascade: y = c0*x + c1*x1 + c2*x2 + d1*y1 + d2*y2, so the
// d coefficients carry the sign that makes them added. A first-order section
// has c2 = d2 = 0.
struct AnalogCoefs {
  int order;  // 1 or 2
  float c0, c1, c2, d1, d2;
};

// The same section in double precision, for a section whose float
// coefficients cannot run (see analogwidecoefs).
struct WideCoefs {
  double c0, c1, c2, d1, d2;
};

// Highest response type: 0/1 one-pole low/high-pass, 2/3 two-pole low/high-pass,
// 4 band-pass, 5 notch, 6 peak, 7 low shelf, 8 high shelf.
constexpr int ANALOG_MAXTYPE = 8;

// Frequencies above this (in Hz) get the fixed pass-through or stop
// coefficients: half the rate in integer division, less 500 Hz.
double nyquistguard(int samplerate);

// Coefficients of one section of a valid type (0..ANALOG_MAXTYPE) at freq Hz,
// taken as given (no guard or lower limit), with the section's own Q and linear
// gain (the gain is used by types 6, 7 and 8 only). Q and gain are held in a
// wide finite range (NaN at its low end), so the coefficients are finite.
void analogsectioncoefs(int type, float freq, float q, float gain, int samplerate,
                        AnalogCoefs &coefs);

// Coefficients shared by every section of a cascade of stages+1 sections, from
// the cascade's settings: the frequency limited to 0.1 Hz..nyquistguard (with the
// fixed coefficients above the guard; NaN counts as 0.1 Hz), Q and gain spread
// over the sections. q must be 0 or more.
void analogcoefs(int type, float freq, float q, float gain, int stages, int samplerate,
                 AnalogCoefs &coefs);

// Near 0 Hz at a high rate (or near half the rate) the float rounding of the
// coefficients can put a pole on or outside the unit circle: the filter then
// grows without bound. For such coefficients, as analogcoefs gave them for
// these settings, this fills `wide` with the same section computed in double
// (its poles then inside) and returns true; for all others it returns false
// and the float coefficients run as they are.
bool analogwidecoefs(int type, float freq, float q, float gain, int stages, int samplerate,
                     const AnalogCoefs &coefs, WideCoefs &wide);

// Magnitude response at hz of `sections` identical sections.
float analogresponse(const AnalogCoefs &coefs, float hz, int samplerate, int sections);
