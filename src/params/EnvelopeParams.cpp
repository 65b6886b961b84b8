// Stored settings of one envelope: defaults, the ADSR point builder, durations and XML.
#include "params/EnvelopeParams.h"

#include <cmath>

#include "core/XMLtree.h"

namespace {

// Constructor values of the point list and the ADSR form.
constexpr uint8_t DEFAULT_POINT_DT = 32;
constexpr uint8_t DEFAULT_POINT_VAL = 64;
// Through pointms() this code gives about 9.3 ms, and the point default of 32 about 71 ms.
constexpr uint8_t DEFAULT_ADSR_DT = 10;
constexpr uint8_t DEFAULT_ADSR_VAL = 64;

}  // namespace

// Starts in free mode with a single point. The saved defaults hold no mode, so setdefaults() leads
// to ADSR form even when no init operation has run.
EnvelopeParams::EnvelopeParams(uint8_t Penvstretch_, uint8_t Pforcedrelease_)
    : Pfreemode(1),
      Penvpoints(1),
      Penvsustain(1),
      Penvstretch(Penvstretch_),
      Pforcedrelease(Pforcedrelease_),
      Plinearenvelope(0),
      PA_dt(DEFAULT_ADSR_DT),
      PD_dt(DEFAULT_ADSR_DT),
      PR_dt(DEFAULT_ADSR_DT),
      PA_val(DEFAULT_ADSR_VAL),
      PD_val(DEFAULT_ADSR_VAL),
      PS_val(DEFAULT_ADSR_VAL),
      PR_val(DEFAULT_ADSR_VAL),
      kind(MODAMPLITUDE) {
  // Fills the whole array, not just the one point in use, so raising Penvpoints later exposes
  // defined values.
  for (int i = 0; i < MAX_ENVELOPE_POINTS; ++i) {
    Penvdt[i] = DEFAULT_POINT_DT;
    Penvval[i] = DEFAULT_POINT_VAL;
  }
  Penvdt[0] = 0;  // never played: the first segment uses point 1's duration
  capturedefaults();
}

// Callers store their ADSR bytes first, because both the point list and the saved defaults are
// taken from them here. The kind must be set before adsrtopoints(), which switches on it.
void EnvelopeParams::initadsr(int newkind, const char *type) {
  settypename(type);
  kind = newkind;
  Pfreemode = 0;
  adsrtopoints();
  capturedefaults();
}

void EnvelopeParams::initamplitude(uint8_t A_dt, uint8_t D_dt, uint8_t S_val, uint8_t R_dt) {
  PA_dt = A_dt;
  PD_dt = D_dt;
  PS_val = S_val;
  PR_dt = R_dt;
  initadsr(AMPLITUDE, "Penvamplitude");
}

// Shares its preset type with initamplitude(); only the kind differs, and adsrtopoints() builds
// the same points for both.
void EnvelopeParams::initmodamplitude(uint8_t A_dt, uint8_t D_dt, uint8_t S_val, uint8_t R_dt) {
  PA_dt = A_dt;
  PD_dt = D_dt;
  PS_val = S_val;
  PR_dt = R_dt;
  initadsr(MODAMPLITUDE, "Penvamplitude");
}

void EnvelopeParams::initfrequency(uint8_t A_val, uint8_t A_dt, uint8_t R_val, uint8_t R_dt) {
  PA_val = A_val;
  PA_dt = A_dt;
  PR_val = R_val;
  PR_dt = R_dt;
  initadsr(FREQUENCY, "Penvfrequency");
}

void EnvelopeParams::initbandwidth(uint8_t A_val, uint8_t A_dt, uint8_t R_val, uint8_t R_dt) {
  PA_val = A_val;
  PA_dt = A_dt;
  PR_val = R_val;
  PR_dt = R_dt;
  initadsr(BANDWIDTH, "Penvbandwidth");
}

// The release pair comes duration first, unlike the attack and decay pairs. All arguments are
// bytes, so the compiler does not catch a swap.
void EnvelopeParams::initfilter(uint8_t A_val, uint8_t A_dt, uint8_t D_val, uint8_t D_dt,
                                uint8_t R_dt, uint8_t R_val) {
  PA_val = A_val;
  PA_dt = A_dt;
  PD_val = D_val;
  PD_dt = D_dt;
  PR_dt = R_dt;
  PR_val = R_val;
  initadsr(FILTER, "Penvfilter");
}

// Writes only the points the kind uses; later array entries and Penvdt[0] keep their contents. For
// amplitude kinds, A_dt 0, D_dt 40, S_val 127 and R_dt 25 give the values 0, 127, 127, 0 with
// segment codes 0, 40, 25.
void EnvelopeParams::adsrtopoints() {
  switch (kind) {
    case MODAMPLITUDE:
    case AMPLITUDE:
      Penvpoints = 4;
      Penvsustain = 2;
      Penvval[0] = 0;
      Penvdt[1] = PA_dt;
      Penvval[1] = 127;
      Penvdt[2] = PD_dt;
      Penvval[2] = PS_val;
      Penvdt[3] = PR_dt;
      Penvval[3] = 0;
      break;
    case FREQUENCY:
    case BANDWIDTH:
      Penvpoints = 3;
      Penvsustain = 1;
      Penvval[0] = PA_val;
      Penvdt[1] = PA_dt;
      // The sustain value is fixed at 64 here, so PS_val and the decay bytes have no effect on
      // these kinds.
      Penvval[1] = 64;
      Penvdt[2] = PR_dt;
      Penvval[2] = PR_val;
      break;
    case FILTER:
      Penvpoints = 4;
      Penvsustain = 2;
      Penvval[0] = PA_val;
      Penvdt[1] = PA_dt;
      Penvval[1] = PD_val;
      Penvdt[2] = PD_dt;
      // Sustain is fixed at 64 as well; PD_val shapes the point before it, and PS_val is not used.
      Penvval[2] = 64;
      Penvdt[3] = PR_dt;
      Penvval[3] = PR_val;
      break;
    default:
      break;
  }
}

float EnvelopeParams::pointms(int i) const {
  // The check is against the array size, not Penvpoints, so an unused point within the array still
  // reports its duration.
  if (i < 0 || i >= MAX_ENVELOPE_POINTS) return 0.0f;
  // (2^(12 d/127) - 1) * 10 ms, in double and only then rounded to float.
  return static_cast<float>((std::pow(2.0, Penvdt[i] / 127.0 * 12.0) - 1.0) * 10.0);
}

void EnvelopeParams::capturedefaults() {
  Denvstretch = Penvstretch;
  Dforcedrelease = Pforcedrelease;
  Dlinearenvelope = Plinearenvelope;
  DA_dt = PA_dt;
  DD_dt = PD_dt;
  DR_dt = PR_dt;
  DA_val = PA_val;
  DD_val = PD_val;
  DS_val = PS_val;
  DR_val = PR_val;
}

// Replaces a freely edited curve: the bytes are restored first, then the points are rebuilt from
// them using the current kind.
void EnvelopeParams::setdefaults() {
  Penvstretch = Denvstretch;
  Pforcedrelease = Dforcedrelease;
  Plinearenvelope = Dlinearenvelope;
  PA_dt = DA_dt;
  PD_dt = DD_dt;
  PR_dt = DR_dt;
  PA_val = DA_val;
  PD_val = DD_val;
  PS_val = DS_val;
  PR_val = DR_val;
  Pfreemode = 0;
  adsrtopoints();
}

void EnvelopeParams::writeXML(XMLtree *xml) {
  xml->writeparbool("free_mode", Pfreemode);
  xml->writepar("env_points", Penvpoints);
  xml->writepar("env_sustain", Penvsustain);
  xml->writepar("env_stretch", Penvstretch);
  xml->writeparbool("forced_release", Pforcedrelease);
  xml->writeparbool("linear_envelope", Plinearenvelope);
  xml->writepar("A_dt", PA_dt);
  xml->writepar("D_dt", PD_dt);
  xml->writepar("R_dt", PR_dt);
  xml->writepar("A_val", PA_val);
  xml->writepar("D_val", PD_val);
  xml->writepar("S_val", PS_val);
  xml->writepar("R_val", PR_val);

  // In ADSR form the points follow from the keys above.
  if (Pfreemode == 0 && xml->compact) return;

  // A count set past the arrays by a caller still writes only real points.
  const int points = Penvpoints < MAX_ENVELOPE_POINTS ? Penvpoints : MAX_ENVELOPE_POINTS;
  for (int i = 0; i < points; ++i) {
    xml->beginbranch("POINT", i);
    // Point 0 ends no segment, so its duration is not stored; the reader skips it likewise.
    if (i != 0) xml->writepar("dt", Penvdt[i]);
    xml->writepar("val", Penvval[i]);
    xml->endbranch();
  }
}

void EnvelopeParams::readXML(XMLtree *xml) {
  Pfreemode = xml->readparbool("free_mode", Pfreemode);
  Penvpoints = xml->readpar127("env_points", Penvpoints);
  // readpar127 lets through counts up to 127, while the loop below indexes arrays of 40 entries.
  if (Penvpoints > MAX_ENVELOPE_POINTS) Penvpoints = MAX_ENVELOPE_POINTS;
  Penvsustain = xml->readpar127("env_sustain", Penvsustain);
  Penvstretch = xml->readpar127("env_stretch", Penvstretch);
  Pforcedrelease = xml->readparbool("forced_release", Pforcedrelease);
  Plinearenvelope = xml->readparbool("linear_envelope", Plinearenvelope);

  PA_dt = xml->readpar127("A_dt", PA_dt);
  PD_dt = xml->readpar127("D_dt", PD_dt);
  PR_dt = xml->readpar127("R_dt", PR_dt);
  PA_val = xml->readpar127("A_val", PA_val);
  PD_val = xml->readpar127("D_val", PD_val);
  PS_val = xml->readpar127("S_val", PS_val);
  PR_val = xml->readpar127("R_val", PR_val);

  for (int i = 0; i < Penvpoints; ++i) {
    // A missing point keeps its current values. No branch was entered, so exitbranch() must be
    // skipped too.
    if (xml->enterbranch("POINT", i) == 0) continue;
    if (i != 0) Penvdt[i] = xml->readpar127("dt", Penvdt[i]);
    Penvval[i] = xml->readpar127("val", Penvval[i]);
    xml->exitbranch();
  }

  // Must come last: in ADSR form the bytes just read override the stored count, sustain point and
  // leading points. The kind is not read, so the one set at init decides the shape.
  if (Pfreemode == 0) adsrtopoints();
}
