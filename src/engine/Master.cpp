// The master mixer: note and controller dispatch, the block mix, construction and setup files.
#include "engine/Master.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/RealFFT.h"
#include "core/XMLtree.h"
#include "core/globals.h"
#include "effects/EffectMgr.h"
#include "engine/Dump.h"
#include "engine/Part.h"
#include "params/LFOParams.h"

namespace {

constexpr unsigned char DEFAULT_VOLUME = 80;
constexpr unsigned char NO_KEY_SHIFT = 64;
// NRPN parameter-high numbers that address the system and the insertion effects.
constexpr int NRPN_SYSTEM_EFFECTS = 4;
constexpr int NRPN_INSERTION_EFFECTS = 8;
// Controller that silences the channel's parts and clears the master effects.
constexpr int ALL_SOUND_OFF = 120;
// Floors of the meters: a silent block reads as these, never as 0.
constexpr float PEAK_FLOOR = 1e-12f;
constexpr float RESET_PEAK = 1e-9f;

// In MIDI, 99 and 98 select the parameter number and 6 and 38 carry its data. All four are caught
// here, so a plain data entry message does not reach the parts either.
bool isnrpn(int type) {
  return type == 6 || type == 38 || type == 98 || type == 99;
}

// 10^((v - 96) / 48): -40 dB at 0, 0 dB at 96.
float volumecurve(int v) {
  // Byte 80 gives (80 - 96) / 96 * 40 = -6.7 dB, a gain of about 0.46; byte 127 gives about +12.9
  // dB, a gain of 4.4. Byte 0 is quiet, not silent: its gain is 0.01.
  return dbtogain((v - 96.0) / 96.0 * 40.0);
}

// The same curve as 0.1^(2 (1 - v/96)), in double; a byte 0 still gives 0.01.
float sendcurve(int v) {
  // Byte 64 gives 0.1^(2/3), about 0.215. Since byte 0 does not give a zero gain, mixsystemeffects
  // tests the byte itself to switch a send off.
  return static_cast<float>(std::pow(0.1, 2.0 * (1.0 - v / 96.0)));
}

void scaleblock(float *block, float gain, int n) {
  for (int i = 0; i < n; ++i) block[i] *= gain;
}

void addscaled(float *dest, const float *src, float gain, int n) {
  for (int i = 0; i < n; ++i) dest[i] += gain * src[i];
}

void addblock(float *dest, const float *src, int n) {
  for (int i = 0; i < n; ++i) dest[i] += src[i];
}

// Applies the part's volume and panning to its output blocks, ramping across
// the block when the gains moved.
void applyvolumepan(Part &part, int n) {
  const float g = part.volume, p = part.panning;
  // A low panning attenuates the left channel.
  const float newl = p < 0.5f ? g * 2.0f * p : g;
  // Only one side is ever attenuated. With p = 0.25 the left gain is half of g and the right is g;
  // at p = 0.5 both are g; at p = 1 the right is 0.
  const float newr = p < 0.5f ? g : g * 2.0f * (1.0f - p);
  const float oldl = part.oldvolumel, oldr = part.oldvolumer;
  // The relative change, in double.
  auto moved = [](double a, double b) {
    // Twice the difference over the sum is the change relative to the mean of the two gains. From
    // 0.8 to 0.80004 it is about 0.00005, below the threshold. The 1e-10 keeps two zero gains from
    // dividing 0 by 0.
    return 2.0 * std::fabs(a - b) / std::fabs(a + b + 1e-10) > 1e-4;
  };
  // A move on either side ramps both, so the two channels keep the same stored starting point.
  if (moved(newl, oldl) || moved(newr, oldr)) {
    for (int j = 0; j < n; ++j) {
      // The ramp starts at the old gain and ends one step short of the new one, which the next
      // block then starts from. Going from 1.0 to 0.5 over 256 frames, frame 128 gets 0.75.
      part.partoutl[j] *= oldl + (newl - oldl) * static_cast<float>(j) / static_cast<float>(n);
      part.partoutr[j] *= oldr + (newr - oldr) * static_cast<float>(j) / static_cast<float>(n);
    }
    // The old gains are stored only after a ramp. Changes too small to ramp are therefore measured
    // against the last ramp's target, and a slow drift adds up until it triggers one.
    part.oldvolumel = newl;
    part.oldvolumer = newr;
  } else {
    scaleblock(part.partoutl, newl, n);
    scaleblock(part.partoutr, newr, n);
  }
}

}  // namespace

// ---- Construction and defaults ----------------------------------------------

Master::Master()
    : samplerate(SAMPLE_RATE),
      buffersize(SOUND_BUFFER_SIZE),
      silencerequest(0),
      parts(),
      volume(DEFAULT_VOLUME),
      key_shift(NO_KEY_SHIFT),
      vol(),
      send_vol(),
      systemeffects(),
      insertioneffects(),
      recorder(),
      insertiontarget(),
      outpeakl(RESET_PEAK),
      outpeakr(RESET_PEAK),
      maxoutpeakl(RESET_PEAK),
      maxoutpeakr(RESET_PEAK),
      rmspeakl(0.0f),
      rmspeakr(0.0f),
      clipped(0),
      partpeak(),
      fakepeak(),
      controller(),
      swaplr(0),
      sequencer(),
      microtonal(),
      bank(),
      fft(nullptr),
      mutex(),
      volumegain(volumecurve(DEFAULT_VOLUME)),
      volgain(),
      sendgain(),
      keyshift(0),
      tmpmixl(nullptr),
      tmpmixr(nullptr),
      pullleft(nullptr),
      pullright(nullptr),
      pullpos(-1),
      pullfrac(0.0f),
      pulllastl(0.0f),
      pulllastr(0.0f) {
  pthread_mutex_init(&mutex, nullptr);
  // The transform must exist before the parts are built below, because each part is handed this
  // pointer.
  fft = new RealFFT(OSCIL_SIZE);

  tmpmixl = new float[buffersize]();
  tmpmixr = new float[buffersize]();
  pullleft = new float[buffersize]();
  pullright = new float[buffersize]();

  for (float &p : partpeak) p = RESET_PEAK;
  // Each part starts from the denormal noise block, so it must exist by now.
  for (Part *&p : parts) p = new Part(&microtonal, fft, &mutex);
  // The first argument tells the two uses apart: true for an insertion slot, which works in place
  // on a signal, false for a system slot, which is fed by sends.
  for (EffectMgr *&e : insertioneffects) e = new EffectMgr(true, &mutex);
  for (EffectMgr *&e : systemeffects) e = new EffectMgr(false, &mutex);

  // Needs all parts and slots to exist. It also replaces the zeros from the initialiser list,
  // which would not do as settings: an insertion target of 0 means part 0, not off.
  setdefaults();
}

Master::~Master() {
  // Parts and effect slots go first because they were given pointers to the transform and the
  // mutex, which are released last. No thread may still hold or wait for the mutex here.
  for (Part *p : parts) delete p;
  for (EffectMgr *e : insertioneffects) delete e;
  for (EffectMgr *e : systemeffects) delete e;
  delete[] pullleft;
  delete[] pullright;
  delete[] tmpmixl;
  delete[] tmpmixr;
  delete fft;
  pthread_mutex_destroy(&mutex);
}

void Master::setdefaults() {
  setvolume(DEFAULT_VOLUME);
  setkeyshift(NO_KEY_SHIFT);

  for (int p = 0; p < NUM_MIDI_PARTS; ++p) {
    parts[p]->setdefaults();
    parts[p]->Prcvchn = static_cast<unsigned char>(p);
  }
  // Part 0 is the one part switched on explicitly, so a fresh engine answers on channel 0.
  parts[0]->Penabled = 1;

  for (int k = 0; k < NUM_INS_EFX; ++k) {
    insertioneffects[k]->setdefaults();
    insertiontarget[k] = INSERTION_OFF;
  }
  for (int e = 0; e < NUM_SYS_EFX; ++e) {
    systemeffects[e]->setdefaults();
    for (int p = 0; p < NUM_MIDI_PARTS; ++p) setsystemeffectvol(p, e, 0);
    // Filling the whole table also sets the cached gains. Pairs where b is not above e are stored
    // too, but the mixer never reads them.
    for (int b = 0; b < NUM_SYS_EFX; ++b) setsystemeffectsend(e, b, 0);
  }

  microtonal.setdefaults();
  reset();
}

// Clears sounding state only: volume, key shift, sends and insertion targets stay as they are.
// Clearing silencerequest here makes a requested fade happen once.
void Master::reset() {
  for (int p = 0; p < NUM_MIDI_PARTS; ++p) {
    parts[p]->reset();
    fakepeak[p] = 0;
  }
  for (EffectMgr *e : insertioneffects) e->reset();
  for (EffectMgr *e : systemeffects) e->reset();
  silencerequest = 0;
  resetpeaks();
}

void Master::resetpeaks() {
  outpeakl = outpeakr = RESET_PEAK;
  maxoutpeakl = maxoutpeakr = RESET_PEAK;
  clipped = 0;
}

// ---- Notes and controllers --------------------------------------------------

void Master::NoteOn(unsigned char chan, unsigned char note, unsigned char velo) {
  // A velocity 0 logs here as the note-off line, once.
  dump.writenote(chan, note, velo);
  if (velo != 0) {
    for (int p = 0; p < NUM_MIDI_PARTS; ++p) {
      Part &part = *parts[p];
      if (part.Prcvchn != chan) continue;
      // The activity marker follows the channel, enabled or not.
      fakepeak[p] = static_cast<unsigned char>(velo * 2);
      if (part.Penabled) part.NoteOn(note, velo, keyshift);
    }
  } else {
    noteoffparts(chan, note);
  }
  // A recording waiting for the first note starts now.
  recorder.notifynoteon();
}

void Master::NoteOff(unsigned char chan, unsigned char note) {
  dump.writenote(chan, note, 0);
  noteoffparts(chan, note);
}

// Shared by NoteOff and a velocity 0 NoteOn, which have both written their dump line already.
// Several parts may listen to one channel, and each enabled one gets the note-off.
void Master::noteoffparts(unsigned char chan, unsigned char note) {
  for (Part *part : parts)
    if (part->Prcvchn == chan && part->Penabled) part->NoteOff(note);
}

void Master::ControlChange(unsigned char chan, int type, int par) {
  dump.writecontroller(chan, type, par);
  if (isnrpn(type)) {
    // The master keeps these; no part sees them.
    controller.setnrpnpart(type, par);
    // parhi picks the effect group, parlo the slot, valhi the effect parameter and vallo its new
    // value. For example 4, 1, 2, 64 sets parameter 2 of system effect 1 to 64.
    int parhi, parlo, valhi, vallo;
    // 0 means a complete message.
    if (controller.readnrpn(parhi, parlo, valhi, vallo) != 0) return;
    const unsigned char value = static_cast<unsigned char>(vallo);
    // The lock is held already.
    if (parhi == NRPN_SYSTEM_EFFECTS && parlo >= 0 && parlo < NUM_SYS_EFX)
      systemeffects[parlo]->setparameternolock(valhi, value);
    else if (parhi == NRPN_INSERTION_EFFECTS && parlo >= 0 && parlo < NUM_INS_EFX)
      insertioneffects[parlo]->setparameternolock(valhi, value);
    // Reached also when the group or slot number matches nothing; such a message is dropped
    // instead of being passed to the parts.
    return;
  }
  for (Part *part : parts)
    if (part->Prcvchn == chan && part->Penabled) part->ControlChange(type, par);
  // The effect slots belong to no channel, so this clears all of them whichever channel sent the
  // message, including insertion effects on parts of other channels.
  if (type == ALL_SOUND_OFF) {
    for (EffectMgr *e : systemeffects) e->reset();
    for (EffectMgr *e : insertioneffects) e->reset();
  }
}

// ---- Settings -----------------------------------------------------------------

void Master::setvolume(unsigned char value) {
  // The two stores are not one atomic step. That is harmless to the sound because renderbuffer
  // reads only the gain; the byte is what a saved setup records.
  volume.store(value, std::memory_order_relaxed);
  volumegain.store(volumecurve(value), std::memory_order_relaxed);
}

void Master::setkeyshift(int value) {
  key_shift = static_cast<unsigned char>(value);
  // Computed from the stored byte, not from the argument, so the two fields agree even if the
  // value was narrowed. A byte of 52 gives -12.
  keyshift = key_shift - 64;
}

void Master::setpartenabled(int npart, int on) {
  if (npart < 0 || npart >= NUM_MIDI_PARTS) return;
  // Switching on only sets the flag and clears the activity marker. The clean-up was done when the
  // part was switched off.
  if (on) {
    parts[npart]->Penabled = 1;
    fakepeak[npart] = 0;
  } else {
    disablepart(npart);
  }
}

// A disabled part is no longer rendered but still summed: its blocks must
// hold the noise block of a reset, not its last sound.
void Master::disablepart(int npart) {
  fakepeak[npart] = 0;
  parts[npart]->Penabled = 0;
  parts[npart]->reset();
  // renderbuffer skips an insertion effect whose part is disabled, so a tail left inside it would
  // be frozen and come back when the part is enabled again.
  for (int k = 0; k < NUM_INS_EFX; ++k)
    if (insertiontarget[k] == npart) insertioneffects[k]->reset();
}

void Master::setsystemeffectvol(int npart, int nefx, int value) {
  if (npart < 0 || npart >= NUM_MIDI_PARTS || nefx < 0 || nefx >= NUM_SYS_EFX) return;
  // The tables are indexed effect first, the reverse of the argument order. The gain is cached
  // here so that rendering needs no power function per block.
  vol[nefx][npart] = static_cast<unsigned char>(value);
  volgain[nefx][npart] = sendcurve(vol[nefx][npart]);
}

void Master::setsystemeffectsend(int nefxfrom, int nefxto, int value) {
  if (nefxfrom < 0 || nefxfrom >= NUM_SYS_EFX || nefxto < 0 || nefxto >= NUM_SYS_EFX) return;
  // Any pair of valid slots is accepted, but only sends into a later slot are used, because slots
  // are processed in ascending order.
  send_vol[nefxfrom][nefxto] = static_cast<unsigned char>(value);
  sendgain[nefxfrom][nefxto] = sendcurve(send_vol[nefxfrom][nefxto]);
}

// ---- Rendering ------------------------------------------------------------------

void Master::renderbuffer(float *outl, float *outr) {
  const int n = buffersize;
  // The meters and the recorder keep the logical channels; only the
  // blocks they are mixed into swap.
  float *mixl = swaplr ? outr : outl;
  float *mixr = swaplr ? outl : outr;
  // Everything below adds into these blocks, so they must start from zero.
  std::memset(mixl, 0, sizeof(float) * n);
  std::memset(mixr, 0, sizeof(float) * n);

  for (Part *part : parts)
    if (part->Penabled) part->renderbuffer();

  // Slots run in index order and in place, so two slots on the same part form a chain: slot 2
  // hears the output of slot 0. They come before the fader, so part volume does not change the
  // level that drives them.
  for (int k = 0; k < NUM_INS_EFX; ++k) {
    const int target = insertiontarget[k];
    if (target >= 0 && target < NUM_MIDI_PARTS && parts[target]->Penabled)
      insertioneffects[k]->process(parts[target]->partoutl, parts[target]->partoutr);
  }

  for (Part *part : parts)
    if (part->Penabled) applyvolumepan(*part, n);

  // The sends are taken after each part's fader and panning.
  mixsystemeffects(mixl, mixr);

  // Disabled parts too: their blocks hold the noise block of their last reset.
  for (Part *part : parts) {
    addblock(mixl, part->partoutl, n);
    addblock(mixr, part->partoutr, n);
  }

  // These run after the parts and system effects are summed but before the master volume, so
  // moving the volume does not change what they receive.
  for (int k = 0; k < NUM_INS_EFX; ++k)
    if (insertiontarget[k] == INSERTION_MASTER_OUT) insertioneffects[k]->process(mixl, mixr);

  // Once per block: the volume slider may store a new gain at any moment.
  const float gain = volumegain.load(std::memory_order_relaxed);
  scaleblock(mixl, gain, n);
  scaleblock(mixr, gain, n);

  // Metering follows the volume, since the peaks are meant to show the final level, and precedes
  // the fade below.
  meter(mixl, mixr, gain);

  if (silencerequest) {
    for (int j = 0; j < n; ++j) {
      // Falls from 1 at the first frame to 1/n at the last. The reset after the loop then cuts the
      // notes and tails at a point where they are almost inaudible. It also discards the peaks
      // just measured.
      const float fade = static_cast<float>(n - j) / static_cast<float>(n);
      mixl[j] *= fade;
      mixr[j] *= fade;
    }
    reset();
  }

  // Wraps at the end of the int range like the dump's tick, without overflow.
  LFOParams::clock = static_cast<int>(static_cast<unsigned int>(LFOParams::clock) + 1u);

  // Capturing last means a recording contains the master volume and the fade. It gets the logical
  // left and right even when swaplr is set.
  if (recorder.iscapturing()) recorder.capturebuffer(mixl, mixr);
  dump.advancetick();
}

void Master::mixsystemeffects(float *mixl, float *mixr) {
  const int n = buffersize;
  // Ascending order is what makes the sends work: a slot may read wetleft and wetright of a lower
  // slot because that slot has already run in this block.
  for (int e = 0; e < NUM_SYS_EFX; ++e) {
    EffectMgr &slot = *systemeffects[e];
    if (slot.gettype() == 0) continue;
    std::memset(tmpmixl, 0, sizeof(float) * n);
    std::memset(tmpmixr, 0, sizeof(float) * n);
    for (int p = 0; p < NUM_MIDI_PARTS; ++p) {
      // The byte must be tested, not the gain, since a level of 0 has a cached gain of 0.01.
      // Disabled parts send nothing here, although renderbuffer still sums their blocks.
      if (vol[e][p] == 0 || !parts[p]->Penabled) continue;
      addscaled(tmpmixl, parts[p]->partoutl, volgain[e][p], n);
      addscaled(tmpmixr, parts[p]->partoutr, volgain[e][p], n);
    }
    // The earlier slots' outputs of this block, by their sends.
    for (int a = 0; a < e; ++a) {
      if (send_vol[a][e] == 0) continue;
      addscaled(tmpmixl, systemeffects[a]->wetleft, sendgain[a][e], n);
      addscaled(tmpmixr, systemeffects[a]->wetright, sendgain[a][e], n);
    }
    // In system use the work blocks become the effect's output.
    slot.process(tmpmixl, tmpmixr);
    // The return volume scales only what is added to the master mix. Later slots take this slot's
    // wet blocks through their own send gain.
    const float back = slot.getreturnvolume();
    addscaled(mixl, tmpmixl, back, n);
    addscaled(mixr, tmpmixr, back, n);
  }
}

void Master::meter(const float *mixl, const float *mixr, float gain) {
  const int n = buffersize;
  float peakl = PEAK_FLOOR, peakr = PEAK_FLOOR;
  for (int i = 0; i < n; ++i) {
    peakl = std::max(peakl, std::fabs(mixl[i]));
    peakr = std::max(peakr, std::fabs(mixr[i]));
  }
  outpeakl = peakl;
  outpeakr = peakr;
  // Stays set through later quiet blocks until resetpeaks clears it. A peak of exactly 1.0 does
  // not count as clipping.
  if (outpeakl > 1.0f || outpeakr > 1.0f) clipped = 1;
  maxoutpeakl = std::max(maxoutpeakl, outpeakl);
  maxoutpeakr = std::max(maxoutpeakr, outpeakr);

  // Starting from the floor keeps the result above 0: a silent block of 256 frames reads
  // sqrt(1e-12 / 256), about 6e-8.
  float suml = PEAK_FLOOR, sumr = PEAK_FLOOR;
  for (int i = 0; i < n; ++i) {
    suml += mixl[i] * mixl[i];
    sumr += mixr[i] * mixr[i];
  }
  rmspeakl = std::sqrt(suml / static_cast<float>(n));
  rmspeakr = std::sqrt(sumr / static_cast<float>(n));

  for (int p = 0; p < NUM_MIDI_PARTS; ++p) {
    const Part &part = *parts[p];
    // Part blocks already include the part's fader and panning, but not the master volume. The
    // peak is of left plus right, so 0.5 on both sides reads as 1.0 before the gain.
    partpeak[p] = PEAK_FLOOR;
    if (part.Penabled) {
      float peak = 0.0f;
      for (int i = 0; i < n; ++i)
        peak = std::max(peak, std::fabs(part.partoutl[i] + part.partoutr[i]));
      // The gain scales every sample alike, so it may follow the search.
      partpeak[p] = std::max(PEAK_FLOOR, peak * gain);
    } else if (fakepeak[p] > 1) {
      // Drops by one per block and stops at 1. A velocity of 100 sets 200 and takes 199 blocks to
      // run down; a cleared 0 stays 0.
      --fakepeak[p];
    }
  }
}

void Master::pullsamples(int count, int rate, float *outl, float *outr) {
  if (count <= 0 || rate <= 0) return;
  const int n = buffersize;
  // The first block is rendered on demand. After that pullpos stays between 0 and n - 1 from one
  // call to the next, because a used-up block is replaced at once.
  if (pullpos == -1) {
    renderbuffer(pullleft, pullright);
    pullpos = 0;
  }
  if (rate == samplerate) {
    for (int i = 0; i < count; ++i) {
      outl[i] = pullleft[pullpos];
      outr[i] = pullright[pullpos];
      // The next block is rendered as soon as the last frame is taken, even if this call needs no
      // more, so the engine may run one block ahead of the output.
      if (++pullpos >= n) {
        renderbuffer(pullleft, pullright);
        pullpos = 0;
      }
    }
    return;
  }
  // Engine frames per output frame. An engine at 48000 and an output at 32000 give 1.5.
  const float step = static_cast<float>(samplerate) / static_cast<float>(rate);
  for (int i = 0; i < count; ++i) {
    const float f = pullfrac;
    // Interpolation runs between the previous frame and the current one. At position 0 the
    // previous frame belongs to the block already overwritten, hence the saved copy.
    const float prevl = pullpos == 0 ? pulllastl : pullleft[pullpos - 1];
    const float prevr = pullpos == 0 ? pulllastr : pullright[pullpos - 1];
    outl[i] = f * pullleft[pullpos] + (1.0f - f) * prevl;
    outr[i] = f * pullright[pullpos] + (1.0f - f) * prevr;
    pullfrac += step;
    if (pullfrac >= 1.0f) {
      const float whole = std::floor(pullfrac);
      // Kept below the block, so the position cannot overflow.
      pullpos += static_cast<int>(std::min(whole, static_cast<float>(n)));
      // Only the fraction is kept. With a step of 1.5 it goes from 0 to 1.5, moving one frame and
      // leaving 0.5, then to 2.0, moving two frames and leaving 0.
      pullfrac -= whole;
    }
    if (pullpos >= n) {
      // A position beyond the block is not carried over.
      pulllastl = pullleft[n - 1];
      pulllastr = pullright[n - 1];
      // Overwrites both pull blocks, so the last frame must have been saved before this call.
      renderbuffer(pullleft, pullright);
      pullpos = 0;
    }
  }
}

void Master::renderpadsamples() {
  for (Part *part : parts) part->renderpadsamples();
}

// ---- Setups -----------------------------------------------------------------------

void Master::writeXML(XMLtree *xml) {
  xml->writepar("volume", volume.load(std::memory_order_relaxed));
  xml->writepar("key_shift", key_shift);
  xml->writeparbool("nrpn_receive", controller.nrpn.Preceive);

  xml->beginbranch("MICROTONAL");
  microtonal.writeXML(*xml);
  xml->endbranch();

  for (int p = 0; p < NUM_MIDI_PARTS; ++p) {
    xml->beginbranch("PART", p);
    parts[p]->writeXML(xml);
    xml->endbranch();
  }

  xml->beginbranch("SYSTEM_EFFECTS");
  for (int e = 0; e < NUM_SYS_EFX; ++e) {
    xml->beginbranch("SYSTEM_EFFECT", e);
    xml->beginbranch("EFFECT");
    systemeffects[e]->writeXML(xml);
    xml->endbranch();
    for (int p = 0; p < NUM_MIDI_PARTS; ++p) {
      xml->beginbranch("VOLUME", p);
      xml->writepar("vol", vol[e][p]);
      xml->endbranch();
    }
    // Only sends into later slots are written, matching what the mixer uses and what readXML looks
    // for.
    for (int b = e + 1; b < NUM_SYS_EFX; ++b) {
      xml->beginbranch("SENDTO", b);
      xml->writepar("send_vol", send_vol[e][b]);
      xml->endbranch();
    }
    xml->endbranch();
  }
  xml->endbranch();

  xml->beginbranch("INSERTION_EFFECTS");
  for (int k = 0; k < NUM_INS_EFX; ++k) {
    xml->beginbranch("INSERTION_EFFECT", k);
    xml->writepar("part", insertiontarget[k]);
    xml->beginbranch("EFFECT");
    insertioneffects[k]->writeXML(xml);
    xml->endbranch();
    xml->endbranch();
  }
  xml->endbranch();
}

void Master::readXML(XMLtree *xml) {
  bool wasenabled[NUM_MIDI_PARTS];
  // Noted before anything is read, because reading the parts changes Penabled. The loop at the end
  // needs the old state to find parts that were switched off.
  for (int p = 0; p < NUM_MIDI_PARTS; ++p) wasenabled[p] = parts[p]->Penabled != 0;

  // The current value is passed as the default throughout, so a field absent from the setup keeps
  // its present setting.
  setvolume(static_cast<unsigned char>(
      xml->readpar127("volume", volume.load(std::memory_order_relaxed))));
  setkeyshift(xml->readpar127("key_shift", key_shift));
  controller.nrpn.Preceive =
      static_cast<uint8_t>(xml->readparbool("nrpn_receive", controller.nrpn.Preceive));

  // A setup without part 0 leaves it off.
  parts[0]->Penabled = 0;
  for (int p = 0; p < NUM_MIDI_PARTS; ++p) {
    // exitbranch may follow only a successful enterbranch; otherwise the reader would leave the
    // parent branch and look for the remaining parts in the wrong place.
    if (!xml->enterbranch("PART", p)) continue;
    parts[p]->readXML(xml);
    xml->exitbranch();
  }

  if (xml->enterbranch("MICROTONAL")) {
    microtonal.readXML(*xml);
    xml->exitbranch();
  }

  systemeffects[0]->seteffecttype(0);
  if (xml->enterbranch("SYSTEM_EFFECTS")) {
    for (int e = 0; e < NUM_SYS_EFX; ++e) {
      if (!xml->enterbranch("SYSTEM_EFFECT", e)) continue;
      if (xml->enterbranch("EFFECT")) {
        systemeffects[e]->readXML(xml);
        xml->exitbranch();
      }
      for (int p = 0; p < NUM_MIDI_PARTS; ++p) {
        if (!xml->enterbranch("VOLUME", p)) continue;
        setsystemeffectvol(p, e, xml->readpar127("vol", vol[e][p]));
        xml->exitbranch();
      }
      for (int b = e + 1; b < NUM_SYS_EFX; ++b) {
        if (!xml->enterbranch("SENDTO", b)) continue;
        setsystemeffectsend(e, b, xml->readpar127("send_vol", send_vol[e][b]));
        xml->exitbranch();
      }
      xml->exitbranch();
    }
    xml->exitbranch();
  }

  if (xml->enterbranch("INSERTION_EFFECTS")) {
    for (int k = 0; k < NUM_INS_EFX; ++k) {
      if (!xml->enterbranch("INSERTION_EFFECT", k)) continue;
      // The accepted range runs from -2, the master output, through -1, off, to part 15.
      insertiontarget[k] = static_cast<int16_t>(
          xml->readpar("part", insertiontarget[k], INSERTION_MASTER_OUT, NUM_MIDI_PARTS - 1));
      if (xml->enterbranch("EFFECT")) {
        insertioneffects[k]->readXML(xml);
        xml->exitbranch();
      }
      xml->exitbranch();
    }
    xml->exitbranch();
  }

  // A part the setup switched off would otherwise keep adding its last
  // rendered block to every later one.
  for (int p = 0; p < NUM_MIDI_PARTS; ++p)
    if (wasenabled[p] && parts[p]->Penabled == 0) disablepart(p);
}

int Master::loadfile(const char *filename) {
  if (filename == nullptr) return -1;
  XMLtree xml;
  if (xml.loadXMLfile(filename) < 0) return -1;
  if (!xml.enterbranch("MASTER")) return -10;
  // Changes the engine in place, without taking the lock. Both failure returns come before it, so
  // a document that is rejected leaves the current setup untouched.
  readXML(&xml);
  xml.exitbranch();
  return 0;
}

int Master::savefile(const char *filename) {
  if (filename == nullptr) return -1;
  XMLtree xml;
  xml.beginbranch("MASTER");
  writeXML(&xml);
  xml.endbranch();
  return xml.writeXMLfile(filename);
}

void Master::loadXMLstring(const char *xmldata) {
  XMLtree xml;
  // Here 0 means failure, unlike loadXMLfile, where a negative result does. Parsing is done before
  // the lock is taken, so the audio thread waits only while the values are applied.
  if (xml.loadXMLstring(xmldata) == 0 || !xml.enterbranch("MASTER")) return;
  pthread_mutex_lock(&mutex);
  readXML(&xml);
  pthread_mutex_unlock(&mutex);
  xml.exitbranch();
}

int Master::saveXMLstring(char **xmldata) {
  if (xmldata == nullptr) return 0;
  XMLtree xml;
  xml.beginbranch("MASTER");
  // The lock covers only the collecting of the values. Turning the tree into text, which allocates
  // memory, happens after it is released.
  pthread_mutex_lock(&mutex);
  writeXML(&xml);
  pthread_mutex_unlock(&mutex);
  xml.endbranch();
  *xmldata = xml.writeXMLstring();
  // No text (the serialiser ran out of memory): nothing to measure.
  if (*xmldata == nullptr) return 0;
  // The extra 1 counts the terminating zero, so a text of 10 characters returns 11 and a result of
  // 0 can only mean that there is no text.
  return static_cast<int>(std::strlen(*xmldata)) + 1;
}
