// Stored settings of one LFO: defaults, XML and the block clock.
#include "params/LFOParams.h"

#include "core/XMLtree.h"

// Holds one LFO's settings in two sets: the constructor's defaults, kept unchanged, and the
// working values that are saved and loaded. The constructor fills the first set and setdefaults()
// copies it into the second, so a later reset returns to the same values. Saving and loading touch
// only the working values, so loading settings does not restart the shared block clock.
int LFOParams::clock = 0;

LFOParams::LFOParams(uint8_t Dfreq_, uint8_t Dintensity_, uint8_t Dstartphase_, uint8_t DLFOtype_,
                     uint8_t Drandomness_, uint8_t Ddelay_, uint8_t Dcontinous_, uint8_t kind_)
    : kind(kind_),
      Dfreq(Dfreq_),
      Dintensity(Dintensity_),
      Dstartphase(Dstartphase_),
      DLFOtype(DLFOtype_),
      Drandomness(Drandomness_),
      Ddelay(Ddelay_),
      Dcontinous(Dcontinous_) {
  switch (kind) {
    case FREQUENCY:
      settypename("Plfofrequency");
      break;
    case AMPLITUDE:
      settypename("Plfoamplitude");
      break;
    case FILTER:
      settypename("Plfofilter");
      break;
    default:
      break;
  }
  // Building a parameter set restarts the phase of every free-running LFO.
  clock = 0;
  // Must follow the initializer list, which fills the defaults read here. A virtual call in a
  // constructor runs this class's own version, even for a derived object.
  setdefaults();
}

// The rate byte is scaled to 0..1: 127 gives 1.0 and 64 about 0.504. An integer divisor would turn
// every default below 127 into 0.
void LFOParams::setdefaults() {
  // Divided in double, stored as float.
  Pfreq = static_cast<float>(Dfreq / 127.0);
  Pintensity = Dintensity;
  Pstartphase = Dstartphase;
  PLFOtype = DLFOtype;
  Prandomness = Drandomness;
  Pdelay = Ddelay;
  Pcontinous = Dcontinous;
  // These last two have no constructor argument, so their defaults are the same for every kind.
  Pfreqrand = 0;
  Pstretch = 64;
}

void LFOParams::writeXML(XMLtree *xml) {
  xml->writeparreal("freq", Pfreq);
  xml->writepar("intensity", Pintensity);
  xml->writepar("start_phase", Pstartphase);
  xml->writepar("lfo_type", PLFOtype);
  xml->writepar("randomness_amplitude", Prandomness);
  xml->writepar("randomness_frequency", Pfreqrand);
  xml->writepar("delay", Pdelay);
  xml->writepar("stretch", Pstretch);
  xml->writeparbool("continous", Pcontinous);
}

// Key names must match writeXML() exactly, or a saved setting is not found again. Each call passes
// the field's present value along with its key.
void LFOParams::readXML(XMLtree *xml) {
  Pfreq = xml->readparreal("freq", Pfreq, 0.0f, 1.0f);
  Pintensity = xml->readpar127("intensity", Pintensity);
  Pstartphase = xml->readpar127("start_phase", Pstartphase);
  PLFOtype = xml->readpar127("lfo_type", PLFOtype);
  Prandomness = xml->readpar127("randomness_amplitude", Prandomness);
  Pfreqrand = xml->readpar127("randomness_frequency", Pfreqrand);
  Pdelay = xml->readpar127("delay", Pdelay);
  Pstretch = xml->readpar127("stretch", Pstretch);
  Pcontinous = xml->readparbool("continous", Pcontinous);
}
