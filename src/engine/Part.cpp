// One MIDI part: an instrument kit, its note slots and note rules, the block render through three
// insertion effects, and the instrument and part XML.
#include "engine/Part.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/XMLtree.h"
#include "core/globals.h"
#include "effects/EffectMgr.h"
#include "params/ADnoteParameters.h"
#include "params/Microtonal.h"
#include "params/PADnoteParameters.h"
#include "params/Resonance.h"
#include "params/SUBnoteParameters.h"
#include "synth/ADnote.h"
#include "synth/PADnote.h"
#include "synth/SUBnote.h"

namespace {

const char *const POLYLEGATOWARNING =
    "Tessarovine WARNING: Poly and Legato modes are both On, that should not happen ! ... "
    "Disabling Legato mode ! - (Part::NoteOn(..))\n";
const char *const TOOMANYNOTES = "NOTES TOO MANY (> POLIPHONY) - (Part::NoteOn(..))\n";

// Default of a setting byte.
constexpr unsigned char UNITY_VOLUME = 96;
// Neutral point of the settings that work in both directions: Pkeyshift - 64 gives a shift of 0,
// and (Pveloffs - 64) / 64 adds nothing to the velocity.
constexpr unsigned char CENTRE = 64;
// This is the stored byte. A byte of 0 is a case of its own, for which enforcekeylimit() takes
// DEFAULT_KEY_LIMIT.
constexpr unsigned char DEFAULT_KEY_LIMIT_BYTE = 15;
constexpr int TOP_KEY = 127;
// Highest instrument type a file may give.
constexpr int MAX_INSTRUMENT_TYPE = 16;
// Highest route byte read; every route other than 0 and 2 ends on the bus.
constexpr int MAX_ROUTE = 3;

// Both ends are included, so equal bounds give a one-key item and a minimum above the maximum
// matches no key.
bool inrange(const KitItem &item, int note) {
  return note >= item.Pminkey && note <= item.Pmaxkey;
}

// enablekititem() creates the three sets together and deletes them together, so one set that is
// present stands for all of them.
bool hassets(const KitItem &item) {
  return item.adpars != nullptr || item.subpars != nullptr || item.padpars != nullptr;
}

// Looks at the on-bytes only. They can stay set on an item whose sets are gone, so the kit scans
// test hassets() before relying on this.
bool playsanymethod(const KitItem &item) {
  return item.Padenabled != 0 || item.Psubenabled != 0 || item.Ppadenabled != 0;
}

// A send of 3 or more goes to the part bus.
int sendtarget(const KitItem &item) {
  return item.Psendtoparteffect > NUM_PART_EFX - 1 ? PART_BUS : item.Psendtoparteffect;
}

// A RELEASED slot still renders its tail, but it no longer counts towards the key limit and is not
// released a second time.
bool sounding(const NoteSlot &slot) {
  return slot.status == NoteSlot::PLAYING || slot.status == NoteSlot::HELD;
}

// A null source gives a silent block, so reset() also works while denormalkillbuf is null.
void copyblock(float *dest, const float *src, int n) {
  if (src != nullptr)
    std::memcpy(dest, src, sizeof(float) * n);
  else
    std::memset(dest, 0, sizeof(float) * n);
}

// A name buffer as text, also when it fills its buffer.
std::string buffertext(const char *buffer, size_t size) {
  return std::string(buffer, strnlen(buffer, size));
}

void addblock(float *dest, const float *src, int n) {
  for (int i = 0; i < n; ++i) dest[i] += src[i];
}

}  // namespace

// ---- Construction and defaults -------------------------------------------

Part::Part(Microtonal *microtonal_, RealFFT *fft_, pthread_mutex_t *mutex_)
    : samplerate(SAMPLE_RATE),
      buffersize(SOUND_BUFFER_SIZE),
      ctl(),
      microtonal(microtonal_),
      fft(fft_),
      mutex(mutex_) {
  // The block size is taken once here, and each buffer of the part has this length for the life of
  // the object. The buffers must exist before reset() below, which writes to them.
  partoutl = new float[buffersize]();
  partoutr = new float[buffersize]();
  workl = new float[buffersize]();
  workr = new float[buffersize]();

  // The set pointers must be null before setdefaults() runs, because enablekititem() tests them to
  // decide whether to create, keep or delete sets.
  for (KitItem &k : kit) {
    std::memset(k.Pname, 0, sizeof(k.Pname));
    k.Penabled = k.Pmuted = k.Pminkey = k.Pmaxkey = 0;
    k.Padenabled = k.Psubenabled = k.Ppadenabled = 0;
    k.Psendtoparteffect = 0;
    k.adpars = nullptr;
    k.subpars = nullptr;
    k.padpars = nullptr;
  }
  // The construction order of the sets fixes their draws from rand().
  kit[0].adpars = new ADnoteParameters(fft);
  kit[0].subpars = new SUBnoteParameters();
  kit[0].padpars = new PADnoteParameters(fft, mutex);

  for (int e = 0; e < NUM_PART_EFX; ++e) {
    partefx[e] = new EffectMgr(true, mutex);
    Pefxroute[e] = 0;
    Pefxbypass[e] = 0;
  }
  // One input pair more than there are effects: the extra one is the part bus, which lets
  // runeffects() treat the bus as the input that follows the last effect.
  for (int e = 0; e < NUM_PART_EFX + 1; ++e) {
    partfxinputl[e] = new float[buffersize]();
    partfxinputr[e] = new float[buffersize]();
  }

  // Any value below 1 means that no pitch has been played yet. NoteOn() then takes the new note's
  // own frequency as the starting point, so the first note has nothing to glide from.
  prevfreq = -1.0f;
  silencerequest = 0;
  lastnote = -1;
  lastslot = 0;
  legatotwin = -1;
  legatovalid = false;
  heldcount = 0;
  std::memset(heldnotes, 0, sizeof(heldnotes));
  for (HeldNote &h : heldmemory) h = HeldNote{0, 0};
  // The voice pointers have to be null before reset(), since freenoteslot() deletes whatever they
  // hold.
  for (NoteSlot &s : partnote) {
    s.status = NoteSlot::FREE;
    s.note = -1;
    s.entries = 0;
    for (SlotVoices &v : s.voices) v = SlotVoices{nullptr, nullptr, nullptr, 0};
    s.age = 0;
  }
  reset();

  std::memset(Pname, 0, sizeof(Pname));
  std::memset(Pauthor, 0, sizeof(Pauthor));
  std::memset(Pcomments, 0, sizeof(Pcomments));
  Ptype = 0;
  oldvolumel = oldvolumer = 0.5f;
  setdefaults();
}

// reset() ends the voices first because they were built on the parameter sets of the kit, which
// are deleted right after it.
Part::~Part() {
  reset();
  for (KitItem &k : kit) {
    delete k.adpars;
    delete k.subpars;
    delete k.padpars;
  }
  delete[] partoutl;
  delete[] partoutr;
  delete[] workl;
  delete[] workr;
  for (EffectMgr *e : partefx) delete e;
  for (int e = 0; e < NUM_PART_EFX + 1; ++e) {
    delete[] partfxinputl[e];
    delete[] partfxinputr[e];
  }
}

void Part::setdefaults() {
  Penabled = 0;
  Pminkey = 0;
  Pmaxkey = TOP_KEY;
  Pkeyshift = CENTRE;
  Prcvchn = 0;
  Pvelsns = CENTRE;
  Pveloffs = CENTRE;
  Pnoteon = 1;
  Ppolymode = 1;
  Plegatomode = 0;
  Pkeylimit = DEFAULT_KEY_LIMIT_BYTE;
  setvolume(UNITY_VOLUME);
  setpanning(CENTRE);
  setinstrumentdefaults();
  ctl.setdefaults();
}

void Part::setinstrumentdefaults() {
  // The sets are reset in place below: no voice may read them meanwhile,
  // and a load that fails after this leaves nothing sounding.
  for (int s = 0; s < POLYPHONY; ++s) freenoteslot(s);

  std::memset(Pname, 0, sizeof(Pname));
  std::memset(Pauthor, 0, sizeof(Pauthor));
  std::memset(Pcomments, 0, sizeof(Pcomments));
  Ptype = 0;
  Pkitmode = 0;
  Pdrummode = 0;

  for (int i = 0; i < NUM_KIT_ITEMS; ++i) {
    KitItem &k = kit[i];
    k.Penabled = 0;
    k.Pmuted = 0;
    k.Pminkey = 0;
    k.Pmaxkey = TOP_KEY;
    k.Padenabled = k.Psubenabled = k.Ppadenabled = 0;
    std::memset(k.Pname, 0, sizeof(k.Pname));
    k.Psendtoparteffect = 0;
    // Disabling deletes the sets of the other items. Item 0 keeps its sets and has them reset in
    // place further down.
    if (i != 0) enablekititem(i, false);
  }
  kit[0].Penabled = 1;
  kit[0].Padenabled = 1;
  // An instrument read earlier may have left item 0 without sets. This creates them again, so the
  // three setdefaults() calls below have something to work on.
  enablekititem(0, true);
  kit[0].adpars->setdefaults();
  kit[0].subpars->setdefaults();
  kit[0].padpars->setdefaults();

  for (int e = 0; e < NUM_PART_EFX; ++e) {
    partefx[e]->setdefaults();
    Pefxroute[e] = 0;
  }
}

// Enabling keeps sets that already exist, with their settings. Disabling deletes them and clears
// the name, but leaves the mute, key range, send and on-bytes as they were. An item number out of
// range is ignored.
void Part::enablekititem(int item, bool on) {
  if (item < 0 || item >= NUM_KIT_ITEMS) return;
  KitItem &k = kit[item];
  k.Penabled = on ? 1 : 0;
  if (on) {
    if (k.adpars == nullptr) k.adpars = new ADnoteParameters(fft);
    if (k.subpars == nullptr) k.subpars = new SUBnoteParameters();
    if (k.padpars == nullptr) k.padpars = new PADnoteParameters(fft, mutex);
    return;
  }
  // One slot can hold voices of several kit items, so all slots are cut and not just those that
  // use this item.
  if (hassets(k)) {
    // No voice may outlive the sets it reads.
    for (int s = 0; s < POLYPHONY; ++s) freenoteslot(s);
    delete k.adpars;
    delete k.subpars;
    delete k.padpars;
    k.adpars = nullptr;
    k.subpars = nullptr;
    k.padpars = nullptr;
  }
  k.Pname[0] = '\0';
}

// ---- Note slots ------------------------------------------------------------

void Part::freenoteslot(int slot) {
  // Cuts the slot at once, with no release phase. Calling it on a slot that is already free does
  // no harm, as the pointers are null then.
  if (slot < 0 || slot >= POLYPHONY) return;
  NoteSlot &s = partnote[slot];
  s.status = NoteSlot::FREE;
  s.note = -1;
  s.entries = 0;
  s.age = 0;
  // Goes through the whole voice array and not just the first `entries`, so a voice above the
  // count is deleted as well.
  for (SlotVoices &v : s.voices) {
    delete v.adnote;
    delete v.subnote;
    delete v.padnote;
    v.adnote = nullptr;
    v.subnote = nullptr;
    v.padnote = nullptr;
  }
  // The glide ends with the note that started it.
  if (ctl.portamento.noteslot == slot) {
    ctl.portamento.active = 0;
    ctl.portamento.noteslot = -1;
  }
}

void Part::releasenoteslot(int slot) {
  // The voices go on sounding through their release. renderbuffer() deletes each one when it
  // reports finished and frees the slot once none is left.
  if (slot < 0 || slot >= POLYPHONY) return;
  NoteSlot &s = partnote[slot];
  for (SlotVoices &v : s.voices) {
    if (v.adnote) v.adnote->startrelease();
    if (v.subnote) v.subnote->startrelease();
    if (v.padnote) v.padnote->startrelease();
  }
  s.status = NoteSlot::RELEASED;
}

void Part::releaseallnotes() {
  for (int s = 0; s < POLYPHONY; ++s)
    if (sounding(partnote[s])) releasenoteslot(s);
}

// Gives the lowest free index, or -1 when there is none. `except` is needed for a legato pair: the
// first slot found is still marked FREE while the second is looked up.
int Part::firstfreeslot(int except) const {
  for (int s = 0; s < POLYPHONY; ++s)
    if (s != except && partnote[s].status == NoteSlot::FREE) return s;
  return -1;
}

// The list runs from the oldest key to the newest. When it is full the oldest key is dropped, so
// the key just pressed always gets in.
void Part::pushheld(int note) {
  if (heldcount == MAX_HELD_NOTES) {
    std::memmove(heldnotes, heldnotes + 1, MAX_HELD_NOTES - 1);
    --heldcount;
  }
  heldnotes[heldcount++] = static_cast<unsigned char>(note);
}

// Closes the gaps in place and keeps the order. Each occurrence goes: 60, 64, 60 without 60 leaves
// 64 alone.
void Part::removeheld(int note) {
  int kept = 0;
  for (int i = 0; i < heldcount; ++i)
    if (heldnotes[i] != note) heldnotes[kept++] = heldnotes[i];
  heldcount = kept;
}

// The sounding voices are built before the silent ones of a legato twin, each
// set in the order ADD, SUB, PAD: this order fixes the draws from rand().
void Part::startvoices(int slot, int entry, KitItem &item, float freq, float velocity,
                       int portamento, int note, bool silent) {
  SlotVoices &v = partnote[slot].voices[entry];
  if (item.Padenabled && item.adpars) {
    // A voice still in this entry is ended before its pointer is overwritten, as nothing else
    // would delete it afterwards.
    delete v.adnote;
    v.adnote = new ADnote(item.adpars, &ctl, freq, velocity, portamento, note, silent, samplerate,
                          buffersize);
  }
  if (item.Psubenabled && item.subpars) {
    delete v.subnote;
    v.subnote = new SUBnote(item.subpars, &ctl, freq, velocity, portamento, note, silent,
                            samplerate, buffersize);
  }
  if (item.Ppadenabled && item.padpars) {
    delete v.padnote;
    v.padnote = new PADnote(item.padpars, &ctl, freq, velocity, portamento, note, silent,
                            samplerate, buffersize);
  }
}

void Part::retriggervoices(int slot, int twin, int entry, const KitItem &item, float freq,
                           float velocity, int portamento, int note) {
  // Both slots of the legato pair get the same pitch and velocity, so they stay in step. A method
  // is retriggered only while both its voices exist: one that has finished and been deleted in
  // either slot is not started again here.
  SlotVoices &a = partnote[slot].voices[entry];
  SlotVoices &b = partnote[twin].voices[entry];
  if (item.Padenabled && item.adpars && a.adnote && b.adnote) {
    a.adnote->retrigger(freq, velocity, portamento, note, true);
    b.adnote->retrigger(freq, velocity, portamento, note, true);
  }
  if (item.Psubenabled && item.subpars && a.subnote && b.subnote) {
    a.subnote->retrigger(freq, velocity, portamento, note, true);
    b.subnote->retrigger(freq, velocity, portamento, note, true);
  }
  if (item.Ppadenabled && item.padpars && a.padnote && b.padnote) {
    a.padnote->retrigger(freq, velocity, portamento, note, true);
    b.padnote->retrigger(freq, velocity, portamento, note, true);
  }
}

// Works in stages: choose one slot or a legato pair, mark it, work out velocity and pitch, set up
// the glide, then either retrigger the running voices or build new ones. Statuses, held keys and
// lastnote change early, so the order of these stages matters.
void Part::NoteOn(int note, int velocity, int masterkeyshift) {
  const int prevnote = lastnote;
  // A refused key returns before any state is touched: it does not join the held keys and does not
  // become lastnote.
  if (Pnoteon == 0 || note < Pminkey || note > Pmaxkey) return;

  const bool mono = Ppolymode == 0;
  bool firstnote = false;
  if (mono) {
    // Velocity and key shift are kept for each key, so that replayheldnote() can sound the key
    // again just as it was played.
    pushheld(note);
    heldmemory[note].velocity = static_cast<unsigned char>(velocity);
    heldmemory[note].masterkeyshift = masterkeyshift;
    // True when the last slot is neither playing nor held by the pedal, so there is nothing to
    // continue or glide from. It has to be read before the releases below change the statuses.
    firstnote = !sounding(partnote[lastslot]);
  } else {
    // Poly mode does not replay keys. Emptying the list keeps keys from an earlier mono phase from
    // coming back.
    heldcount = 0;
  }

  lastnote = note;
  // The slot stays free through the releases below, because these only mark slots RELEASED and do
  // not hand them out.
  int pos = firstfreeslot(-1);
  int twin = -1;
  bool legato = false;
  bool continuing = false;

  if (Plegatomode != 0 && Pdrummode == 0) {
    if (mono) {
      legato = true;
      // A new pair is needed when nothing sounds any more, when the last note was not legato, or
      // when the previous attempt found no twin. Otherwise the running pair is used again.
      if (firstnote || !legatovalid || legatotwin < 0) {
        for (int s = 0; s < POLYPHONY; ++s)
          if (sounding(partnote[s])) releasenoteslot(s);
        if (pos >= 0) {
          twin = firstfreeslot(pos);
          if (twin < 0) {
            // No second free slot: the next one is taken over, its voices ended.
            twin = (pos + 1) % POLYPHONY;
            freenoteslot(twin);
          }
        }
      } else {
        // A continued legato note takes no new slot: its two slots stay the same and their voices
        // are moved to the new key.
        pos = lastslot;
        twin = legatotwin;
        continuing = true;
      }
      // With no free slot this stores -1, which makes the next legato note look for a new pair.
      legatotwin = twin;
      legatovalid = true;
    } else {
      std::fputs(POLYLEGATOWARNING, stderr);
      // Legato is switched off for the notes to come as well, and this note goes on as an ordinary
      // poly note.
      Plegatomode = 0;
      legatovalid = false;
    }
  } else {
    if (mono) {
      for (int s = 0; s < POLYPHONY; ++s)
        if (partnote[s].status == NoteSlot::PLAYING) releasenoteslot(s);
      // lastnote is already this key, and the key is also the newest held one, so the call replays
      // nothing and only releases the HELD slots. If lastnote were set later, it would start a
      // nested NoteOn().
      releasesustainednotes();
    }
    // A note without legato breaks the pair, so a later legato note must not retrigger those
    // slots.
    legatovalid = false;
  }
  // From here on `legato` implies a valid twin index, which the array accesses below depend on.
  if (twin < 0) legato = false;

  if (pos < 0) {
    std::fputs(TOOMANYNOTES, stderr);
    // The note is dropped, but in poly mode the oldest slot may still be released here, so that a
    // slot can come free for a later note.
    if (!mono) enforcekeylimit();
    return;
  }

  partnote[pos].note = note;
  partnote[pos].status = NoteSlot::PLAYING;
  if (legato) {
    partnote[twin].note = note;
    partnote[twin].status = NoteSlot::PLAYING;
  }

  // The offset byte shifts the sensed velocity: 64 adds 0, 96 adds 0.5 and 32 takes 0.5 away. The
  // sum can leave the range, hence the limits to 0..1.
  float vel = velocitycurve(velocity / 127.0f, Pvelsns) + (Pveloffs - 64.0f) / 64.0f;
  if (vel < 0.0f) vel = 0.0f;
  if (vel > 1.0f) vel = 1.0f;

  float freq;
  // Drum mode uses plain equal temperament and ignores the scale and both key shifts: key 69 gives
  // 440 Hz and key 81 gives 880 Hz.
  if (Pdrummode != 0)
    freq = static_cast<float>(440.0 * std::pow(2.0, (note - 69.0) / 12.0));
  else
    freq = microtonal->notefrequency(note, Pkeyshift - 64 + masterkeyshift);
  // A key the scale does not map: the slot stays marked and the next render frees it.
  if (freq < 0.0f) return;

  if (prevfreq < 1.0f) prevfreq = freq;
  int portamento = 0;
  // In mono mode the first note after silence starts directly on its pitch. The slot that owns a
  // glide is recorded so that freenoteslot() can end the glide with it.
  if (!(mono && firstnote)) {
    portamento = ctl.startportamento(prevfreq, freq, continuing ? 1 : 0);
    if (portamento == 1) ctl.portamento.noteslot = pos;
  }
  // Updated only after the pitch is known to be valid: an unmapped key has returned by now and
  // leaves the glide start and the last slot alone.
  lastslot = pos;
  prevfreq = freq;

  if (continuing) {
    if (Pkitmode == 0) {
      retriggervoices(pos, twin, 0, kit[0], freq, vel, portamento, note);
      return;
    }
    int c = 0;
    for (const KitItem &k : kit) {
      if (k.Pmuted || !inrange(k, note) || !inrange(k, prevnote)) continue;
      // An item without sets takes no entry: writing its send would reroute
      // the voices of the entry the next item owns.
      if (!hassets(k)) continue;
      partnote[pos].voices[c].sendtoparteffect = sendtarget(k);
      partnote[twin].voices[c].sendtoparteffect = sendtarget(k);
      retriggervoices(pos, twin, c, k, freq, vel, portamento, note);
      ++c;
      if (Pkitmode == 2 && playsanymethod(k)) break;
    }
    if (c == 0) {
      // No item covers both keys: the old voices go on as they were.
      if (heldcount > 0) --heldcount;
      lastnote = prevnote;
    }
    return;
  }

  // Entries are counted up from zero as voices are built. If no kit item matches, the slot is left
  // without voices and the next render frees it.
  partnote[pos].entries = 0;
  if (legato) partnote[twin].entries = 0;
  if (Pkitmode == 0) {
    // Item 0 alone, whatever its mute and key range say.
    KitItem &k = kit[0];
    partnote[pos].voices[0].sendtoparteffect = 0;
    startvoices(pos, 0, k, freq, vel, portamento, note, false);
    if (legato) {
      partnote[twin].voices[0].sendtoparteffect = 0;
      startvoices(twin, 0, k, freq, vel, portamento, note, true);
    }
    if (playsanymethod(k)) {
      partnote[pos].entries = 1;
      if (legato) partnote[twin].entries = 1;
    }
  } else {
    for (KitItem &k : kit) {
      if (k.Pmuted || !inrange(k, note)) continue;
      // A disabled item keeps its on-bytes; without sets it plays nothing and
      // does not end a first-match scan.
      if (!hassets(k)) continue;
      // Entries are packed in kit order with no gaps: if items 0 and 3 match, they take entries 0
      // and 1. The twin uses the same numbers, so that retriggervoices() can address both slots
      // with one index.
      const int e = partnote[pos].entries;
      partnote[pos].voices[e].sendtoparteffect = sendtarget(k);
      startvoices(pos, e, k, freq, vel, portamento, note, false);
      ++partnote[pos].entries;
      if (legato) {
        partnote[twin].voices[e].sendtoparteffect = sendtarget(k);
        startvoices(twin, e, k, freq, vel, portamento, note, true);
        partnote[twin].entries = partnote[pos].entries;
      }
      // Kit mode 2 plays the first match only. An item with all its methods off takes an entry but
      // does not end the scan, so the next matching item still gets its turn.
      if (Pkitmode == 2 && playsanymethod(k)) break;
    }
  }

  // Mono mode needs no limit, as it releases or takes over the earlier note itself.
  if (!mono) enforcekeylimit();
}

// Releases the oldest sounding slot when more sound than the key limit
// allows; a slot taken in this block (age 0) is never the one.
void Part::enforcekeylimit() {
  // A limit byte of 0 selects the default and does not mean unlimited.
  const int limit = Pkeylimit == 0 ? DEFAULT_KEY_LIMIT : Pkeylimit;
  int count = 0;
  for (const NoteSlot &s : partnote)
    if (sounding(s)) ++count;
  if (count <= limit) return;
  int oldest = -1, maxage = 0;
  for (int s = 0; s < POLYPHONY; ++s)
    if (sounding(partnote[s]) && partnote[s].age > maxage) {
      maxage = partnote[s].age;
      oldest = s;
    }
  // At most one slot is released per call. With a limit of 15, the sixteenth sounding note brings
  // the count back to 15.
  if (oldest >= 0) releasenoteslot(oldest);
}

void Part::setkeylimit(int limit) {
  Pkeylimit = static_cast<unsigned char>(limit);
  if (Ppolymode != 0) enforcekeylimit();
}

void Part::NoteOff(int note) {
  // The key must leave the list before a replay picks the newest held one, or the key just let go
  // would sound again.
  removeheld(note);
  // A replay may change the slots: each is looked at anew.
  for (int s = POLYPHONY - 1; s >= 0; --s) {
    NoteSlot &slot = partnote[s];
    // HELD and RELEASED slots are passed over. A legato pair has the same key in both slots: when
    // a replay moves the pair to another key, the second slot no longer matches and is not handled
    // twice.
    if (slot.status != NoteSlot::PLAYING || slot.note != note) continue;
    if (ctl.sustain.active)
      slot.status = NoteSlot::HELD;
    else if (Ppolymode != 0 || heldcount == 0)
      releasenoteslot(s);
    else
      replayheldnote();
  }
}

void Part::replayheldnote() {
  if (heldcount == 0) return;
  // The key is taken off the list here, and NoteOn() puts it back. With 60 held and 64 let go, 60
  // is popped, replayed and ends up as the newest held key again.
  const int n = heldnotes[--heldcount];
  // A key that can no longer sound releases the note, as a refused note-on
  // would leave it stuck.
  if (Pnoteon != 0 && n >= Pminkey && n <= Pmaxkey)
    NoteOn(n, heldmemory[n].velocity, heldmemory[n].masterkeyshift);
  else
    releasenoteslot(lastslot);
}

void Part::releasesustainednotes() {
  // In mono mode a key still down may have been covered by a note that the pedal kept: hold 60,
  // strike and release 64 with the pedal down, and lifting the pedal returns to 60. This comes
  // before the loop because a legato replay sets its HELD pair back to PLAYING, which the loop
  // then leaves alone.
  if (Ppolymode == 0 && heldcount > 0 && heldnotes[heldcount - 1] != lastnote) replayheldnote();
  for (int s = 0; s < POLYPHONY; ++s)
    if (partnote[s].status == NoteSlot::HELD) releasenoteslot(s);
}

// ---- Block render ----------------------------------------------------------

// One block of a voice added into an effect input; a voice that reports
// finished is deleted after its last block. False when there is no voice.
template <class Voice>
bool Part::rendervoice(Voice *&voice, float *outl, float *outr) {
  if (voice == nullptr) return false;
  const int n = buffersize;
  // A voice that is not ready still counts as present, so its slot is kept. The work buffers are
  // shared by all voices and must be cleared, or the previous voice would be added again.
  if (voice->readytoplay) {
    voice->synthesize(workl, workr);
  } else {
    std::memset(workl, 0, sizeof(float) * n);
    std::memset(workr, 0, sizeof(float) * n);
  }
  addblock(outl, workl, n);
  addblock(outr, workr, n);
  if (voice->isfinished()) {
    delete voice;
    // The voice is passed by reference, so this clears the pointer in the slot itself and the next
    // block finds no voice there.
    voice = nullptr;
  }
  return true;
}

void Part::renderbuffer() {
  const int n = buffersize;
  // Everything below adds into these inputs, so they have to start each block at zero.
  for (int e = 0; e < NUM_PART_EFX + 1; ++e) {
    std::memset(partfxinputl[e], 0, sizeof(float) * n);
    std::memset(partfxinputr[e], 0, sizeof(float) * n);
  }

  for (int s = 0; s < POLYPHONY; ++s) {
    NoteSlot &slot = partnote[s];
    if (slot.status == NoteSlot::FREE) continue;
    // Age counts rendered blocks. A slot taken since the last render is still at 0, which is how
    // enforcekeylimit() knows to spare it.
    ++slot.age;
    bool anyvoice = false;
    for (int e = 0; e < slot.entries; ++e) {
      SlotVoices &v = slot.voices[e];
      int t = v.sendtoparteffect;
      // The send is used as an array index, so a value outside the inputs is turned to the bus.
      if (t < 0 || t > PART_BUS) t = PART_BUS;
      float *outl = partfxinputl[t], *outr = partfxinputr[t];
      // The call stands on the right of |=, so it runs even when a voice has been found already. A
      // short-circuit test here would leave later voices unrendered.
      anyvoice |= rendervoice(v.adnote, outl, outr);
      anyvoice |= rendervoice(v.subnote, outl, outr);
      anyvoice |= rendervoice(v.padnote, outl, outr);
    }
    // Freed one block after its last voice went.
    if (!anyvoice) freenoteslot(s);
  }

  // Runs once all voices are in, since an effect input can collect voices from many slots. The bus
  // is complete only after it.
  runeffects();

  std::memcpy(partoutl, partfxinputl[PART_BUS], sizeof(float) * n);
  std::memcpy(partoutr, partfxinputr[PART_BUS], sizeof(float) * n);

  // The last block fades out in a straight line, with factors 1, 0.75, 0.5 and 0.25 for a block of
  // four. The voices are cut only after that, and the effects are reset so that their tails stop
  // too.
  if (silencerequest) {
    for (int i = 0; i < n; ++i) {
      const float fade = static_cast<float>(n - i) / static_cast<float>(n);
      partoutl[i] *= fade;
      partoutr[i] *= fade;
    }
    std::memset(workl, 0, sizeof(float) * n);
    std::memset(workr, 0, sizeof(float) * n);
    for (int s = 0; s < POLYPHONY; ++s) freenoteslot(s);
    silencerequest = 0;
    for (EffectMgr *e : partefx) e->reset();
  }

  // The glide moves one step per block, after all voices have rendered with the same glide state.
  ctl.stepportamento();
}

// Effect e feeds the next effect (route 0), the part bus (1, 3 and any
// other), or the bus dry and the next effect wet (2, the slot keeping them
// apart). A bypassed effect passes its input on by the same route, and adds
// no wet block: its last one would be added again every block.
void Part::runeffects() {
  const int n = buffersize;
  // The target has a higher index than e on every route, so one pass in rising order is enough: an
  // effect runs only after everything that feeds it has been added.
  for (int e = 0; e < NUM_PART_EFX; ++e) {
    const int route = Pefxroute[e];
    const int next = e + 1;  // the bus after the last effect
    if (Pefxbypass[e] == 0) {
      partefx[e]->process(partfxinputl[e], partfxinputr[e]);
      // Route 2 on effect 0 sends the wet block to effect 1 and what process() leaves in the input
      // to the bus. On the last effect both end up on the bus, as `next` is the bus there.
      if (route == 2) {
        addblock(partfxinputl[next], partefx[e]->wetleft, n);
        addblock(partfxinputr[next], partefx[e]->wetright, n);
      }
    }
    const int target = route != 0 ? PART_BUS : next;
    addblock(partfxinputl[target], partfxinputl[e], n);
    addblock(partfxinputr[target], partfxinputr[e], n);
  }
}

void Part::reset() {
  // Voices go first, so that nothing is playing while the controllers and effects are put back.
  for (int s = 0; s < POLYPHONY; ++s) freenoteslot(s);
  copyblock(partoutl, denormalkillbuf, buffersize);
  copyblock(partoutr, denormalkillbuf, buffersize);
  std::memset(workl, 0, sizeof(float) * buffersize);
  std::memset(workr, 0, sizeof(float) * buffersize);
  ctl.resetcontrollers();
  for (EffectMgr *e : partefx) e->reset();
  for (int e = 0; e < NUM_PART_EFX + 1; ++e) {
    copyblock(partfxinputl[e], denormalkillbuf, buffersize);
    copyblock(partfxinputr[e], denormalkillbuf, buffersize);
  }
}

// ---- Controllers, volume and panning ----------------------------------------

void Part::setvolume(int value) {
  // The byte is kept for saving and for later recalculation. With an expression gain of 1, 96
  // gives a gain of 1 and 0 gives 0.01, which is -40 dB.
  Pvolume = static_cast<unsigned char>(value);
  // 10^((v - 96) / 48) times the expression gain, in double.
  volume = static_cast<float>(dbtogaindouble((Pvolume - 96.0) / 96.0 * 40.0) * ctl.expression.gain);
}

void Part::setpanning(int value) {
  Ppanning = static_cast<unsigned char>(value);
  // The controller offset is added to the part's own position and the sum is limited to 0..1. With
  // no offset, 0 gives 0, 127 gives 1 and 64 gives about 0.504.
  double p = Ppanning / 127.0 + ctl.panning.offset;
  if (p < 0.0) p = 0.0;
  if (p > 1.0) p = 1.0;
  panning = static_cast<float>(p);
}

// Resonance belongs to the ADD sets, so only items that have one are reached.
void Part::setresonancefactors(int controller, float factor) {
  for (KitItem &k : kit)
    if (k.adpars) k.adpars->global.resonance->setcontrolfactor(controller, factor);
}

void Part::ControlChange(int controller, int value) {
  switch (controller) {
    case 1:
      ctl.setmodwheel(value);
      break;
    case 7:
      ctl.setvolume(value);
      // The controller's gain replaces the part's own volume and expression.
      if (ctl.volume.Preceive)
        volume = ctl.volume.gain;
      else
        setvolume(Pvolume);
      break;
    case 10:
      ctl.setpanning(value);
      // Passing the part's own byte again changes no setting. It only works out the position anew
      // with the controller's new offset.
      setpanning(Ppanning);
      break;
    case 11:
      ctl.setexpression(value);
      setvolume(Pvolume);
      break;
    case 64:
      ctl.setsustain(value);
      // Lifting the pedal ends just the notes whose keys are already up. Slots still PLAYING go on
      // until their own note-off.
      if (ctl.sustain.active == 0) releasesustainednotes();
      break;
    case 65:
      ctl.setportamento(value);
      break;
    case 71:
      ctl.setfilterq(value);
      break;
    case 74:
      ctl.setfiltercutoff(value);
      break;
    case 75:
      ctl.setbandwidth(value);
      break;
    case 76:
      ctl.setfmamp(value);
      break;
    case 77:
      ctl.setresonancecenter(value);
      setresonancefactors(77, ctl.resonancecenter.factor);
      break;
    case 78:
      ctl.setresonancebandwidth(value);
      setresonancefactors(78, ctl.resonancebandwidth.factor);
      break;
    case 120:
      // Only a request is set: renderbuffer() carries it out at the end of its next block, where
      // the fade can be applied.
      silencerequest = 1;
      break;
    case 121:
      // Has to come first, because the volume and panning calls below read the controller state.
      ctl.resetcontrollers();
      releasesustainednotes();
      setvolume(Pvolume);
      setpanning(Ppanning);
      setresonancefactors(77, 1.0f);
      setresonancefactors(78, 1.0f);
      break;
    case 123:
      releaseallnotes();
      break;
    // Outside the 0..127 range of MIDI controller numbers, so the pitch wheel can share this
    // switch without a clash.
    case 1000:
      ctl.setpitchwheel(value);
      break;
    default:
      break;
  }
}

// PAD sets whose method is switched off are skipped, so their samples are not rendered by this
// call.
void Part::renderpadsamples() {
  for (KitItem &k : kit)
    if (k.padpars && k.Ppadenabled) k.padpars->rendersamples(true);
}

// ---- Instrument and part XML -----------------------------------------------

void Part::writeinstrumentXML(XMLtree *xml) {
  xml->beginbranch("INFO");
  xml->writeparstr("name", buffertext(Pname, sizeof(Pname)));
  xml->writeparstr("author", buffertext(Pauthor, sizeof(Pauthor)));
  xml->writeparstr("comments", buffertext(Pcomments, sizeof(Pcomments)));
  xml->writepar("type", Ptype);
  xml->endbranch();

  xml->beginbranch("INSTRUMENT_KIT");
  xml->writepar("kit_mode", Pkitmode);
  xml->writeparbool("drum_mode", Pdrummode);
  for (int i = 0; i < NUM_KIT_ITEMS; ++i) {
    KitItem &k = kit[i];
    xml->beginbranch("INSTRUMENT_KIT_ITEM", i);
    xml->writeparbool("enabled", k.Penabled);
    // A disabled item writes its flag alone, as it has no sets to store.
    if (k.Penabled) {
      xml->writeparstr("name", buffertext(k.Pname, sizeof(k.Pname)));
      xml->writeparbool("muted", k.Pmuted);
      xml->writepar("min_key", k.Pminkey);
      xml->writepar("max_key", k.Pmaxkey);
      xml->writepar("send_to_instrument_effect", k.Psendtoparteffect);

      xml->writeparbool("add_enabled", k.Padenabled);
      // The settings of a method that is switched off are not written, so they do not survive
      // saving and loading.
      if (k.Padenabled && k.adpars) {
        xml->beginbranch("ADD_SYNTH_PARAMETERS");
        k.adpars->writeXML(xml);
        xml->endbranch();
      }
      xml->writeparbool("sub_enabled", k.Psubenabled);
      if (k.Psubenabled && k.subpars) {
        xml->beginbranch("SUB_SYNTH_PARAMETERS");
        k.subpars->writeXML(xml);
        xml->endbranch();
      }
      xml->writeparbool("pad_enabled", k.Ppadenabled);
      if (k.Ppadenabled && k.padpars) {
        xml->beginbranch("PAD_SYNTH_PARAMETERS");
        k.padpars->writeXML(xml);
        xml->endbranch();
      }
    }
    xml->endbranch();
  }
  xml->endbranch();

  xml->beginbranch("INSTRUMENT_EFFECTS");
  for (int e = 0; e < NUM_PART_EFX; ++e) {
    xml->beginbranch("INSTRUMENT_EFFECT", e);
    xml->beginbranch("EFFECT");
    partefx[e]->writeXML(xml);
    xml->endbranch();
    xml->writepar("route", Pefxroute[e]);
    // Keeps the effect in line with its route while saving: the wet signal is held apart for route
    // 2 only, which is the case in which runeffects() reads the wet blocks.
    partefx[e]->setseparatewet(Pefxroute[e] == 2);
    xml->writeparbool("bypass", Pefxbypass[e]);
    xml->endbranch();
  }
  xml->endbranch();
}

// Each value is read with the current one as its default, and a missing branch is skipped. What
// the file does not mention therefore stays as it was, so a caller who wants no leftovers has to
// set the defaults first.
void Part::readinstrumentXML(XMLtree *xml) {
  if (xml->enterbranch("INFO")) {
    xml->readparstr("name", Pname, PART_MAX_NAME_LEN);
    xml->readparstr("author", Pauthor, MAX_INFO_TEXT_SIZE);
    xml->readparstr("comments", Pcomments, MAX_INFO_TEXT_SIZE);
    Ptype = static_cast<unsigned char>(xml->readpar("type", Ptype, 0, MAX_INSTRUMENT_TYPE));
    xml->exitbranch();
  }

  if (xml->enterbranch("INSTRUMENT_KIT")) {
    // The sets are read in place: no voice may read them meanwhile (disabling
    // item 0 below does this too, but only when it has sets).
    for (int s = 0; s < POLYPHONY; ++s) freenoteslot(s);
    Pkitmode = static_cast<unsigned char>(xml->readpar127("kit_mode", Pkitmode));
    Pdrummode = static_cast<unsigned char>(xml->readparbool("drum_mode", Pdrummode));

    // An instrument without an enabled item 0 has none.
    enablekititem(0, false);
    for (int i = 0; i < NUM_KIT_ITEMS; ++i) {
      if (!xml->enterbranch("INSTRUMENT_KIT_ITEM", i)) continue;
      KitItem &k = kit[i];
      // Must come before the branches below are read: enabling creates the three sets that the
      // readXML() calls use.
      enablekititem(i, xml->readparbool("enabled", k.Penabled) != 0);
      if (k.Penabled) {
        xml->readparstr("name", k.Pname, PART_MAX_NAME_LEN);
        k.Pmuted = static_cast<unsigned char>(xml->readparbool("muted", k.Pmuted));
        k.Pminkey = static_cast<unsigned char>(xml->readpar127("min_key", k.Pminkey));
        k.Pmaxkey = static_cast<unsigned char>(xml->readpar127("max_key", k.Pmaxkey));
        k.Psendtoparteffect = static_cast<unsigned char>(
            xml->readpar127("send_to_instrument_effect", k.Psendtoparteffect));

        k.Padenabled = static_cast<unsigned char>(xml->readparbool("add_enabled", k.Padenabled));
        // The branch is read whatever the on-byte says, so a file can carry the settings of a
        // method that is switched off.
        if (xml->enterbranch("ADD_SYNTH_PARAMETERS")) {
          k.adpars->readXML(xml);
          xml->exitbranch();
        }
        k.Psubenabled = static_cast<unsigned char>(xml->readparbool("sub_enabled", k.Psubenabled));
        if (xml->enterbranch("SUB_SYNTH_PARAMETERS")) {
          k.subpars->readXML(xml);
          xml->exitbranch();
        }
        k.Ppadenabled = static_cast<unsigned char>(xml->readparbool("pad_enabled", k.Ppadenabled));
        if (xml->enterbranch("PAD_SYNTH_PARAMETERS")) {
          k.padpars->readXML(xml);
          xml->exitbranch();
        }
      }
      xml->exitbranch();
    }
    xml->exitbranch();
  }

  if (xml->enterbranch("INSTRUMENT_EFFECTS")) {
    for (int e = 0; e < NUM_PART_EFX; ++e) {
      if (!xml->enterbranch("INSTRUMENT_EFFECT", e)) continue;
      if (xml->enterbranch("EFFECT")) {
        partefx[e]->readXML(xml);
        xml->exitbranch();
      }
      Pefxroute[e] = static_cast<unsigned char>(xml->readpar("route", Pefxroute[e], 0, MAX_ROUTE));
      // The effect must learn the route each time it changes, because route 2 depends on a
      // separate wet block.
      partefx[e]->setseparatewet(Pefxroute[e] == 2);
      Pefxbypass[e] = xml->readparbool("bypass", Pefxbypass[e]) != 0 ? 1 : 0;
      xml->exitbranch();
    }
    xml->exitbranch();
  }
}

void Part::writeXML(XMLtree *xml) {
  xml->writeparbool("enabled", Penabled);
  // A compact file stores nothing more for a disabled part, so reading it back leaves the other
  // settings at the values they had.
  if (Penabled == 0 && xml->compact) return;

  xml->writepar("volume", Pvolume);
  xml->writepar("panning", Ppanning);
  xml->writepar("min_key", Pminkey);
  xml->writepar("max_key", Pmaxkey);
  xml->writepar("key_shift", Pkeyshift);
  xml->writepar("rcv_chn", Prcvchn);
  xml->writepar("velocity_sensing", Pvelsns);
  xml->writepar("velocity_offset", Pveloffs);
  xml->writeparbool("note_on", Pnoteon);
  xml->writeparbool("poly_mode", Ppolymode);
  xml->writepar("legato_mode", Plegatomode);
  xml->writepar("key_limit", Pkeylimit);

  xml->beginbranch("INSTRUMENT");
  writeinstrumentXML(xml);
  xml->endbranch();

  xml->beginbranch("CONTROLLER");
  ctl.writeXML(xml);
  xml->endbranch();
}

void Part::readXML(XMLtree *xml) {
  Penabled = static_cast<unsigned char>(xml->readparbool("enabled", Penabled));
  // Volume and panning go through their setters so that the derived gain and position follow the
  // bytes.
  setvolume(xml->readpar127("volume", Pvolume));
  setpanning(xml->readpar127("panning", Ppanning));
  Pminkey = static_cast<unsigned char>(xml->readpar127("min_key", Pminkey));
  Pmaxkey = static_cast<unsigned char>(xml->readpar127("max_key", Pmaxkey));
  Pkeyshift = static_cast<unsigned char>(xml->readpar127("key_shift", Pkeyshift));
  Prcvchn = static_cast<unsigned char>(xml->readpar127("rcv_chn", Prcvchn));
  Pvelsns = static_cast<unsigned char>(xml->readpar127("velocity_sensing", Pvelsns));
  Pveloffs = static_cast<unsigned char>(xml->readpar127("velocity_offset", Pveloffs));
  Pnoteon = static_cast<unsigned char>(xml->readparbool("note_on", Pnoteon));
  Ppolymode = static_cast<unsigned char>(xml->readparbool("poly_mode", Ppolymode));
  // Written as a number; a yes/no element of the same name, where a file
  // has one, says it instead. A number 0 turns legato off.
  const int legatoflag = xml->readparbool("legato_mode", -1);
  // The default of -1 lies outside the yes/no values, so it shows that no such element was found
  // and the number is read instead.
  if (legatoflag >= 0)
    Plegatomode = static_cast<unsigned char>(legatoflag);
  else
    Plegatomode = static_cast<unsigned char>(xml->readpar127("legato_mode", Plegatomode));
  Pkeylimit = static_cast<unsigned char>(xml->readpar127("key_limit", Pkeylimit));

  if (xml->enterbranch("INSTRUMENT")) {
    readinstrumentXML(xml);
    xml->exitbranch();
  }
  if (xml->enterbranch("CONTROLLER")) {
    ctl.readXML(xml);
    xml->exitbranch();
  }
}

// Replaces the instrument only; part settings such as volume, key range and poly mode stay.
// Returns 0, -1 when the name is null or the file does not load, or -10 when it has no INSTRUMENT
// branch. All of these failures return before the instrument is changed.
int Part::loadfile(const char *filename) {
  if (filename == nullptr) return -1;
  XMLtree xml;
  if (xml.loadXMLfile(filename) < 0) return -1;
  if (!xml.enterbranch("INSTRUMENT")) return -10;
  readinstrumentXML(&xml);
  xml.exitbranch();
  return 0;
}

// Writes the same INSTRUMENT branch that loadfile() enters, without the part settings. The result
// of writing the file is passed on to the caller; a null name gives -1.
int Part::savefile(const char *filename) {
  if (filename == nullptr) return -1;
  XMLtree xml;
  xml.beginbranch("INSTRUMENT");
  writeinstrumentXML(&xml);
  xml.endbranch();
  return xml.writeXMLfile(filename);
}
