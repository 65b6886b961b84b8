// Common base of the eight effects: presets, numbered byte parameters and one block of processing.
#pragma once

class FilterParams;

// The two input blocks of one call of process.
struct StereoPair {
  float *left;
  float *right;
};

// An effect slot creates one effect, hands it the slot's two wet blocks and
// calls processpair once per audio block under the engine lock; parameter
// changes arrive through the slot between blocks. Parameters are numbered
// from 0 and take byte values 0..127: 0 is the volume and (all but the EQ) 1
// the panning. An effect keeps the sample rate and block size given to its
// constructor for its life. Its memory is allocated when it is built or when
// a setting changes (setparameter, choosepreset, settingschanged, outside the
// block render): process and reset allocate nothing.
class Effect {
 public:
  // insertion_: insertion use (true) or system use; outleft_, outright_: the
  // slot's wet blocks; filterparams_: the effect's own filter settings or null.
  // samplerate_, buffersize_: the slot's format, kept for the effect's life.
  Effect(bool insertion_, float *outleft_, float *outright_, FilterParams *filterparams_,
         const unsigned char &Ppreset_, int samplerate_, int buffersize_);
  virtual ~Effect();
  Effect(const Effect &) = delete;
  Effect &operator=(const Effect &) = delete;

  // Applies row npreset of the preset table (the last row when beyond it),
  // column by column through setparameter.
  virtual void choosepreset(unsigned char npreset) = 0;
  // Stores a parameter byte and recomputes what follows from it; unknown
  // numbers are ignored.
  virtual void setparameter(int npar, unsigned char value) = 0;
  // The stored byte of a known parameter, 0 for any other number.
  virtual unsigned char getparameter(int npar) const = 0;
  // Writes one full block into outleft and outright.
  virtual void process(const StereoPair &input) = 0;
  // Clears delay and filter memories (never the LFO phases); allocates
  // nothing, as it also runs in the block render.
  virtual void reset();
  // The effect's filter settings were changed directly (the slot's XML
  // reader): builds what they need, outside the block render.
  virtual void settingschanged();
  // Response at a frequency in Hz; only the EQ has one, the others return
  // the frequency.
  virtual float freqresponse(float freq);

  // The slot's one way into process.
  void processpair(float *left, float *right);

  unsigned char Ppreset;  // preset last chosen; the slot's XML reader also sets it
  float returnvolume;     // level of a system effect's return into the master
  float wetvolume;        // wet level the slot mixes with
  FilterParams *filterparams;

 protected:
  // The volume byte as a linear level 0..1: the return of a system effect;
  // an insertion effect also mixes its wet part at that level, a system one
  // passes it whole.
  void setlinearvolume(unsigned char value);

  float *const outleft;   // left wet block, owned by the slot
  float *const outright;  // right wet block, owned by the slot
  const bool insertion;
  const int samplerate;  // the constructor's samplerate_
  const int buffersize;  // the constructor's buffersize_: the block length
};
