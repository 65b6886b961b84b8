// The part's note rules: slots, poly and mono, the pedal, legato, key ranges, kit modes, the
// polyphony limit, velocity, drum mode and the order voices are built in.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "PartTesting.h"
#include "params/ADnoteParameters.h"
#include "params/PADnoteParameters.h"
#include "params/SUBnoteParameters.h"
#include "synth/ADnote.h"
#include "synth/PADnote.h"
#include "synth/SUBnote.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PART_TEST_LSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(PART_TEST_LSAN)
extern "C" int __lsan_do_recoverable_leak_check();
#define HAVE_LEAK_CHECK 1
#endif

using parttesting::held;
using parttesting::PartRig;
using parttesting::slots;
using parttesting::voicecount;

namespace {

const char *const WARNING =
    "Tessarovine WARNING: Poly and Legato modes are both On, that should not happen ! ... "
    "Disabling Legato mode ! - (Part::NoteOn(..))\n";
const char *const TOOMANY = "NOTES TOO MANY (> POLIPHONY) - (Part::NoteOn(..))\n";

std::vector<std::string> split(const std::string &text, char sep) {
  std::vector<std::string> out;
  std::string item;
  std::istringstream in(text);
  while (std::getline(in, item, sep))
    if (item.find_first_not_of(' ') != std::string::npos) out.push_back(item);
  return out;
}

// Setup words: mono, legato, drum, limit=N, min=N, max=N, kit=N and
// item=I,MIN,MAX[,muted] (enables the item with ADD on and sets its range).
void setup(Part &part, const std::string &words) {
  std::istringstream in(words);
  std::string w;
  while (in >> w) {
    if (w == "mono") {
      part.Ppolymode = 0;
    } else if (w == "legato") {
      part.Plegatomode = 1;
    } else if (w == "drum") {
      part.Pdrummode = 1;
    } else if (w.rfind("limit=", 0) == 0) {
      part.Pkeylimit = static_cast<unsigned char>(std::stoi(w.substr(6)));
    } else if (w.rfind("min=", 0) == 0) {
      part.Pminkey = static_cast<unsigned char>(std::stoi(w.substr(4)));
    } else if (w.rfind("max=", 0) == 0) {
      part.Pmaxkey = static_cast<unsigned char>(std::stoi(w.substr(4)));
    } else if (w.rfind("kit=", 0) == 0) {
      part.Pkitmode = static_cast<unsigned char>(std::stoi(w.substr(4)));
    } else if (w.rfind("item=", 0) == 0) {
      std::vector<std::string> f = split(w.substr(5), ',');
      ASSERT_GE(f.size(), 3u) << w;
      const int i = std::stoi(f[0]);
      part.enablekititem(i, true);
      part.kit[i].Padenabled = 1;
      part.kit[i].Pminkey = static_cast<unsigned char>(std::stoi(f[1]));
      part.kit[i].Pmaxkey = static_cast<unsigned char>(std::stoi(f[2]));
      part.kit[i].Pmuted = f.size() > 3 && f[3] == "muted";
    } else {
      FAIL() << "unknown setup word " << w;
    }
  }
}

// Events: "on N [V]", "off N", "ped 1|0", "ren K" (blocks), "min N", "cc C V".
void play(Part &part, const std::string &script) {
  for (const std::string &step : split(script, ';')) {
    std::istringstream in(step);
    std::string op;
    int a = 0, b = 100;
    in >> op >> a;
    in >> b;
    if (op == "on")
      part.NoteOn(a, b, 0);
    else if (op == "off")
      part.NoteOff(a);
    else if (op == "ped")
      part.ControlChange(64, a ? 127 : 0);
    else if (op == "ren")
      for (int k = 0; k < a; ++k) part.renderbuffer();
    else if (op == "min")
      part.Pminkey = static_cast<unsigned char>(a);
    else if (op == "cc")
      part.ControlChange(a, b);
    else
      FAIL() << "unknown step " << step;
  }
}

struct Script {
  const char *name;
  const char *setup;
  const char *events;
  const char *slots;  // "slot:status:note:entries" of the slots in use
  const char *held;
  const char *err;  // all of standard error
};

void PrintTo(const Script &s, std::ostream *out) {
  *out << s.name;
}

class PartScriptTest : public testing::TestWithParam<Script> {};

}  // namespace

TEST_P(PartScriptTest, GivesSlotsHeldKeysAndMessages) {
  const Script &c = GetParam();
  PartRig rig;
  setup(*rig, c.setup);
  testing::internal::CaptureStderr();
  play(*rig, c.events);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(slots(*rig), c.slots);
  EXPECT_EQ(held(*rig), c.held);
  EXPECT_EQ(err, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, PartScriptTest,
    testing::Values(
        Script{"poly_limit_releases_the_oldest", "limit=2", "on 60; ren 1; on 62; ren 1; on 64",
               "0:3:60:1 1:1:62:1 2:1:64:1", "", ""},
        Script{"poly_limit_equal_ages_lower_slot", "limit=2", "on 60; on 62; ren 1; on 64",
               "0:3:60:1 1:1:62:1 2:1:64:1", "", ""},
        Script{"poly_limit_never_age_0", "limit=2", "on 60; on 62; on 64",
               "0:1:60:1 1:1:62:1 2:1:64:1", "", ""},
        Script{"poly_limit_counts_held_slots", "limit=1", "ped 1; on 60; off 60; ren 1; on 62",
               "0:3:60:1 1:1:62:1", "", ""},
        Script{"poly_off_releases", "", "on 60; on 62; off 60", "0:3:60:1 1:1:62:1", "", ""},
        Script{"mono_new_key_releases_old", "mono", "on 60; on 62", "0:3:60:1 1:1:62:1", "60 62",
               ""},
        Script{"mono_release_newest_replays_held", "mono", "on 60 90; on 62; off 62",
               "0:3:60:1 1:3:62:1 2:1:60:1", "60", ""},
        Script{"mono_release_old_then_new", "mono", "on 60; on 62; off 60; off 62",
               "0:3:60:1 1:3:62:1", "", ""},
        Script{"mono_pedal_holds", "mono", "ped 1; on 60; off 60", "0:2:60:1", "", ""},
        Script{"mono_pedal_up_releases", "mono", "ped 1; on 60; off 60; ped 0", "0:3:60:1", "", ""},
        Script{"mono_pedal_up_replays_key_down", "mono", "ped 1; on 60; on 62; off 62; ped 0",
               "0:3:60:1 1:3:62:1 2:1:60:1", "60", ""},
        Script{"mono_cc123_releases_all", "mono", "ped 1; on 60; off 60; on 62; cc 123 0",
               "0:3:60:1 1:3:62:1", "62", ""},
        Script{"legato_restarts_the_voices", "mono legato", "on 60; on 62", "0:1:62:1 1:1:62:1",
               "60 62", ""},
        // The replay restarts both slots of the pair on the held key: the walk
        // finds the second of them no longer on the released key.
        Script{"legato_release_replays_held_key_once", "mono legato", "on 60; on 62; off 62",
               "0:1:60:1 1:1:60:1", "60", ""},
        Script{"legato_after_release_starts_anew", "mono legato", "on 60; off 60; on 62",
               "0:3:60:1 1:3:60:1 2:1:62:1 3:1:62:1", "62", ""},
        Script{"poly_and_legato_warns_once", "legato", "on 60; on 62", "0:1:60:1 1:1:62:1", "",
               WARNING},
        Script{"key_range_edges", "min=40 max=80", "on 39; on 40; on 80; on 81",
               "0:1:40:1 1:1:80:1", "", ""},
        Script{"mono_key_range_ignored_not_held", "mono min=40 max=80", "on 39; on 40", "0:1:40:1",
               "40", ""},
        Script{"kit1_overlapping_items", "kit=1 item=1,60,70", "on 65; on 50", "0:1:65:2 1:1:50:1",
               "", ""},
        Script{"kit2_first_matching_item", "kit=2 item=1,60,70", "on 65", "0:1:65:1", "", ""},
        Script{"kit2_out_of_range_item_does_not_stop", "kit=2 item=0,0,10 item=1,60,70",
               "on 65; on 5", "0:1:65:1 1:1:5:1", "", ""},
        Script{"kit1_muted_item_takes_no_entry", "kit=1 item=1,60,70,muted", "on 65", "0:1:65:1",
               "", ""},
        Script{"kit0_ignores_item0_mute_and_range", "item=0,70,80,muted", "on 65", "0:1:65:1", "",
               ""},
        Script{"kit1_no_item_covers_the_key", "kit=1 item=0,70,80", "on 65", "0:1:65:0", "", ""},
        Script{"kit1_empty_slot_freed_by_render", "kit=1 item=0,70,80", "on 65; ren 1", "", "", ""},
        Script{"drum_mode_disables_legato", "mono legato drum", "on 60; on 62", "0:3:60:1 1:1:62:1",
               "60 62", ""},
        Script{"drum_mode_poly", "drum", "on 60; on 62", "0:1:60:1 1:1:62:1", "", ""}),
    [](const testing::TestParamInfo<Script> &info) { return std::string(info.param.name); });

TEST(PartNotes, NoteOnSwitchedOffIgnoresNotes) {
  PartRig rig;
  rig->Pnoteon = 0;
  rig->NoteOn(60, 100, 0);
  EXPECT_EQ(slots(*rig), "");
}

TEST(PartNotes, NoFreeSlotWritesTheMessageAndStartsNothing) {
  PartRig rig;
  rig->Pkeylimit = 100;
  std::string expected;
  for (int n = 0; n < POLYPHONY; ++n) {
    rig->NoteOn(n, 100, 0);
    expected += (n ? " " : "") + std::to_string(n) + ":1:" + std::to_string(n) + ":1";
  }
  testing::internal::CaptureStderr();
  rig->NoteOn(100, 100, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), TOOMANY);
  EXPECT_EQ(slots(*rig), expected);
}

TEST(PartNotes, KeyLimitZeroMeans55) {
  PartRig rig;
  rig->Pkeylimit = 0;
  rig->NoteOn(10, 100, 0);
  rig->renderbuffer();
  for (int n = 11; n < 11 + 54; ++n) rig->NoteOn(n, 100, 0);
  EXPECT_EQ(rig->partnote[0].status, NoteSlot::PLAYING);  // 55 sound
  rig->NoteOn(70, 100, 0);
  EXPECT_EQ(rig->partnote[0].status, NoteSlot::RELEASED);  // the 56th releases the oldest
  EXPECT_EQ(rig->partnote[55].status, NoteSlot::PLAYING);
}

TEST(PartNotes, SetKeyLimitReleasesOneAtOnce) {
  PartRig rig;
  rig->NoteOn(60, 100, 0);
  rig->NoteOn(62, 100, 0);
  rig->renderbuffer();
  rig->NoteOn(64, 100, 0);
  rig->setkeylimit(1);
  EXPECT_EQ(slots(*rig), "0:3:60:1 1:1:62:1 2:1:64:1");
}

TEST(PartNotes, LegatoRestartsTheSameVoices) {
  PartRig rig;
  setup(*rig, "mono legato");
  rig->NoteOn(60, 100, 0);
  ADnote *sounding = rig->partnote[0].voices[0].adnote;
  ADnote *silent = rig->partnote[1].voices[0].adnote;
  ASSERT_NE(sounding, nullptr);
  ASSERT_NE(silent, nullptr);
  rig->renderbuffer();
  rig->NoteOn(64, 100, 0);
  EXPECT_EQ(rig->partnote[0].voices[0].adnote, sounding);
  EXPECT_EQ(rig->partnote[1].voices[0].adnote, silent);
  EXPECT_EQ(rig->lastslot, 0);
  EXPECT_EQ(rig->legatotwin, 1);
}

// Regression: with no second free slot the twin (slot + 1) was reused while
// its voices still lived, and they leaked.
TEST(PartNotes, LegatoTwinWithoutFreeSlotEndsItsVoices) {
  PartRig rig;
  rig->Pkeylimit = 100;
  for (int n = 0; n < POLYPHONY - 1; ++n) rig->NoteOn(n, 100, 0);
  ASSERT_EQ(rig->partnote[59].status, NoteSlot::FREE);
  ASSERT_EQ(voicecount(*rig, 0), 1);
  setup(*rig, "mono legato");
  rig->NoteOn(100, 100, 0);

  EXPECT_EQ(rig->lastslot, 59);
  EXPECT_EQ(rig->legatotwin, 0);
  const NoteSlot &twin = rig->partnote[0];
  EXPECT_EQ(twin.status, NoteSlot::PLAYING);
  EXPECT_EQ(twin.note, 100);
  EXPECT_EQ(twin.entries, 1);
  EXPECT_EQ(voicecount(*rig, 0), 1);  // only the new silent partner
  for (int s = 1; s < POLYPHONY - 1; ++s) EXPECT_EQ(rig->partnote[s].status, NoteSlot::RELEASED);
#ifdef HAVE_LEAK_CHECK
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "the twin's old voices leaked";
#endif
}

// With every slot busy a legato note gets the message and touches no slot.
TEST(PartNotes, LegatoWithoutAnySlotTouchesNoSlot) {
  PartRig rig;
  rig->Pkeylimit = 100;
  for (int n = 0; n < POLYPHONY; ++n) rig->NoteOn(n, 100, 0);
  setup(*rig, "mono legato");
  testing::internal::CaptureStderr();
  rig->NoteOn(100, 100, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), TOOMANY);
  for (int s = 0; s < POLYPHONY; ++s) {
    EXPECT_EQ(rig->partnote[s].status, NoteSlot::RELEASED) << s;
    EXPECT_EQ(rig->partnote[s].note, s);
  }
  EXPECT_EQ(rig->legatotwin, -1);
}

// Regression: a held key replayed after the key range moved away from it
// was refused and left the released key's note sounding.
TEST(PartNotes, ReplayOutsideTheKeyRangeReleasesTheNote) {
  PartRig rig;
  setup(*rig, "mono");
  play(*rig, "on 60; on 70; min 65; off 70");
  EXPECT_EQ(slots(*rig), "0:3:60:1 1:3:70:1");
  EXPECT_EQ(held(*rig), "");
}

// Regression: kit mode 2 stopped at a disabled item whose on-bytes stayed
// set, so the enabled item after it never sounded.
TEST(PartNotes, KitMode2PassesADisabledItemWithStaleOnBytes) {
  PartRig rig;
  setup(*rig, "kit=2 item=1,0,127");
  rig->kit[0].Psubenabled = 1;
  rig->enablekititem(0, false);
  ASSERT_EQ(rig->kit[0].Padenabled, 1);  // stale, as a load over an old instrument leaves it
  rig->NoteOn(60, 100, 0);
  EXPECT_EQ(slots(*rig), "0:1:60:1");
  EXPECT_NE(rig->partnote[0].voices[0].adnote, nullptr);
}

// Regression: a legato note in kit mode 1 gave the send of a disabled item
// (disabled items cover every key) to the entry of a voice it did not
// restart, moving that voice to another effect.
TEST(PartNotes, LegatoKeepsTheSendOfEntriesItDoesNotCover) {
  PartRig rig;
  setup(*rig, "mono legato kit=1 item=1,60,70");
  rig->kit[1].Psendtoparteffect = 2;
  rig->kit[2].Psendtoparteffect = 1;  // disabled, covering every key
  rig->NoteOn(65, 100, 0);
  ASSERT_EQ(slots(*rig), "0:1:65:2 1:1:65:2");
  ASSERT_EQ(rig->partnote[0].voices[1].sendtoparteffect, 2);
  rig->NoteOn(50, 100, 0);
  EXPECT_EQ(slots(*rig), "0:1:50:2 1:1:50:2");
  EXPECT_EQ(rig->partnote[0].voices[0].sendtoparteffect, 0);
  EXPECT_EQ(rig->partnote[0].voices[1].sendtoparteffect, 2);
  EXPECT_EQ(rig->partnote[1].voices[1].sendtoparteffect, 2);
}

// A legato note that no item covers together with the previous one keeps
// the old voices, takes its key off the held list and restores the last note.
TEST(PartNotes, LegatoNoteNoItemCoversKeepsTheOldNote) {
  PartRig rig;
  setup(*rig, "mono legato kit=1 item=0,60,70");
  rig->NoteOn(65, 100, 0);
  rig->NoteOn(80, 100, 0);
  EXPECT_EQ(held(*rig), "65");
  EXPECT_EQ(rig->lastnote, 65);
  EXPECT_EQ(slots(*rig), "0:1:80:1 1:1:80:1");
}

TEST(PartNotes, SendsAboveTwoGoToTheBus) {
  PartRig rig;
  setup(*rig, "kit=1");
  rig->kit[0].Psendtoparteffect = 7;
  rig->NoteOn(60, 100, 0);
  EXPECT_EQ(rig->partnote[0].voices[0].sendtoparteffect, PART_BUS);
  rig->Pkitmode = 0;  // kit mode 0 always sends item 0 to effect 0
  rig->NoteOn(62, 100, 0);
  EXPECT_EQ(rig->partnote[1].voices[0].sendtoparteffect, 0);
}

TEST(PartNotes, DisablingAnItemWithSetsFreesEverySlot) {
  PartRig rig;
  setup(*rig, "kit=1 item=3,0,127");
  rig->NoteOn(60, 100, 0);
  rig->NoteOn(62, 100, 0);
  rig->enablekititem(5, false);  // no sets: nothing happens
  EXPECT_EQ(slots(*rig), "0:1:60:2 1:1:62:2");
  rig->enablekititem(3, false);
  EXPECT_EQ(slots(*rig), "");
  EXPECT_EQ(rig->kit[3].adpars, nullptr);
  EXPECT_EQ(rig->kit[3].Padenabled, 1);
}

TEST(PartNotes, FreeingTheGlidingSlotEndsTheGlide) {
  PartRig rig;
  rig->ctl.portamento.Pportamento = 1;
  rig->NoteOn(60, 100, 0);
  rig->NoteOn(72, 100, 0);
  ASSERT_EQ(rig->ctl.portamento.active, 1);
  ASSERT_EQ(rig->ctl.portamento.noteslot, 1);
  rig->freenoteslot(0);
  EXPECT_EQ(rig->ctl.portamento.active, 1);
  rig->freenoteslot(1);
  EXPECT_EQ(rig->ctl.portamento.active, 0);
  EXPECT_EQ(rig->ctl.portamento.noteslot, -1);
}

// ---- Velocity and frequency, against a voice built by hand ---------------

namespace {

struct VelocityCase {
  int velocity, sensing, offset;
  double expected;  // the voice's velocity, 0..1
};

}  // namespace

TEST(PartNotes, VelocityCurveOffsetAndLimits) {
  const VelocityCase cases[] = {
      {127, 64, 64, 1.0},
      {64, 64, 64, 64.0 / 127.0},
      {64, 64, 127, 1.0},                        // 63/64 higher, then the limit
      {20, 64, 96, 20.0 / 127.0 + 0.5},          // offset 96 adds a half
      {10, 64, 0, 0.0},                          // offset 0 takes one away, then the limit
      {100, 0, 64, std::pow(100.0 / 127.0, 8)},  // sensing 0: velocity^8
      {1, 127, 64, 1.0},                         // sensing 127: always full
  };
  for (const VelocityCase &c : cases) {
    PartRig rig;
    Part &part = *rig;
    part.Pvelsns = static_cast<unsigned char>(c.sensing);
    part.Pveloffs = static_cast<unsigned char>(c.offset);
    const float freq = rig.microtonal.notefrequency(60, 0);
    part.NoteOn(60, c.velocity, 0);
    ADnote reference(part.kit[0].adpars, &part.ctl, freq, static_cast<float>(c.expected), 0, 60,
                     false);
    std::vector<float> l(part.buffersize), r(part.buffersize);
    for (int b = 0; b < 3; ++b) {
      part.renderbuffer();
      reference.synthesize(l.data(), r.data());
      for (int i = 0; i < part.buffersize; ++i) {
        ASSERT_NEAR(part.partoutl[i], l[i], 1e-6 * std::fabs(l[i]) + 1e-12)
            << "velocity " << c.velocity << " sensing " << c.sensing << " offset " << c.offset;
        ASSERT_NEAR(part.partoutr[i], r[i], 1e-6 * std::fabs(r[i]) + 1e-12);
      }
    }
  }
}

TEST(PartNotes, FrequencyFollowsScaleAndShiftsDrumsDoNot) {
  struct Case {
    bool drum;
    int keyshift, mastershift, note;
    double hz;
  };
  const Case cases[] = {
      {false, 64, 0, 69, 440.0},   {false, 76, 0, 69, 880.0},  // the part shifts an octave up
      {false, 64, -12, 69, 220.0},                             // the master an octave down
      {true, 76, -12, 69, 440.0},                              // drums ignore both
      {true, 64, 0, 81, 880.0},    {false, 64, 0, 60, 440.0 * std::pow(2.0, -9.0 / 12.0)},
  };
  for (const Case &c : cases) {
    PartRig rig;
    Part &part = *rig;
    part.Pdrummode = c.drum;
    part.Pkeyshift = static_cast<unsigned char>(c.keyshift);
    part.NoteOn(c.note, 127, c.mastershift);
    ADnote reference(part.kit[0].adpars, &part.ctl, static_cast<float>(c.hz), 1.0f, 0, c.note,
                     false);
    std::vector<float> l(part.buffersize), r(part.buffersize);
    for (int b = 0; b < 3; ++b) {
      part.renderbuffer();
      reference.synthesize(l.data(), r.data());
      for (int i = 0; i < part.buffersize; ++i) {
        ASSERT_NEAR(part.partoutl[i], l[i], 1e-4) << c.hz << " Hz, drum " << c.drum;
        ASSERT_NEAR(part.partoutr[i], r[i], 1e-4);
      }
    }
  }
}

// ---- The order voices are built in ------------------------------------------

// Per kit item the sounding ADD, SUB and PAD voices are built first, then the
// silent partners of a legato twin, each in the order ADD, SUB, PAD. Every
// voice draws its random pan from rand(), so the order decides which pan
// each sounding voice gets.
TEST(PartNotes, VoicesAreBuiltSoundingFirstThenTheSilentTwin) {
  PartRig rig;
  Part &part = *rig;
  KitItem &k = part.kit[0];
  k.Psubenabled = 1;
  k.Ppadenabled = 1;
  k.adpars->global.panning = 0;
  k.subpars->Ppanning = 0;
  k.padpars->Ppanning = 0;
  k.padpars->Psamplesize = 0;
  k.padpars->Poctaves = 0;
  k.padpars->Psmpoctave = 0;
  part.renderpadsamples();
  ASSERT_NE(k.padpars->sample[0].smp, nullptr);
  setup(part, "mono legato");

  const int blocks = 3, n = part.buffersize;
  const float freq = rig.microtonal.notefrequency(60, 0);
  const float vel = 100.0f / 127.0f;
  std::srand(12345);
  part.NoteOn(60, 100, 0);
  ASSERT_EQ(voicecount(part, 0), 3);
  ASSERT_EQ(voicecount(part, 1), 3);
  parttesting::Stereo got = parttesting::render(part, blocks);
  part.freenoteslot(0);
  part.freenoteslot(1);

  // Renders six voices built by `build` as the part renders them: the sounding three, then the
  // silent three, each adding into the sum.
  struct Six {
    ADnote *ad[2];
    SUBnote *sub[2];
    PADnote *pad[2];
  };
  auto renderset = [&](Six &v) {
    parttesting::Stereo out;
    std::vector<float> l(n), r(n), sl(n), sr(n);
    for (int b = 0; b < blocks; ++b) {
      std::fill(sl.begin(), sl.end(), 0.0f);
      std::fill(sr.begin(), sr.end(), 0.0f);
      for (int s = 0; s < 2; ++s) {
        auto add = [&]() {
          for (int i = 0; i < n; ++i) {
            sl[i] += l[i];
            sr[i] += r[i];
          }
        };
        v.ad[s]->synthesize(l.data(), r.data());
        add();
        v.sub[s]->synthesize(l.data(), r.data());
        add();
        v.pad[s]->synthesize(l.data(), r.data());
        add();
      }
      out.left.insert(out.left.end(), sl.begin(), sl.end());
      out.right.insert(out.right.end(), sr.begin(), sr.end());
    }
    for (int s = 0; s < 2; ++s) {
      delete v.ad[s];
      delete v.sub[s];
      delete v.pad[s];
    }
    return out;
  };

  Six chosen;
  std::srand(12345);
  for (int s = 0; s < 2; ++s) {
    chosen.ad[s] = new ADnote(k.adpars, &part.ctl, freq, vel, 0, 60, s == 1);
    chosen.sub[s] = new SUBnote(k.subpars, &part.ctl, freq, vel, 0, 60, s == 1);
    chosen.pad[s] = new PADnote(k.padpars, &part.ctl, freq, vel, 0, 60, s == 1);
  }
  const parttesting::Stereo expected = renderset(chosen);
  EXPECT_EQ(got.left, expected.left);
  EXPECT_EQ(got.right, expected.right);

  // Each method with its twin in turn gives other pans: the check above can tell.
  Six interleaved;
  std::srand(12345);
  for (int s = 0; s < 2; ++s)
    interleaved.ad[s] = new ADnote(k.adpars, &part.ctl, freq, vel, 0, 60, s == 1);
  for (int s = 0; s < 2; ++s)
    interleaved.sub[s] = new SUBnote(k.subpars, &part.ctl, freq, vel, 0, 60, s == 1);
  for (int s = 0; s < 2; ++s)
    interleaved.pad[s] = new PADnote(k.padpars, &part.ctl, freq, vel, 0, 60, s == 1);
  const parttesting::Stereo other = renderset(interleaved);
  EXPECT_NE(other.left, expected.left);
}

// Kit items build their voices in item order.
TEST(PartNotes, KitItemsBuildInItemOrder) {
  PartRig rig;
  Part &part = *rig;
  setup(part, "kit=1 item=1,0,127");
  part.kit[0].adpars->global.panning = 0;
  part.kit[1].adpars->global.panning = 0;
  const float freq = rig.microtonal.notefrequency(60, 0);
  const float vel = 100.0f / 127.0f;
  std::srand(777);
  part.NoteOn(60, 100, 0);
  parttesting::Stereo got = parttesting::render(part, 2);
  part.freenoteslot(0);

  std::srand(777);
  ADnote a(part.kit[0].adpars, &part.ctl, freq, vel, 0, 60, false);
  ADnote b(part.kit[1].adpars, &part.ctl, freq, vel, 0, 60, false);
  const int n = part.buffersize;
  std::vector<float> la(n), ra(n), lb(n), rb(n);
  for (int blk = 0; blk < 2; ++blk) {
    a.synthesize(la.data(), ra.data());
    b.synthesize(lb.data(), rb.data());
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(got.left[blk * n + i], (0.0f + la[i]) + lb[i]);
      ASSERT_EQ(got.right[blk * n + i], (0.0f + ra[i]) + rb[i]);
    }
  }
}

// The held-note list lives in the part: keys pressed again and again without
// their releases drop the oldest once it is full.
TEST(PartNotes, FullHeldListDropsTheOldestKey) {
  PartRig rig;
  Part &part = *rig;
  setup(part, "mono");
  part.NoteOn(50, 100, 0);
  testing::internal::CaptureStderr();  // the slots run out long before
  for (int i = 1; i < MAX_HELD_NOTES; ++i) part.NoteOn(60 + i % 2, 100, 0);
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(part.heldcount, MAX_HELD_NOTES);
  EXPECT_EQ(part.heldnotes[0], 50);
  part.NoteOff(60);
  part.NoteOff(61);
  EXPECT_EQ(held(part), "50");
  testing::internal::CaptureStderr();
  for (int i = 0; i < MAX_HELD_NOTES; ++i) part.NoteOn(70, 100, 0);
  part.NoteOn(71, 100, 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(part.heldcount, MAX_HELD_NOTES);
  EXPECT_EQ(part.heldnotes[0], 70);
  EXPECT_EQ(part.heldnotes[MAX_HELD_NOTES - 1], 71);
}
