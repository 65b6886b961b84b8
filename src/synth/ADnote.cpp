// ADD voice: construction and note set-up, legato re-initialisation, and the block render.
#include "synth/ADnote.h"

#include <cmath>
#include <cstdlib>

#include "core/SameBits.h"
#include "core/globals.h"
#include "dsp/AnalogFilter.h"
#include "dsp/Filter.h"
#include "params/ADnoteParameters.h"
#include "params/Controller.h"
#include "params/EnvelopeParams.h"
#include "params/FilterParams.h"
#include "params/LFOParams.h"
#include "params/OscilGen.h"
#include "synth/Envelope.h"
#include "synth/LFO.h"
#include "synth/VoiceRules.h"

namespace {

// Modulation kinds of "fm_enabled".
constexpr int MODNONE = 0, MORPH = 1, RING = 2, PHASEMOD = 3, FREQMOD = 4, MODPLAIN = 5;

// Modulator volume scale of phase and frequency modulation: e^E - 1 at volume 127.
constexpr double FMVOLUMEEXP = 14.71280603;
// A phase or frequency modulation sample moves the read position by this
// share of the table: T / 2^18 per unit of the signal.
constexpr float MODSCALE = 1.0f / 262144.0f;
// Frequency modulation is scaled as at this rate.
constexpr float FMREFRATE = 44100.0f;
// A unit amplitude rising by more than this in one block jumps over the
// block's last samples instead of ramping over the whole block.
constexpr float AMPJUMP = 0.25f;
// unitramp shortens this to the block length when a block has fewer than 10 samples, so the start
// of the ramp cannot fall before the block.
constexpr int AMPJUMPSAMPLES = 10;
// Offset of the fraction of a modulated read, so that a whole number splits cleanly.
constexpr double SPLITOFFSET = 1e-10;

// An integer byte ratio in double: the divisions below must never be integer ones.
double ratio127(int v) {
  return v / 127.0;
}

// Table step from a phase advance of speed table samples per sample: the
// integer part by truncation (of speed - 1 for speed <= 0), reduced modulo
// the table size in double so that no value overflows the int, and the
// fraction taken from speed itself, so ordinary steps keep their bits. A
// non-finite speed steps by 0.
void splitstep(float speed, int size, int &whole, float &frac) {
  if (!std::isfinite(speed)) {
    whole = 0;
    frac = 0.0f;
    return;
  }
  // A speed of 2.75 gives whole 2 and fraction 0.75. For -0.25 the shifted value is -1.25, its
  // whole part -1 (1023 in a table of 1024), and the fraction 0.75, which together step back by a
  // quarter sample.
  const float shifted = speed > 0.0f ? speed : speed - 1.0f;
  whole = wrapindex(std::trunc(static_cast<double>(shifted)), size);
  frac = speed - std::floor(speed);
}

// fmod(v, 1) of a finite v >= 1, exactly and without the library call: v and
// its whole part lie within a factor 2 of each other, so the difference is exact.
inline float wrapfraction(float v) {
  return v - std::trunc(v);
}

// The gain of each sample of a block: held before sample `from`, then the
// ramp a + d (i - from) / length, each step rounded to float in this order.
// Steady when it is held for the whole block.
struct BlockRamp {
  float held;
  int from;
  float a, d, length;
  bool steady;

  void apply(float *w, int n) const {
    // A `from` at or beyond n holds the gain for the whole block, which is how the steady ramps
    // are expressed; the second loop then does nothing.
    const int head = from < n ? from : n;
    for (int i = 0; i < head; ++i) w[i] *= held;
    // The ramp stops one step short of its target: a 0.2, d 0.4 and length 4 give 0.2, 0.3, 0.4,
    // 0.5. The following block starts from 0.6, so no value is repeated at the border.
    for (int i = head; i < n; ++i) w[i] *= a + d * static_cast<float>(i - from) / length;
  }
  // The gains themselves, each times scale.
  void fill(float *w, int n, float scale) const {
    const int head = from < n ? from : n;
    for (int i = 0; i < head; ++i) w[i] = held * scale;
    // Keep this expression in step with apply. The single-unit path multiplies by these stored
    // gains while the general path calls apply, and a different order of the float operations
    // would make the two paths round differently.
    for (int i = head; i < n; ++i) w[i] = (a + d * static_cast<float>(i - from) / length) * scale;
  }
};

// The note amplitude of applyamplitude: the ramp over the block, or b
// throughout when the change is not audible (never for an amplitude equal
// to the last one).
BlockRamp noteramp(float a, float b, int n) {
  // With `from` at n the ramp part is not reached, so d 0 and length 1 are only fillers; length
  // stays nonzero all the same.
  if (a == b || !amplitudechanges(a, b)) return BlockRamp{b, n, b, 0.0f, 1.0f, true};
  return BlockRamp{a, 0, a, b - a, static_cast<float>(n), false};
}

// The ramp of a unit amplitude moving from oldamp to newamp over a block of
// count sub-voices, each divided by the root of the count: over the whole
// block, or held at the new value when the change is not audible (never for
// an amplitude equal to the last one), and a rise of more than AMPJUMP keeps
// the old value but for the block's last AMPJUMPSAMPLES samples.
BlockRamp unitramp(float oldamp, float newamp, int count, int n) {
  // Four sub-voices at amplitude 1 get 0.5 each, so their summed power stays that of one voice.
  // The audibility test and the jump limit below both look at the divided values.
  const float root = std::sqrt(static_cast<float>(count));
  const float a = oldamp / root;
  const float b = newamp / root;
  if (a == b || !amplitudechanges(a, b)) return BlockRamp{b, n, b, 0.0f, 1.0f, true};
  int r = n;
  // In a block of 256 a rise from 0 to 0.5 holds 0 for 246 samples and climbs in the last 10,
  // keeping an attack steep. A fall of the same size ramps over the whole block.
  if (b > a && b - a > AMPJUMP) r = AMPJUMPSAMPLES < n ? AMPJUMPSAMPLES : n;
  return BlockRamp{a, n - r, a, b - a, static_cast<float>(r), false};
}

}  // namespace

// ---- Construction ---------------------------------------------------------

ADnote::ADnote(ADnoteParameters *pars, Controller *ctl, float freq, float velocity_,
               int portamento_, int midinote_, bool silent, int samplerate_, int buffersize_)
    : readytoplay(0),
      samplerate(samplerate_),
      buffersize(buffersize_),
      oscilsize(pars->voices[0].oscil->size()),
      params(pars),
      stereo(pars->global.stereo),
      midinote(midinote_),
      velocity(velocity_ > 1.0f ? 1.0f : velocity_),
      basefreq(freq),
      enabled(1),
      controller(ctl),
      globaldetune(0.0f),
      freqenv(nullptr),
      freqlfo(nullptr),
      globalvolume(0.0f),
      globalpan(0.5f),
      ampenv(nullptr),
      amplfo(nullptr),
      punch(pars->global.punch_strength, pars->global.punch_time, pars->global.punch_stretch,
            pars->global.punch_velocity_sensing, velocity, freq, samplerate_),
      filterl(nullptr),
      filterr(nullptr),
      filtercentre(0.0f),
      filterq(0.0f),
      filtertracking(0.0f),
      filterenv(nullptr),
      filterlfo(nullptr),
      workl(nullptr),
      workr(nullptr),
      maxunison(1),
      subvoicebufs(nullptr),
      modbuf(nullptr),
      directl(nullptr),
      directr(nullptr),
      oldglobalamp(0.0f),
      newglobalamp(0.0f),
      portamento(portamento_),
      bwdetunefactor(1.0f),
      crossfade(samplerate_, freq, velocity_, portamento_, midinote_, silent),
      singleunitloop(true),
      singleused(false) {
  const int n = buffersize;
  const int tablesize = oscilsize;
  workl = new float[n]();
  workr = new float[n]();
  directl = new float[n]();
  directr = new float[n]();
  modbuf = new float[n]();

  const ADglobalParams &g = pars->global;
  globaldetune = detunecents(g.detune_type, g.coarse_detune, g.detune);
  bwdetunefactor = pars->bandwidthfactor();
  // Panning 0 asks for a random place and uses up a draw only in that case; 64 gives 0.5, the
  // centre, and 127 gives about 0.992.
  globalpan = g.panning == 0 ? static_cast<float>(rnd()) : static_cast<float>(g.panning / 128.0);
  filtercentre = notefiltercentre(g.filter, g.filter_velocity_sensing_amplitude,
                                  g.filter_velocity_sensing, velocity);

  // Puts all units in a known empty state before the next loop skips the disabled ones. The count
  // of 1 matters for those too, since the search for the largest unison reads every unit.
  for (int u = 0; u < UNITS; ++u) {
    ADvoiceState &v = units[u];
    v = ADvoiceState{};
    unisoncount[u] = 1;
    unisonspread[u] = 0.0f;
    phasefrac[u] = stepfrac[u] = modphasefrac[u] = modstepfrac[u] = nullptr;
    phaseint[u] = stepint[u] = nullptr;
    baseratio[u] = ratio[u] = fmintegral[u] = nullptr;
    invert[u] = nullptr;
    vibrato[u] = Vibrato{0.0f, nullptr, nullptr};
    modphaseint[u] = modstepint[u] = nullptr;
    oldamp[u] = newamp[u] = oldmodamp[u] = newmodamp[u] = 0.0f;
    firstblock[u] = 0;
    unitfreq[u] = unitfreqbandwidth[u] = 0.0f;
    unitfreqvalid[u] = false;
  }

  for (int u = 0; u < UNITS; ++u) {
    const ADvoiceParams &vp = pars->voices[u];
    ADvoiceState &v = units[u];
    // Drawn for every unit, so switching one unit changes the draws of the others.
    vp.oscil->setseed(std::rand());
    // Set before disabled units are skipped; -1 stands for no modulating unit.
    v.modsource = -1;
    if (vp.enabled == 0) continue;

    unisonspread[u] = static_cast<float>(ratio127(vp.unison_stereo_spread));
    // A stored size of 0 counts as 1, because the arrays below are indexed at sub-voice 0 and
    // later code divides by the root of the count.
    const int count = vp.unison_size == 0 ? 1 : vp.unison_size;
    unisoncount[u] = count;
    phasefrac[u] = new float[count]();
    stepfrac[u] = new float[count]();
    phaseint[u] = new int[count]();
    stepint[u] = new int[count]();
    modphasefrac[u] = new float[count]();
    modstepfrac[u] = new float[count]();
    baseratio[u] = new float[count]();
    ratio[u] = new float[count]();
    invert[u] = new bool[count]();
    vibrato[u].speed = new float[count]();
    vibrato[u].position = new float[count]();
    modphaseint[u] = new unsigned int[count]();
    modstepint[u] = new unsigned int[count]();
    fmintegral[u] = new float[count]();

    const double spread = pars->unisonspreadcents(u);
    // Half the spread as a frequency ratio: 100 cents give 2^(50/1200), about 1.029. Two
    // sub-voices sit at 1/r and r, so they end up the full 100 cents apart. The vibrato depth
    // further down uses the same ratio.
    const double r = std::pow(2.0, spread * 0.5 / 1200.0);
    const double amount = ratio127(vp.unison_vibratto);
    float *base = baseratio[u];
    if (count == 1) {
      base[0] = 1.0f;
    } else if (count == 2) {
      base[0] = static_cast<float>(1.0 / r);
      base[1] = static_cast<float>(r);
    } else {
      // Evenly spaced with a random shift each, then recentred to -0.5..0.5.
      double *pos = new double[count];
      double lo = -1e-6, hi = 1e-6;
      for (int k = 0; k < count; ++k) {
        // The even places run from -1 to 1, and each is shifted by up to half the distance to its
        // neighbour. With three sub-voices they are -1, 0 and 1, each moved by at most 0.5.
        pos[k] =
            static_cast<double>(k) / (count - 1) * 2.0 - 1.0 + (rnd() * 2.0 - 1.0) / (count - 1);
        if (pos[k] < lo) lo = pos[k];
        if (pos[k] > hi) hi = pos[k];
      }
      for (int k = 0; k < count; ++k) {
        // Rescaling makes the outermost sub-voices land exactly on half the spread whatever was
        // drawn. Places -1.2, 0.1 and 0.8 have middle -0.2 and width 2, giving -0.5, 0.15 and 0.5,
        // or -50, +15 and +50 cents for a spread of 100.
        const double x = (pos[k] - (hi + lo) * 0.5) / (hi - lo);
        base[k] = static_cast<float>(std::pow(2.0, spread * x / 1200.0));
      }
      delete[] pos;
    }
    // The vibrato takes its share out of the fixed detune: at amount 0.5 half of each deviation
    // remains here and the vibrato depth gets the other half. At full amount all ratios are 1 and
    // only the vibrato spreads the sub-voices.
    if (count > 1)
      for (int k = 0; k < count; ++k)
        base[k] = static_cast<float>(1.0 + (base[k] - 1.0) * (1.0 - amount));

    // Three draws per sub-voice, also for a single one.
    vibrato[u].depth = static_cast<float>((r - 1.0) * amount);
    // Vibrato positions advance once per block in refreshparams, so speeds are counted in blocks,
    // not samples.
    const double blockspersecond = static_cast<double>(samplerate) / buffersize;
    // The setting runs from a period of 4 seconds at 0 down to 0.25 seconds at 127; each sub-voice
    // then varies it by a random factor between 0.5 and 2.
    const double period0 = 0.25 * std::pow(2.0, (1.0 - ratio127(vp.unison_vibratto_speed)) * 4.0);
    for (int k = 0; k < count; ++k) {
      vibrato[u].position[k] = static_cast<float>(rnd() * 1.8 - 0.9);
      const double period = period0 * std::pow(2.0, rnd() * 2.0 - 1.0);
      // One full swing goes from -1 to 1 and back, a distance of 4, so 4 divided by the blocks in
      // a period is the step per block.
      vibrato[u].speed[k] = static_cast<float>(4.0 / (blockspersecond * period));
      if (rnd() < 0.5) vibrato[u].speed[k] = -vibrato[u].speed[k];
    }
    // The draws above have already been made, so a single sub-voice uses up the random sequence
    // like any other before its vibrato is cleared.
    if (count == 1) {
      vibrato[u].speed[0] = 0.0f;
      vibrato[u].position[0] = 0.0f;
      vibrato[u].depth = 0.0f;
      invert[u][0] = false;
    } else {
      // Setting 0 keeps the false values from the allocation, 1 decides each sub-voice by a draw,
      // and 2 or more inverts each sub-voice whose index is a multiple of it: 3 with five
      // sub-voices inverts numbers 0 and 3.
      const int inv = vp.unison_invert_phase;
      for (int k = 0; k < count; ++k) {
        if (inv == 1)
          invert[u][k] = rnd() > 0.5;
        else if (inv >= 2)
          invert[u][k] = k % inv == 0;
      }
    }
    for (int k = 0; k < count; ++k) ratio[u][k] = base[k];

    v.enabled = 1;
    v.fixedfreq = vp.fixed_freq;
    v.fixedet = vp.fixed_freq_et;
    const int dtype = vp.detune_type != 0 ? vp.detune_type : g.detune_type;
    // Coarse and fine detune are kept apart, each computed with the other at its neutral value,
    // because unitfrequency scales only the fine part by the bandwidth controller. Detune type 0
    // borrows the global type.
    v.coarsedetune = detunecents(dtype, vp.coarse_detune, 8192);
    v.finedetune = detunecents(dtype, 0, vp.detune);
    v.moddetune = detunecents(vp.fm_detune_type != 0 ? vp.fm_detune_type : g.detune_type,
                              vp.fm_coarse_detune, vp.fm_detune);

    // Each unit has a table of its own even when it borrows another unit's oscillator, since the
    // render depends on this unit's pitch and resonance setting.
    v.table = new float[tablesize + WRAPSAMPLES]();
    const int c = carriersource(u);
    if (g.harmonic_randomness_grouping == 0) pars->voices[c].oscil->setseed(std::rand());
    // unitfrequency reads the fixed-pitch flags and detunes, so those have to be filled in before
    // this render.
    const int start = pars->voices[c].oscil->render(v.table, unitfrequency(u), vp.resonance);
    fillwrap(v.table);

    // Phase 64 means no shift. Adding four table lengths keeps the value positive before
    // truncation: with a table of 1024, phase 0 gives 3584, which the modulo turns into 512, half
    // a period.
    const int offset =
        static_cast<int>(std::trunc((vp.oscil_phase - 64.0) / 128.0 * tablesize + 4.0 * tablesize));
    phaseint[u][0] = (start + offset) % tablesize;
    // Only sub-voice 0 follows the rendered start and the phase setting; the others begin at
    // random places in the table.
    for (int k = 1; k < count; ++k)
      phaseint[u][k] = static_cast<int>(std::trunc(rnd() * (tablesize - 1)));
    std::rand();  // one more draw after the last sub-voice

    v.filtercentre = vp.filter->freqoctaves();
    v.bypass = vp.filter_bypass;
    // Values outside 1..5 count as no modulation. The kind is fixed here for the life of the note,
    // since reinitnote does not read it again.
    v.modtype = vp.fm_enabled >= MORPH && vp.fm_enabled <= MODPLAIN ? vp.fm_enabled : MODNONE;
    v.modsource = vp.input_voice;
    // Depends on the modulation kind, which selects its formula, and on the pitch, so it comes
    // after both are set.
    v.modvolume = modulatorvolume(u);
    firstblock[u] = 1;
    v.delayblocks = delayinblocks(vp.delay);
  }

  for (int u = 0; u < UNITS; ++u)
    if (unisoncount[u] > maxunison) maxunison = unisoncount[u];
  // One set of blocks, sized for the largest unison, serves all units because they are rendered
  // one after another.
  subvoicebufs = new float *[maxunison];
  for (int k = 0; k < maxunison; ++k) subvoicebufs[k] = new float[n]();

  // Comes after the loop because it needs each unit's modulation kind, source, sub-voice count and
  // start phases.
  setupnote();
  readytoplay = 1;
}

// Second half of construction: builds the envelopes, LFOs, filters and modulator tables. It also
// takes first amplitude values, which refreshparams moves into the "old" slots, so that the first
// block has something to ramp from.
void ADnote::setupnote() {
  const ADglobalParams &g = params->global;
  freqenv = new Envelope(g.freq_envelope, basefreq, samplerate, buffersize);
  freqlfo = new LFO(g.freq_lfo, basefreq, samplerate, buffersize);
  ampenv = new Envelope(g.amp_envelope, basefreq, samplerate, buffersize);
  amplfo = new LFO(g.amp_lfo, basefreq, samplerate, buffersize);

  // -60 dB at 0, 0 dB at 96 before the factor 4.
  globalvolume = static_cast<float>(4.0 * std::pow(0.1, 3.0 * (1.0 - g.volume / 96.0)) *
                                    velocitycurve(velocity, g.amp_velocity_sensing));
  ampenv->nextamplitude();  // the first value is never heard
  const float env = ampenv->nextamplitude();
  const float lfo = amplfo->nextamplitude();
  newglobalamp = globalvolume * env * lfo;

  filterl = new Filter(g.filter, samplerate, buffersize);
  // In mono the right filter stays null; renderunits then filters the left channel and copies it.
  if (stereo) filterr = new Filter(g.filter, samplerate, buffersize);
  filterenv = new Envelope(g.filter_envelope, basefreq, samplerate, buffersize);
  filterlfo = new LFO(g.filter_lfo, basefreq, samplerate, buffersize);
  filterq = g.filter->qfactor();
  filtertracking = g.filter->trackingoctaves(basefreq);

  // Must run before the unit loop: a source reduced to -1 there is what makes the loop build the
  // unit's own modulator table.
  applymodsourcerule();

  const int tablesize = oscilsize;
  for (int u = 0; u < UNITS; ++u) {
    ADvoiceState &v = units[u];
    if (v.enabled == 0) continue;
    const ADvoiceParams &vp = params->voices[u];
    v.noise = vp.type;
    // Volume 127 gives a factor of 1 and volume 0 gives 0.1^3, or 0.001, which is -60 dB and not
    // silence.
    v.volume = static_cast<float>(std::pow(0.1, 3.0 * (1.0 - ratio127(vp.volume))) *
                                  velocitycurve(velocity, vp.velocity_sensing));
    if (vp.volume_minus) v.volume = -v.volume;
    v.pan = vp.panning == 0 ? static_cast<float>(rnd()) : static_cast<float>(vp.panning / 128.0);

    newamp[u] = 1.0f;
    if (vp.amp_envelope_enabled) {
      v.ampenv = new Envelope(vp.amp_envelope, basefreq, samplerate, buffersize);
      v.ampenv->nextamplitude();  // the first value is never heard
      newamp[u] *= v.ampenv->nextamplitude();
    }
    if (vp.amp_lfo_enabled) {
      v.amplfo = new LFO(vp.amp_lfo, basefreq, samplerate, buffersize);
      newamp[u] *= v.amplfo->nextamplitude();
    }
    if (vp.freq_envelope_enabled)
      v.freqenv = new Envelope(vp.freq_envelope, basefreq, samplerate, buffersize);
    if (vp.freq_lfo_enabled) v.freqlfo = new LFO(vp.freq_lfo, basefreq, samplerate, buffersize);
    if (vp.filter_enabled) {
      v.filterl = new Filter(vp.filter, samplerate, buffersize);
      v.filterr = new Filter(vp.filter, samplerate, buffersize);
    }
    if (vp.filter_envelope_enabled)
      v.filterenv = new Envelope(vp.filter_envelope, basefreq, samplerate, buffersize);
    if (vp.filter_lfo_enabled)
      v.filterlfo = new LFO(vp.filter_lfo, basefreq, samplerate, buffersize);
    v.filtertracking = vp.filter->trackingoctaves(basefreq);

    // A unit modulated by a lower one reads that unit's output block, so it needs no table.
    if (v.modtype != MODNONE && v.modsource == -1) {
      vp.fm_oscil->setseed(std::rand());
      v.modtable = new float[tablesize + WRAPSAMPLES]();
      const int c = modulatorsource(u);
      OscilGen *osc = params->voices[c].fm_oscil;
      // Morph and ring put the modulator itself into the sound, so its table is rendered for its
      // real pitch. The other kinds ask for pitch 1 unless the oscillator's harmonics are
      // adaptive.
      const float freq = osc->Padaptiveharmonics != 0 || v.modtype == MORPH || v.modtype == RING
                             ? modulatorfrequency(u)
                             : 1.0f;
      if (g.harmonic_randomness_grouping == 0) osc->setseed(std::rand());
      // Rendered once per sub-voice: each render moves the random sequence on.
      for (int k = 0; k < unisoncount[u]; ++k)
        modphaseint[u][k] = static_cast<unsigned int>(
            (phaseint[u][k] + osc->renderplain(v.modtable, freq)) % tablesize);
      // Needed only after the last render, because each render in the loop writes to the same
      // table.
      fillwrap(v.modtable);
      const int offset = static_cast<int>(
          std::trunc((vp.oscil_fm_phase - 64.0) / 128.0 * tablesize + 4.0 * tablesize));
      for (int k = 0; k < unisoncount[u]; ++k)
        modphaseint[u][k] = static_cast<unsigned int>((modphaseint[u][k] + offset) % tablesize);
    }

    if (vp.fm_freq_envelope_enabled)
      v.modfreqenv = new Envelope(vp.fm_freq_envelope, basefreq, samplerate, buffersize);
    newmodamp[u] = v.modvolume * controller->fmamp.factor;
    if (vp.fm_amp_envelope_enabled) {
      v.modampenv = new Envelope(vp.fm_amp_envelope, basefreq, samplerate, buffersize);
      newmodamp[u] *= v.modampenv->nextamplitude();  // no discarded first value here
    }
  }

  // A unit's output block exists when a higher unit reads it, enabled or not.
  for (int u = 0; u < UNITS; ++u)
    if (units[u].enabled && units[u].modsource >= 0 && units[units[u].modsource].output == nullptr)
      units[units[u].modsource].output = new float[buffersize]();
}

// ---- Helpers of construction and restart ----------------------------------

float ADnote::unitfrequency(int n) const {
  const ADvoiceState &v = units[n];
  // All detunes are in cents and add up in semitones: base 440 with coarse 100, fine 50 and
  // neutral factors gives 1.5 semitones, about 479.8 Hz. Portamento, pitch wheel, envelopes and
  // LFOs are left out; refreshparams multiplies them in for each block.
  const double detune = v.coarsedetune / 100.0 +
                        v.finedetune / 100.0 * controller->bandwidth.factor * bwdetunefactor +
                        globaldetune / 100.0;
  const double base = v.fixedfreq == 0 ? basefreq : fixedfrequency(v.fixedet, midinote);
  return static_cast<float>(base * std::pow(2.0, detune / 12.0));
}

float ADnote::blockunitfrequency(int n) {
  // Between restarts only the bandwidth controller moves V(n).
  const float bandwidth = controller->bandwidth.factor;
  // Saves a power per unit and block while the controller rests. Anything else that feeds
  // unitfrequency may change only where the valid flag is cleared, as reinitnote does.
  if (!unitfreqvalid[n] || !samebits(bandwidth, unitfreqbandwidth[n])) {
    unitfreq[n] = unitfrequency(n);
    unitfreqbandwidth[n] = bandwidth;
    unitfreqvalid[n] = true;
  }
  return unitfreq[n];
}

float ADnote::modulatorfrequency(int n) const {
  return static_cast<float>(unitfrequency(n) * std::pow(2.0, units[n].moddetune / 100.0 / 12.0));
}

float ADnote::modulatorvolume(int n) const {
  const ADvoiceParams &vp = params->voices[n];
  const double damp = vp.fm_volume_damp;
  const double w = ratio127(vp.fm_volume);
  // A pitch taken to 0 by an extreme detune is infinitely low: 440/0 read as infinity.
  const double pitch = unitfrequency(n);
  const double relative = pitch > 0.0 ? 440.0 / pitch : HUGE_VAL;
  // For morph and ring, damp 64 makes the exponent 0 and the depth independent of pitch. Near damp
  // 127 the exponent is almost 1, so a note at 880 Hz gets about half the depth of one at 440 Hz.
  double q = std::pow(relative, damp / 64.0 - 1.0);
  double volume;
  switch (units[n].modtype) {
    case PHASEMOD:
      // Phase modulation uses an exponent larger by 1 than the other kinds: at damp 64 its depth
      // halves with each octave up, while that of frequency modulation stays constant.
      q = std::pow(relative, damp / 64.0);
      // Subtracting 1 makes volume 0 give no modulation at all, although the scale is exponential.
      volume = (std::exp(w * FMVOLUMEEXP) - 1.0) * q * 4.0;
      break;
    case FREQMOD:
      volume = (std::exp(w * FMVOLUMEEXP) - 1.0) * q * 4.0;
      break;
    default:
      // Limited to 1, so pitch tracking can only lower the depth of a morph or ring modulator,
      // even for low notes where q exceeds 1.
      volume = w * (q < 1.0 ? q : 1.0);
      break;
  }
  return static_cast<float>(volume * velocitycurve(velocity, vp.fm_velocity_sensing));
}

int ADnote::delayinblocks(int delay) const {
  // (e^(x ln 50) - 1) / 10 seconds, in whole blocks.
  const double seconds = (std::exp(ratio127(delay) * std::log(50.0)) - 1.0) / 10.0;
  // Setting 0 gives no delay and 127 gives 4.9 seconds; at 48000 samples per second and blocks of
  // 256 that is 918.75, cut to 918 blocks.
  return static_cast<int>(std::trunc(seconds / buffersize * samplerate));
}

int ADnote::carriersource(int n) const {
  const int c = params->voices[n].ext_oscil;
  // An index outside the units means the unit's own oscillator. The borrowed unit's own ext_oscil
  // is not followed, so borrowing goes one step deep.
  return c >= 0 && c < UNITS ? c : n;
}

int ADnote::modulatorsource(int n) const {
  const int c = params->voices[n].ext_fm_oscil;
  return c >= 0 && c < UNITS ? c : n;
}

// The restriction follows from the render order: units are rendered by rising index, so only a
// lower unit has already written its output for the current block.
void ADnote::applymodsourcerule() {
  // Only a lower unit can modulate; anything else means the unit's own table.
  for (int u = 0; u < UNITS; ++u)
    if (units[u].modsource >= u || units[u].modsource < 0) units[u].modsource = -1;
}

// Interpolation reads the sample after the current one. At the last index that is the first copied
// sample, equal to table[0], so the period closes without a click. Call this after each render
// into a table.
void ADnote::fillwrap(float *table) const {
  for (int i = 0; i < WRAPSAMPLES; ++i) table[oscilsize + i] = table[i];
}

int ADnote::unitdelay(int n) const {
  if (n < 0 || n >= UNITS) return 0;
  return units[n].delayblocks;
}

// ---- Release, legato, freeing ---------------------------------------------

void ADnote::startrelease() {
  // Only envelopes are told of the release; units still waiting out their delay are included. The
  // note itself ends later, when synthesize finds the global amplitude envelope finished.
  for (int u = 0; u < UNITS; ++u) {
    ADvoiceState &v = units[u];
    if (v.enabled == 0) continue;
    if (v.ampenv) v.ampenv->startrelease();
    if (v.freqenv) v.freqenv->startrelease();
    if (v.filterenv) v.filterenv->startrelease();
    if (v.modfreqenv) v.modfreqenv->startrelease();
    if (v.modampenv) v.modampenv->startrelease();
  }
  if (freqenv) freqenv->startrelease();
  if (filterenv) filterenv->startrelease();
  if (ampenv) ampenv->startrelease();
}

// A legato change applies only to a note that is still alive. When the crossfade refuses the
// restart, nothing in the note is altered here.
void ADnote::retrigger(float freq, float velocity_, int portamento_, int midinote_, bool external) {
  if (enabled != 1) return;
  if (!crossfade.restart(freq, velocity_, portamento_, midinote_, external)) return;
  reinitnote(freq, velocity_, portamento_, midinote_);
}

// Moves a running note to new values without building anything: tables are rendered again in
// place, while phases, envelopes, LFOs, sub-voice counts and the modulation kind carry on from the
// note start.
void ADnote::reinitnote(float freq, float velocity_, int portamento_, int midinote_) {
  const ADglobalParams &g = params->global;
  portamento = portamento_;
  midinote = midinote_;
  basefreq = freq;
  velocity = velocity_ > 1.0f ? 1.0f : velocity_;

  globaldetune = detunecents(g.detune_type, g.coarse_detune, g.detune);
  bwdetunefactor = params->bandwidthfactor();
  globalpan = g.panning == 0 ? static_cast<float>(rnd()) : static_cast<float>(g.panning / 128.0);
  filtercentre = notefiltercentre(g.filter, g.filter_velocity_sensing_amplitude,
                                  g.filter_velocity_sensing, velocity);

  for (int u = 0; u < UNITS; ++u) {
    unitfreqvalid[u] = false;  // the note and the detunes change here
    ADvoiceState &v = units[u];
    if (v.enabled == 0) continue;
    const ADvoiceParams &vp = params->voices[u];
    v.fixedfreq = vp.fixed_freq;
    v.fixedet = vp.fixed_freq_et;
    const int dtype = vp.detune_type != 0 ? vp.detune_type : g.detune_type;
    v.coarsedetune = detunecents(dtype, vp.coarse_detune, 8192);
    v.finedetune = detunecents(dtype, 0, vp.detune);
    v.moddetune = detunecents(vp.fm_detune_type != 0 ? vp.fm_detune_type : g.detune_type,
                              vp.fm_coarse_detune, vp.fm_detune);
    const int c = carriersource(u);
    if (g.harmonic_randomness_grouping == 0) params->voices[c].oscil->setseed(std::rand());
    // The start offset is not used: the phases run on.
    params->voices[c].oscil->render(v.table, unitfrequency(u), vp.resonance);
    fillwrap(v.table);
    v.filtercentre = vp.filter->freqoctaves();
    v.bypass = vp.filter_bypass;
    v.modsource = vp.input_voice;
    v.modvolume = modulatorvolume(u);
    // A delayed unit waits its delay again.
    v.delayblocks = delayinblocks(vp.delay);
  }

  globalvolume = static_cast<float>(4.0 * std::pow(0.1, 3.0 * (1.0 - g.volume / 96.0)) *
                                    velocitycurve(velocity, g.amp_velocity_sensing));
  const float env = ampenv->nextamplitude();
  const float lfo = amplfo->nextamplitude();
  newglobalamp = globalvolume * env * lfo;
  filterq = g.filter->qfactor();
  filtertracking = g.filter->trackingoctaves(basefreq);

  // The sources were just read again from the settings, so the rule has to be applied again. No
  // output block or modulator table is allocated here; modulatorsignal gives silence where one is
  // absent.
  applymodsourcerule();

  for (int u = 0; u < UNITS; ++u) {
    ADvoiceState &v = units[u];
    if (v.enabled == 0) continue;
    const ADvoiceParams &vp = params->voices[u];
    v.noise = vp.type;
    v.volume = static_cast<float>(std::pow(0.1, 3.0 * (1.0 - ratio127(vp.volume))) *
                                  velocitycurve(velocity, vp.velocity_sensing));
    if (vp.volume_minus) v.volume = -v.volume;
    v.pan = vp.panning == 0 ? static_cast<float>(rnd()) : static_cast<float>(vp.panning / 128.0);
    newamp[u] = 1.0f;
    // The setting and the object are both tested, since a switch turned on after the note start
    // has no envelope or LFO behind it.
    if (vp.amp_envelope_enabled && v.ampenv) newamp[u] *= v.ampenv->nextamplitude();
    if (vp.amp_lfo_enabled && v.amplfo) newamp[u] *= v.amplfo->nextamplitude();
    v.filtertracking = vp.filter->trackingoctaves(basefreq);
    if (v.modtype != MODNONE && v.modsource == -1) {
      // The modulator table stays as rendered at note start.
      vp.fm_oscil->setseed(std::rand());
      if (g.harmonic_randomness_grouping == 0)
        params->voices[modulatorsource(u)].fm_oscil->setseed(std::rand());
      if (v.modtable) fillwrap(v.modtable);
    }
    newmodamp[u] = v.modvolume * controller->fmamp.factor;
    if (vp.fm_amp_envelope_enabled && v.modampenv) newmodamp[u] *= v.modampenv->nextamplitude();
  }
}

// Runs when a unit's own amplitude envelope ends, in the middle of a note, and for the remaining
// units from freenote. The output block is kept, because only freenote may delete it.
void ADnote::freevoice(int n) {
  ADvoiceState &v = units[n];
  delete[] stepint[n];
  delete[] stepfrac[n];
  delete[] modstepint[n];
  delete[] modstepfrac[n];
  delete[] phaseint[n];
  delete[] phasefrac[n];
  delete[] modphaseint[n];
  delete[] modphasefrac[n];
  stepint[n] = phaseint[n] = nullptr;
  stepfrac[n] = phasefrac[n] = modstepfrac[n] = modphasefrac[n] = nullptr;
  modstepint[n] = modphaseint[n] = nullptr;
  delete[] v.table;
  v.table = nullptr;
  delete[] baseratio[n];
  delete[] ratio[n];
  delete[] invert[n];
  delete[] fmintegral[n];
  delete[] vibrato[n].speed;
  delete[] vibrato[n].position;
  baseratio[n] = ratio[n] = fmintegral[n] = nullptr;
  invert[n] = nullptr;
  vibrato[n].speed = vibrato[n].position = nullptr;

  delete v.freqenv;
  delete v.freqlfo;
  delete v.ampenv;
  delete v.amplfo;
  delete v.filterl;
  delete v.filterr;
  delete v.filterenv;
  delete v.filterlfo;
  delete v.modfreqenv;
  delete v.modampenv;
  v.freqenv = v.ampenv = v.filterenv = v.modfreqenv = v.modampenv = nullptr;
  v.freqlfo = v.amplfo = v.filterlfo = nullptr;
  v.filterl = v.filterr = nullptr;
  delete[] v.modtable;
  v.modtable = nullptr;

  // A higher unit may still read the block: it holds silence from now on.
  if (v.output)
    for (int i = 0; i < buffersize; ++i) v.output[i] = 0.0f;
  // Takes the unit out of every later loop and stops freenote from freeing it a second time.
  v.enabled = 0;
}

void ADnote::freenote() {
  for (int u = 0; u < UNITS; ++u) {
    if (units[u].enabled == 1) freevoice(u);
    // Deleted for all units whatever their state: a disabled unit can own an output block, and one
    // freed earlier has kept its own.
    delete[] units[u].output;
    units[u].output = nullptr;
  }
  delete freqenv;
  delete freqlfo;
  delete ampenv;
  delete amplfo;
  delete filterl;
  delete filterr;
  delete filterenv;
  delete filterlfo;
  freqenv = ampenv = filterenv = nullptr;
  freqlfo = amplfo = filterlfo = nullptr;
  filterl = filterr = nullptr;
  // From now on synthesize returns 0 and the destructor skips this function.
  enabled = 0;
}

ADnote::~ADnote() {
  if (enabled == 1) freenote();
  delete[] workl;
  delete[] workr;
  delete[] directl;
  delete[] directr;
  delete[] modbuf;
  // These blocks belong to the object and not to the sounding note, so they outlive freenote and
  // are released here whether or not the note has ended.
  for (int k = 0; k < maxunison; ++k) delete[] subvoicebufs[k];
  delete[] subvoicebufs;
}

// ---- Once per block -------------------------------------------------------

void ADnote::refreshparams() {
  // Call exactly once per block, before rendering: each call moves the envelopes and LFOs one step
  // on and shifts the "new" amplitudes to "old", so an extra call would speed the note up and
  // break the ramps.
  const Controller &ctl = *controller;
  const float freqenvvalue = freqenv->nextvalue();
  const float freqlfovalue = freqlfo->nextvalue();
  // The factor 0.01 turns cents into semitones. The modulation wheel scales the LFO part only, not
  // the envelope.
  const float globalpitch = 0.01f * (freqenvvalue + freqlfovalue * ctl.modwheel.factor);

  oldglobalamp = newglobalamp;
  const float env = ampenv->nextamplitude();
  const float lfo = amplfo->nextamplitude();
  newglobalamp = globalvolume * env * lfo;

  const float filterenvvalue = filterenv->nextvalue();
  const float filterlfovalue = filterlfo->nextvalue();
  setnotefilter(
      filterl, stereo ? filterr : nullptr,
      filterenvvalue + filterlfovalue + filtercentre + ctl.filtercutoff.octaves + filtertracking,
      filterq * ctl.filterq.factor);

  const float glide = portamentoratio(portamento, ctl);
  const int tablesize = oscilsize;

  for (int u = 0; u < UNITS; ++u) {
    ADvoiceState &v = units[u];
    if (v.enabled != 1) continue;
    // Counted down only while it runs, so a long note never wraps it round.
    if (v.delayblocks > 0) --v.delayblocks;
    // A waiting unit's envelopes and LFOs stand still, so it starts from their beginning. The
    // count drops before this test: a delay of 3 blocks gives two silent blocks and sound in the
    // third.
    if (v.delayblocks > 0) continue;

    const int count = unisoncount[u];
    if (count == 1) {
      ratio[u][0] = 1.0f;
    } else {
      Vibrato &vib = vibrato[u];
      const float spreadfactor = ctl.bandwidth.factor * bwdetunefactor;
      for (int k = 0; k < count; ++k) {
        float pos = vib.position[k] + vib.speed[k];
        // A position that passes a limit is set on it and turns round, so it bounces between -1
        // and 1 at an even pace.
        if (pos <= -1.0f) {
          pos = -1.0f;
          vib.speed[k] = -vib.speed[k];
        } else if (pos >= 1.0f) {
          pos = 1.0f;
          vib.speed[k] = -vib.speed[k];
        }
        vib.position[k] = pos;
        // In double, so the limits give exactly -1 and 1.
        const double p = pos;
        // Rounds the corners of that triangle: the slope falls to 0 at both limits, so the pitch
        // turns smoothly. Position 0.5 gives 0.6875, and 1 gives 1.
        const float w = static_cast<float>((p - 0.333333333 * p * p * p) * 1.5);
        // Only the deviation from 1 is scaled, so a factor of 0 brings all sub-voices to the same
        // pitch. Base 1.02, wave 0.5, depth 0.01 and factor 2 give 1 + (0.02 + 0.005) * 2 = 1.05.
        ratio[u][k] = 1.0f + ((baseratio[u][k] - 1.0f) + w * vib.depth) * spreadfactor;
      }
    }

    // The previous target becomes the start of the new ramp, so amplitudes join at the block
    // border.
    oldamp[u] = newamp[u];
    newamp[u] = 1.0f;
    if (v.ampenv) newamp[u] *= v.ampenv->nextamplitude();
    if (v.amplfo) newamp[u] *= v.amplfo->nextamplitude();

    if (v.filterl) {
      float c = v.filtercentre;
      if (v.filterenv) c += v.filterenv->nextvalue();
      if (v.filterlfo) c += v.filterlfo->nextvalue();
      c += v.filtertracking;
      // Computed once and given to both filters, so left and right stay tuned alike.
      const float frequency = v.filterl->controltofrequency(c);
      v.filterl->setfrequency(frequency);
      if (stereo) v.filterr->setfrequency(frequency);
    }

    // Noise has no pitch, so everything below, the table steps and the modulator included, is left
    // out for it.
    if (v.noise != 0) continue;

    float unitpitch = 0.0f;
    // The bandwidth controller scales the unit's LFO but not its frequency envelope, which is
    // added afterwards.
    if (v.freqlfo) unitpitch = v.freqlfo->nextvalue() / 100.0f * ctl.bandwidth.factor;
    if (v.freqenv) unitpitch += v.freqenv->nextvalue() / 100.0f;
    const float freq = static_cast<float>(blockunitfrequency(u) *
                                          pitchpower[u].of((unitpitch + globalpitch) / 12.0) *
                                          ctl.pitchwheel.freqfactor);
    const float fg = std::fabs(freq * glide);
    for (int k = 0; k < count; ++k) {
      // Table samples to advance per output sample: 440 Hz with a table of 1024 at 48000 is about
      // 9.387, split into 9 and 0.387.
      float speed =
          fg * ratio[u][k] * static_cast<float>(tablesize) / static_cast<float>(samplerate);
      // One table length per sample is the upper limit, which also catches an infinite speed
      // before it is split.
      if (speed > tablesize) speed = static_cast<float>(tablesize);
      splitstep(speed, tablesize, stepint[u][k], stepfrac[u][k]);
    }

    if (v.modtype != MODNONE) {
      float modpitch = v.moddetune / 100.0f;
      if (v.modfreqenv) modpitch += v.modfreqenv->nextvalue() / 100.0f;
      // Built on the carrier's final frequency, so the modulator follows bends, envelopes and LFOs
      // of the carrier and keeps its interval to it.
      const float modfreq = static_cast<float>(modpitchpower[u].of(modpitch / 12.0) * freq);
      const float mfg = std::fabs(modfreq * glide);
      for (int k = 0; k < count; ++k) {
        float speed =
            mfg * ratio[u][k] * static_cast<float>(tablesize) / static_cast<float>(samplerate);
        if (speed > tablesize) speed = static_cast<float>(tablesize);
        int whole;
        splitstep(speed, tablesize, whole, modstepfrac[u][k]);
        modstepint[u][k] = static_cast<unsigned int>(whole);
      }
      oldmodamp[u] = newmodamp[u];
      newmodamp[u] = v.modvolume * ctl.fmamp.factor;
      if (v.modampenv) newmodamp[u] *= v.modampenv->nextamplitude();
    }
  }
}

// Renders one block: parameters first, then the units with global filter and note amplitude, then
// punch and the legato crossfade. It returns 0 only if the note had already ended; the block in
// which it ends still returns 1.
int ADnote::synthesize(float *left, float *right) {
  const int n = buffersize;
  if (enabled == 0) {
    for (int i = 0; i < n; ++i) left[i] = right[i] = denormalkillbuf[i];
    return 0;
  }

  refreshparams();
  const int single = singleunitloop ? singleunit() : -1;
  // rendersingle refuses before it writes anything, so the general path can still render the same
  // block from unchanged phases and filters.
  if (single >= 0 && rendersingle(single, left, right)) {
    singleused = true;
  } else {
    renderunits(left, right);
    // Belongs to the general path alone, as rendersingle has already put the note amplitude and
    // pan into its samples.
    applyamplitude(left, right, n, oldglobalamp, newglobalamp, globalpan);
  }
  punch.apply(left, right, n);
  crossfade.process(*this, left, right, n);

  // Checked after rendering, so the last block is still heard, faded out, before the note's
  // objects are deleted.
  if (ampenv->isfinished()) {
    fadeoutlastblock(left, right, n);
    freenote();
  }
  return 1;
}

void ADnote::renderunits(float *left, float *right) {
  const int n = buffersize;
  // Both channels start from the small values of the denormal block instead of zero, so the
  // recursive filters are not fed pure silence. renderloop adds the same block sample by sample.
  for (int i = 0; i < n; ++i) {
    left[i] = denormalkillbuf[i];
    right[i] = denormalkillbuf[i];
  }

  // The bypass sums are kept only in blocks in which a unit bypasses.
  bool direct = false;
  for (int u = 0; u < UNITS; ++u)
    if (units[u].enabled == 1 && units[u].delayblocks < 1 && units[u].bypass) direct = true;
  if (direct)
    for (int i = 0; i < n; ++i) directl[i] = directr[i] = 0.0f;

  for (int u = 0; u < UNITS; ++u)
    if (units[u].enabled == 1 && units[u].delayblocks < 1) renderunit(u, left, right);

  if (stereo) {
    // Both channels in one pass where the filter allows it: the same bits.
    Filter::filterpair(*filterl, *filterr, left, right);
  } else {
    filterl->filterbuffer(left);
    for (int i = 0; i < n; ++i) right[i] = left[i];
    if (direct)
      for (int i = 0; i < n; ++i) directr[i] = directl[i];
  }
  // Bypassing units join only after the global filter, which is why they were summed apart.
  if (direct) {
    for (int i = 0; i < n; ++i) {
      left[i] += directl[i];
      right[i] += directr[i];
    }
  }
}

int ADnote::singleunit() const {
  int single = -1;
  for (int u = 0; u < UNITS; ++u) {
    // Looks for exactly one sounding unit: a second one, or none at all, sends the block to the
    // general path.
    if (units[u].enabled != 1 || units[u].delayblocks >= 1) continue;
    if (single >= 0) return -1;
    single = u;
  }
  if (single < 0) return -1;
  const ADvoiceState &v = units[single];
  const bool plain = v.noise == 0 && (v.modtype == MODNONE || v.modtype == MODPLAIN);
  const bool finishing = v.ampenv && v.ampenv->isfinished();
  // Each condition stands for work that renderloop does not do: mixing sub-voices, a unit filter,
  // the fade of the first or last block, the bypass sum, or an output block for a higher unit.
  if (!plain || unisoncount[single] != 1 || v.filterl || firstblock[single] || finishing ||
      v.bypass || v.output)
    return -1;
  return single;
}

bool ADnote::rendersingle(int n, float *left, float *right) {
  const int len = buffersize;
  AnalogFilter *fl = filterl->analogfilter();
  AnalogFilter *fr = stereo ? filterr->analogfilter() : nullptr;
  if (!fl || !fl->steppable(len)) return false;
  // Both channels run through the same ORDER instance of the loop, so their filters must agree in
  // order.
  if (stereo && (!fr || !fr->steppable(len) || fr->order() != fl->order())) return false;
  const BlockRamp unit = unitramp(oldamp[n], newamp[n], 1, len);
  // The three gain types let the common cases, a gain of exactly 1 and a constant one, run without
  // reading a gain for each sample.
  if (unit.steady && unit.held == 1.0f) {
    rendersingle(n, UnityGain{}, fl, fr, left, right);
  } else if (unit.steady) {
    rendersingle(n, SteadyGain{unit.held}, fl, fr, left, right);
  } else {
    // modbuf is free for this, since a unit accepted by singleunit has no modulator to render.
    unit.fill(modbuf, len, 1.0f);
    rendersingle(n, BlockGain{modbuf}, fl, fr, left, right);
  }
  return true;
}

template <class UnitGain>
void ADnote::rendersingle(int n, const UnitGain &unitgain, AnalogFilter *fl, AnalogFilter *fr,
                          float *left, float *right) {
  const int len = buffersize;
  const float pan = globalpan, rpan = 1.0f - globalpan;
  const BlockRamp note = noteramp(oldglobalamp, newglobalamp, len);
  // The product gain * pan first, as applyamplitude takes it.
  if (note.steady) {
    const SteadyGain l{note.held * pan}, r{note.held * rpan};
    if (fl->order() == 1)
      renderloop<1>(n, unitgain, l, r, fl, fr, left, right);
    else
      renderloop<2>(n, unitgain, l, r, fl, fr, left, right);
    return;
  }
  // workl and workr hold gains here, not sound; renderloop writes its samples straight to left and
  // right.
  note.fill(workl, len, pan);
  note.fill(workr, len, rpan);
  const BlockGain l{workl}, r{workr};
  if (fl->order() == 1)
    renderloop<1>(n, unitgain, l, r, fl, fr, left, right);
  else
    renderloop<2>(n, unitgain, l, r, fl, fr, left, right);
}

// The per-sample steps of renderplain, unitamplitude, the sum into the
// denormal block, the global filter and applyamplitude, in their order, so
// that the oscillator's and the amplitude's work overlap the filter's
// recursion.
template <int ORDER, class UnitGain, class NoteGain>
void ADnote::renderloop(int n, const UnitGain &unitgain, const NoteGain &notel,
                        const NoteGain &noter, AnalogFilter *fl, AnalogFilter *fr, float *left,
                        float *right) {
  const ADvoiceState &v = units[n];
  const int len = buffersize;
  const float *table = v.table;
  // Wrapping by mask works only if the table size is a power of two.
  const int mask = oscilsize - 1;
  int p = phaseint[n][0];
  float f = phasefrac[n][0];
  const int s = stepint[n][0];
  const float g = stepfrac[n][0];
  const float *noise = denormalkillbuf;
  auto unitsample = [&](int i) {
    // The same interpolation and phase steps as renderplain, so a note may change between the two
    // paths from block to block without a jump; a change to either must be made in both.
    const float x = table[p] * (1.0f - f) + f * table[p + 1];
    f += g;
    if (f >= 1.0f) {
      f -= 1.0f;
      p += 1;
    }
    p = (p + s) & mask;
    return unitgain(x, i);
  };

  // A centred pan of 0.5 times 2 is a gain of 1, so a centred unit is as loud in each stereo
  // channel as it is in mono, where the pan is ignored.
  const float gl = stereo ? v.volume * v.pan * 2.0f : v.volume;
  const float gr = v.volume * (1.0f - v.pan) * 2.0f;
  // In mono one filter takes the samples and the right channel is the left
  // one before the pan. A centred unit gives both channels the same samples:
  // while the two filters are in the same state one recursion serves both.
  const bool twins = stereo && samebits(gl, gr) && fl->samestate(*fr);
  if (!stereo || twins) {
    AnalogFilter::Stepper h = fl->startsteps();
    for (int i = 0; i < len; ++i) {
      const float y = h.step<ORDER>(noise[i] + unitsample(i) * gl);
      left[i] = notel(y, i);
      right[i] = noter(y, i);
    }
    fl->endsteps(h);
    // The right filter did not run, so it receives the left one's end state; otherwise it would
    // lag behind when the channels part in a later block.
    if (twins) fr->endsteps(h);
  } else {
    AnalogFilter::Stepper hl = fl->startsteps(), hr = fr->startsteps();
    for (int i = 0; i < len; ++i) {
      const float w = unitsample(i);
      const float yl = hl.step<ORDER>(noise[i] + w * gl);
      const float yr = hr.step<ORDER>(noise[i] + w * gr);
      left[i] = notel(yl, i);
      right[i] = noter(yr, i);
    }
    fl->endsteps(hl);
    fr->endsteps(hr);
  }
  // The phase is kept in locals during the loop and stored here, so the next block, on either
  // path, continues from the next sample.
  phaseint[n][0] = p;
  phasefrac[n][0] = f;
}

// ---- Unit render ----------------------------------------------------------

void ADnote::renderunit(int n, float *left, float *right) {
  ADvoiceState &v = units[n];
  const int len = buffersize;
  const int count = unisoncount[n];

  // A single sub-voice has both mix gains 1: it renders straight into the
  // unit's left block, and in stereo the right block is the same block
  // until a unit filter makes the two channels differ.
  float *const *bufs = count == 1 ? &workl : subvoicebufs;
  // The noise setting comes before the modulation kind, so a noise unit ignores its modulator.
  if (v.noise != 0) {
    rendernoise(n, bufs);
  } else {
    switch (v.modtype) {
      case MORPH:
        rendermorphring(n, bufs, false);
        break;
      case RING:
        rendermorphring(n, bufs, true);
        break;
      case PHASEMOD:
        renderpmfm(n, bufs, false);
        break;
      case FREQMOD:
        renderpmfm(n, bufs, true);
        break;
      // Reached by unmodulated units and by MODPLAIN, whose modulator is prepared but not heard.
      default:
        renderplain(n, bufs);
        break;
    }
  }

  float *wl = workl;
  float *wr = nullptr;  // a separate right block
  if (count > 1) {
    mixsubvoices(n);
    if (stereo) wr = workr;
  } else if (stereo && v.filterr) {
    // Each filter works in place with its own state, so the channels need separate blocks from
    // this point on.
    for (int i = 0; i < len; ++i) workr[i] = workl[i];
    wr = workr;
  }

  unitamplitude(n, wl);
  if (wr) unitamplitude(n, wr);

  // Cleared after one use, so only the first sounding block of a unit, which for a delayed unit
  // comes after its wait, is faded in.
  if (firstblock[n]) {
    fadeinfirstblock(wl, len);
    if (wr) fadeinfirstblock(wr, len);
    firstblock[n] = 0;
  }

  if (v.filterl) v.filterl->filterbuffer(wl);
  // wr is set whenever this runs: stereo with several sub-voices uses workr, and stereo with a
  // filter got its copy above.
  if (stereo && v.filterr) v.filterr->filterbuffer(wr);

  const bool unitfinished = v.ampenv && v.ampenv->isfinished();
  if (unitfinished) {
    const float fn = static_cast<float>(len);
    // A straight fade over the unit's last block, so it ends without a step: a block of 4 has the
    // gains 1, 0.75, 0.5 and 0.25.
    for (int i = 0; i < len; ++i) {
      const float g = 1.0f - static_cast<float>(i) / fn;
      wl[i] *= g;
      if (wr) wr[i] *= g;
    }
  }

  if (stereo && !wr) wr = wl;  // the right block is the left one
  // Taken before volume, pan and bypass, so those settings do not alter how strongly this unit
  // modulates a higher one. In stereo the block is the sum of both channels.
  if (v.output) {
    if (stereo)
      for (int i = 0; i < len; ++i) v.output[i] = wl[i] + wr[i];
    else
      for (int i = 0; i < len; ++i) v.output[i] = wl[i];
  }

  float *tl = v.bypass ? directl : left;
  float *tr = v.bypass ? directr : right;
  if (stereo) {
    const float gl = v.volume * v.pan * 2.0f;
    const float gr = v.volume * (1.0f - v.pan) * 2.0f;
    for (int i = 0; i < len; ++i) {
      tl[i] += wl[i] * gl;
      tr[i] += wr[i] * gr;
    }
  } else {
    const float g = v.volume;
    for (int i = 0; i < len; ++i) tl[i] += wl[i] * g;
  }

  // Stays at the end, once the faded block has been added to the mix; afterwards the unit has no
  // tables or phases left to render from.
  if (unitfinished) freevoice(n);
}

void ADnote::renderplain(int n, float *const *bufs) {
  const float *table = units[n].table;
  const int mask = oscilsize - 1;
  const int len = buffersize;
  for (int k = 0; k < unisoncount[n]; ++k) {
    int p = phaseint[n][k];
    float f = phasefrac[n][k];
    const int s = stepint[n][k];
    const float g = stepfrac[n][k];
    float *out = bufs[k];
    for (int i = 0; i < len; ++i) {
      out[i] = table[p] * (1.0f - f) + f * table[p + 1];
      // The fraction moves first and carries into the index: with a table of 1024, index 1023,
      // fraction 0.75 and a step of 2.5, the fraction becomes 0.25, the index 1024, and 1024 + 2
      // wraps to 2.
      f += g;
      if (f >= 1.0f) {
        f -= 1.0f;
        p += 1;
      }
      p = (p + s) & mask;
    }
    phaseint[n][k] = p;
    phasefrac[n][k] = f;
  }
}

void ADnote::rendernoise(int n, float *const *bufs) {
  const int len = buffersize;
  for (int k = 0; k < unisoncount[n]; ++k) {
    float *out = bufs[k];
    // Every sample of every sub-voice is a separate draw in -1..1, so noise units advance the
    // random sequence with each block they render.
    for (int i = 0; i < len; ++i) out[i] = static_cast<float>(rnd() * 2.0 - 1.0);
  }
}

void ADnote::modulatorsignal(int n, int k, float *buf, bool fmodwrap) {
  const ADvoiceState &v = units[n];
  const int len = buffersize;
  // A lower unit supplies one finished block, so all sub-voices get the same modulator; with the
  // unit's own table each sub-voice runs through it at its own phase and step.
  if (v.modsource >= 0) {
    const float *src = units[v.modsource].output;
    for (int i = 0; i < len; ++i) buf[i] = src ? src[i] : 0.0f;
    return;
  }
  if (v.modtable == nullptr) {
    for (int i = 0; i < len; ++i) buf[i] = 0.0f;
    return;
  }
  const float *table = v.modtable;
  const unsigned int mask = static_cast<unsigned int>(oscilsize - 1);
  unsigned int q = modphaseint[n][k];
  float h = modphasefrac[n][k];
  const unsigned int s = modstepint[n][k];
  const float g = modstepfrac[n][k];
  for (int i = 0; i < len; ++i) {
    buf[i] = table[q] * (1.0f - h) + h * table[q + 1];
    h += g;
    if (h >= 1.0f) {
      // Both forms remove the whole part and agree while h is below 2.
      h = fmodwrap ? wrapfraction(h) : h - 1.0f;
      q += 1;
    }
    q = (q + s) & mask;
  }
  modphaseint[n][k] = q;
  modphasefrac[n][k] = h;
}

void ADnote::rendermorphring(int n, float *const *bufs, bool ring) {
  renderplain(n, bufs);
  // Held to 1, and kept so.
  if (newmodamp[n] > 1.0f) newmodamp[n] = 1.0f;
  // The old value is limited as well, since it is the start of this block's ramp; otherwise the
  // depth could begin above 1.
  if (oldmodamp[n] > 1.0f) oldmodamp[n] = 1.0f;
  const float a = oldmodamp[n], d = newmodamp[n] - oldmodamp[n];
  const int len = buffersize;
  const float fn = static_cast<float>(len);
  for (int k = 0; k < unisoncount[n]; ++k) {
    modulatorsignal(n, k, modbuf, false);
    float *out = bufs[k];
    for (int i = 0; i < len; ++i) {
      const float e = a + d * static_cast<float>(i) / fn;
      // Depth 0 leaves the carrier alone in both kinds; depth 1 gives the pure product for ring
      // and the modulator alone for morph. A carrier of 0.5, modulator of -0.4 and depth 0.5 give
      // 0.15 for ring and 0.05 for morph.
      if (ring)
        out[i] *= modbuf[i] * e + (1.0f - e);
      else
        out[i] = out[i] * (1.0f - e) + e * modbuf[i];
    }
  }
}

void ADnote::renderpmfm(int n, float *const *bufs, bool fm) {
  const int len = buffersize;
  const int tablesize = oscilsize;
  const int mask = tablesize - 1;
  const float *table = units[n].table;
  // With a table of 1024 this is 1/256, so a modulation signal of 256 moves the read position by
  // one table sample.
  const float pmscale = static_cast<float>(tablesize) * MODSCALE;
  // Dividing by the sample rate keeps the pitch swing the same at any rate: at 88200 each sample
  // adds half as much, over twice as many samples.
  const float fmscale =
      static_cast<float>(tablesize) * MODSCALE * FMREFRATE / static_cast<float>(samplerate);
  const float tablelength = static_cast<float>(tablesize);

  for (int k = 0; k < unisoncount[n]; ++k) {
    float *buf = bufs[k];
    // One block serves in turn as modulator signal, read offset and finished sound; each sample is
    // read before it is overwritten.
    modulatorsignal(n, k, buf, true);
    applyamplitude(buf, len, oldmodamp[n], newmodamp[n]);

    if (fm) {
      // Frequency modulation adds up its signal, and the sum carries over to the next block, while
      // phase modulation has no memory and only scales the signal.
      float c = fmintegral[n][k];
      for (int i = 0; i < len; ++i) {
        const float v = c + fmscale * buf[i];
        // Whole table lengths do not change the read position, so they are dropped, which keeps
        // the sum small and its fraction precise through a long note.
        c = std::fabs(v) < tablelength ? v : std::fmod(v, tablelength);
        // Written back as 0, or it would stay NaN for the rest of the note.
        if (!std::isfinite(c)) c = 0.0f;
        buf[i] = c;
      }
      fmintegral[n][k] = c;
    } else {
      for (int i = 0; i < len; ++i) buf[i] *= pmscale;
    }

    int p = phaseint[n][k];
    float f = phasefrac[n][k];
    const int s = stepint[n][k];
    const float g = stepfrac[n][k];
    for (int i = 0; i < len; ++i) {
      float x = buf[i];
      if (!std::isfinite(x)) x = 0.0f;
      // The whole part in double and reduced to the table, so a huge
      // modulation never overflows the int; the fraction from x itself.
      const double whole =
          x > 0.0f ? std::trunc(static_cast<double>(x)) : std::trunc(static_cast<double>(x) - 1.0);
      // An offset of 2.75 gives index 2 and fraction 0.75. For -0.25 the whole part is -1 and the
      // fraction -0.25 + 1 = 0.75, again -0.25 in sum.
      const int xi = wrapindex(whole, tablesize);
      const double shifted = x + SPLITOFFSET;
      float xf = static_cast<float>(shifted - std::trunc(shifted));  // fmod(shifted, 1)
      // Offset 0 also takes this path: its whole part is -1 and its fraction rounds to 1, which
      // the carry below turns back into no shift.
      if (whole < 0.0) xf += 1.0f;
      float cf = xf + f;
      int ci = xi + p;
      if (cf >= 1.0f) {
        cf = wrapfraction(cf);
        ci += 1;
      }
      ci &= mask;
      buf[i] = table[ci] * (1.0f - cf) + cf * table[ci + 1];
      // Only the carrier's own phase advances here. The modulation offset is added to each read
      // afresh and is not kept in the stored phase.
      f += g;
      if (f >= 1.0f) {
        f = wrapfraction(f);
        p += 1;
      }
      p = (p + s) & mask;
    }
    phaseint[n][k] = p;
    phasefrac[n][k] = f;
  }
}

void ADnote::mixsubvoices(int n) {
  const int len = buffersize;
  const int count = unisoncount[n];
  for (int i = 0; i < len; ++i) workl[i] = 0.0f;
  if (stereo)
    for (int i = 0; i < len; ++i) workr[i] = 0.0f;

  for (int k = 0; k < count; ++k) {
    const float *buf = subvoicebufs[k];
    if (!stereo) {
      // Phase inversion has no effect in mono.
      for (int i = 0; i < len; ++i) workl[i] += buf[i];
      continue;
    }
    // The placement gains in double, as the mix is.
    double x = count == 1 ? 0.0 : static_cast<double>(k) / (count - 1) * 2.0 - 1.0;
    // Sub-voices start evenly placed between -1 and 1. Spread 0 draws them all to the centre, 0.5
    // leaves them in place, and 1 pushes each fully to the side it is on, a middle one to the
    // right.
    const double d = unisonspread[n] * 2.0;
    if (d > 1.0)
      x = (2.0 - d) * x + (d - 1.0) * (x >= 0.0 ? 1.0 : -1.0);
    else
      x = x * d;
    double gl = 1.0, gr = 1.0;
    if (count > 1) {
      // Place 0 gives both channels gain 1, place -0.5 gives 1 and 0.5, and place 1 gives 0 and 1.
      // The limit at 1 means that moving a sub-voice lowers the far channel and does not raise the
      // near one.
      const double h = (x + 1.0) * 0.5;
      gl = (1.0 - h) * 2.0;
      gr = h * 2.0;
      if (gl > 1.0) gl = 1.0;
      if (gr > 1.0) gr = 1.0;
    }
    // Both channels change sign together, so the place stays the same and only the way this
    // sub-voice adds to the others differs.
    if (invert[n][k]) {
      gl = -gl;
      gr = -gr;
    }
    for (int i = 0; i < len; ++i) {
      workl[i] = static_cast<float>(workl[i] + gl * buf[i]);
      workr[i] = static_cast<float>(workr[i] + gr * buf[i]);
    }
  }
}

void ADnote::unitamplitude(int n, float *w) {
  unitramp(oldamp[n], newamp[n], unisoncount[n], buffersize).apply(w, buffersize);
}
