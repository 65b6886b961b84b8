// Effect slot: creates one effect by type, runs it on a block and mixes wet and dry; persists in
// XML.
#pragma once

#include <pthread.h>

#include "params/Presets.h"

class Effect;
class FilterParams;
class XMLtree;

// The master has 4 system slots and 8 insertion slots, each part 3 insertion
// slots. The owner serialises every call under the engine lock, except
// setparameter and choosepreset, which take that lock themselves; it is not
// recursive, so a holder of the lock (an XML load, for one) uses the nolock
// forms. A slot built without a lock (null) never locks.
//
// Effect types: 0 none, 1 Reverb, 2 Echo, 3 Chorus, 4 Phaser, 5 Alienwah,
// 6 Distorsion, 7 EQ, 8 DynamicFilter; other numbers are kept but hold no
// effect.
class EffectMgr : public Presets {
 public:
  // insertion_: insertion (true) or system use, for the slot's life;
  // mutex_: the engine lock, or null. The block size is taken here.
  EffectMgr(bool insertion_, pthread_mutex_t *mutex_);
  ~EffectMgr() override;

  // Writes "type" and, with an effect, "preset" and "EFFECT_PARAMETERS" with
  // every non-zero parameter and the "FILTER" settings of a dynamic filter.
  void writeXML(XMLtree *xml) override;
  // Sets the type, the preset number (without applying it) and, when
  // "EFFECT_PARAMETERS" exists, every parameter (0 when absent), then resets.
  // Takes no lock: readers run under the engine lock.
  void readXML(XMLtree *xml) override;
  // No effect.
  void setdefaults() override;

  // Resets the current effect; a new type replaces it with one in the state
  // of its preset 0 (allocating), the same type keeps it.
  void seteffecttype(int neffect);
  int gettype() const { return efftype; }

  // One block in place: in insertion use the input mixed with the wet
  // signal (or, with separatewet, each scaled apart), in system use the
  // effect's output alone. An insertion slot without an effect leaves the
  // input alone; a system slot without one gives silence.
  void process(float *smpsl, float *smpsr);
  void reset();
  // Level at which the master adds a system effect; 1 without an effect.
  float getreturnvolume() const;

  void setparameternolock(int npar, unsigned char value);
  // The same under the engine lock.
  void setparameter(int npar, unsigned char value);
  void choosepresetnolock(unsigned char npreset);
  // The same under the engine lock.
  void choosepreset(unsigned char npreset);
  // 0 without an effect.
  unsigned char getparameter(int npar) const;
  unsigned char getpreset() const;
  // The EQ's response in dB; 0 for every other type.
  float freqresponse(float freq);
  // Insertion mixing leaves dry and wet apart: the caller takes both.
  void setseparatewet(bool value) { separatewet = value; }

  // The wet blocks, for the owner's separate-wet mix.
  float *const wetleft;
  float *const wetright;

 private:
  void lock();
  void unlock();

  const bool insertion;
  const int samplerate;        // SAMPLE_RATE when built, handed to every effect
  const int buffersize;        // SOUND_BUFFER_SIZE when built
  FilterParams *filterparams;  // the current effect's, not owned; null without one
  int efftype;
  Effect *effect;  // owned; null for type 0 and numbers outside 1..8
  pthread_mutex_t *const mutex;
  bool separatewet;
};
