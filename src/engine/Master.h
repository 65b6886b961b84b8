// The engine as the rest of the program sees it: note and controller entry, the block mix of the
// 16 parts through the master effects, and whole setups in XML.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "core/WavRecorder.h"
#include "engine/Bank.h"
#include "engine/Sequencer.h"
#include "params/Controller.h"
#include "params/Microtonal.h"

class EffectMgr;
class Part;
class RealFFT;
class XMLtree;

// Parts of the master, one per MIDI channel by default.
constexpr int NUM_MIDI_PARTS = 16;
// System effect slots: each mixes sends from the parts and the earlier slots.
constexpr int NUM_SYS_EFX = 4;
// Master insertion effect slots: each works on one part's output or the master output.
constexpr int NUM_INS_EFX = 8;
// Insertion targets besides a part number.
constexpr int INSERTION_OFF = -1;
constexpr int INSERTION_MASTER_OUT = -2;

// One object, the global `master`, owns the 16 parts, the 4 system and 8
// insertion effect slots, the scale every part plays through, the bank, the
// sequencer, the recorder, the transform the parts share, and the one engine
// lock `mutex`, a default (non-recursive) mutex.
//
// Callers hold `mutex` around every operation: the audio thread around each
// renderbuffer, the keyboard screen around its NoteOn/NoteOff and instrument
// loads, the sequencer and MIDI-input threads around each event. The
// exceptions: setvolume runs on the UI thread without it (the byte and its
// gain are atomics the render reads once per block); loadXMLstring and
// saveXMLstring take the lock themselves, so a holder must not call them;
// renderpadsamples and the file load at start-up run outside it. Nothing
// called under the lock takes it again: master effects are changed with the
// effect slots' nolock forms.
//
// renderbuffer keeps the rate and block size the master was built with and
// allocates nothing: every block it uses exists from construction.
class Master {
 public:
  // SAMPLE_RATE, SOUND_BUFFER_SIZE and OSCIL_SIZE are taken here; the
  // denormal noise block must already be filled, since every part starts
  // from it.
  Master();
  ~Master();
  Master(const Master &) = delete;
  Master &operator=(const Master &) = delete;

  // ---- Notes and controllers. Each entry writes one dump line first.

  // Velocity 0 is a note-off.
  void NoteOn(unsigned char chan, unsigned char note, unsigned char velo);
  void NoteOff(unsigned char chan, unsigned char note);
  // NRPN numbers (6, 38, 98, 99) go to the master effects, every other
  // controller to the enabled parts on the channel; the pitch wheel is 1000.
  void ControlChange(unsigned char chan, int type, int par);

  // ---- Settings.

  // Master volume byte 0..127, 96 unity. Without the engine lock.
  void setvolume(unsigned char value);
  // Key shift byte 0..127, 64 none.
  void setkeyshift(int value);
  // Parts 0..15; switching off resets the part and the insertion effects on it.
  void setpartenabled(int npart, int on);
  // Send level byte from part npart into system effect nefx.
  void setsystemeffectvol(int npart, int nefx, int value);
  // Send level byte from system effect nefxfrom into a later one.
  void setsystemeffectsend(int nefxfrom, int nefxto, int value);
  void resetpeaks();

  // ---- Rendering.

  // One block of `buffersize` frames into the two blocks (left, right; the
  // other way round when swaplr is set).
  void renderbuffer(float *outl, float *outr);
  // count frames at the given output rate, resampled from rendered blocks.
  // Calls renderbuffer, so the caller holds the lock.
  void pullsamples(int count, int rate, float *outl, float *outr);
  // The PAD samples of every part; outside the lock.
  void renderpadsamples();

  // ---- Defaults and setups.

  void setdefaults();
  // Ends every note and clears every effect and meter.
  void reset();

  // The content of the "MASTER" branch, the current one.
  void writeXML(XMLtree *xml);
  void readXML(XMLtree *xml);
  // 0, -1 when the file does not load as a document, -10 without "MASTER".
  // The caller holds the lock or runs before the threads.
  int loadfile(const char *filename);
  // 0, or the negative result of the file writer. The caller holds the lock.
  int savefile(const char *filename);
  // Reads a setup from text; takes the lock.
  void loadXMLstring(const char *xmldata);
  // The setup as text allocated with malloc (the caller frees it); its
  // length plus 1, or 0 and a null text. Takes the lock.
  int saveXMLstring(char **xmldata);

  const int samplerate;  // SAMPLE_RATE at construction
  const int buffersize;  // SOUND_BUFFER_SIZE at construction

  int silencerequest;  // the next block fades out and resets the engine

  Part *parts[NUM_MIDI_PARTS];  // owned

  // Written by the volume slider without the lock; relaxed atomics.
  std::atomic<unsigned char> volume;
  unsigned char key_shift;  // 64 = none

  unsigned char vol[NUM_SYS_EFX][NUM_MIDI_PARTS];    // part p into system effect e: vol[e][p]
  unsigned char send_vol[NUM_SYS_EFX][NUM_SYS_EFX];  // effect a into b, used for a < b

  EffectMgr *systemeffects[NUM_SYS_EFX];     // owned, system use
  EffectMgr *insertioneffects[NUM_INS_EFX];  // owned, insertion use

  WavRecorder recorder;

  // -1 off, -2 the master output, 0..15 that part's output.
  int16_t insertiontarget[NUM_INS_EFX];

  // Meters of the last block, after the master volume.
  float outpeakl, outpeakr;
  float maxoutpeakl, maxoutpeakr;  // since the last reset
  float rmspeakl, rmspeakr;
  int clipped;  // a block peak went above 1.0
  float partpeak[NUM_MIDI_PARTS];
  // Twice the velocity of the last note-on on the part's channel; counts
  // down on disabled parts.
  unsigned char fakepeak[NUM_MIDI_PARTS];

  Controller controller;  // only its NRPN capture and receive switch are used
  int swaplr;             // start-up copies the global in
  Sequencer sequencer;
  Microtonal microtonal;  // every part plays through it
  Bank bank;
  RealFFT *fft;  // owned, of OSCIL_SIZE, lent to every part

  pthread_mutex_t mutex;  // the engine lock

  std::atomic<float> volumegain;  // gain of `volume`
  float volgain[NUM_SYS_EFX][NUM_MIDI_PARTS];
  float sendgain[NUM_SYS_EFX][NUM_SYS_EFX];
  int keyshift;  // key_shift - 64, passed to every note-on

 private:
  void noteoffparts(unsigned char chan, unsigned char note);
  void disablepart(int npart);
  void mixsystemeffects(float *mixl, float *mixr);
  void meter(const float *mixl, const float *mixr, float gain);

  float *tmpmixl, *tmpmixr;  // input of one system effect
  float *pullleft, *pullright;
  int pullpos;  // -1 until pullsamples renders its first block
  float pullfrac;
  float pulllastl, pulllastr;
};
