// Slow two-channel modulator of the chorus, phaser, alienwah and dynamic filter.
#pragma once

// Gives one left and one right control value in 0..1 per audio block: a
// cosine or triangle, the right side offset in phase, each cycle at an
// amplitude that glides toward a new random target. Its owner exposes the
// four bytes as its parameters 2..5 and calls nextvalues exactly once per
// processed block. Building it draws rand() four times; afterwards each side
// draws once whenever it starts a new cycle, left before right.
class StereoLFO {
 public:
  // samplerate_, buffersize_: the owner's format, kept for its life.
  StereoLFO(int samplerate_, int buffersize_);
  StereoLFO(const StereoLFO &) = delete;
  StereoLFO &operator=(const StereoLFO &) = delete;

  // Takes the four bytes into the step, the randomness, the shape and the
  // right phase (re-derived from the left one); keeps the left phase and the
  // amplitudes.
  void recompute();
  // This block's two values, then both phases advance by one block.
  void nextvalues(float &left, float &right);
  // The shape at phase x in 0..1, in -1..1, before the amplitude.
  float shapevalue(float x) const;

  // The owner's parameters 2..5 (rate, randomness, shape, stereo): stores the
  // byte and recomputes. Other numbers are not the LFO's and change nothing.
  void setparameter(int npar, unsigned char value);
  // The stored byte of parameter 2..5, 0 for any other number.
  unsigned char getparameter(int npar) const;

  unsigned char Pfrequency;   // rate (2^(10v/127) - 1) * 0.03 Hz
  unsigned char Prandomness;  // randomness of each cycle's amplitude
  unsigned char Pshape;       // 0 cosine, 1 triangle; larger values become 1
  unsigned char Pstereo;      // right phase offset, 64 = none

 private:
  float sidevalue(float &phase, float &ampold, float &ampnew);
  float drawamplitude() const;

  float phaseleft;                 // 0..1
  float phaseright;                // 0..1
  float phasestep;                 // phase advance per block, at most 0.5
  float ampleftold, ampleftnew;    // left amplitude at the start and end of the cycle
  float amprightold, amprightnew;  // the same on the right
  float amprandomness;             // 0..1
  unsigned char shape;             // the active shape
  int samplerate;
  int buffersize;
};
