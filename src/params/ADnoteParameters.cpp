// ADD synthesis settings: construction order, defaults, the scalar mappings and the XML form.
#include "params/ADnoteParameters.h"

#include <cmath>
#include <cstdlib>

#include "core/XMLtree.h"
#include "params/EnvelopeParams.h"
#include "params/FilterParams.h"
#include "params/LFOParams.h"
#include "params/OscilGen.h"
#include "params/Resonance.h"

namespace {

// Entries of unisonsizes before the terminating 0.
constexpr int UNISON_CHOICES = 15;

// Every method that takes a voice number tests it here before indexing voices, so with eight
// voices 0 to 7 pass, while -1 and 8 are turned away and the caller returns without touching
// anything.
bool validvoice(int n) {
  return n >= 0 && n < NUM_VOICES;
}

}  // namespace

// Builds the whole object tree first and resets it afterwards, because setdefaults calls through
// every sub-object pointer. The global filter is created before those of voices 0 to 7, and
// setdefaults resets them in that same sequence, so moving a filter line changes which random
// values each filter receives. The fft pointer is only stored and passed on to the oscillators;
// the destructor does not delete it.
ADnoteParameters::ADnoteParameters(RealFFT *fft_) : fft(fft_) {
  settypename("Padsyth");

  // The order of construction fixes the rand() draws of the filters' vowels.
  global.freq_envelope = new EnvelopeParams(0, 0);
  global.freq_envelope->initfrequency(64, 50, 64, 60);
  global.freq_lfo = new LFOParams(70, 0, 64, 0, 0, 0, 0, LFOParams::FREQUENCY);
  global.amp_envelope = new EnvelopeParams(64, 1);
  global.amp_envelope->initamplitude(0, 40, 127, 25);
  global.amp_lfo = new LFOParams(80, 0, 64, 0, 0, 0, 0, LFOParams::AMPLITUDE);
  global.filter = new FilterParams(2, 94, 40);
  global.filter_envelope = new EnvelopeParams(0, 1);
  global.filter_envelope->initfilter(64, 40, 64, 70, 60, 64);
  global.filter_lfo = new LFOParams(80, 0, 64, 0, 0, 0, 0, LFOParams::FILTER);
  // Must exist before the voice loop below, since createvoice hands this pointer to each carrier
  // oscillator. Created later, the carriers would be given an unset pointer.
  global.resonance = new Resonance();

  for (int n = 0; n < NUM_VOICES; n++) createvoice(n);

  // A virtual call made from a constructor runs this class's own setdefaults, even when a derived
  // class is being built.
  setdefaults();
}

// Releases what the constructor allocated: the global sub-objects here and the eleven objects of
// each voice through deletevoice. A sub-object added to the global block needs a line both here
// and in the constructor.
ADnoteParameters::~ADnoteParameters() {
  delete global.freq_envelope;
  delete global.freq_lfo;
  delete global.amp_envelope;
  delete global.amp_lfo;
  delete global.filter;
  delete global.filter_envelope;
  delete global.filter_lfo;
  delete global.resonance;
  for (int n = 0; n < NUM_VOICES; n++) deletevoice(n);
}

// Allocates the eleven sub-objects of one voice and leaves its plain fields unset; setdefaultsitem
// fills those. The old pointers are overwritten without being deleted, so a second call for the
// same voice has to follow deletevoice.
void ADnoteParameters::createvoice(int n) {
  if (!validvoice(n)) return;
  ADvoiceParams &v = voices[n];
  // The carrier shares the set's single resonance object, so a change to global.resonance concerns
  // all eight carriers. The modulator on the next line gets a null pointer and so has no
  // resonance.
  v.oscil = new OscilGen(fft, global.resonance);
  v.fm_oscil = new OscilGen(fft, nullptr);
  v.amp_envelope = new EnvelopeParams(64, 1);
  v.amp_envelope->initamplitude(0, 100, 127, 100);
  v.amp_lfo = new LFOParams(90, 32, 64, 0, 0, 30, 0, LFOParams::AMPLITUDE);
  v.freq_envelope = new EnvelopeParams(0, 0);
  v.freq_envelope->initfrequency(30, 40, 64, 60);
  v.freq_lfo = new LFOParams(50, 40, 0, 0, 0, 0, 0, LFOParams::FREQUENCY);
  v.filter = new FilterParams(2, 50, 60);
  v.filter_envelope = new EnvelopeParams(0, 0);
  v.filter_envelope->initfilter(90, 70, 40, 70, 10, 40);
  v.filter_lfo = new LFOParams(50, 20, 64, 0, 0, 0, 0, LFOParams::FILTER);
  v.fm_freq_envelope = new EnvelopeParams(0, 0);
  v.fm_freq_envelope->initfrequency(20, 90, 40, 80);
  v.fm_amp_envelope = new EnvelopeParams(64, 1);
  v.fm_amp_envelope->initmodamplitude(80, 90, 127, 100);
}

// Counterpart of createvoice; a sub-object added there needs a delete and a null here.
void ADnoteParameters::deletevoice(int n) {
  if (!validvoice(n)) return;
  ADvoiceParams &v = voices[n];
  delete v.oscil;
  delete v.fm_oscil;
  delete v.amp_envelope;
  delete v.amp_lfo;
  delete v.freq_envelope;
  delete v.freq_lfo;
  delete v.filter;
  delete v.filter_envelope;
  delete v.filter_lfo;
  delete v.fm_freq_envelope;
  delete v.fm_amp_envelope;
  // With the pointers nulled, another deletevoice on this voice does nothing, because deleting a
  // null pointer has no effect. The setters and XML methods do not test for null, so the voice
  // must be created again before they run.
  v.oscil = v.fm_oscil = nullptr;
  v.amp_envelope = v.freq_envelope = v.filter_envelope = nullptr;
  v.fm_freq_envelope = v.fm_amp_envelope = nullptr;
  v.amp_lfo = v.freq_lfo = v.filter_lfo = nullptr;
  v.filter = nullptr;
}

// Resets the global block, then the voices in rising order. The global filter is reset before any
// voice filter, which fixes its place in the random sequence. Sub-objects are reset in place,
// never replaced, so pointers to them stay valid.
void ADnoteParameters::setdefaults() {
  ADglobalParams &g = global;
  g.stereo = 1;
  g.detune_type = 1;
  // 8192 is the middle of the 0..16383 range and means no fine detune, so a 0 here would not be
  // neutral.
  g.detune = 8192;
  g.coarse_detune = 0;
  g.freq_envelope->setdefaults();
  g.freq_lfo->setdefaults();

  g.volume = 90;
  g.bandwidth = 64;
  g.panning = 64;
  g.amp_velocity_sensing = 64;
  g.amp_envelope->setdefaults();
  g.amp_lfo->setdefaults();

  g.punch_velocity_sensing = 72;
  g.punch_strength = 0;
  g.punch_time = 60;
  g.filter_velocity_sensing = 64;
  g.punch_stretch = 64;
  g.harmonic_randomness_grouping = 0;
  g.filter_velocity_sensing_amplitude = 64;

  g.filter->setdefaults();
  g.filter_envelope->setdefaults();
  g.filter_lfo->setdefaults();
  g.resonance->setdefaults();

  for (int n = 0; n < NUM_VOICES; n++) setdefaultsitem(n);
  // Has to come after the loop, because setdefaultsitem switches each voice off, voice 0 included.
  // The default set therefore sounds with exactly one voice.
  voices[0].enabled = 1;
}

// Resets one voice and leaves it disabled, so a caller that wants it to sound sets enabled
// afterwards, as setdefaults does for voice 0. The sub-objects must already exist, since each is
// called without a null test.
void ADnoteParameters::setdefaultsitem(int n) {
  if (!validvoice(n)) return;
  ADvoiceParams &v = voices[n];
  v.enabled = 0;
  v.unison_size = 1;
  v.unison_frequency_spread = 60;
  v.unison_stereo_spread = 64;
  v.unison_vibratto = 64;
  v.unison_vibratto_speed = 64;
  v.unison_invert_phase = 0;
  v.type = 0;
  v.delay = 0;
  v.resonance = 1;
  // For both borrowing fields -1 means the voice uses its own oscillator. Zero would not be
  // neutral, as it names voice 0 as the lender.
  v.ext_oscil = -1;
  v.ext_fm_oscil = -1;
  v.oscil_phase = 64;
  v.oscil_fm_phase = 64;
  v.filter_bypass = 0;

  v.fixed_freq = 0;
  v.fixed_freq_et = 0;
  v.detune = 8192;
  v.coarse_detune = 0;
  // Type 0 makes the voice follow the global detune_type, which setdefaults puts at 1.
  v.detune_type = 0;
  v.freq_envelope_enabled = 0;
  v.freq_lfo_enabled = 0;

  v.panning = 64;
  v.volume = 100;
  v.volume_minus = 0;
  v.velocity_sensing = 127;
  v.amp_envelope_enabled = 0;
  v.amp_lfo_enabled = 0;

  v.filter_enabled = 0;
  v.filter_envelope_enabled = 0;
  v.filter_lfo_enabled = 0;

  v.fm_enabled = 0;
  // -1 selects the voice's own modulator oscillator as input; 0 would select voice 0.
  v.input_voice = -1;
  v.fm_volume = 90;
  v.fm_volume_damp = 64;
  v.fm_velocity_sensing = 64;
  v.fm_detune = 8192;
  v.fm_coarse_detune = 0;
  v.fm_detune_type = 0;
  v.fm_freq_envelope_enabled = 0;
  v.fm_amp_envelope_enabled = 0;

  // The filter's reset draws from rand(), so this order is part of the sequence.
  v.oscil->setdefaults();
  v.fm_oscil->setdefaults();
  v.amp_envelope->setdefaults();
  v.amp_lfo->setdefaults();
  v.freq_envelope->setdefaults();
  v.freq_lfo->setdefaults();
  v.filter->setdefaults();
  v.filter_envelope->setdefaults();
  v.filter_lfo->setdefaults();
  v.fm_freq_envelope->setdefaults();
  v.fm_amp_envelope->setdefaults();
}

// Squares the stored byte so that low settings give fine control. The default 60 gives x =
// 120/127, about 0.945, and 50 * 0.893, about 44.6 cents; 127 gives x = 2 and the maximum of 200
// cents; 0 gives no spread.
float ADnoteParameters::unisonspreadcents(int n) const {
  if (!validvoice(n)) return 0.0f;
  const double x = 2.0 * voices[n].unison_frequency_spread / 127.0;
  return static_cast<float>(50.0 * x * x);
}

float ADnoteParameters::bandwidthfactor() const {
  // Floating division: an integer one would leave only -1, 0 and 1.
  const double x = (global.bandwidth - 64.0) / 64.0;
  // The absolute value keeps the fractional power defined, as a negative base would give NaN, and
  // the last factor x brings the sign back. Setting 0 gives x = -1 and 2^-5 = 1/32; 64 gives 2^0 =
  // 1; 96 gives x = 0.5, an exponent near 2.18 and a factor of about 4.5; 127 gives nearly 30.
  return static_cast<float>(std::pow(2.0, 5.0 * std::pow(std::fabs(x), 0.2) * x));
}

// Finds the first offered size that is not smaller than the stored one, which relies on
// unisonsizes rising up to its terminating 0. Size 7 is not offered, so it shows as index 6, which
// is size 8. A stored 0 gives index 0.
int ADnoteParameters::unisonchoice(int n) const {
  if (!validvoice(n)) return 0;
  const int size = voices[n].unison_size;
  for (int i = 0; i < UNISON_CHOICES; i++)
    if (unisonsizes[i] >= size) return i;
  // Reached by sizes above 50, which a file can hold since the key is read as a 0..127 value. They
  // show as the last real choice, index 14.
  return UNISON_CHOICES - 1;
}

// Clamps the index instead of rejecting it: anything negative gives size 1 and anything from 15 up
// gives size 50. Passing the result of unisonchoice back in is not neutral for sizes outside the
// list, since a stored 7 becomes 8.
void ADnoteParameters::setunisonchoice(int n, int index) {
  if (!validvoice(n)) return;
  if (index < 0)
    voices[n].unison_size = 1;
  else if (index >= UNISON_CHOICES)  // the terminating 0 is no size
    voices[n].unison_size = unisonsizes[UNISON_CHOICES - 1];
  else
    voices[n].unison_size = unisonsizes[index];
}

// Gives each voice a branch numbered with its index, even a disabled one, and readXML finds the
// voice again by that number.
void ADnoteParameters::writeXML(XMLtree *xml) {
  writeglobal(xml);
  for (int n = 0; n < NUM_VOICES; n++) {
    xml->beginbranch("VOICE", n);
    writeXMLitem(xml, n);
    xml->endbranch();
  }
}

// The global block is written in full whatever the compact flag says.
void ADnoteParameters::writeglobal(XMLtree *xml) {
  const ADglobalParams &g = global;
  xml->writeparbool("stereo", g.stereo);

  // Branches keep equal key names apart: "velocity_sensing" occurs here and again under
  // FILTER_PARAMETERS for a different field. Moving a key to another branch would stop readglobal
  // from finding it in stored files.
  xml->beginbranch("AMPLITUDE_PARAMETERS");
  // Volume before panning here; the voices write them the other way round.
  xml->writepar("volume", g.volume);
  xml->writepar("panning", g.panning);
  xml->writepar("velocity_sensing", g.amp_velocity_sensing);
  xml->writepar("punch_strength", g.punch_strength);
  xml->writepar("punch_time", g.punch_time);
  xml->writepar("punch_stretch", g.punch_stretch);
  xml->writepar("punch_velocity_sensing", g.punch_velocity_sensing);
  xml->writepar("harmonic_randomness_grouping", g.harmonic_randomness_grouping);
  xml->beginbranch("AMPLITUDE_ENVELOPE");
  g.amp_envelope->writeXML(xml);
  xml->endbranch();
  xml->beginbranch("AMPLITUDE_LFO");
  g.amp_lfo->writeXML(xml);
  xml->endbranch();
  xml->endbranch();

  xml->beginbranch("FREQUENCY_PARAMETERS");
  xml->writepar("detune", g.detune);
  xml->writepar("coarse_detune", g.coarse_detune);
  xml->writepar("detune_type", g.detune_type);
  xml->writepar("bandwidth", g.bandwidth);
  xml->beginbranch("FREQUENCY_ENVELOPE");
  g.freq_envelope->writeXML(xml);
  xml->endbranch();
  xml->beginbranch("FREQUENCY_LFO");
  g.freq_lfo->writeXML(xml);
  xml->endbranch();
  xml->endbranch();

  xml->beginbranch("FILTER_PARAMETERS");
  xml->writepar("velocity_sensing_amplitude", g.filter_velocity_sensing_amplitude);
  xml->writepar("velocity_sensing", g.filter_velocity_sensing);
  xml->beginbranch("FILTER");
  g.filter->writeXML(xml);
  xml->endbranch();
  xml->beginbranch("FILTER_ENVELOPE");
  g.filter_envelope->writeXML(xml);
  xml->endbranch();
  xml->beginbranch("FILTER_LFO");
  g.filter_lfo->writeXML(xml);
  xml->endbranch();
  xml->endbranch();

  xml->beginbranch("RESONANCE");
  g.resonance->writeXML(xml);
  xml->endbranch();
}

// Writes into the branch the caller has opened, and opens and closes only its own children. In
// compact mode, parts that are switched off are dropped, so their settings do not survive a save
// and load; with compact off, everything is written.
void ADnoteParameters::writeXMLitem(XMLtree *xml, int n) {
  if (!validvoice(n)) return;
  const ADvoiceParams &v = voices[n];

  // A disabled voice whose oscillators another voice borrows must be kept whole.
  bool oscilsource = false, fmsource = false;
  // Looks for borrowers among all voices without asking whether the borrower is enabled. If voice
  // 5 has ext_oscil 2, voice 2 counts as a source even while both are off.
  for (int i = 0; i < NUM_VOICES; i++) {
    if (voices[i].ext_oscil == n) oscilsource = true;
    if (voices[i].ext_fm_oscil == n) fmsource = true;
  }
  const bool full = !xml->compact;

  xml->writeparbool("enabled", v.enabled);
  // The enabled flag is written before this return, so a skipped voice still has a branch that
  // says it is off. A compact save of an unused voice holds just that one key.
  if (v.enabled == 0 && !oscilsource && !fmsource && !full) return;

  xml->writepar("type", v.type);
  xml->writepar("unison_size", v.unison_size);
  xml->writepar("unison_frequency_spread", v.unison_frequency_spread);
  xml->writepar("unison_stereo_spread", v.unison_stereo_spread);
  xml->writepar("unison_vibratto", v.unison_vibratto);
  xml->writepar("unison_vibratto_speed", v.unison_vibratto_speed);
  xml->writepar("unison_invert_phase", v.unison_invert_phase);
  xml->writepar("delay", v.delay);
  xml->writeparbool("resonance", v.resonance);
  xml->writepar("ext_oscil", v.ext_oscil);
  xml->writepar("ext_fm_oscil", v.ext_fm_oscil);
  xml->writepar("oscil_phase", v.oscil_phase);
  xml->writepar("oscil_fm_phase", v.oscil_fm_phase);
  // Written outside the filter branch because that branch may be left out below. Without the flag
  // here a reader could not tell a filter that is off from one whose state was not saved. The same
  // holds for fm_enabled.
  xml->writeparbool("filter_enabled", v.filter_enabled);
  xml->writeparbool("filter_bypass", v.filter_bypass);
  xml->writepar("fm_enabled", v.fm_enabled);

  // Not conditional, unlike the blocks below: once past the early return, the carrier oscillator
  // is stored, which is what a voice borrowing it through ext_oscil depends on.
  xml->beginbranch("OSCIL");
  v.oscil->writeXML(xml);
  xml->endbranch();

  xml->beginbranch("AMPLITUDE_PARAMETERS");
  xml->writepar("panning", v.panning);
  xml->writepar("volume", v.volume);
  xml->writeparbool("volume_minus", v.volume_minus);
  xml->writepar("velocity_sensing", v.velocity_sensing);
  xml->writeparbool("amp_envelope_enabled", v.amp_envelope_enabled);
  // The switch is stored before its optional branch, here and for the other envelopes and LFOs, so
  // a compact file still records that the envelope is off while leaving out its contents.
  if (v.amp_envelope_enabled != 0 || full) {
    xml->beginbranch("AMPLITUDE_ENVELOPE");
    v.amp_envelope->writeXML(xml);
    xml->endbranch();
  }
  xml->writeparbool("amp_lfo_enabled", v.amp_lfo_enabled);
  if (v.amp_lfo_enabled != 0 || full) {
    xml->beginbranch("AMPLITUDE_LFO");
    v.amp_lfo->writeXML(xml);
    xml->endbranch();
  }
  xml->endbranch();

  xml->beginbranch("FREQUENCY_PARAMETERS");
  // A boolean element here; other parameter sets store this key as a number.
  xml->writeparbool("fixed_freq", v.fixed_freq);
  xml->writepar("fixed_freq_et", v.fixed_freq_et);
  xml->writepar("detune", v.detune);
  xml->writepar("coarse_detune", v.coarse_detune);
  xml->writepar("detune_type", v.detune_type);
  xml->writeparbool("freq_envelope_enabled", v.freq_envelope_enabled);
  if (v.freq_envelope_enabled != 0 || full) {
    xml->beginbranch("FREQUENCY_ENVELOPE");
    v.freq_envelope->writeXML(xml);
    xml->endbranch();
  }
  xml->writeparbool("freq_lfo_enabled", v.freq_lfo_enabled);
  if (v.freq_lfo_enabled != 0 || full) {
    xml->beginbranch("FREQUENCY_LFO");
    v.freq_lfo->writeXML(xml);
    xml->endbranch();
  }
  xml->endbranch();

  // The envelope and LFO switches of the filter sit inside this branch, so a compact save of a
  // voice with its filter off loses them together with the filter settings.
  if (v.filter_enabled != 0 || full) {
    xml->beginbranch("FILTER_PARAMETERS");
    xml->beginbranch("FILTER");
    v.filter->writeXML(xml);
    xml->endbranch();
    xml->writeparbool("filter_envelope_enabled", v.filter_envelope_enabled);
    if (v.filter_envelope_enabled != 0 || full) {
      xml->beginbranch("FILTER_ENVELOPE");
      v.filter_envelope->writeXML(xml);
      xml->endbranch();
    }
    xml->writeparbool("filter_lfo_enabled", v.filter_lfo_enabled);
    if (v.filter_lfo_enabled != 0 || full) {
      xml->beginbranch("FILTER_LFO");
      v.filter_lfo->writeXML(xml);
      xml->endbranch();
    }
    xml->endbranch();
  }

  // fmsource is part of the test because the modulator oscillator is stored inside this branch.
  // Voice 1 with fm_enabled 0 must still write it when voice 4 has ext_fm_oscil 1, or the loaded
  // voice 4 would borrow the wrong settings.
  if (v.fm_enabled != 0 || fmsource || full) {
    xml->beginbranch("FM_PARAMETERS");
    xml->writepar("input_voice", v.input_voice);
    xml->writepar("volume", v.fm_volume);
    xml->writepar("volume_damp", v.fm_volume_damp);
    xml->writepar("velocity_sensing", v.fm_velocity_sensing);
    xml->writeparbool("amp_envelope_enabled", v.fm_amp_envelope_enabled);
    if (v.fm_amp_envelope_enabled != 0 || full) {
      xml->beginbranch("AMPLITUDE_ENVELOPE");
      v.fm_amp_envelope->writeXML(xml);
      xml->endbranch();
    }
    // The modulator's detune keys and its "OSCIL" branch get a level of their own, separate from
    // the modulation volume and its amplitude envelope above.
    xml->beginbranch("MODULATOR");
    xml->writepar("detune", v.fm_detune);
    xml->writepar("coarse_detune", v.fm_coarse_detune);
    xml->writepar("detune_type", v.fm_detune_type);
    xml->writeparbool("freq_envelope_enabled", v.fm_freq_envelope_enabled);
    if (v.fm_freq_envelope_enabled != 0 || full) {
      xml->beginbranch("FREQUENCY_ENVELOPE");
      v.fm_freq_envelope->writeXML(xml);
      xml->endbranch();
    }
    xml->beginbranch("OSCIL");
    v.fm_oscil->writeXML(xml);
    xml->endbranch();
    xml->endbranch();
    xml->endbranch();
  }
}

// Loads over the present settings and does not call setdefaults, so what the file leaves out stays
// as it was. A caller that wants defaults for missing keys must reset the set first.
void ADnoteParameters::readXML(XMLtree *xml) {
  readglobal(xml);
  for (int n = 0; n < NUM_VOICES; n++) {
    // Cleared before the branch is looked up, because the continue below skips readXMLitem. A file
    // with only two voice branches thus leaves the other six silent, though their remaining
    // settings are kept.
    voices[n].enabled = 0;
    if (xml->enterbranch("VOICE", n) == 0) continue;
    readXMLitem(xml, n);
    xml->exitbranch();
  }
}

namespace {

// Reads a sub-object from a branch of the current one, only when the branch exists.
void readbranch(XMLtree *xml, const char *name, Presets *object) {
  if (xml->enterbranch(name) == 0) return;
  object->readXML(xml);
  xml->exitbranch();
}

// The field's present value goes in as the fallback, which is how a missing key leaves the field
// unchanged. The same pattern holds for readbool and readword.
unsigned char readbyte(XMLtree *xml, const char *name, unsigned char current) {
  return static_cast<unsigned char>(xml->readpar127(name, current));
}

unsigned char readbool(XMLtree *xml, const char *name, unsigned char current) {
  return static_cast<unsigned char>(xml->readparbool(name, current));
}

// For the detune words: the bounds 0 and 16383 fit an unsigned short, so the cast loses nothing
// within them.
unsigned short readword(XMLtree *xml, const char *name, unsigned short current) {
  return static_cast<unsigned short>(xml->readpar(name, current, 0, 16383));
}

}  // namespace

// Mirrors writeglobal branch by branch. Each enterbranch that succeeds is closed at the end of its
// own block, so the next lookup starts again from the level the caller opened.
void ADnoteParameters::readglobal(XMLtree *xml) {
  ADglobalParams &g = global;
  g.stereo = readbool(xml, "stereo", g.stereo);

  if (xml->enterbranch("AMPLITUDE_PARAMETERS")) {
    g.volume = readbyte(xml, "volume", g.volume);
    g.panning = readbyte(xml, "panning", g.panning);
    g.amp_velocity_sensing = readbyte(xml, "velocity_sensing", g.amp_velocity_sensing);
    g.punch_strength = readbyte(xml, "punch_strength", g.punch_strength);
    g.punch_time = readbyte(xml, "punch_time", g.punch_time);
    g.punch_stretch = readbyte(xml, "punch_stretch", g.punch_stretch);
    g.punch_velocity_sensing = readbyte(xml, "punch_velocity_sensing", g.punch_velocity_sensing);
    g.harmonic_randomness_grouping =
        readbyte(xml, "harmonic_randomness_grouping", g.harmonic_randomness_grouping);
    readbranch(xml, "AMPLITUDE_ENVELOPE", g.amp_envelope);
    readbranch(xml, "AMPLITUDE_LFO", g.amp_lfo);
    xml->exitbranch();
  }

  if (xml->enterbranch("FREQUENCY_PARAMETERS")) {
    g.detune = readword(xml, "detune", g.detune);
    g.coarse_detune = readword(xml, "coarse_detune", g.coarse_detune);
    g.detune_type = readbyte(xml, "detune_type", g.detune_type);
    g.bandwidth = readbyte(xml, "bandwidth", g.bandwidth);
    readbranch(xml, "FREQUENCY_ENVELOPE", g.freq_envelope);
    readbranch(xml, "FREQUENCY_LFO", g.freq_lfo);
    xml->exitbranch();
  }

  if (xml->enterbranch("FILTER_PARAMETERS")) {
    g.filter_velocity_sensing_amplitude =
        readbyte(xml, "velocity_sensing_amplitude", g.filter_velocity_sensing_amplitude);
    g.filter_velocity_sensing = readbyte(xml, "velocity_sensing", g.filter_velocity_sensing);
    readbranch(xml, "FILTER", g.filter);
    readbranch(xml, "FILTER_ENVELOPE", g.filter_envelope);
    readbranch(xml, "FILTER_LFO", g.filter_lfo);
    xml->exitbranch();
  }

  readbranch(xml, "RESONANCE", g.resonance);
}

// Reads from the branch the caller has entered, and looks keys up by name, so the order here need
// not match writeXMLitem. Optional branches that a compact save dropped leave their sub-objects as
// they were.
void ADnoteParameters::readXMLitem(XMLtree *xml, int n) {
  if (!validvoice(n)) return;
  ADvoiceParams &v = voices[n];

  // The fallback is 0 and not the present value, so a branch without this key switches the voice
  // off.
  v.enabled = readbool(xml, "enabled", 0);
  v.unison_size = readbyte(xml, "unison_size", v.unison_size);
  v.unison_frequency_spread = readbyte(xml, "unison_frequency_spread", v.unison_frequency_spread);
  v.unison_stereo_spread = readbyte(xml, "unison_stereo_spread", v.unison_stereo_spread);
  v.unison_vibratto = readbyte(xml, "unison_vibratto", v.unison_vibratto);
  v.unison_vibratto_speed = readbyte(xml, "unison_vibratto_speed", v.unison_vibratto_speed);
  v.unison_invert_phase = readbyte(xml, "unison_invert_phase", v.unison_invert_phase);
  v.type = readbyte(xml, "type", v.type);
  v.delay = readbyte(xml, "delay", v.delay);
  v.resonance = readbool(xml, "resonance", v.resonance);
  // Only a lower voice can lend its oscillators; a missing key means none.
  v.ext_oscil = static_cast<short>(xml->readpar("ext_oscil", -1, -1, n - 1));
  // The upper bound depends on the voice: voice 3 may name 0 to 2, while voice 0 has the range -1
  // to -1 and can only use its own. Since a lender is always a lower number, chains of borrowing
  // cannot form a loop.
  v.ext_fm_oscil = static_cast<short>(xml->readpar("ext_fm_oscil", -1, -1, n - 1));
  v.oscil_phase = readbyte(xml, "oscil_phase", v.oscil_phase);
  v.oscil_fm_phase = readbyte(xml, "oscil_fm_phase", v.oscil_fm_phase);
  v.filter_enabled = readbool(xml, "filter_enabled", v.filter_enabled);
  v.filter_bypass = readbool(xml, "filter_bypass", v.filter_bypass);
  v.fm_enabled = readbyte(xml, "fm_enabled", v.fm_enabled);

  readbranch(xml, "OSCIL", v.oscil);

  if (xml->enterbranch("AMPLITUDE_PARAMETERS")) {
    v.panning = readbyte(xml, "panning", v.panning);
    v.volume = readbyte(xml, "volume", v.volume);
    v.volume_minus = readbool(xml, "volume_minus", v.volume_minus);
    v.velocity_sensing = readbyte(xml, "velocity_sensing", v.velocity_sensing);
    v.amp_envelope_enabled = readbool(xml, "amp_envelope_enabled", v.amp_envelope_enabled);
    readbranch(xml, "AMPLITUDE_ENVELOPE", v.amp_envelope);
    v.amp_lfo_enabled = readbool(xml, "amp_lfo_enabled", v.amp_lfo_enabled);
    readbranch(xml, "AMPLITUDE_LFO", v.amp_lfo);
    xml->exitbranch();
  }

  if (xml->enterbranch("FREQUENCY_PARAMETERS")) {
    v.fixed_freq = readbool(xml, "fixed_freq", v.fixed_freq);
    v.fixed_freq_et = readbyte(xml, "fixed_freq_et", v.fixed_freq_et);
    v.detune = readword(xml, "detune", v.detune);
    v.coarse_detune = readword(xml, "coarse_detune", v.coarse_detune);
    v.detune_type = readbyte(xml, "detune_type", v.detune_type);
    v.freq_envelope_enabled = readbool(xml, "freq_envelope_enabled", v.freq_envelope_enabled);
    readbranch(xml, "FREQUENCY_ENVELOPE", v.freq_envelope);
    v.freq_lfo_enabled = readbool(xml, "freq_lfo_enabled", v.freq_lfo_enabled);
    readbranch(xml, "FREQUENCY_LFO", v.freq_lfo);
    xml->exitbranch();
  }

  if (xml->enterbranch("FILTER_PARAMETERS")) {
    readbranch(xml, "FILTER", v.filter);
    v.filter_envelope_enabled = readbool(xml, "filter_envelope_enabled", v.filter_envelope_enabled);
    readbranch(xml, "FILTER_ENVELOPE", v.filter_envelope);
    v.filter_lfo_enabled = readbool(xml, "filter_lfo_enabled", v.filter_lfo_enabled);
    readbranch(xml, "FILTER_LFO", v.filter_lfo);
    xml->exitbranch();
  }

  if (xml->enterbranch("FM_PARAMETERS")) {
    // Limited to lower voices like the borrowing fields, so modulation cannot feed back in a
    // circle. The fallback differs from theirs: a missing key keeps the present input instead of
    // returning to -1.
    v.input_voice = static_cast<short>(xml->readpar("input_voice", v.input_voice, -1, n - 1));
    v.fm_volume = readbyte(xml, "volume", v.fm_volume);
    v.fm_volume_damp = readbyte(xml, "volume_damp", v.fm_volume_damp);
    v.fm_velocity_sensing = readbyte(xml, "velocity_sensing", v.fm_velocity_sensing);
    v.fm_amp_envelope_enabled = readbool(xml, "amp_envelope_enabled", v.fm_amp_envelope_enabled);
    readbranch(xml, "AMPLITUDE_ENVELOPE", v.fm_amp_envelope);
    // Nested inside FM_PARAMETERS as it was written, so the "OSCIL" read here is the modulator's
    // and not the carrier's, which sits one level above FM_PARAMETERS.
    if (xml->enterbranch("MODULATOR")) {
      v.fm_detune = readword(xml, "detune", v.fm_detune);
      v.fm_coarse_detune = readword(xml, "coarse_detune", v.fm_coarse_detune);
      v.fm_detune_type = readbyte(xml, "detune_type", v.fm_detune_type);
      v.fm_freq_envelope_enabled =
          readbool(xml, "freq_envelope_enabled", v.fm_freq_envelope_enabled);
      readbranch(xml, "FREQUENCY_ENVELOPE", v.fm_freq_envelope);
      readbranch(xml, "OSCIL", v.fm_oscil);
      xml->exitbranch();
    }
    xml->exitbranch();
  }
}
