// Effect slot: creates one effect by type, runs it on a block and mixes wet and dry; persists in
// XML.
#include "effects/EffectMgr.h"

#include <cstring>

#include "core/XMLtree.h"
#include "core/globals.h"
#include "effects/Alienwah.h"
#include "effects/Chorus.h"
#include "effects/Distorsion.h"
#include "effects/DynamicFilter.h"
#include "effects/EQ.h"
#include "effects/Echo.h"
#include "effects/Phaser.h"
#include "effects/Reverb.h"
#include "params/FilterParams.h"

namespace {

// Owns one effect and the two wet blocks it writes into, whose pointers the effect gets when
// built. seteffecttype swaps the effect, process runs it and mixes its output with the input, and
// the parameter and preset calls forward to it or fall back to a neutral value when the slot is
// empty. The XML stores these type numbers, so renumbering them would make saved settings load a
// different effect. readXML relies on this order: type first, then parameters, then filter
// settings, and a reset last.
enum EffectType {
  NONE = 0,
  REVERB = 1,
  ECHO = 2,
  CHORUS = 3,
  PHASER = 4,
  ALIENWAH = 5,
  DISTORSION = 6,
  EQUALISER = 7,
  DYNAMICFILTER = 8,
};

// Parameter numbers the XML holds.
constexpr int XML_PARAMETERS = 128;

}  // namespace

// wetleft and wetright are declared before buffersize and so are initialised before it; sizing
// them with buffersize would read an unset member.
EffectMgr::EffectMgr(bool insertion_, pthread_mutex_t *mutex_)
    : wetleft(new float[SOUND_BUFFER_SIZE]()),
      wetright(new float[SOUND_BUFFER_SIZE]()),
      insertion(insertion_),
      samplerate(SAMPLE_RATE),
      buffersize(SOUND_BUFFER_SIZE),
      filterparams(nullptr),
      efftype(NONE),
      effect(nullptr),
      mutex(mutex_),
      separatewet(false) {
  settypename("Peffect");
  seteffecttype(NONE);
  separatewet = false;
}

EffectMgr::~EffectMgr() {
  delete effect;
  delete[] wetleft;
  delete[] wetright;
}

void EffectMgr::lock() {
  if (mutex) pthread_mutex_lock(mutex);
}

void EffectMgr::unlock() {
  if (mutex) pthread_mutex_unlock(mutex);
}

void EffectMgr::seteffecttype(int neffect) {
  // Comes before the type comparison, so choosing the same type again still clears the effect's
  // memories while its parameters stay.
  if (effect) effect->reset();
  if (neffect == efftype) return;
  efftype = neffect;
  std::memset(wetleft, 0, sizeof(float) * buffersize);
  std::memset(wetright, 0, sizeof(float) * buffersize);
  delete effect;
  // Numbers without a case leave this null: type 9 is kept in efftype with no effect behind it,
  // which is why other methods test the pointer and not just the type.
  effect = nullptr;
  switch (neffect) {
    case REVERB:
      effect = new Reverb(insertion, wetleft, wetright, samplerate, buffersize);
      break;
    case ECHO:
      effect = new Echo(insertion, wetleft, wetright, samplerate, buffersize);
      break;
    case CHORUS:
      effect = new Chorus(insertion, wetleft, wetright, samplerate, buffersize);
      break;
    case PHASER:
      effect = new Phaser(insertion, wetleft, wetright, samplerate, buffersize);
      break;
    case ALIENWAH:
      effect = new Alienwah(insertion, wetleft, wetright, samplerate, buffersize);
      break;
    case DISTORSION:
      effect = new Distorsion(insertion, wetleft, wetright, samplerate, buffersize);
      break;
    case EQUALISER:
      effect = new EQ(insertion, wetleft, wetright, samplerate, buffersize);
      break;
    case DYNAMICFILTER:
      effect = new DynamicFilter(insertion, wetleft, wetright, samplerate, buffersize);
      break;
    default:
      break;
  }
  // Without an effect nothing reads it; null keeps it from dangling.
  filterparams = effect ? effect->filterparams : nullptr;
}

void EffectMgr::process(float *smpsl, float *smpsr) {
  const int n = buffersize;
  if (effect == nullptr) {
    // An empty insertion slot returns with its input untouched, while a system slot must output
    // silence or the dry input would be passed on as an effect return.
    if (!insertion) {
      std::memset(smpsl, 0, sizeof(float) * n);
      std::memset(smpsr, 0, sizeof(float) * n);
      std::memset(wetleft, 0, sizeof(float) * n);
      std::memset(wetright, 0, sizeof(float) * n);
    }
    return;
  }
  for (int i = 0; i < n; ++i) {
    // Added in place, so the dry part mixed further down carries this offset too.
    smpsl[i] += denormalkillbuf[i];
    smpsr[i] += denormalkillbuf[i];
    wetleft[i] = 0.0f;
    wetright[i] = 0.0f;
  }
  effect->processpair(smpsl, smpsr);

  if (efftype == EQUALISER) {
    // The EQ applies its own gain: its output is the whole signal.
    std::memcpy(smpsl, wetleft, sizeof(float) * n);
    std::memcpy(smpsr, wetright, sizeof(float) * n);
    return;
  }

  const float v = effect->wetvolume;
  if (!insertion) {
    // For a volume set through setlinearvolume, v is 1 in system use and g is 2; the volume byte
    // then acts only through getreturnvolume.
    const float g = 2.0f * v;
    for (int i = 0; i < n; ++i) {
      wetleft[i] *= g;
      wetright[i] *= g;
      smpsl[i] = wetleft[i];
      smpsr[i] = wetright[i];
    }
    return;
  }

  // Insertion: full dry and wet at 0.5; the wet fades below, the dry above.
  float dry, wet;
  // At v = 0.25 dry is 1 and wet 0.5; at v = 0.75 dry is 0.5 and wet 1. Both branches give 1 and 1
  // at v = 0.5, so the level does not jump there.
  if (v < 0.5f) {
    dry = 1.0f;
    wet = v * 2.0f;
  } else {
    dry = (1.0f - v) * 2.0f;
    wet = 1.0f;
  }
  // Squaring makes these two fade faster in the lower half: v = 0.25 gives 0.25 instead of 0.5.
  // From v = 0.5 up wet is 1 and stays unchanged.
  if (efftype == REVERB || efftype == ECHO) wet *= wet;
  // Here the two parts are only scaled, not summed; smpsl and smpsr end up holding the dry part
  // alone.
  if (separatewet) {
    for (int i = 0; i < n; ++i) {
      smpsl[i] *= dry;
      smpsr[i] *= dry;
      wetleft[i] *= wet;
      wetright[i] *= wet;
    }
  } else {
    for (int i = 0; i < n; ++i) {
      smpsl[i] = smpsl[i] * dry + wetleft[i] * wet;
      smpsr[i] = smpsr[i] * dry + wetright[i] * wet;
    }
  }
}

void EffectMgr::reset() {
  if (effect) effect->reset();
}

float EffectMgr::getreturnvolume() const {
  return effect ? effect->returnvolume : 1.0f;
}

void EffectMgr::setparameternolock(int npar, unsigned char value) {
  if (effect) effect->setparameter(npar, value);
}

void EffectMgr::setparameter(int npar, unsigned char value) {
  lock();
  setparameternolock(npar, value);
  unlock();
}

void EffectMgr::choosepresetnolock(unsigned char npreset) {
  if (effect) effect->choosepreset(npreset);
}

void EffectMgr::choosepreset(unsigned char npreset) {
  lock();
  choosepresetnolock(npreset);
  unlock();
}

unsigned char EffectMgr::getparameter(int npar) const {
  return effect ? effect->getparameter(npar) : 0;
}

unsigned char EffectMgr::getpreset() const {
  return effect ? effect->Ppreset : 0;
}

float EffectMgr::freqresponse(float freq) {
  // The type test matters: the base version returns freq itself, which would otherwise pass for a
  // level in dB.
  if (efftype == EQUALISER && effect) return effect->freqresponse(freq);
  return 0.0f;
}

void EffectMgr::setdefaults() {
  seteffecttype(NONE);
  separatewet = false;
}

void EffectMgr::writeXML(XMLtree *xml) {
  xml->writepar("type", efftype);
  if (effect == nullptr || efftype == NONE) return;
  xml->writepar("preset", effect->Ppreset);
  xml->beginbranch("EFFECT_PARAMETERS");
  for (int n = 0; n < XML_PARAMETERS; ++n) {
    const unsigned char value = effect->getparameter(n);
    // Zeros can be left out because readXML sets a parameter to 0 before looking for its entry.
    if (value == 0) continue;
    xml->beginbranch("par_no", n);
    xml->writepar("par", value);
    xml->endbranch();
  }
  if (filterparams) {
    xml->beginbranch("FILTER");
    filterparams->writeXML(xml);
    xml->endbranch();
  }
  xml->endbranch();
}

void EffectMgr::readXML(XMLtree *xml) {
  // Must come first, as everything read below goes into the effect this creates. Without a stored
  // type the current one is kept, though its memories are still reset.
  seteffecttype(xml->readpar127("type", efftype));
  if (effect == nullptr || efftype == NONE) return;
  // Only the number is stored; choosepreset would overwrite the parameters with the preset's row.
  effect->Ppreset = static_cast<unsigned char>(xml->readpar127("preset", effect->Ppreset));
  if (xml->enterbranch("EFFECT_PARAMETERS")) {
    // Readers hold the engine lock already: through the effect, never setparameter.
    for (int n = 0; n < XML_PARAMETERS; ++n) {
      // Clears what the constructor's preset or an earlier load left behind, so a parameter
      // missing from the XML ends at 0. An entry that exists is then set a second time with its
      // own value.
      setparameternolock(n, 0);
      if (xml->enterbranch("par_no", n)) {
        const int value = xml->readpar127("par", getparameter(n));
        setparameternolock(n, static_cast<unsigned char>(value));
        xml->exitbranch();
      }
    }
    // This branch is nested inside EFFECT_PARAMETERS, so it has to be read before that one is
    // left.
    if (filterparams && xml->enterbranch("FILTER")) {
      filterparams->readXML(xml);
      xml->exitbranch();
    }
    xml->exitbranch();
  }
  // The filter settings were read past setparameter, so the effect has to be told of them here.
  // The reset follows so that it also covers whatever this call builds.
  effect->settingschanged();
  effect->reset();
}
