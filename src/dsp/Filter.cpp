// Filter front: builds the filter of a parameter set's category and forwards the block calls.
#include "dsp/Filter.h"

#include <cmath>

#include "dsp/AnalogFilter.h"
#include "dsp/FormantFilter.h"
#include "dsp/SVFilter.h"
#include "params/FilterParams.h"

namespace {

constexpr unsigned char ANALOG = 0;
constexpr unsigned char FORMANT = 1;
constexpr unsigned char STATEVARIABLE = 2;
// Analog types whose gain shapes the response (peak, low shelf, high shelf).
constexpr unsigned char PEAK = 6, HIGHSHELF = 8;
// The filters are built here and moved by the owner's first frequency.
constexpr float BUILTFREQ = 1000.0f;
// log2(1000): control value 0 is 1000 Hz.
constexpr double LOG2_1000 = 9.96578428;

}  // namespace

Filter::Filter(const FilterParams *pars, int samplerate, int buffersize)
    : filter(nullptr), category(pars->category) {
  if (category == FORMANT) {
    filter = new FormantFilter(pars, samplerate, buffersize);  // sets its own output gain
  } else if (category == STATEVARIABLE) {
    filter = new SVFilter(pars->type, BUILTFREQ, pars->qfactor(), pars->stages, samplerate,
                          buffersize);
  } else {
    filter = new AnalogFilter(pars->type, BUILTFREQ, pars->qfactor(), pars->stages, samplerate,
                              buffersize);
  }
  setgains(pars);
}

unsigned char Filter::kindof(unsigned char category) {
  return category == FORMANT || category == STATEVARIABLE ? category : ANALOG;
}

void Filter::setgains(const FilterParams *pars) {
  const float gaindb = pars->gaindb();
  if (category == FORMANT) return;  // the formant filter set its own
  if (category == STATEVARIABLE) {
    // A boost counts at half its dB; a cut at its full dB.
    float g = dbtogain(gaindb);
    if (g > 1.0f) g = std::sqrt(g);
    filter->outgain = g;
  } else if (pars->type >= PEAK && pars->type <= HIGHSHELF) {
    filter->setgain(gaindb);  // outgain stays 1
  } else {
    filter->outgain = dbtogain(gaindb);
  }
}

bool Filter::rebuild(const FilterParams *pars) {
  if (kindof(pars->category) != kindof(category)) return false;
  if (kindof(category) == FORMANT) {
    if (!static_cast<FormantFilter *>(filter)->rebuild(pars)) return false;
  } else if (kindof(category) == STATEVARIABLE) {
    static_cast<SVFilter *>(filter)->rebuild(pars->type, BUILTFREQ, pars->qfactor(), pars->stages);
  } else {
    static_cast<AnalogFilter *>(filter)->rebuild(pars->type, BUILTFREQ, pars->qfactor(),
                                                 pars->stages);
  }
  category = pars->category;
  setgains(pars);
  return true;
}

Filter::~Filter() {
  delete filter;
}

void Filter::filterbuffer(float *smps) {
  filter->filterbuffer(smps);
}

void Filter::filterpair(Filter &left, Filter &right, float *smpsl, float *smpsr) {
  if (left.analog() && right.analog()) {
    AnalogFilter::filterpair(*static_cast<AnalogFilter *>(left.filter),
                             *static_cast<AnalogFilter *>(right.filter), smpsl, smpsr);
  } else {
    left.filterbuffer(smpsl);
    right.filterbuffer(smpsr);
  }
}

bool Filter::analog() const {
  return category != FORMANT && category != STATEVARIABLE;  // any other value is analog
}

AnalogFilter *Filter::analogfilter() {
  return analog() ? static_cast<AnalogFilter *>(filter) : nullptr;
}

void Filter::setfrequency(float frequency) {
  filter->setfrequency(frequency);
}

void Filter::setfrequencyandq(float frequency, float q) {
  filter->setfrequencyandq(frequency, q);
}

void Filter::setq(float q) {
  filter->setq(q);
}

float Filter::controltofrequency(float x) const {
  if (category == ANALOG || category == STATEVARIABLE)
    return static_cast<float>(octavepower.of(x + LOG2_1000));
  return x;
}
