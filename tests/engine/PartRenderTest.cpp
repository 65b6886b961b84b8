// The part's block render: effect routes and bypasses, slot freeing, the silence request,
// controllers, gains and panning, allocation and locking.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "PartTesting.h"
#include "core/XMLtree.h"
#include "effects/EffectMgr.h"
#include "params/ADnoteParameters.h"
#include "params/EnvelopeParams.h"
#include "params/PADnoteParameters.h"
#include "params/Resonance.h"
#include "support/AllocationCount.h"
#include "support/TestSupport.h"
#include "synth/ADnote.h"

using parttesting::formats;
using parttesting::PartRig;
using parttesting::Stereo;

namespace {

// Renders parts block by block and compares the output with a reference: the same note with every
// effect bypassed, a second part given the same calls, or a formula worked out by hand. The
// routing tests give each effect input its own tone and each slot its own gain, so the mix shows
// which path every input took. They set up items, effects and routes before NoteOn, so the first
// block already runs through them. The later tests cover slot freeing, silence, reset,
// controllers, and rendering without allocating or taking the engine lock.
constexpr int EQUALISER = 7;
constexpr int REVERB = 1;
constexpr int ECHO = 2;
constexpr int DYNAMICFILTER = 8;
constexpr int NOTE = 69;

// Gain of an EQ slot whose parameter 0 is v (no bands): 10 * 0.005^(1 - v/127).
double eqgain(int v) {
  // Byte 127 gives a gain of 10 and byte 0 gives 0.05, with equal steps of the byte multiplying
  // the gain by equal factors in between.
  return 10.0 * std::pow(0.005, 1.0 - v / 127.0);
}
// Three different bytes give three different gains, about 3.24, 4.92 and 7.47. A signal that takes
// a wrong slot then changes the sum: a * b is about 16, b * c about 37.
const int eqvolume[NUM_PART_EFX] = {100, 110, 120};

// Kit items 0..3 each an ADD set an octave above the one before, sending to
// effect input k (3: the bus). Only the items in `items` sound.
void fouritems(Part &part, unsigned items) {
  // Kit mode 1 starts a voice for each unmuted item that covers the key. Mode 2 would stop at the
  // first match, and mode 0 would play item 0 alone and ignore its send.
  part.Pkitmode = 1;
  for (int k = 0; k < 4; ++k) {
    part.enablekititem(k, true);
    part.kit[k].Padenabled = 1;
    part.kit[k].Psendtoparteffect = static_cast<unsigned char>(k);
    // Bit k of the mask stands for item k: 1u << 2 leaves item 2 alone sounding, 15u all four. A
    // muted item stays enabled but gets no voice.
    part.kit[k].Pmuted = (items >> k & 1u) == 0;
    // The octave sits from bit 10 upwards, so item 3 gets 3072 and sounds three octaves above item
    // 0.
    part.kit[k].adpars->global.coarse_detune = static_cast<unsigned short>(k << 10);
  }
}

void seteq(Part &part) {
  for (int e = 0; e < NUM_PART_EFX; ++e) {
    // The type goes first, because the parameter has to reach the equaliser and not whatever the
    // slot held before.
    part.partefx[e]->seteffecttype(EQUALISER);
    part.partefx[e]->setparameternolock(0, static_cast<unsigned char>(eqvolume[e]));
  }
}

void setroutes(Part &part, const int *routes, const int *bypass) {
  for (int e = 0; e < NUM_PART_EFX; ++e) {
    part.Pefxroute[e] = static_cast<unsigned char>(routes[e]);
    part.Pefxbypass[e] = static_cast<unsigned char>(bypass[e]);
    // Route 2 needs the wet signal kept apart from the dry one, so the slot is told along with the
    // route. The other routes switch the separation off again.
    part.partefx[e]->setseparatewet(routes[e] == 2);
  }
}

// What kit item k alone puts out, every effect bypassed.
Stereo alone(int rate, int buffer, int k, int blocks) {
  PartRig rig(rate, buffer);
  // Only item k is unmuted, but the kit is otherwise the one the mixed part uses. Bypassed slots
  // in series pass their input on at gain 1, so the result is the bare tone whichever input item k
  // sends to.
  fouritems(*rig, 1u << k);
  const int routes[3] = {0, 0, 0}, bypass[3] = {1, 1, 1};
  setroutes(*rig, routes, bypass);
  rig->NoteOn(NOTE, 100, 0);
  return parttesting::render(*rig, blocks);
}

using Coef = double (*)(double a, double b, double c);

// One wiring of the three slots with the gain it should give each input. In plain series, input 0
// enters slot 0 and meets all three gains, a * b * c; input 2 meets only c; input 3 enters at the
// bus and keeps gain 1.
struct RouteCase {
  const char *name;
  int routes[3];
  int bypass[3];
  // These are plain function pointers, so the lambdas in the table cannot capture anything and get
  // the slot gains as arguments.
  Coef coef[4];  // how much of inputs 0..3 reaches the output, slot gains a, b, c
};

// googletest finds this overload by argument-dependent lookup and names a failing case with it
// instead of dumping the struct's bytes.
void PrintTo(const RouteCase &c, std::ostream *out) {
  *out << c.name;
}

class PartRouteTest : public testing::TestWithParam<RouteCase> {};

}  // namespace

// Each slot an EQ of its own gain (a, b, c), each input a tone of its own;
// the coefficients are read off the routes by hand.
TEST_P(PartRouteTest, MixesInputsByRoutesAndBypasses) {
  const RouteCase &c = GetParam();
  // The third gain is called g because c already names the case; it is passed as the lambdas'
  // third argument.
  const double a = eqgain(eqvolume[0]), b = eqgain(eqvolume[1]), g = eqgain(eqvolume[2]);
  const int blocks = 3;
  for (const parttesting::Format &f : formats) {
    std::vector<Stereo> s;
    // Each tone is rendered in the same format and for as many blocks as the mix, so sample i of
    // every s[k] belongs to sample i of got.
    for (int k = 0; k < 4; ++k) s.push_back(alone(f.rate, f.buffer, k, blocks));
    PartRig rig(f.rate, f.buffer);
    fouritems(*rig, 15u);
    seteq(*rig);
    setroutes(*rig, c.routes, c.bypass);
    rig->NoteOn(NOTE, 100, 0);
    ASSERT_EQ(rig->partnote[0].entries, 4);
    const Stereo got = parttesting::render(*rig, blocks);
    double scale = 0.0;
    for (int k = 0; k < 4; ++k) scale = std::max(scale, parttesting::peak(s[k]));
    // Guards against an empty pass: if all tones were silent, expected and rendered output would
    // both be zero under any routing.
    ASSERT_GT(scale, 1e-3);
    double total = 0.0;
    for (int k = 0; k < 4; ++k) total += c.coef[k](a, b, g);
    // Float rounding grows with the level, so the bound follows the loudest tone and the sum of
    // the gains. For the series case the sum is about 119 + 36.7 + 7.5 + 1 = 164, which allows
    // about 1.6e-3 of the peak.
    const double tolerance = 1e-5 * scale * total;
    for (size_t i = 0; i < got.left.size(); ++i) {
      // An equaliser without bands is a plain gain, so the part is linear here and the expected
      // sample is the weighted sum of the single tones.
      double l = 0.0, r = 0.0;
      for (int k = 0; k < 4; ++k) {
        l += c.coef[k](a, b, g) * s[k].left[i];
        r += c.coef[k](a, b, g) * s[k].right[i];
      }
      ASSERT_NEAR(got.left[i], l, tolerance) << f.rate << "/" << f.buffer << " sample " << i;
      ASSERT_NEAR(got.right[i], r, tolerance) << f.rate << "/" << f.buffer << " sample " << i;
    }
  }
}

// Route 0 feeds a slot's output to the next input, 1 to the bus and 2 to both; a bypassed slot
// passes its input on at gain 1, and under route 2 to the bus only. In middle_route_2, input 0
// leaves slot 1 as a * b and reaches the bus once directly and once through slot 2, hence a * b +
// a * b * c. After the last slot there is only the bus, so there routes 0 and 1 are alike and
// route 2 counts twice.
INSTANTIATE_TEST_SUITE_P(
    Routes, PartRouteTest,
    testing::Values(RouteCase{"series",
                              {0, 0, 0},
                              {0, 0, 0},
                              {[](double a, double b, double c) { return a * b * c; },
                               [](double, double b, double c) { return b * c; },
                               [](double, double, double c) { return c; },
                               [](double, double, double) { return 1.0; }}},
                    RouteCase{"all_bypassed",
                              {0, 0, 0},
                              {1, 1, 1},
                              {[](double, double, double) { return 1.0; },
                               [](double, double, double) { return 1.0; },
                               [](double, double, double) { return 1.0; },
                               [](double, double, double) { return 1.0; }}},
                    RouteCase{"first_to_bus",
                              {1, 0, 0},
                              {0, 0, 0},
                              {[](double a, double, double) { return a; },
                               [](double, double b, double c) { return b * c; },
                               [](double, double, double c) { return c; },
                               [](double, double, double) { return 1.0; }}},
                    RouteCase{"route_3_as_1",
                              {3, 0, 0},
                              {0, 0, 0},
                              {[](double a, double, double) { return a; },
                               [](double, double b, double c) { return b * c; },
                               [](double, double, double c) { return c; },
                               [](double, double, double) { return 1.0; }}},
                    RouteCase{"middle_to_bus",
                              {0, 1, 0},
                              {0, 0, 0},
                              {[](double a, double b, double) { return a * b; },
                               [](double, double b, double) { return b; },
                               [](double, double, double c) { return c; },
                               [](double, double, double) { return 1.0; }}},
                    RouteCase{"last_route_1_is_the_bus",
                              {0, 0, 1},
                              {0, 0, 0},
                              {[](double a, double b, double c) { return a * b * c; },
                               [](double, double b, double c) { return b * c; },
                               [](double, double, double c) { return c; },
                               [](double, double, double) { return 1.0; }}},
                    RouteCase{"all_to_bus",
                              {1, 1, 1},
                              {0, 0, 0},
                              {[](double a, double, double) { return a; },
                               [](double, double b, double) { return b; },
                               [](double, double, double c) { return c; },
                               [](double, double, double) { return 1.0; }}},
                    RouteCase{"middle_bypassed",
                              {0, 0, 0},
                              {0, 1, 0},
                              {[](double a, double, double c) { return a * c; },
                               [](double, double, double c) { return c; },
                               [](double, double, double c) { return c; },
                               [](double, double, double) { return 1.0; }}},
                    // An EQ keeps no dry signal apart: route 2 sends its output both ways.
                    RouteCase{"eq_route_2_doubles",
                              {2, 0, 0},
                              {0, 0, 0},
                              {[](double a, double b, double c) { return a + a * b * c; },
                               [](double, double b, double c) { return b * c; },
                               [](double, double, double c) { return c; },
                               [](double, double, double) { return 1.0; }}},
                    RouteCase{"route_2_bypassed_dry_to_bus",
                              {2, 0, 0},
                              {1, 0, 0},
                              {[](double, double, double) { return 1.0; },
                               [](double, double b, double c) { return b * c; },
                               [](double, double, double c) { return c; },
                               [](double, double, double) { return 1.0; }}},
                    RouteCase{"middle_route_2",
                              {0, 2, 0},
                              {0, 0, 0},
                              {[](double a, double b, double c) { return a * b + a * b * c; },
                               [](double, double b, double c) { return b + b * c; },
                               [](double, double, double c) { return c; },
                               [](double, double, double) { return 1.0; }}},
                    RouteCase{"last_route_2_twice_to_bus",
                              {0, 0, 2},
                              {0, 0, 0},
                              {[](double a, double b, double c) { return 2 * a * b * c; },
                               [](double, double b, double c) { return 2 * b * c; },
                               [](double, double, double c) { return 2 * c; },
                               [](double, double, double) { return 1.0; }}},
                    RouteCase{
                        "all_route_2",
                        {2, 2, 2},
                        {0, 0, 0},
                        {[](double a, double b, double c) { return a + a * b + 2 * a * b * c; },
                         [](double, double b, double c) { return b + 2 * b * c; },
                         [](double, double, double c) { return 2 * c; },
                         [](double, double, double) { return 1.0; }}}),
    [](const testing::TestParamInfo<RouteCase> &info) { return std::string(info.param.name); });

// A kit item sending to 3 passes by all three effects.
TEST(PartRender, SendThreeSkipsEveryEffect) {
  for (const parttesting::Format &f : formats) {
    const Stereo s = alone(f.rate, f.buffer, 3, 3);
    PartRig rig(f.rate, f.buffer);
    // The mask 8u has only bit 3 set, so the one sounding item is the one that sends to the bus.
    // The routes can stay at their defaults, as its signal enters no slot.
    fouritems(*rig, 8u);
    seteq(*rig);
    rig->NoteOn(NOTE, 100, 0);
    const Stereo got = parttesting::render(*rig, 3);
    ASSERT_GT(parttesting::peak(s), 1e-3);
    for (size_t i = 0; i < got.left.size(); ++i) {
      // Nothing scales the tone on this path, so the bound can be far tighter than in the route
      // test. One pass through even the weakest slot would multiply the signal by about 3.24.
      ASSERT_NEAR(got.left[i], s.left[i], 1e-12);
      ASSERT_NEAR(got.right[i], s.right[i], 1e-12);
    }
  }
}

namespace {

// One note from item 0 into an echo in slot 0 on route 2, an EQ of gain b in
// slot 1 and nothing in slot 2, until the echo is heard. `lastbypassed` bypasses the
// echo for the last block only.
struct EchoRun {
  Stereo dry;             // the note alone, last block
  Stereo got;             // the part, last block
  std::vector<float> wl;  // the echo slot's wet block after the last block
  double drygain;
};

// Renders the note in two separate parts, first with every slot bypassed for the dry reference,
// then through the echo. Both run the same number of blocks and keep only the last, so sample i of
// dry and of got is the same moment of the note.
EchoRun echorun(int rate, int buffer, bool lastbypassed) {
  // The division drops the remainder, and the two extra blocks make up for it: 44100 Hz in blocks
  // of 256 gives 172 + 2 blocks, 44544 samples.
  const int blocks = rate / buffer + 2;  // a second: the echo has come back
  EchoRun out;
  {
    PartRig rig(rate, buffer);
    const int routes[3] = {0, 0, 0}, bypass[3] = {1, 1, 1};
    setroutes(*rig, routes, bypass);
    rig->NoteOn(NOTE, 100, 0);
    parttesting::render(*rig, blocks - 1);
    out.dry = parttesting::render(*rig, 1);
  }
  PartRig rig(rate, buffer);
  Part &part = *rig;
  part.partefx[0]->seteffecttype(ECHO);
  // 64 / 127 is about 0.504, just past the half, so the echo's wet gain is 1 and its dry gain 2 *
  // 63 / 127, about 0.992.
  part.partefx[0]->setparameternolock(0, 64);
  part.partefx[1]->seteffecttype(EQUALISER);
  part.partefx[1]->setparameternolock(0, static_cast<unsigned char>(eqvolume[1]));
  const int routes[3] = {2, 0, 0}, bypass[3] = {0, 0, 0};
  setroutes(part, routes, bypass);
  part.NoteOn(NOTE, 100, 0);
  parttesting::render(part, blocks - 1);
  // The bypass comes on only after the echo has filled its wet block, so there is an old block
  // that a faulty mix could add again.
  if (lastbypassed) part.Pefxbypass[0] = 1;
  out.got = parttesting::render(part, 1);
  // The wet buffer is reached through the part, which ends with this function, so the block is
  // copied out.
  out.wl.assign(part.partefx[0]->wetleft, part.partefx[0]->wetleft + part.buffersize);
  // Insertion use at wet volume v >= 0.5: dry 2 (1 - v); the echo's wet 1, squared.
  out.drygain = 2.0 * (1.0 - 64.0 / 127.0);
  return out;
}

}  // namespace

// Route 2 with a real effect: the dry part to the bus, the whole wet part
// into the next effect.
TEST(PartRender, RouteTwoSendsDryToBusAndWetOn) {
  const double b = eqgain(eqvolume[1]);
  for (const parttesting::Format &f : formats) {
    const EchoRun run = echorun(f.rate, f.buffer, false);
    double wetpeak = 0.0;
    for (float x : run.wl) wetpeak = std::max(wetpeak, static_cast<double>(std::fabs(x)));
    ASSERT_GT(wetpeak, 1e-3) << "the echo is not heard yet";
    // The bus gets the dry part at drygain. The wet part goes through slot 1 at gain b, about
    // 4.92, and then through the empty slot 2 unchanged. Only the left side is compared, since
    // only its wet block was kept.
    for (size_t i = 0; i < run.got.left.size(); ++i)
      ASSERT_NEAR(run.got.left[i], run.drygain * run.dry.left[i] + b * run.wl[i], 1e-5)
          << f.rate << "/" << f.buffer << " sample " << i;
  }
}

// Regression: a bypassed effect on route 2 added its last wet block into the
// next input again, every block.
TEST(PartRender, RouteTwoBypassedAddsNoWetBlock) {
  for (const parttesting::Format &f : formats) {
    const EchoRun run = echorun(f.rate, f.buffer, true);
    double wetpeak = 0.0;
    for (float x : run.wl) wetpeak = std::max(wetpeak, static_cast<double>(std::fabs(x)));
    ASSERT_GT(wetpeak, 1e-3) << "the slot holds no wet block to re-add";
    // With the echo bypassed the note reaches the bus once, at gain 1, and slot 1 gets nothing.
    // The old wet block peaks above 1e-3, so adding it again would miss this bound by many orders
    // of magnitude.
    for (size_t i = 0; i < run.got.left.size(); ++i) {
      ASSERT_NEAR(run.got.left[i], run.dry.left[i], 1e-12) << f.rate << "/" << f.buffer;
      ASSERT_NEAR(run.got.right[i], run.dry.right[i], 1e-12);
    }
  }
}

// A voice that finishes is still heard in its last block and deleted after
// it; its slot is freed by the next block.
TEST(PartRender, SlotFreedOneBlockAfterItsVoiceEnds) {
  for (const parttesting::Format &f : formats) {
    PartRig rig(f.rate, f.buffer);
    Part &part = *rig;
    part.kit[0].adpars->global.amp_envelope->initamplitude(0, 40, 127, 0);  // quick release
    part.NoteOn(NOTE, 100, 0);
    parttesting::render(part, 4);
    part.NoteOff(NOTE);
    int blocks = 0;
    // The loop ends right after the block that deleted the voice, so partoutl still holds that
    // block. The limit of 10000 turns a voice that never ends into a failure instead of a hang.
    while (part.partnote[0].voices[0].adnote != nullptr && blocks < 10000) {
      part.renderbuffer();
      ++blocks;
    }
    ASSERT_LT(blocks, 10000);
    // The slot has lost its only voice but still counts as taken, because the render frees a slot
    // when it finds it empty, and that is one block later.
    EXPECT_EQ(part.partnote[0].status, NoteSlot::RELEASED);
    double last = 0.0;
    for (int i = 0; i < part.buffersize; ++i)
      last = std::max(last, static_cast<double>(std::fabs(part.partoutl[i])));
    EXPECT_GT(last, 0.0) << "the last block is added";
    part.renderbuffer();
    EXPECT_EQ(part.partnote[0].status, NoteSlot::FREE);
    EXPECT_EQ(part.partnote[0].note, -1);
  }
}

// Controller 120: the next block fades out over its length and ends every
// note; then exact silence, or only the slot's denormal noise with an effect.
TEST(PartRender, SilenceFadesOneBlockThenSilent) {
  for (const parttesting::Format &f : formats) {
    for (bool reverb : {false, true}) {
      // Both parts get the same notes and blocks. Only a is silenced, so b supplies the unfaded
      // samples that a is measured against.
      PartRig a(f.rate, f.buffer), b(f.rate, f.buffer);
      for (Part *p : {a.part.get(), b.part.get()}) {
        if (reverb) p->partefx[0]->seteffecttype(REVERB);
        p->NoteOn(60, 100, 0);
        p->NoteOn(64, 100, 0);
        parttesting::render(*p, 3);
      }
      // The controller only leaves a request, and the next render serves it. That is why both
      // parts render one more block before the comparison.
      a->ControlChange(120, 0);
      a->renderbuffer();
      b->renderbuffer();
      const int n = a->buffersize;
      double level = 0.0;
      for (int i = 0; i < n; ++i) {
        // The gain falls in a straight line from 1 to 1 / n. In a block of 64, sample 0 is
        // untouched, sample 32 is halved and sample 63 is scaled by 1 / 64; full silence starts
        // with the next block.
        const float fade = static_cast<float>((n - i) / static_cast<double>(n));
        ASSERT_FLOAT_EQ(a->partoutl[i], b->partoutl[i] * fade) << i;
        ASSERT_FLOAT_EQ(a->partoutr[i], b->partoutr[i] * fade) << i;
        level = std::max(level, static_cast<double>(std::fabs(b->partoutl[i])));
      }
      ASSERT_GT(level, 1e-3);
      EXPECT_EQ(parttesting::slots(*a), "");
      // The request is cleared by the block that serves it; left set, it would fade notes played
      // later as well.
      EXPECT_EQ(a->silencerequest, 0);
      const Stereo after = parttesting::render(*a, 2);
      for (size_t i = 0; i < after.left.size(); ++i) {
        // Without an effect the output must be exactly zero. With the reverb the tiny noise still
        // runs through the slot, so only a bound can hold, yet it is low enough to rule out a
        // reverb tail at any audible level.
        if (reverb) {
          ASSERT_LT(std::fabs(after.left[i]), 1e-14);
          ASSERT_LT(std::fabs(after.right[i]), 1e-14);
        } else {
          ASSERT_EQ(after.left[i], 0.0f);
          ASSERT_EQ(after.right[i], 0.0f);
        }
      }
    }
  }
}

// Unlike controller 120, reset ends the notes at once, with no fading block. It leaves the buffers
// filled with the denormal noise and not with zeros.
TEST(PartRender, ResetEndsNotesAndFillsTheNoiseBlock) {
  PartRig rig;
  Part &part = *rig;
  part.NoteOn(60, 100, 0);
  parttesting::render(part, 2);
  part.reset();
  EXPECT_EQ(parttesting::slots(part), "");
  for (int i = 0; i < part.buffersize; ++i) {
    EXPECT_EQ(part.partoutl[i], denormalkillbuf[i]);
    EXPECT_EQ(part.partoutr[i], denormalkillbuf[i]);
    // The upper bound is inclusive because the bus is one more input after those of the effects.
    for (int e = 0; e <= NUM_PART_EFX; ++e) EXPECT_EQ(part.partfxinputl[e][i], denormalkillbuf[i]);
  }
}

// ---- Volume, panning and controllers ------------------------------------------

TEST(PartControllers, VolumeByteCurve) {
  PartRig rig;
  for (int v = 0; v <= 127; ++v) {
    rig->setvolume(v);
    // 48 steps of the byte are a factor of 10. Byte 96 gives 1, byte 127 about 4.42, and byte 0
    // gives 0.01, which is quiet but not silent.
    const double expected = std::pow(10.0, (v - 96) / 48.0);
    EXPECT_NEAR(rig->volume, expected, 1e-6 * expected) << v;
  }
  rig->setvolume(96);
  EXPECT_FLOAT_EQ(rig->volume, 1.0f);
}

TEST(PartControllers, PanningByteAndOffset) {
  PartRig rig;
  for (int v = 0; v <= 127; ++v) {
    rig->setpanning(v);
    EXPECT_FLOAT_EQ(rig->panning, static_cast<float>(v / 127.0)) << v;
  }
  // At depth 64 the controller shifts the panning by value / 128 - 0.5. Starting from 100 / 127,
  // about 0.787, value 127 would reach 1.28 and is held at 1, value 64 adds nothing, and value 0
  // gives about 0.287.
  rig->ctl.panning.Pdepth = 64;
  rig->setpanning(100);
  rig->ControlChange(10, 127);  // offset (127/128 - 0.5)
  EXPECT_FLOAT_EQ(rig->panning, 1.0f);
  rig->ControlChange(10, 64);
  EXPECT_FLOAT_EQ(rig->panning, static_cast<float>(100 / 127.0));
  rig->ControlChange(10, 0);
  EXPECT_FLOAT_EQ(rig->panning, static_cast<float>(100 / 127.0 - 0.5));
}

TEST(PartControllers, VolumeControllerReplacesThePartGain) {
  PartRig rig;
  rig->setvolume(110);
  // Byte 110 alone would give about 1.96. Controller 7 puts its own gain in place of that and does
  // not multiply the two.
  rig->ControlChange(7, 0);
  EXPECT_FLOAT_EQ(rig->volume, 0.01f);  // whatever the volume byte
  rig->ControlChange(7, 127);
  EXPECT_FLOAT_EQ(rig->volume, 1.0f);
  // Expression brings the volume byte's curve back, times its own gain.
  rig->ControlChange(7, 0);
  // The byte's 1.96 times 64 / 127 gives about 0.99, with nothing left of the 0.01 that controller
  // 7 had set.
  rig->ControlChange(11, 64);
  EXPECT_NEAR(rig->volume, std::pow(10.0, (110 - 96) / 48.0) * 64.0 / 127.0, 1e-6);
  // Without receive the byte's curve stays in force.
  rig->ctl.volume.Preceive = 0;
  // Full expression is a gain of 1 and brings the byte's curve back first, so the controller 7
  // call after it has to leave 1.96 unchanged.
  rig->ControlChange(11, 127);
  rig->ControlChange(7, 0);
  EXPECT_NEAR(rig->volume, std::pow(10.0, (110 - 96) / 48.0), 1e-6);
}

TEST(PartControllers, ResetControllersRestoresGainPanningAndResonance) {
  PartRig rig;
  Part &part = *rig;
  // A second enabled item shows that the resonance controllers reach the parameters of both items
  // and not just those of item 0.
  part.enablekititem(2, true);
  part.setvolume(80);
  part.setpanning(30);
  part.ctl.panning.Pdepth = 64;
  part.ControlChange(11, 30);
  part.ControlChange(10, 0);
  part.ctl.resonancecenter.Pdepth = 64;
  part.ControlChange(77, 127);
  part.ControlChange(78, 0);
  const float centre = part.ctl.resonancecenter.factor;
  // The centre must have moved away from 1, or the check for 1 after the reset would pass without
  // any reset.
  ASSERT_NE(centre, 1.0f);
  EXPECT_EQ(part.kit[0].adpars->global.resonance->centrecontrol, centre);
  EXPECT_EQ(part.kit[2].adpars->global.resonance->centrecontrol, centre);
  EXPECT_EQ(part.kit[2].adpars->global.resonance->bandwidthcontrol,
            part.ctl.resonancebandwidth.factor);

  // Controller 121 undoes the controllers but keeps the part's own bytes: volume 80 gives about
  // 0.464 again and panning 30 about 0.236.
  part.ControlChange(121, 0);
  EXPECT_NEAR(part.volume, std::pow(10.0, (80 - 96) / 48.0), 1e-6);
  EXPECT_FLOAT_EQ(part.panning, static_cast<float>(30 / 127.0));
  for (int k : {0, 2}) {
    EXPECT_EQ(part.kit[k].adpars->global.resonance->centrecontrol, 1.0f);
    EXPECT_EQ(part.kit[k].adpars->global.resonance->bandwidthcontrol, 1.0f);
  }
}

TEST(PartControllers, SustainPedalAndAllNotesOff) {
  PartRig rig;
  Part &part = *rig;
  part.ControlChange(64, 127);
  part.NoteOn(60, 100, 0);
  part.NoteOn(62, 100, 0);
  part.NoteOff(60);
  // The second number of each entry is the slot's status: 1 is playing, 2 is held by the pedal
  // after its key went up, and 3 is released.
  EXPECT_EQ(parttesting::slots(part), "0:2:60:1 1:1:62:1");
  part.ControlChange(64, 64);  // still down
  EXPECT_EQ(parttesting::slots(part), "0:2:60:1 1:1:62:1");
  // The pedal counts as down from 64 upwards, so 63 lifts it. That releases the slot it was
  // holding, while note 62, whose key is still down, plays on until controller 123.
  part.ControlChange(64, 63);
  EXPECT_EQ(parttesting::slots(part), "0:3:60:1 1:1:62:1");
  part.ControlChange(123, 0);
  EXPECT_EQ(parttesting::slots(part), "0:3:60:1 1:3:62:1");
}

TEST(PartControllers, ControllersReachTheControllerState) {
  PartRig rig;
  Part &part = *rig;
  struct Case {
    int controller, value;
    std::function<int(const Controller &)> read;
  };
  // Controller 1000 lies outside MIDI's range of 0 to 127, so it can carry the pitch wheel without
  // hiding a real controller. Its value is signed.
  const Case cases[] = {
      {1, 10, [](const Controller &c) { return c.modwheel.value; }},
      {65, 100, [](const Controller &c) { return c.portamento.value; }},
      {71, 11, [](const Controller &c) { return c.filterq.value; }},
      {74, 12, [](const Controller &c) { return c.filtercutoff.value; }},
      {75, 13, [](const Controller &c) { return c.bandwidth.value; }},
      {76, 14, [](const Controller &c) { return c.fmamp.value; }},
      {1000, -4000, [](const Controller &c) { return c.pitchwheel.value; }},
  };
  for (const Case &c : cases) {
    part.ControlChange(c.controller, c.value);
    EXPECT_EQ(c.read(part.ctl), c.value) << c.controller;
  }
  part.ControlChange(2, 50);  // others change nothing
  EXPECT_EQ(part.ctl.modwheel.value, 10);
}

// The glide advances once per rendered block.
TEST(PartControllers, RenderStepsThePortamento) {
  PartRig rig;
  Part &part = *rig;
  part.ctl.portamento.Pportamento = 1;
  part.NoteOn(60, 100, 0);
  // A glide needs an earlier note to start from, so it becomes active only with this second key.
  part.NoteOn(72, 100, 0);
  ASSERT_EQ(part.ctl.portamento.active, 1);
  const float step = part.ctl.portamento.step;
  part.renderbuffer();
  EXPECT_FLOAT_EQ(part.ctl.portamento.progress, step);
}

// PAD samples are rendered for the items that play PAD, outside the engine
// lock (the parameter set takes it around each swap).
TEST(PartRender, PadSamplesOfItemsThatPlayPad) {
  PartRig rig;
  Part &part = *rig;
  part.enablekititem(1, true);
  for (int k : {0, 1}) {
    part.kit[k].padpars->Psamplesize = 0;
    part.kit[k].padpars->Poctaves = 0;
    part.kit[k].padpars->Psmpoctave = 0;
  }
  part.kit[1].Ppadenabled = 1;
  part.renderpadsamples();
  // Item 0 exists but does not play PAD, so it is passed over and its sample pointer stays null.
  EXPECT_EQ(part.kit[0].padpars->sample[0].smp, nullptr);
  EXPECT_NE(part.kit[1].padpars->sample[0].smp, nullptr);
  // trylock returns 0 only when it gets the mutex, so a lock left behind fails the check instead
  // of hanging the test. On success the mutex is held here and has to be released.
  EXPECT_EQ(pthread_mutex_trylock(&rig.mutex), 0) << "the lock was left taken";
  pthread_mutex_unlock(&rig.mutex);
}

// ---- Real time and locking ----------------------------------------------------

// Notes of all three methods through three effects, one on route 2, as
// voices start, sound, end and are deleted: the block render allocates nothing.
TEST(PartRender, BlockRenderAllocatesNothing) {
  for (const parttesting::Format &f : formats) {
    PartRig rig(f.rate, f.buffer);
    Part &part = *rig;
    KitItem &k = part.kit[0];
    k.Psubenabled = 1;
    k.Ppadenabled = 1;
    k.padpars->Psamplesize = 0;
    k.padpars->Poctaves = 0;
    k.padpars->Psmpoctave = 0;
    // The short release lets note 64 end within the 40 counted blocks, so deleting voices and
    // freeing a slot fall under the count too.
    k.adpars->global.amp_envelope->initamplitude(0, 40, 127, 0);
    part.renderpadsamples();
    part.partefx[0]->seteffecttype(REVERB);
    part.partefx[1]->seteffecttype(ECHO);
    part.partefx[2]->seteffecttype(EQUALISER);
    const int routes[3] = {2, 0, 1}, bypass[3] = {0, 0, 0};
    setroutes(part, routes, bypass);
    // The notes start before the counter does, because NoteOn builds the voices and only the block
    // render is held to zero allocations. They take slots 0, 1 and 2 in this order.
    for (int note : {60, 64, 67}) part.NoteOn(note, 100, 0);
    part.renderbuffer();
    part.NoteOff(64);
    part.ControlChange(1000, 3000);

    if (!testsupport::startallocationcount()) GTEST_SKIP() << "no allocation counter here";
    for (int b = 0; b < 40; ++b) part.renderbuffer();
    // Counting stops before the checks, whose messages may allocate on their own.
    const long count = testsupport::stopallocationcount();
    EXPECT_EQ(count, 0) << f.rate << "/" << f.buffer;
    EXPECT_EQ(part.partnote[1].status, NoteSlot::FREE) << "the released note ended meanwhile";
    EXPECT_EQ(part.partnote[0].status, NoteSlot::PLAYING);
  }
}

// The engine lock is not recursive: nothing the part does under it may take
// it. With an error-checking lock held here, a part that locked it would
// get EDEADLK and its unlock would release our hold.
TEST(PartLocking, TakesNoLockUnderTheEngineLock) {
  testsupport::TempDir dir;
  PartRig rig;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
  pthread_mutex_t checked;
  pthread_mutex_init(&checked, &attr);
  pthread_mutexattr_destroy(&attr);
  {
    // This part shares the rig's scale and FFT but gets the error-checking mutex. The inner scope
    // ends the part before that mutex is destroyed.
    Part part(&rig.microtonal, rig.fft.get(), &checked);
    ASSERT_EQ(pthread_mutex_lock(&checked), 0);
    part.partefx[0]->seteffecttype(ECHO);
    part.partefx[1]->seteffecttype(8);
    part.enablekititem(1, true);
    part.kit[1].Ppadenabled = 1;
    part.Pkitmode = 1;
    part.NoteOn(60, 100, 0);
    part.renderbuffer();
    // 120 comes last so that the render after it serves the silence request while the lock is
    // held.
    for (int c : {1, 7, 10, 11, 64, 65, 71, 74, 75, 76, 77, 78, 121, 123, 1000, 120})
      part.ControlChange(c, 0);
    part.renderbuffer();
    part.NoteOff(60);
    const std::string file = dir.file("a.xit");
    ASSERT_EQ(part.savefile(file.c_str()), 0);
    ASSERT_EQ(part.loadfile(file.c_str()), 0);
    XMLtree xml;
    xml.beginbranch("PART");
    part.writeXML(&xml);
    xml.endbranch();
    ASSERT_TRUE(xml.enterbranch("PART"));
    part.readXML(&xml);
    part.setinstrumentdefaults();
    part.setdefaults();
    part.enablekititem(1, false);
    part.reset();
    // An error-checking mutex refuses to be unlocked by a thread that does not hold it, so 0 shows
    // that the hold lasted through every call above.
    EXPECT_EQ(pthread_mutex_unlock(&checked), 0) << "the part took the engine lock";
  }
  pthread_mutex_destroy(&checked);
}

// A part built in one format and played after the engine's globals changed
// sounds as one that never saw the change: its voices and the effect it
// creates later take the part's format, not the globals of the moment.
TEST(PartRender, RegressionVoicesAndLaterEffectsKeepThePartsFormat) {
  Stereo out[2];
  for (int changed = 0; changed < 2; ++changed) {
    // Voices draw their random pan from rand(), so both runs need the same seed before their
    // outputs can be equal sample by sample.
    srand(21);
    PartRig rig(48000, 64);
    Part &part = *rig;
    KitItem &k = part.kit[0];
    k.Psubenabled = 1;
    k.Ppadenabled = 1;
    k.padpars->Psamplesize = 0;
    k.padpars->Poctaves = 0;
    k.padpars->Psmpoctave = 0;
    part.renderpadsamples();
    // The object lives to the end of this pass, so the changed format is in force while the
    // effects are created, the note starts and the blocks render.
    std::unique_ptr<testsupport::AudioFormat> other;
    if (changed) other = std::make_unique<testsupport::AudioFormat>(11025, 256);
    part.partefx[0]->seteffecttype(REVERB);
    part.partefx[1]->seteffecttype(DYNAMICFILTER);
    part.NoteOn(60, 100, 0);
    out[changed] = parttesting::render(part, 30);
  }
  // 30 blocks at the part's own length of 64 make 1920 samples a side; blocks of 256 would make
  // 7680.
  ASSERT_EQ(out[1].left.size(), 30u * 64u);
  EXPECT_EQ(out[1].left, out[0].left);
  EXPECT_EQ(out[1].right, out[0].right);
  EXPECT_GT(parttesting::peak(out[0]), 1e-3);
}
