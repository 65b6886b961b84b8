// MIDI controller state of one channel: values, derived factors and the portamento glide.
#include "params/Controller.h"

#include <cmath>

#include "core/XMLtree.h"
#include "core/globals.h"

namespace {

// log2(10): turns the cutoff controller's decades into octaves.
const double octavesperdecade = 3.321928;

// Slack on the glide threshold, so an interval of exactly the threshold counts as reaching it.
const double thresholdtolerance = 0.00001;

}  // namespace

// The order matters: setdefaults supplies the depths, curve switches and receive switches, and
// resetcontrollers then calls setbandwidth and setmodwheel, which read them.
Controller::Controller() {
  // Glide state that setdefaults leaves alone: a neutral glide, so a voice
  // reading it before any note sees no pitch change.
  portamento.freqratio = 1.0f;
  portamento.step = 0.0f;
  portamento.startratio = 1.0f;
  setdefaults();
  resetcontrollers();
}

// Resets the configuration: depths, receive switches and portamento settings. Apart from
// portamento, live values and their factors are left alone, so on its own this does not return a
// moved controller to its neutral position; resetcontrollers does that.
void Controller::setdefaults() {
  setbendrange(200);
  expression.Preceive = 1;
  panning.Pdepth = 64;
  filtercutoff.Pdepth = 64;
  filterq.Pdepth = 64;
  bandwidth.Pdepth = 64;
  bandwidth.Pexponential = 0;
  modwheel.Pdepth = 80;
  modwheel.Pexponential = 0;
  fmamp.Preceive = 1;
  volume.Preceive = 1;
  sustain.Preceive = 1;

  portamento.value = 0;
  portamento.Pportamento = 0;
  portamento.Preceive = 1;
  portamento.Ptime = 64;
  portamento.Pproportional = 0;
  portamento.Pproprate = 80;
  portamento.Ppropdepth = 90;
  portamento.Ppitchthresh = 3;
  portamento.Ppitchthreshtype = 1;
  portamento.Pupdowntimestretch = 64;
  portamento.noteslot = -1;
  // Cleared before startportamento is called below, which reads this flag at its first test.
  portamento.active = 0;
  portamento.progress = 0.0f;

  resonancecenter.Pdepth = 64;
  resonancebandwidth.Pdepth = 64;
  nrpn.Preceive = 1;

  // Portamento is off here, so this only clears the progress.
  startportamento(440.0f, 440.0f, 0);
  // Takes effect because Preceive was set to 1 above; with receiving off, only the stored value
  // would change.
  setportamento(0);
}

// Puts the live controllers at rest and keeps all depths and switches, as well as the whole
// portamento state. Most factors are written directly because their neutral value does not depend
// on a depth. The two curves called at 64 also give 1, as their exponent or offset is zero there.
void Controller::resetcontrollers() {
  pitchwheel.value = 0;
  pitchwheel.freqfactor = 1.0f;
  expression.value = 127;
  expression.gain = 1.0f;
  panning.value = 64;
  panning.offset = 0.0f;
  filtercutoff.value = 64;
  filtercutoff.octaves = 0.0f;
  filterq.value = 64;
  filterq.factor = 1.0f;
  setbandwidth(64);
  setmodwheel(64);
  fmamp.value = 127;
  fmamp.factor = 1.0f;
  volume.value = 127;
  volume.gain = 1.0f;
  sustain.value = 0;
  sustain.active = 0;
  resonancecenter.value = 64;
  resonancecenter.factor = 1.0f;
  resonancebandwidth.value = 64;
  resonancebandwidth.factor = 1.0f;
  // -1 marks a part as not yet received, because 0 is a valid data value.
  nrpn.parhi = -1;
  nrpn.parlo = -1;
  nrpn.valhi = -1;
  nrpn.vallo = -1;
}

void Controller::setbendrange(int value) {
  // Stores the range in cents only. The present freqfactor keeps the old range until the next
  // setpitchwheel.
  pitchwheel.Pbendrange = static_cast<int16_t>(value);
}

// Every ratio of integers below is a floating-point division.

void Controller::setpitchwheel(int value) {
  pitchwheel.value = value;
  float deflection = value / 8192.0f;  // as a float first, then the rest in double
  // The value is signed with 0 at rest, and 1200 cents make an octave. With the default range of
  // 200, a value of 4096 gives 100 cents and a factor of about 1.059, and -8192 gives about 0.891.
  // A negative range reverses the wheel.
  pitchwheel.freqfactor =
      std::pow(2.0, static_cast<double>(deflection) * pitchwheel.Pbendrange / 1200.0);
}

void Controller::setexpression(int value) {
  expression.value = value;
  // With receiving off the gain is held at 1, not at its last value, while the raw value is still
  // recorded.
  expression.gain = expression.Preceive ? value / 127.0 : 1.0;
}

void Controller::setpanning(int value) {
  panning.value = value;
  // At depth 64 the offset runs from -0.5 at value 0 through 0 at 64 to about 0.49 at 127. Depth
  // 127 nearly doubles that, and depth 0 ignores the controller.
  panning.offset = (value / 128.0 - 0.5) * panning.Pdepth / 64.0;
}

void Controller::setfiltercutoff(int value) {
  filtercutoff.value = value;
  // At depth 64, value 127 gives 63 * 64 / 4096, about 0.98 decades or 3.27 octaves up, and value
  // 0 gives one decade, 3.32 octaves, down.
  filtercutoff.octaves = (value - 64) * filtercutoff.Pdepth / 4096.0 * octavesperdecade;
}

void Controller::setfilterq(int value) {
  filterq.value = value;
  // Symmetric in ratio around 64: with depth 64, value 0 divides by 30 and value 127 multiplies by
  // about 28.4.
  filterq.factor = std::pow(30.0, (value - 64) / 64.0 * (filterq.Pdepth / 64.0));
}

void Controller::setbandwidth(int value) {
  bandwidth.value = value;
  const double depth = bandwidth.Pdepth;
  if (bandwidth.Pexponential) {
    bandwidth.factor = std::pow(25.0, (value - 64) / 64.0 * (depth / 64.0));
    return;
  }
  // The curve's slope is kept as a float, as it always was.
  float slope = std::pow(25.0, std::pow(depth / 127.0, 1.5)) - 1.0;
  // From depth 64 up the slope exceeds 2, so the lower half would hit the floor long before value
  // 0. Slope 1 spreads it evenly from 1 down to 0. Value 64 gives 1 with either slope, so there is
  // no jump between the halves.
  if (value < 64 && bandwidth.Pdepth >= 64) slope = 1.0f;
  double factor = (value / 64.0 - 1.0) * slope + 1.0;
  // The floor keeps the factor above zero. At default depth 64 the slope is about 2.16: value 127
  // gives about 3.13, while value 0 gives 0 and is raised to 0.01.
  bandwidth.factor = factor < 0.01 ? 0.01 : factor;
}

void Controller::setmodwheel(int value) {
  modwheel.value = value;
  const double depth = modwheel.Pdepth;
  if (modwheel.Pexponential) {
    // Depth is divided by 80, the default, so there the full exponent applies: value 0 gives 1/25.
    modwheel.factor = std::pow(25.0, (value - 64) / 64.0 * (depth / 80.0));
    return;
  }
  // Not the bandwidth curve: 25^(2x)/25 instead of 25^x - 1. Kept as a float.
  float slope = std::pow(25.0, 2.0 * std::pow(depth / 127.0, 1.5)) / 25.0;
  // At depth 80 the computed slope is already almost 1, so value 127 gives about 1.98 and value 0
  // gives 0. Larger depths steepen only the upper half, up to slope 25. Depth 0 still leaves a
  // slope of 0.04.
  if (value < 64 && modwheel.Pdepth >= 64) slope = 1.0f;
  double factor = (value / 64.0 - 1.0) * slope + 1.0;
  // The floor is 0 here, where the bandwidth factor stops at 0.01, so the wheel can remove its
  // effect completely.
  modwheel.factor = factor < 0.0 ? 0.0 : factor;
}

void Controller::setfmamp(int value) {
  fmamp.value = value;
  fmamp.factor = fmamp.Preceive ? value / 127.0 : 1.0;
}

void Controller::setvolume(int value) {
  volume.value = value;
  // Two decades over the full travel: 127 gives 1, 64 gives about 0.10, and 0 gives 0.01, which is
  // quiet but not silent.
  volume.gain = volume.Preceive ? std::pow(0.1, 2.0 * (127 - value) / 127.0) : 1.0;
}

void Controller::setsustain(int value) {
  sustain.value = value;
  // Switches on from 64. Turning Preceive off does not release a held pedal by itself; active
  // changes at the next call.
  sustain.active = (sustain.Preceive && value > 63) ? 1 : 0;
}

void Controller::setportamento(int value) {
  portamento.value = value;
  // With receiving off the switch keeps its state, whereas setsustain forces its own to off.
  if (portamento.Preceive) portamento.Pportamento = value > 63 ? 1 : 0;
}

void Controller::setresonancecenter(int value) {
  resonancecenter.value = value;
  resonancecenter.factor = std::pow(3.0, (value - 64) / 64.0 * (resonancecenter.Pdepth / 64.0));
}

void Controller::setresonancebandwidth(int value) {
  resonancebandwidth.value = value;
  // Divisor 127 here where the centre has 64.
  resonancebandwidth.factor =
      std::pow(1.5, (value - 64) / 64.0 * (resonancebandwidth.Pdepth / 127.0));
}

// Prepares a glide from oldfreq to newfreq and returns 1 if it starts, 0 if not. The steps run in
// order: base time, scaling by interval, shortening by direction, then the threshold test. A
// legato call may replace a glide that is still running. stepportamento afterwards moves it
// forward.
int Controller::startportamento(float oldfreq, float newfreq, int legato) {
  portamento.progress = 0.0f;
  // A plain note while a glide runs only restarts that glide.
  if (legato == 0 && portamento.active) return 0;
  if (portamento.Pportamento == 0) return 0;
  // No ratio exists to or from a frequency that is zero, negative or NaN:
  // the glide would start from an infinite ratio or never end.
  if (!(oldfreq > 0.0f) || !(newfreq > 0.0f)) return 0;

  // The time is kept as a float between the steps, as it always was.
  float time = std::pow(100.0, portamento.Ptime / 127.0) / 50.0;  // 0.02 s .. 2 s

  if (portamento.Pproportional) {
    float interval = oldfreq > newfreq ? oldfreq / newfreq : newfreq / oldfreq;
    // The interval is folded to 1 or more, so both directions scale alike. The 0.05 keeps the
    // divisor above zero at rate 0. At the default rate 80 the divisor is about 1.94, so an octave
    // leaves the time almost unchanged and two octaves lengthen it about 2.6 times.
    double base = interval / (portamento.Pproprate / 127.0 * 3.0 + 0.05);
    time = time * std::pow(base, portamento.Ppropdepth / 127.0 * 1.6 + 0.2);
  }

  const int stretch = portamento.Pupdowntimestretch;
  // Values above 64 shorten downward glides and values below 64 shorten upward ones; 64 leaves
  // both alone. At 100 a fall takes 0.1^(36/63), about 0.27 of the time. The extremes 127 and 0
  // cancel that direction altogether.
  if (stretch >= 64 && oldfreq > newfreq) {
    if (stretch == 127) return 0;
    time = time * std::pow(0.1, (stretch - 64) / 63.0);
  }
  if (stretch < 64 && oldfreq < newfreq) {
    if (stretch == 0) return 0;
    time = time * std::pow(0.1, (64 - stretch) / 64.0);
  }

  // The share of the glide covered by one buffer, which ties the timing to one stepportamento call
  // per buffer. Default time 64 gives about 0.2 s; with 256 samples at 44100 Hz, for instance, the
  // step is about 0.028.
  portamento.step = SOUND_BUFFER_SIZE / (static_cast<double>(time) * SAMPLE_RATE);
  portamento.startratio = oldfreq / newfreq;
  const float ratio =
      portamento.startratio > 1.0f ? portamento.startratio : 1.0f / portamento.startratio;

  const float threshold = std::pow(2.0, portamento.Ppitchthresh / 12.0);
  // The threshold is in semitones, so the default 3 gives a ratio of about 1.189. Type 0 glides
  // only up to that interval, type 1 only from it upwards. With type 1, two semitones (1.122) are
  // refused and three pass. Other types apply no limit.
  if (portamento.Ppitchthreshtype == 0 && ratio - thresholdtolerance > threshold) return 0;
  if (portamento.Ppitchthreshtype == 1 && ratio + thresholdtolerance < threshold) return 0;

  // Starts the new note at the old pitch: going from 220 to 440 the ratio is 0.5, and 440 * 0.5 is
  // 220.
  portamento.freqratio = portamento.startratio;
  portamento.active = 1;
  return 1;
}

// Advances the glide by one step and does nothing when none is running. The ratio moves in a
// straight line, not evenly in pitch: from 0.5, half the progress gives 0.75.
void Controller::stepportamento() {
  if (portamento.active == 0) return;
  portamento.progress += portamento.step;
  if (portamento.progress > 1.0f) {
    portamento.progress = 1.0f;
    portamento.active = 0;
  }
  // At progress 1 this is exactly 1.0, so the last block of a glide is in tune.
  portamento.freqratio = portamento.progress + (1.0f - portamento.progress) * portamento.startratio;
}

// Collects the parts of one NRPN message as they arrive. A new parameter number clears both data
// parts, so old data is never paired with the new number. Data that comes before both number parts
// is ignored.
void Controller::setnrpnpart(int controller, int value) {
  switch (controller) {
    case 99:  // parameter number, high
      nrpn.parhi = value;
      nrpn.valhi = -1;
      nrpn.vallo = -1;
      break;
    case 98:  // parameter number, low
      nrpn.parlo = value;
      nrpn.valhi = -1;
      nrpn.vallo = -1;
      break;
    case 6:  // data entry, high
      if (nrpn.parhi >= 0 && nrpn.parlo >= 0) nrpn.valhi = value;
      break;
    case 38:  // data entry, low
      if (nrpn.parhi >= 0 && nrpn.parlo >= 0) nrpn.vallo = value;
      break;
    default:
      break;
  }
}

// Returns 0 when all four parts are present and 1 otherwise, in which case the outputs are left
// untouched. Nothing is cleared, so a second call reports the same message again, and one new data
// part alone is enough to form another complete set.
int Controller::readnrpn(int &parhi, int &parlo, int &valhi, int &vallo) const {
  if (nrpn.Preceive == 0) return 1;
  if (nrpn.parhi < 0 || nrpn.parlo < 0 || nrpn.valhi < 0 || nrpn.vallo < 0) return 1;
  parhi = nrpn.parhi;
  parlo = nrpn.parlo;
  valhi = nrpn.valhi;
  vallo = nrpn.vallo;
  return 0;
}

// Stores settings only; live controller positions, their factors and the progress of a glide are
// not part of the file.
void Controller::writeXML(XMLtree *xml) const {
  xml->writepar("pitchwheel_bendrange", pitchwheel.Pbendrange);
  xml->writeparbool("expression_receive", expression.Preceive);
  xml->writepar("panning_depth", panning.Pdepth);
  xml->writepar("filter_cutoff_depth", filtercutoff.Pdepth);
  xml->writepar("filter_q_depth", filterq.Pdepth);
  xml->writepar("bandwidth_depth", bandwidth.Pdepth);
  xml->writepar("mod_wheel_depth", modwheel.Pdepth);
  xml->writeparbool("mod_wheel_exponential", modwheel.Pexponential);
  xml->writeparbool("fm_amp_receive", fmamp.Preceive);
  xml->writeparbool("volume_receive", volume.Preceive);
  xml->writeparbool("sustain_receive", sustain.Preceive);
  xml->writeparbool("portamento_receive", portamento.Preceive);
  xml->writepar("portamento_time", portamento.Ptime);
  xml->writepar("portamento_pitchthresh", portamento.Ppitchthresh);
  xml->writepar("portamento_pitchthreshtype", portamento.Ppitchthreshtype);
  // These two are plain integers (0 or 1) in stored files, not booleans.
  xml->writepar("portamento_portamento", portamento.Pportamento);
  xml->writepar("portamento_updowntimestretch", portamento.Pupdowntimestretch);
  xml->writepar("portamento_proportional", portamento.Pproportional);
  xml->writepar("portamento_proprate", portamento.Pproprate);
  xml->writepar("portamento_propdepth", portamento.Ppropdepth);
  xml->writepar("resonance_center_depth", resonancecenter.Pdepth);
  xml->writepar("resonance_bandwidth_depth", resonancebandwidth.Pdepth);
}

// Each present value serves as the fallback for its key. Factors are not recomputed here, so a new
// depth is felt only when its controller is next set.
void Controller::readXML(XMLtree *xml) {
  pitchwheel.Pbendrange = xml->readpar("pitchwheel_bendrange", pitchwheel.Pbendrange, -6400, 6400);
  expression.Preceive = xml->readparbool("expression_receive", expression.Preceive);
  panning.Pdepth = xml->readpar127("panning_depth", panning.Pdepth);
  filtercutoff.Pdepth = xml->readpar127("filter_cutoff_depth", filtercutoff.Pdepth);
  filterq.Pdepth = xml->readpar127("filter_q_depth", filterq.Pdepth);
  bandwidth.Pdepth = xml->readpar127("bandwidth_depth", bandwidth.Pdepth);
  modwheel.Pdepth = xml->readpar127("mod_wheel_depth", modwheel.Pdepth);
  modwheel.Pexponential = xml->readparbool("mod_wheel_exponential", modwheel.Pexponential);
  fmamp.Preceive = xml->readparbool("fm_amp_receive", fmamp.Preceive);
  volume.Preceive = xml->readparbool("volume_receive", volume.Preceive);
  sustain.Preceive = xml->readparbool("sustain_receive", sustain.Preceive);
  portamento.Preceive = xml->readparbool("portamento_receive", portamento.Preceive);
  portamento.Ptime = xml->readpar127("portamento_time", portamento.Ptime);
  portamento.Ppitchthresh = xml->readpar127("portamento_pitchthresh", portamento.Ppitchthresh);
  portamento.Ppitchthreshtype =
      xml->readpar127("portamento_pitchthreshtype", portamento.Ppitchthreshtype);
  // Assigned directly and not through setportamento, so neither the receive switch nor the 64
  // threshold applies; any nonzero number counts as on.
  portamento.Pportamento = xml->readpar127("portamento_portamento", portamento.Pportamento);
  portamento.Pupdowntimestretch =
      xml->readpar127("portamento_updowntimestretch", portamento.Pupdowntimestretch);
  portamento.Pproportional = xml->readpar127("portamento_proportional", portamento.Pproportional);
  portamento.Pproprate = xml->readpar127("portamento_proprate", portamento.Pproprate);
  portamento.Ppropdepth = xml->readpar127("portamento_propdepth", portamento.Ppropdepth);
  resonancecenter.Pdepth = xml->readpar127("resonance_center_depth", resonancecenter.Pdepth);
  resonancebandwidth.Pdepth =
      xml->readpar127("resonance_bandwidth_depth", resonancebandwidth.Pdepth);
}
