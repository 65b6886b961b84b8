// Settings of the SUB synthesis method: defaults and XML.
#include "params/SUBnoteParameters.h"

#include "core/XMLtree.h"
#include "params/EnvelopeParams.h"
#include "params/FilterParams.h"

namespace {

// Range of the two detune words.
constexpr int MAX_DETUNE = 16383;

}  // namespace

// The owned objects are built in declaration order; of them only the filter
// draws from rand().
SUBnoteParameters::SUBnoteParameters()
    : ampenvelope(new EnvelopeParams(64, 1)),
      freqenvelope(new EnvelopeParams(64, 0)),
      bandwidthenvelope(new EnvelopeParams(64, 0)),
      globalfilter(new FilterParams(2, 80, 40)),
      filterenvelope(new EnvelopeParams(0, 1)) {
  settypename("Psubsyth");
  ampenvelope->initamplitude(0, 40, 127, 25);
  freqenvelope->initfrequency(30, 50, 64, 60);
  bandwidthenvelope->initbandwidth(100, 70, 64, 60);
  filterenvelope->initfilter(64, 40, 64, 70, 60, 64);
  // Runs last because the initialiser list builds only the five owned objects: the plain bytes
  // hold no value until this call, and it also goes through those objects, which must exist by
  // then.
  setdefaults();
}

// The five pointers are const and set once at construction, and the base class forbids copying, so
// each object has exactly one owner and is deleted once here.
SUBnoteParameters::~SUBnoteParameters() {
  delete ampenvelope;
  delete freqenvelope;
  delete bandwidthenvelope;
  delete globalfilter;
  delete filterenvelope;
}

void SUBnoteParameters::setdefaults() {
  Pstereo = 1;
  Pvolume = 96;
  Ppanning = 64;
  Pampvelocitysensing = 90;

  // 8192 is the middle of the 0..16383 range that readXML passes for this word, leaving equal room
  // to detune down and up.
  Pdetune = 8192;
  Pcoarsedetune = 0;
  Pdetunetype = 1;
  Pfreqenvelopeenabled = 0;
  Pbandwidthenvelopeenabled = 0;

  Pfilterenabled = 0;
  Pfiltervelocitysensingamplitude = 64;
  Pfiltervelocitysensing = 64;

  Pfixedfreq = 0;
  Pfixedfreqet = 0;
  Pnumstages = 2;
  Pbandwidth = 40;
  Pharmonicmagtype = 0;
  for (int i = 0; i < MAX_SUB_HARMONICS; ++i) {
    Pharmonicmag[i] = 0;
    Pharmonicrelbw[i] = 64;
  }
  // Has to follow the loop, which clears every magnitude. The default sound is therefore the first
  // harmonic alone at full level, with all relative widths at the neutral 64.
  Pharmonicmag[0] = 127;
  Pbandwidthscale = 64;
  Pstart = 1;

  ampenvelope->setdefaults();
  freqenvelope->setdefaults();
  bandwidthenvelope->setdefaults();
  globalfilter->setdefaults();
  filterenvelope->setdefaults();
}

// Key and branch names here must match those in readXML, and each beginbranch needs its endbranch,
// or the owner's branch would not be the current one on return. A compact tree drops what is
// switched off; a full one holds everything.
void SUBnoteParameters::writeXML(XMLtree *xml) {
  xml->writepar("num_stages", Pnumstages);
  xml->writepar("harmonic_mag_type", Pharmonicmagtype);
  xml->writepar("start", Pstart);

  xml->beginbranch("HARMONICS");
  for (int i = 0; i < MAX_SUB_HARMONICS; ++i) {
    // Skipping before beginbranch keeps the branches balanced. The relative width goes with the
    // magnitude: a silent harmonic with width 100 is absent from a compact tree and has width 64
    // after a reset and read.
    if (Pharmonicmag[i] == 0 && xml->compact) continue;
    xml->beginbranch("HARMONIC", i);
    xml->writepar("mag", Pharmonicmag[i]);
    xml->writepar("relbw", Pharmonicrelbw[i]);
    xml->endbranch();
  }
  xml->endbranch();

  xml->beginbranch("AMPLITUDE_PARAMETERS");
  xml->writeparbool("stereo", Pstereo);
  xml->writepar("volume", Pvolume);
  xml->writepar("panning", Ppanning);
  xml->writepar("velocity_sensing", Pampvelocitysensing);
  xml->beginbranch("AMPLITUDE_ENVELOPE");
  ampenvelope->writeXML(xml);
  xml->endbranch();
  xml->endbranch();

  xml->beginbranch("FREQUENCY_PARAMETERS");
  xml->writeparbool("fixed_freq", Pfixedfreq);
  xml->writepar("fixed_freq_et", Pfixedfreqet);
  xml->writepar("detune", Pdetune);
  xml->writepar("coarse_detune", Pcoarsedetune);
  xml->writepar("detune_type", Pdetunetype);
  xml->writepar("bandwidth", Pbandwidth);
  xml->writepar("bandwidth_scale", Pbandwidthscale);
  xml->writeparbool("freq_envelope_enabled", Pfreqenvelopeenabled);
  // The switch is written ahead of this test, so a reader learns that the envelope is off even
  // when its branch is left out. The bandwidth envelope below follows the same rule.
  if (Pfreqenvelopeenabled != 0 || !xml->compact) {
    xml->beginbranch("FREQUENCY_ENVELOPE");
    freqenvelope->writeXML(xml);
    xml->endbranch();
  }
  xml->writeparbool("band_width_envelope_enabled", Pbandwidthenvelopeenabled);
  if (Pbandwidthenvelopeenabled != 0 || !xml->compact) {
    xml->beginbranch("BANDWIDTH_ENVELOPE");
    bandwidthenvelope->writeXML(xml);
    xml->endbranch();
  }
  xml->endbranch();

  xml->beginbranch("FILTER_PARAMETERS");
  xml->writeparbool("enabled", Pfilterenabled);
  // The two velocity settings sit inside this test as well, so a compact tree with the filter off
  // loses them along with the filter and its envelope.
  if (Pfilterenabled != 0 || !xml->compact) {
    xml->beginbranch("FILTER");
    globalfilter->writeXML(xml);
    xml->endbranch();
    xml->writepar("filter_velocity_sensing", Pfiltervelocitysensing);
    xml->writepar("filter_velocity_sensing_amplitude", Pfiltervelocitysensingamplitude);
    xml->beginbranch("FILTER_ENVELOPE");
    filterenvelope->writeXML(xml);
    xml->endbranch();
  }
  xml->endbranch();
}

// Each read passes the present value as its fallback, which is why a load resets the object first:
// otherwise values from the previous sound would show through wherever a key is absent.
void SUBnoteParameters::readXML(XMLtree *xml) {
  Pnumstages = xml->readpar127("num_stages", Pnumstages);
  Pharmonicmagtype = xml->readpar127("harmonic_mag_type", Pharmonicmagtype);
  Pstart = xml->readpar127("start", Pstart);

  if (xml->enterbranch("HARMONICS")) {
    // A compact writer leaves out harmonics at 0, and only harmonic 0 has
    // another default: clear it so that an absent entry means 0.
    Pharmonicmag[0] = 0;
    for (int i = 0; i < MAX_SUB_HARMONICS; ++i) {
      // exitbranch belongs only to a successful enterbranch, so an absent harmonic jumps past it.
      // With only entry 2 stored, harmonic 0 stays at the 0 set above and harmonic 2 alone sounds.
      if (xml->enterbranch("HARMONIC", i) == 0) continue;
      Pharmonicmag[i] = xml->readpar127("mag", Pharmonicmag[i]);
      Pharmonicrelbw[i] = xml->readpar127("relbw", Pharmonicrelbw[i]);
      xml->exitbranch();
    }
    xml->exitbranch();
  }

  if (xml->enterbranch("AMPLITUDE_PARAMETERS")) {
    Pstereo = xml->readparbool("stereo", Pstereo);
    Pvolume = xml->readpar127("volume", Pvolume);
    Ppanning = xml->readpar127("panning", Ppanning);
    Pampvelocitysensing = xml->readpar127("velocity_sensing", Pampvelocitysensing);
    if (xml->enterbranch("AMPLITUDE_ENVELOPE")) {
      ampenvelope->readXML(xml);
      xml->exitbranch();
    }
    xml->exitbranch();
  }

  if (xml->enterbranch("FREQUENCY_PARAMETERS")) {
    Pfixedfreq = xml->readparbool("fixed_freq", Pfixedfreq);
    Pfixedfreqet = xml->readpar127("fixed_freq_et", Pfixedfreqet);
    // The detune words go beyond 127, so they use the general read with an explicit range instead
    // of readpar127.
    Pdetune = xml->readpar("detune", Pdetune, 0, MAX_DETUNE);
    Pcoarsedetune = xml->readpar("coarse_detune", Pcoarsedetune, 0, MAX_DETUNE);
    Pdetunetype = xml->readpar127("detune_type", Pdetunetype);
    Pbandwidth = xml->readpar127("bandwidth", Pbandwidth);
    Pbandwidthscale = xml->readpar127("bandwidth_scale", Pbandwidthscale);
    Pfreqenvelopeenabled = xml->readparbool("freq_envelope_enabled", Pfreqenvelopeenabled);
    if (xml->enterbranch("FREQUENCY_ENVELOPE")) {
      freqenvelope->readXML(xml);
      xml->exitbranch();
    }
    Pbandwidthenvelopeenabled =
        xml->readparbool("band_width_envelope_enabled", Pbandwidthenvelopeenabled);
    if (xml->enterbranch("BANDWIDTH_ENVELOPE")) {
      bandwidthenvelope->readXML(xml);
      xml->exitbranch();
    }
    xml->exitbranch();
  }

  if (xml->enterbranch("FILTER_PARAMETERS")) {
    Pfilterenabled = xml->readparbool("enabled", Pfilterenabled);
    if (xml->enterbranch("FILTER")) {
      globalfilter->readXML(xml);
      xml->exitbranch();
    }
    // These two keys are read after leaving "FILTER" because the writer puts them beside that
    // branch, not in it.
    Pfiltervelocitysensing = xml->readpar127("filter_velocity_sensing", Pfiltervelocitysensing);
    Pfiltervelocitysensingamplitude =
        xml->readpar127("filter_velocity_sensing_amplitude", Pfiltervelocitysensingamplitude);
    if (xml->enterbranch("FILTER_ENVELOPE")) {
      filterenvelope->readXML(xml);
      xml->exitbranch();
    }
    xml->exitbranch();
  }
}
