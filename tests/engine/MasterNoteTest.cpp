// The master's construction defaults, gain curves, note and controller dispatch, NRPN capture and
// the setters' ranges.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "effects/EffectMgr.h"
#include "engine/Master.h"
#include "engine/MasterTesting.h"
#include "engine/Part.h"

using mastertesting::decibelcurve;
using mastertesting::DumpLog;
using mastertesting::MasterRig;

namespace {

// True only while a slot is PLAYING the note. A released note no longer counts here, though
// slotsinuse and statusof still see its slot until it is freed.
bool sounding(const Part &part, int note) {
  for (const NoteSlot &s : part.partnote)
    if (s.note == note && s.status == NoteSlot::PLAYING) return true;
  return false;
}

// Counts every slot that is not FREE, so notes still dying away after their note-off are included.
// Zero therefore means that the part got no note, or that all of its slots have been cleared.
int slotsinuse(const Part &part) {
  int n = 0;
  for (const NoteSlot &s : part.partnote) n += s.status != NoteSlot::FREE;
  return n;
}

// Gives the status of the first occupied slot that holds the note, and FREE when there is none, so
// a note that was never played and one that has ended look the same.
int statusof(const Part &part, int note) {
  for (const NoteSlot &s : part.partnote)
    if (s.note == note && s.status != NoteSlot::FREE) return s.status;
  return NoteSlot::FREE;
}

}  // namespace

TEST(MasterDefaults, AfterConstruction) {
  MasterRig m;
  for (int p = 0; p < NUM_MIDI_PARTS; ++p) {
    EXPECT_EQ(m->parts[p]->Prcvchn, p);
    // Only part 0 starts enabled, which is why the tests below can play on channel 0 without any
    // setup.
    EXPECT_EQ(m->parts[p]->Penabled, p == 0 ? 1 : 0) << p;
    EXPECT_EQ(m->fakepeak[p], 0);
    EXPECT_FLOAT_EQ(m->partpeak[p], 1e-9f);
  }
  EXPECT_EQ(m->volume.load(), 80);
  EXPECT_NEAR(m->volumegain.load(), 0.4641588834, 1e-7);  // 10^(-16/48)
  // The byte is centred on 64 and keyshift holds the semitones that follow from it: 64 - 64 = 0.
  EXPECT_EQ(m->key_shift, 64);
  EXPECT_EQ(m->keyshift, 0);
  EXPECT_EQ(m->swaplr, 0);
  for (int k = 0; k < NUM_INS_EFX; ++k) {
    // -1 means that the slot works on nothing: 0 and up name a part, and -2 names the master
    // output.
    EXPECT_EQ(m->insertiontarget[k], -1);
    EXPECT_EQ(m->insertioneffects[k]->gettype(), 0);
  }
  for (int e = 0; e < NUM_SYS_EFX; ++e) {
    EXPECT_EQ(m->systemeffects[e]->gettype(), 0);
    for (int p = 0; p < NUM_MIDI_PARTS; ++p) {
      EXPECT_EQ(m->vol[e][p], 0);
      // A level byte of 0 is not silence: the curve gives 10^((0 - 96) / 48) = 10^-2 = 0.01.
      EXPECT_NEAR(m->volgain[e][p], 0.01, 1e-9);
    }
    for (int b = 0; b < NUM_SYS_EFX; ++b) {
      EXPECT_EQ(m->send_vol[e][b], 0);
      EXPECT_NEAR(m->sendgain[e][b], 0.01, 1e-9);
    }
  }
  EXPECT_FLOAT_EQ(m->maxoutpeakl, 1e-9f);
  EXPECT_EQ(m->clipped, 0);
  EXPECT_EQ(m->silencerequest, 0);
  EXPECT_EQ(m->samplerate, 44100);
  EXPECT_EQ(m->buffersize, 256);
}

// Disabled parts are summed as they are: each holds the noise block its reset copied.
TEST(MasterDefaults, DisabledPartsHoldTheNoiseBlock) {
  MasterRig m(11025, 64);
  // Starts at 1 because part 0 is the enabled one. The samples are compared exactly, since the
  // block is a plain copy.
  for (int p = 1; p < NUM_MIDI_PARTS; ++p)
    for (int i = 0; i < 64; ++i) {
      ASSERT_EQ(m->parts[p]->partoutl[i], denormalkillbuf[i]);
      ASSERT_EQ(m->parts[p]->partoutr[i], denormalkillbuf[i]);
    }
}

// The three byte-to-gain maps against 10^((v - 96) / 48).
TEST(MasterGains, ClosedFormulas) {
  MasterRig m;
  // Covers both ends of the byte range and unity: 0 gives 0.01, 48 gives 0.1, 96 gives 1 and 127
  // gives about 4.42.
  for (int v : {0, 1, 48, 64, 80, 96, 100, 127}) {
    m->setvolume(static_cast<unsigned char>(v));
    // The setter takes the part first and the effect second, while the matrix is indexed by effect
    // first, so this call must land in vol[2][5]. The send setter below keeps the order of its
    // matrix. Unequal indices make a mix-up of the two visible.
    m->setsystemeffectvol(5, 2, v);
    m->setsystemeffectsend(1, 3, v);
    const double expected = decibelcurve(v);
    EXPECT_EQ(m->volume.load(), v);
    // The tolerance is relative because the gains span more than two decades; a fixed one would be
    // too loose at 0.01 or too tight at 4.42.
    EXPECT_NEAR(m->volumegain.load(), expected, expected * 1e-6) << v;
    EXPECT_EQ(m->vol[2][5], v);
    EXPECT_NEAR(m->volgain[2][5], expected, expected * 1e-6) << v;
    EXPECT_EQ(m->send_vol[1][3], v);
    EXPECT_NEAR(m->sendgain[1][3], expected, expected * 1e-6) << v;
  }
  m->setvolume(96);
  // Exact on purpose: the exponent is 0 at 96, so unity volume must leave the samples unchanged to
  // the bit.
  EXPECT_EQ(m->volumegain.load(), 1.0f);
}

TEST(MasterGains, KeyShift) {
  MasterRig m;
  m->setkeyshift(76);
  EXPECT_EQ(m->key_shift, 76);
  // 76 - 64 = 12 semitones, one octave up.
  EXPECT_EQ(m->keyshift, 12);
  // A4 an octave lower, shifted up by the master.
  m->NoteOn(0, 57, 100);
  // Note 57 plus the shift of 12 is note 69, which is 440 Hz.
  EXPECT_NEAR(m->parts[0]->prevfreq, 440.0f, 1e-3f);
}

// Fake peaks follow the channel, enabled or not; notes reach only the
// enabled parts of the channel.
TEST(MasterNotes, NoteOnReachesEnabledPartsOfTheChannel) {
  MasterRig m;
  // Together the parts cover each combination that matters: 0 and 3 are enabled on channel 0, 5 is
  // on channel 0 but disabled, and 7 is enabled on a channel of its own.
  m->parts[3]->Prcvchn = 0;
  m->setpartenabled(3, 1);
  m->parts[5]->Prcvchn = 0;  // disabled
  m->setpartenabled(7, 1);   // channel 7
  m->NoteOn(0, 60, 127);
  for (int p = 0; p < NUM_MIDI_PARTS; ++p) {
    const bool onchannel = p == 0 || p == 3 || p == 5;
    // The marker is twice the velocity: 127 gives 254 here, and 40 gives 80 below.
    EXPECT_EQ(m->fakepeak[p], onchannel ? 254 : 0) << p;
  }
  EXPECT_TRUE(sounding(*m->parts[0], 60));
  EXPECT_TRUE(sounding(*m->parts[3], 60));
  EXPECT_EQ(slotsinuse(*m->parts[5]), 0);
  EXPECT_EQ(slotsinuse(*m->parts[7]), 0);

  m->NoteOn(0, 62, 40);
  // A new note-on overwrites the marker even when it is quieter; the earlier 254 is not held as a
  // maximum.
  EXPECT_EQ(m->fakepeak[0], 80);
  EXPECT_EQ(m->fakepeak[5], 80);

  // Releases note 60 in both enabled parts, while note 62 on the same channel must go on playing.
  m->NoteOff(0, 60);
  EXPECT_EQ(statusof(*m->parts[0], 60), NoteSlot::RELEASED);
  EXPECT_EQ(statusof(*m->parts[3], 60), NoteSlot::RELEASED);
  EXPECT_TRUE(sounding(*m->parts[0], 62));
}

// A disabled part's marker counts down by one per block and stops at 1.
TEST(MasterNotes, FakePeakOfADisabledPartCountsDown) {
  MasterRig m(11025, 64);
  m->parts[4]->Prcvchn = 0;
  m->NoteOn(0, 60, 127);
  ASSERT_EQ(m->fakepeak[4], 254);
  m.render();
  EXPECT_EQ(m->fakepeak[4], 253);
  EXPECT_EQ(m->fakepeak[0], 254);  // enabled: kept
  // From 253 it takes 252 blocks to reach 1, so the remaining 48 of these 300 show that the count
  // stays there and does not run on to 0.
  for (int b = 0; b < 300; ++b) m.render();
  EXPECT_EQ(m->fakepeak[4], 1);
  EXPECT_EQ(m->fakepeak[0], 254);
}

TEST(MasterNotes, VelocityZeroIsANoteOffLoggedOnce) {
  DumpLog log;
  MasterRig m;
  m->recorder.beginrecording();
  m->NoteOn(0, 60, 100);
  // A note-on with velocity 0 is handled as a note-off, so it must release the slot that the line
  // before filled.
  m->NoteOn(0, 60, 0);
  EXPECT_EQ(statusof(*m->parts[0], 60), NoteSlot::RELEASED);
  EXPECT_EQ(m->fakepeak[0], 200);  // a note-off leaves the marker
  // Only the real note-on counts as a key press.
  EXPECT_EQ(dump.getkeyspressed(), 1);
  // The dump marks a note-on with N and a note-off with n. The second message yields a single n
  // line, with no N line of its own.
  EXPECT_EQ(log.events(2), "N 0 -> 0 60 100 \nn 0 -> 0 60 \n");
}

// Nothing but the dump line and the recorder's notice.
TEST(MasterNotes, ChannelWithoutAPart) {
  DumpLog log;
  MasterRig m;
  m->recorder.beginrecording();
  EXPECT_FALSE(m->recorder.iscapturing());
  // The parts listen on channels 0 to 15 by default, so none matches 20. The recorder still
  // starts, because it reacts to the message and not to a sounding note.
  m->NoteOn(20, 60, 100);
  EXPECT_TRUE(m->recorder.iscapturing());
  for (int p = 0; p < NUM_MIDI_PARTS; ++p) {
    EXPECT_EQ(m->fakepeak[p], 0);
    EXPECT_EQ(slotsinuse(*m->parts[p]), 0);
  }
  EXPECT_EQ(log.events(1), "N 0 -> 20 60 100 \n");
}

TEST(MasterNotes, VelocityZeroAlsoStartsAWaitingRecording) {
  MasterRig m;
  m->recorder.beginrecording();
  // The recorder is told of the note-on whatever its velocity, even though the parts treat this
  // one as a release.
  m->NoteOn(0, 60, 0);
  EXPECT_TRUE(m->recorder.iscapturing());
  // Pausing and beginning again puts the recorder back into its waiting state, so the check below
  // can tell whether a note-off ends the wait.
  m->recorder.pauserecording();
  m->recorder.beginrecording();
  m->NoteOff(0, 60);  // a note-off is no note-on
  EXPECT_FALSE(m->recorder.iscapturing());
}

TEST(MasterNotes, DumpLinesCarryTheBlockCount) {
  DumpLog log;
  MasterRig m(11025, 64);
  // The tick is read and not assumed to be 0; the expected lines are built relative to it.
  const int start = dump.gettick();
  m->NoteOn(0, 60, 90);
  m.render();
  m.render();
  m->NoteOff(0, 60);
  m->ControlChange(0, 7, 100);
  // Type 1000 is the pitch wheel, which lies outside the 0 to 127 controller numbers. It gets a P
  // line with the channel and the signed value, without a controller number.
  m->ControlChange(1, 1000, -300);
  EXPECT_EQ(dump.gettick(), start + 2);
  const std::string a = std::to_string(start), b = std::to_string(start + 2);
  EXPECT_EQ(log.events(4), "N " + a + " -> 0 60 90 \nn " + b + " -> 0 60 \nC " + b +
                               " -> 0 7 100\nP " + b + " -> 1 -300\n");
}

TEST(MasterControllers, ReachEnabledPartsOfTheChannel) {
  MasterRig m;
  m->parts[2]->Prcvchn = 0;  // disabled on channel 0
  m->setpartenabled(1, 1);   // enabled on channel 1
  // The gains are kept so that the parts the message must not reach can be compared exactly.
  const float before2 = m->parts[2]->volume, before1 = m->parts[1]->volume;
  m->ControlChange(0, 7, 0);
  // Controller 7 replaces the part gain by the controller's: 0.1^2 at 0.
  EXPECT_NEAR(m->parts[0]->volume, 0.01f, 1e-7f);
  EXPECT_EQ(m->parts[2]->volume, before2);
  EXPECT_EQ(m->parts[1]->volume, before1);
  m->ControlChange(1, 1000, 4096);
  EXPECT_EQ(m->parts[1]->ctl.pitchwheel.value, 4096);
  EXPECT_EQ(m->parts[0]->ctl.pitchwheel.value, 0);
}

// Controller 120 silences the parts of the channel and clears all twelve
// master effects, whose echoes would otherwise still sound.
TEST(MasterControllers, AllSoundOffClearsEveryMasterEffect) {
  // The run without the message is the control: it proves that the echoes really hold sound, so
  // that silence in the other run means something.
  for (bool send : {false, true}) {
    MasterRig m(11025, 256);
    // System effects come first, then insertion effects, so slots 0 to 3 are system and 4 to 11
    // are insertion.
    std::vector<EffectMgr *> slots(m->systemeffects, m->systemeffects + NUM_SYS_EFX);
    slots.insert(slots.end(), m->insertioneffects, m->insertioneffects + NUM_INS_EFX);
    std::vector<float> l(256), r(256);
    for (EffectMgr *e : slots) {
      e->seteffecttype(2);  // echo
      std::fill(l.begin(), l.end(), 0.5f);
      std::fill(r.begin(), r.end(), 0.5f);
      for (int b = 0; b < 4; ++b) e->process(l.data(), r.data());
    }
    if (send) m->ControlChange(0, 120, 0);
    // The part only receives a request, whereas the effects must be cleared within the call
    // itself, as no block is rendered before they are measured.
    EXPECT_EQ(m->parts[0]->silencerequest, send ? 1 : 0);
    EXPECT_EQ(m->parts[1]->silencerequest, 0);
    for (size_t s = 0; s < slots.size(); ++s) {
      double energy = 0.0;
      for (int b = 0; b < 20; ++b) {
        // The effect works in place, so the buffers must be zeroed before each block; otherwise
        // its last output would be fed back in as input.
        std::fill(l.begin(), l.end(), 0.0f);
        std::fill(r.begin(), r.end(), 0.0f);
        slots[s]->process(l.data(), r.data());
        for (int i = 0; i < 256; ++i) energy += l[i] * l[i] + r[i] * r[i];
      }
      if (send)
        EXPECT_LT(energy, 1e-20) << "slot " << s;
      else
        EXPECT_GT(energy, 1e-3) << "slot " << s;
    }
  }
}

// A complete NRPN sets one parameter of a master effect: parameter high 4
// addresses system effect `low`, 8 insertion effect `low`; the data-entry
// pair gives the parameter number and its value.
TEST(MasterControllers, NrpnTable) {
  // One controller message: 99 and 98 carry the high and low byte of the parameter number, 6 and
  // 38 the high and low byte of the data.
  struct Message {
    int type, value;
  };
  // The messages are sent in order, then every slot is checked. With slot -1 no effect may change,
  // and par and value play no role.
  struct Case {
    const char *name;
    std::vector<Message> messages;
    bool receive;
    int slot;  // 0..3 system, 4..11 insertion 0..7, -1 none
    int par, value;
  };
  // In "system 3 panning", 99 = 4 and 98 = 3 pick system effect 3, 6 = 1 picks its parameter 1,
  // and 38 = 77 is the value. Within a pair the bytes may come in either order, but the number
  // must precede the data, because a new number byte discards data already received.
  const std::vector<Case> cases = {
      {"system 0 volume", {{99, 4}, {98, 0}, {6, 0}, {38, 55}}, true, 0, 0, 55},
      {"system 3 panning", {{99, 4}, {98, 3}, {6, 1}, {38, 77}}, true, 3, 1, 77},
      {"insertion 7", {{99, 8}, {98, 7}, {6, 0}, {38, 33}}, true, 11, 0, 33},
      {"insertion 0 delay", {{99, 8}, {98, 0}, {6, 2}, {38, 90}}, true, 4, 2, 90},
      {"a later data entry yields another",
       {{99, 4}, {98, 1}, {6, 0}, {38, 20}, {38, 21}},
       true,
       1,
       0,
       21},
      {"low byte first", {{98, 2}, {99, 4}, {38, 44}, {6, 0}}, true, 2, 0, 44},
      {"system slot 5 does not exist", {{99, 4}, {98, 5}, {6, 0}, {38, 10}}, true, -1, 0, 0},
      {"insertion slot 8 does not exist", {{99, 8}, {98, 8}, {6, 0}, {38, 10}}, true, -1, 0, 0},
      {"parameter high 5", {{99, 5}, {98, 0}, {6, 0}, {38, 10}}, true, -1, 0, 0},
      {"no data high", {{99, 4}, {98, 0}, {38, 10}}, true, -1, 0, 0},
      {"data before the numbers", {{6, 0}, {38, 10}, {99, 4}, {98, 0}}, true, -1, 0, 0},
      {"a new number clears the data",
       {{99, 4}, {98, 0}, {6, 0}, {98, 1}, {38, 10}},
       true,
       -1,
       0,
       0},
      {"receive off", {{99, 4}, {98, 0}, {6, 0}, {38, 10}}, false, -1, 0, 0},
  };
  for (const Case &c : cases) {
    // Each case gets a new master, so no half-received NRPN carries over from the one before.
    MasterRig m;
    std::vector<EffectMgr *> slots(m->systemeffects, m->systemeffects + NUM_SYS_EFX);
    slots.insert(slots.end(), m->insertioneffects, m->insertioneffects + NUM_INS_EFX);
    for (EffectMgr *e : slots) e->seteffecttype(2);  // echo: 0 volume, 1 panning, 2 delay
    // Read after the effect type is set, so these are the values the echo itself starts with.
    std::vector<std::vector<int>> before;
    for (EffectMgr *e : slots)
      before.push_back({e->getparameter(0), e->getparameter(1), e->getparameter(2)});
    m->controller.nrpn.Preceive = c.receive ? 1 : 0;
    const float partvolume = m->parts[0]->volume;
    for (const Message &msg : c.messages) m->ControlChange(0, msg.type, msg.value);

    for (size_t s = 0; s < slots.size(); ++s)
      for (int par = 0; par < 3; ++par) {
        // One rule covers both the target and the bystanders: only the addressed parameter of the
        // addressed slot takes the new value, and the rest must equal the snapshot.
        const int expected =
            static_cast<int>(s) == c.slot && par == c.par ? c.value : before[s][par];
        EXPECT_EQ(slots[s]->getparameter(par), expected)
            << c.name << ": slot " << s << " parameter " << par;
      }
    // The parts never see these four controllers.
    const Controller &ctl = m->parts[0]->ctl;
    // -1 means that no byte has arrived; a forwarded message would have left its value here.
    EXPECT_EQ(ctl.nrpn.parhi, -1) << c.name;
    EXPECT_EQ(ctl.nrpn.valhi, -1) << c.name;
    EXPECT_EQ(m->parts[0]->volume, partvolume) << c.name;
  }
}

// An NRPN value for a parameter no effect has changes nothing and stays in bounds.
TEST(MasterControllers, NrpnToAnEmptySlotOrAnUnknownParameter) {
  MasterRig m;
  // The data high byte is the parameter number, so this tries 0, 50 and 127 on a slot whose effect
  // type is 0.
  for (int v : {0, 50, 127}) {
    m->ControlChange(0, 99, 4);
    m->ControlChange(0, 98, 0);
    m->ControlChange(0, 6, v);
    m->ControlChange(0, 38, 127);
  }
  EXPECT_EQ(m->systemeffects[0]->gettype(), 0);
  EXPECT_EQ(m->systemeffects[0]->getparameter(0), 0);
}

// Indices outside the matrices are ignored, negative ones included.
TEST(MasterSetters, SendIndicesOutsideTheMatricesAreIgnored) {
  MasterRig m;
  m->setsystemeffectvol(16, 0, 100);  // would be vol[1][0]
  m->setsystemeffectvol(-1, 1, 100);  // would be vol[0][15]
  m->setsystemeffectvol(0, 4, 100);
  m->setsystemeffectvol(0, -1, 100);
  m->setsystemeffectsend(0, 4, 100);   // would be send_vol[1][0]
  m->setsystemeffectsend(1, -1, 100);  // would be send_vol[0][3]
  m->setsystemeffectsend(4, 0, 100);
  m->setsystemeffectsend(-1, 2, 100);
  // The whole matrices are scanned because a missed range check need not crash: index 16 in a row
  // of 16 is simply the first entry of the next row.
  for (int e = 0; e < NUM_SYS_EFX; ++e) {
    for (int p = 0; p < NUM_MIDI_PARTS; ++p) {
      EXPECT_EQ(m->vol[e][p], 0) << e << " " << p;
      EXPECT_NEAR(m->volgain[e][p], 0.01, 1e-9);
    }
    for (int b = 0; b < NUM_SYS_EFX; ++b) {
      EXPECT_EQ(m->send_vol[e][b], 0) << e << " " << b;
      EXPECT_NEAR(m->sendgain[e][b], 0.01, 1e-9);
    }
  }
  EXPECT_EQ(m->key_shift, 64);
  EXPECT_EQ(m->volume.load(), 80);
}

TEST(MasterSetters, PartEnableOutsideTheParts) {
  MasterRig m;
  // Both directions are tried, since switching off takes a path of its own that resets the part
  // and its effects.
  m->setpartenabled(-1, 1);
  m->setpartenabled(-1, 0);
  m->setpartenabled(16, 1);
  m->setpartenabled(16, 0);
  for (int p = 0; p < NUM_MIDI_PARTS; ++p) EXPECT_EQ(m->parts[p]->Penabled, p == 0 ? 1 : 0);
}

// Switching a part off ends its notes, puts the noise block back into its
// outputs and clears the insertion effects that work on it.
TEST(MasterSetters, PartDisableResetsThePartAndItsInsertionEffects) {
  MasterRig m(11025, 256);
  m->insertiontarget[2] = 0;
  m->insertioneffects[2]->seteffecttype(2);
  m->insertiontarget[3] = 1;  // another part: kept
  m->insertioneffects[3]->seteffecttype(2);
  std::vector<float> l(256, 0.5f), r(256, 0.5f);
  // Part 1 is disabled, so rendering never runs this effect. It is filled by hand to have an echo
  // that must survive.
  m->insertioneffects[3]->process(l.data(), r.data());
  m->NoteOn(0, 60, 100);
  for (int b = 0; b < 4; ++b) m.render();
  // Makes sure the output holds real sound first; otherwise finding the noise block afterwards
  // would prove nothing.
  ASSERT_GT(std::fabs(m->parts[0]->partoutl[100]), 1e-6f);
  m->setpartenabled(0, 0);
  EXPECT_EQ(m->parts[0]->Penabled, 0);
  EXPECT_EQ(m->fakepeak[0], 0);
  EXPECT_EQ(slotsinuse(*m->parts[0]), 0);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(m->parts[0]->partoutl[i], denormalkillbuf[i]);

  // Feeds ten blocks of zeros and sums the energy that comes out. It moves the effect's state on
  // and overwrites the shared l and r, so a second call on the same effect would measure a later
  // stretch.
  auto tail = [&](EffectMgr *e) {
    double energy = 0.0;
    for (int b = 0; b < 10; ++b) {
      std::fill(l.begin(), l.end(), 0.0f);
      std::fill(r.begin(), r.end(), 0.0f);
      e->process(l.data(), r.data());
      for (int i = 0; i < 256; ++i) energy += l[i] * l[i] + r[i] * r[i];
    }
    return energy;
  };
  EXPECT_LT(tail(m->insertioneffects[2]), 1e-20);
  EXPECT_GT(tail(m->insertioneffects[3]), 1e-3);

  // Part 0 is disabled now, but the note still sets its marker to 200, because markers follow the
  // channel. Enabling the part must therefore bring it back to 0.
  m->NoteOn(0, 60, 100);
  m->setpartenabled(0, 1);
  EXPECT_EQ(m->parts[0]->Penabled, 1);
  EXPECT_EQ(m->fakepeak[0], 0);
}
