// MIDI controller state of one channel: values, derived factors and the portamento glide.
#pragma once

#include <cstdint>

class XMLtree;

// Every Part owns one; its controller handler feeds the setters, and the
// part and its voices read the factors once per block. The master owns one
// more that only collects NRPN messages. No locking of its own: all calls
// come from the part or the master under the engine mutex.
//
// Each group keeps the last received value, a factor its setter recomputes at
// once, and the settings (P-prefixed bytes) stored in the "CONTROLLER" branch.
// Setters take 0..127, except the pitch wheel: a signed position where 8192 is
// a full deflection. Factors are computed in double and stored as float.
class Controller {
 public:
  Controller();
  ~Controller() = default;
  Controller(const Controller &) = delete;
  Controller &operator=(const Controller &) = delete;

  // The stored settings back to their defaults; the glide is idle.
  void setdefaults();
  // Every controller value to its rest position with its factor; NRPN cleared.
  // Receive switches are not consulted and the portamento state stays.
  void resetcontrollers();

  // Bend range in cents for a full deflection; takes effect at the next wheel event.
  void setbendrange(int value);

  void setpitchwheel(int value);
  void setexpression(int value);
  void setpanning(int value);
  void setfiltercutoff(int value);
  void setfilterq(int value);
  void setbandwidth(int value);
  void setmodwheel(int value);
  void setfmamp(int value);
  void setvolume(int value);
  void setsustain(int value);
  void setportamento(int value);
  void setresonancecenter(int value);
  void setresonancebandwidth(int value);

  // Starts a glide from oldfreq to newfreq (Hz); 1 when one starts, else 0.
  // legato: the note continues a legato line, which may restart a running glide.
  int startportamento(float oldfreq, float newfreq, int legato);
  // Advances a running glide by one block.
  void stepportamento();

  // Collects NRPN parameter numbers (99, 98) and data entry (6, 38).
  void setnrpnpart(int controller, int value);
  // 0 and the four parts of a complete NRPN, or 1 when none is complete or
  // NRPN receive is off. The parts stay, so each data entry yields another.
  int readnrpn(int &parhi, int &parlo, int &valhi, int &vallo) const;

  // The "CONTROLLER" keys, in the current branch. The reader keeps the current
  // value for a missing key and calls no setter.
  void writeXML(XMLtree *xml) const;
  void readXML(XMLtree *xml);

  struct {
    int value;
    int16_t Pbendrange;  // cents for a full deflection
    float freqfactor;
  } pitchwheel;

  struct {
    int value;
    float gain;
    uint8_t Preceive;
  } expression;

  struct {
    int value;
    float offset;  // added to the part's panning
    uint8_t Pdepth;
  } panning;

  struct {
    int value;
    float octaves;  // cutoff shift
    uint8_t Pdepth;
  } filtercutoff;

  struct {
    int value;
    float factor;
    uint8_t Pdepth;
  } filterq;

  struct {
    int value;
    float factor;
    uint8_t Pdepth;
    uint8_t Pexponential;  // not stored in XML
  } bandwidth;

  struct {
    int value;
    float factor;
    uint8_t Pdepth;
    uint8_t Pexponential;
  } modwheel;

  struct {
    int value;
    float factor;
    uint8_t Preceive;
  } fmamp;

  struct {
    int value;
    float gain;
    uint8_t Preceive;
  } volume;

  struct {
    int value;
    int active;  // the pedal is down
    uint8_t Preceive;
  } sustain;

  struct {
    int value;
    uint8_t Pportamento;  // switched on
    uint8_t Preceive;     // controller 65 may switch Pportamento
    uint8_t Ptime;
    uint8_t Pproportional;  // time grows with the interval
    uint8_t Pproprate;
    uint8_t Ppropdepth;
    uint8_t Ppitchthresh;      // semitones
    uint8_t Ppitchthreshtype;  // 0: glide only up to the threshold; 1: only from it on
    // 64: same time both ways; above shortens downward glides, below upward ones.
    uint8_t Pupdowntimestretch;
    float freqratio;   // frequency multiplier the voices apply
    int noteslot;      // slot of the owning part whose note started the glide, -1 none
    int active;        // a glide is running
    float progress;    // 0..1
    float step;        // progress per block
    float startratio;  // old/new frequency at the start
  } portamento;

  struct {
    int value;
    float factor;
    uint8_t Pdepth;
  } resonancecenter;

  struct {
    int value;
    float factor;
    uint8_t Pdepth;
  } resonancebandwidth;

  struct {
    int parhi, parlo;  // parameter number, -1 = not received
    int valhi, vallo;  // data entry, -1 = not received
    uint8_t Preceive;
  } nrpn;
};
