// One MIDI part: an instrument kit, its note slots and note rules, the block render through three
// insertion effects, and the instrument and part XML.
#pragma once

#include <pthread.h>

#include "params/Controller.h"

class ADnote;
class ADnoteParameters;
class EffectMgr;
class Microtonal;
class PADnote;
class PADnoteParameters;
class RealFFT;
class SUBnote;
class SUBnoteParameters;
class XMLtree;

// Kit items of one instrument.
constexpr int NUM_KIT_ITEMS = 16;
// Note slots of one part: the most notes it sounds at once.
constexpr int POLYPHONY = 60;
// Insertion effects of one part; their inputs are followed by the part bus.
constexpr int NUM_PART_EFX = 3;
// Index of the part bus among the effect inputs.
constexpr int PART_BUS = NUM_PART_EFX;
// Bytes of the part's and each kit item's name buffer.
constexpr int PART_MAX_NAME_LEN = 30;
// Bytes read into the author and comments texts (their buffers hold one more).
constexpr int MAX_INFO_TEXT_SIZE = 1000;
// Polyphony limit that a key limit of 0 stands for.
constexpr int DEFAULT_KEY_LIMIT = 55;
// Keys the held-note list of mono mode keeps; past this the oldest is dropped.
constexpr int MAX_HELD_NOTES = 256;

// One kit item: a key range, the ADD, SUB and PAD parameter sets and where
// its sound goes.
struct KitItem {
  unsigned char Penabled;
  unsigned char Pmuted;
  unsigned char Pminkey, Pmaxkey;
  char Pname[PART_MAX_NAME_LEN];
  // The methods the item plays; they keep their values while it is disabled.
  unsigned char Padenabled, Psubenabled, Ppadenabled;
  unsigned char Psendtoparteffect;  // 0..2 a part effect, 3 or more the part bus
  // Owned. The three exist together, exactly while the item is enabled.
  ADnoteParameters *adpars;
  SUBnoteParameters *subpars;
  PADnoteParameters *padpars;
};

// The voices one kit item started for a note.
struct SlotVoices {
  ADnote *adnote;  // owned, each may be null
  SUBnote *subnote;
  PADnote *padnote;
  int sendtoparteffect;  // 0..2 a part effect input, 3 the part bus
};

// One sounding note.
struct NoteSlot {
  enum Status { FREE = 0, PLAYING = 1, HELD = 2, RELEASED = 3 };  // HELD: by the sustain pedal
  int status;
  int note;     // -1 when free
  int entries;  // entries of `voices` in use, from 0
  SlotVoices voices[NUM_KIT_ITEMS];
  int age;  // blocks rendered since the slot was taken
};

// What mono mode replays a held key with.
struct HeldNote {
  unsigned char velocity;
  int masterkeyshift;
};

// One of the master's 16 parts. The master calls every operation under the
// engine lock (note and controller events from the keyboard, the sequencer
// and MIDI input, the audio thread's render, instrument and setup loads),
// except renderpadsamples, which runs outside it and lets each PAD parameter
// set take the lock around its sample swaps. Nothing here takes the lock: it
// is not recursive.
//
// A note-on takes a free note slot and builds, per kit item that plays the
// note, the item's ADD, SUB and PAD voices; renderbuffer renders them into the
// inputs of the three part effects or straight into the part bus, runs the
// effect chain by its routes and bypasses and leaves the result in partoutl
// and partoutr. The master then applies `volume` and `panning`, ramping from
// oldvolumel and oldvolumer. The part keeps the block size it was built with;
// its render allocates nothing (voices are built at note-on, deleted in the
// block they finish).
class Part {
 public:
  // The scale, the transform (of OSCIL_SIZE) and the engine lock are the
  // master's and are borrowed; the lock may be null.
  Part(Microtonal *microtonal_, RealFFT *fft_, pthread_mutex_t *mutex_);
  ~Part();
  Part(const Part &) = delete;
  Part &operator=(const Part &) = delete;

  // ---- Settings, kit and note rules.

  // Part settings, then the instrument, then the controller to defaults.
  void setdefaults();
  // An empty instrument: kit item 0 alone, ADD on, default parameter sets,
  // no effects. Every note slot is freed first, so no voice reads the sets
  // while they are reset (a bank load starts with this).
  void setinstrumentdefaults();
  // Creates (on) or deletes (off) the item's parameter sets; deleting them
  // frees every note slot first. Items outside 0..15 are ignored.
  void enablekititem(int item, bool on);

  // velocity 0..127; masterkeyshift in keys.
  void NoteOn(int note, int velocity, int masterkeyshift);
  void NoteOff(int note);
  // Pedal up: releases the notes it held (mono mode first falls back to the
  // newest key still down).
  void releasesustainednotes();
  void freenoteslot(int slot);
  void releasenoteslot(int slot);
  void releaseallnotes();
  // Mono mode: plays the newest held key again.
  void replayheldnote();
  // 0 stands for DEFAULT_KEY_LIMIT; in poly mode the limit applies at once.
  void setkeylimit(int limit);

  // ---- Block render and controllers.

  // Ends every note, clears the effects and controllers, and fills the
  // output and effect inputs with the denormal noise block.
  void reset();
  // One block into partoutl and partoutr.
  void renderbuffer();
  // MIDI controller numbers; the pitch wheel arrives as 1000.
  void ControlChange(int controller, int value);
  // Volume byte 0..127, 96 unity; panning byte 0..127, 64 centre.
  void setvolume(int value);
  void setpanning(int value);
  // The next block fades out, ends every note and clears the effects.
  void requestsilence() { silencerequest = 1; }
  // Renders the PAD samples of every item that plays PAD. Outside the engine lock.
  void renderpadsamples();

  // ---- Instrument and part XML.

  // The "INSTRUMENT" content, in the current branch.
  void writeinstrumentXML(XMLtree *xml);
  void readinstrumentXML(XMLtree *xml);
  // The part's own keys around it (the master opens "PART").
  void writeXML(XMLtree *xml);
  void readXML(XMLtree *xml);
  // 0 loaded, -1 unreadable or not a document, -10 no "INSTRUMENT".
  int loadfile(const char *filename);
  // 0 written, else the XML layer's failure.
  int savefile(const char *filename);

  const int samplerate;  // SAMPLE_RATE at construction
  const int buffersize;  // SOUND_BUFFER_SIZE at construction

  KitItem kit[NUM_KIT_ITEMS];

  // Part settings (the "PART" keys).
  unsigned char Penabled;  // the master renders and feeds only enabled parts
  unsigned char Pvolume;
  unsigned char Pminkey, Pmaxkey;
  unsigned char Pkeyshift;  // 64 = none
  unsigned char Prcvchn;    // MIDI channel received
  unsigned char Ppanning;
  unsigned char Pvelsns, Pveloffs;  // velocity sensing and offset, 64 neutral
  unsigned char Pnoteon;            // notes are accepted
  unsigned char Pkitmode;           // 0 item 0 only, 2 first matching item, other all matching
  unsigned char Pdrummode;          // equal temperament from A4, no legato
  unsigned char Ppolymode;          // 1 poly, 0 mono
  unsigned char Plegatomode;
  unsigned char Pkeylimit;  // most playing notes in poly mode, 0 = DEFAULT_KEY_LIMIT

  // The instrument's description.
  char Pname[PART_MAX_NAME_LEN];
  unsigned char Ptype;
  char Pauthor[MAX_INFO_TEXT_SIZE + 1];
  char Pcomments[MAX_INFO_TEXT_SIZE + 1];

  // The part's output, read by the master.
  float *partoutl, *partoutr;
  // Inputs of the three part effects and, last, the part bus.
  float *partfxinputl[NUM_PART_EFX + 1], *partfxinputr[NUM_PART_EFX + 1];

  float volume;                  // gain of the volume byte and the expression
  float oldvolumel, oldvolumer;  // the master's last applied channel gains
  float panning;                 // 0..1

  Controller ctl;  // the part's controllers; its voices read it

  EffectMgr *partefx[NUM_PART_EFX];  // owned, insertion use
  // 0 on to the next effect, 2 dry to the bus and wet on, 1, 3 (and others) to the bus.
  unsigned char Pefxroute[NUM_PART_EFX];
  unsigned char Pefxbypass[NUM_PART_EFX];  // 0/1

  NoteSlot partnote[POLYPHONY];

  // Mono mode's keys held down, oldest first, and per key what its last
  // note-on brought.
  unsigned char heldnotes[MAX_HELD_NOTES];
  int heldcount;
  HeldNote heldmemory[256];

  int lastnote;      // the latest accepted note-on, -1 before any
  int lastslot;      // slot of the latest note-on
  int legatotwin;    // silent partner of the latest legato note, -1 none
  bool legatovalid;  // the latest note-on was a legato note
  int silencerequest;
  float prevfreq;  // Hz of the previous note, where a glide starts; -1 before any

 private:
  int firstfreeslot(int except) const;
  void startvoices(int slot, int entry, KitItem &item, float freq, float velocity, int portamento,
                   int note, bool silent);
  void retriggervoices(int slot, int twin, int entry, const KitItem &item, float freq,
                       float velocity, int portamento, int note);
  void enforcekeylimit();
  void pushheld(int note);
  void removeheld(int note);
  template <class Voice>
  bool rendervoice(Voice *&voice, float *outl, float *outr);
  void runeffects();
  void setresonancefactors(int controller, float factor);

  Microtonal *microtonal;  // borrowed
  RealFFT *fft;            // borrowed, handed to the ADD and PAD sets
  pthread_mutex_t *mutex;  // borrowed, handed to the PAD sets and the effects
  float *workl, *workr;    // one voice's block
};
