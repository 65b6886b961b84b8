// The master's block mix: volume and panning with their ramps, system and insertion effects, the
// swapped outputs, meters, the silence request, the pull interface, the recorder and allocation.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "MasterTesting.h"
#include "core/WavCheck.h"
#include "effects/EffectMgr.h"
#include "engine/Dump.h"
#include "engine/Master.h"
#include "engine/Part.h"
#include "params/LFOParams.h"
#include "support/AllocationCount.h"
#include "support/TestSupport.h"

using mastertesting::capture;
using mastertesting::Capture;
using mastertesting::decibelcurve;
using mastertesting::Format;
using mastertesting::formats;
using mastertesting::MasterRig;
using mastertesting::peak;

namespace {

const int ECHO_TYPE = 2;

// |got - expected| within tol times the largest expected value of the range.
void expectclose(const std::vector<float> &got, const std::vector<double> &expected, size_t from,
                 size_t to, double tol, const std::string &what) {
  double scale = 1e-30;
  for (size_t i = from; i < to; ++i) scale = std::max(scale, std::fabs(expected[i]));
  size_t bad = 0;
  for (size_t i = from; i < to; ++i)
    if (std::fabs(got[i] - expected[i]) > tol * scale && bad++ < 3)
      ADD_FAILURE() << what << " sample " << i << ": " << got[i] << " vs " << expected[i];
  EXPECT_EQ(bad, 0u) << what;
}

// Part 0 at unity volume and a centred panning, playing one note from block 0.
void plainnote(Master &m, int b) {
  if (b != 0) return;
  m.parts[0]->setvolume(96);
  m.parts[0]->setpanning(64);
  m.setvolume(96);
  m.NoteOn(0, 60, 100);
}

}  // namespace

// The gains the master applies after one block, from the closed curve and
// the pan law: a low panning attenuates the left channel.
TEST(MasterMix, PanLawTable) {
  struct Case {
    int volume, panning;
  };
  const Case cases[] = {{96, 0},   {96, 127}, {96, 64}, {96, 63}, {96, 32},
                        {80, 100}, {127, 64}, {48, 1},  {100, 90}};
  for (const Case &c : cases) {
    MasterRig m;
    m->parts[0]->setvolume(c.volume);
    m->parts[0]->setpanning(c.panning);
    m.render();
    const double g = decibelcurve(c.volume), p = c.panning / 127.0;
    const double left = p < 0.5 ? g * 2.0 * p : g;
    const double right = p < 0.5 ? g : g * 2.0 * (1.0 - p);
    EXPECT_NEAR(m->parts[0]->oldvolumel, left, 1e-6 * g) << c.volume << "/" << c.panning;
    EXPECT_NEAR(m->parts[0]->oldvolumer, right, 1e-6 * g) << c.volume << "/" << c.panning;
  }
}

// The first block ramps from the gains a part is built with (0.5); a changed
// panning ramps across exactly the next block, and then the gains stay.
TEST(MasterMix, PanningChangeRampsAcrossOneBlock) {
  for (const Format &f : formats) {
    const int n = f.buffer;
    const Capture a = capture(f.rate, n, 6, plainnote);
    const Capture b = capture(f.rate, n, 6, [](Master &m, int block) {
      plainnote(m, block);
      if (block == 3) m.parts[0]->setpanning(20);
    });
    ASSERT_GT(peak(a.partl, 3 * n, 4 * n), 1e-4) << "the note sounds";
    const size_t before = 3 * static_cast<size_t>(n);
    EXPECT_TRUE(std::equal(a.partl.begin(), a.partl.begin() + before, b.partl.begin()));

    // A's gains: left 1, right 2 (1 - 64/127); B's after the change: left 2 * 20/127, right 1.
    const double ra = 2.0 * (1.0 - 64.0 / 127.0), lb = 2.0 * 20.0 / 127.0;
    std::vector<double> el(a.partl.size()), er(a.partr.size());
    for (size_t i = before; i < el.size(); ++i) {
      const size_t j = i - before;
      const double t = j < static_cast<size_t>(n) ? static_cast<double>(j) / n : 1.0;
      el[i] = a.partl[i] * (1.0 + (lb - 1.0) * t);
      er[i] = a.partr[i] * (ra + (1.0 - ra) * t) / ra;
    }
    const std::string at = std::to_string(f.rate) + "/" + std::to_string(n);
    expectclose(b.partl, el, before, el.size(), 1e-5, "left " + at);
    expectclose(b.partr, er, before, er.size(), 1e-5, "right " + at);
  }
}

// The very first block after construction ramps as well: from 0.5 to the part's gains.
TEST(MasterMix, FirstBlockRampsFromTheBuiltGains) {
  const int n = 256;
  const Capture a = capture(44100, n, 2, plainnote);
  const Capture b = capture(44100, n, 2, [](Master &m, int block) {
    plainnote(m, block);
    if (block == 0) m.parts[0]->setvolume(72);  // gain 10^(-1/2)
  });
  const double g = decibelcurve(72);
  std::vector<double> el(2 * n);
  for (int i = 0; i < 2 * n; ++i) {
    const double t = i < n ? static_cast<double>(i) / n : 1.0;
    // a ramps from 0.5 to 1, b from 0.5 to g, over the same raw signal.
    el[i] = a.partl[i] * (0.5 + (g - 0.5) * t) / (0.5 + 0.5 * t);
  }
  expectclose(b.partl, el, 0, 2 * n, 1e-5, "left");
}

// The mix is the parts' sum times the master volume.
TEST(MasterMix, MasterVolumeScalesTheSum) {
  const Capture a = capture(44100, 256, 4, plainnote);
  const Capture b = capture(44100, 256, 4, [](Master &m, int block) {
    plainnote(m, block);
    m.setvolume(60);
  });
  const float g = static_cast<float>(std::exp((60 - 96.0) / 96.0 * 40.0 * 2.302585093 / 20.0));
  ASSERT_NEAR(g, decibelcurve(60), 1e-6);
  std::vector<double> e(a.first.size());
  for (size_t i = 0; i < e.size(); ++i) e[i] = a.first[i] * g;
  expectclose(b.first, e, 0, e.size(), 1e-6, "left");
}

// Swapped outputs: a part panned hard left comes out of the second block.
TEST(MasterMix, SwappedOutputs) {
  auto hardleft = [](bool swap) {
    return [swap](Master &m, int block) {
      plainnote(m, block);
      if (block == 0) {
        m.parts[0]->setpanning(127);  // right gain 0
        m.swaplr = swap ? 1 : 0;
      }
    };
  };
  const Capture a = capture(44100, 256, 4, hardleft(false));
  const Capture b = capture(44100, 256, 4, hardleft(true));
  ASSERT_GT(peak(a.first, 256), 1e-4);
  EXPECT_LT(peak(a.second, 256), 1e-13);  // only the noise blocks
  EXPECT_EQ(b.first, a.second);
  EXPECT_EQ(b.second, a.first);
}

// The meters and the recorder keep the logical channels when the outputs swap.
TEST(MasterMix, SwappedOutputsKeepTheMetersLogical) {
  MasterRig m(11025, 64);
  m->setvolume(96);
  m->swaplr = 1;
  m.quietdisabledparts();
  m.feed(5, std::vector<float>(64, 0.25f), std::vector<float>(64, -0.5f));
  m.render();
  for (int i = 0; i < 64; ++i) {
    ASSERT_EQ(m.first[i], -0.5f);
    ASSERT_EQ(m.second[i], 0.25f);
  }
  EXPECT_EQ(m->outpeakl, 0.25f);
  EXPECT_EQ(m->outpeakr, 0.5f);
  EXPECT_NEAR(m->rmspeakl, 0.25, 1e-6);
  EXPECT_NEAR(m->rmspeakr, 0.5, 1e-6);
}

// The volume slider sets the volume without the engine lock while the audio
// thread renders: the byte and its gain are atomics, and each block is
// scaled and metered with the one gain it loaded.
static_assert(std::is_same<decltype(Master::volume), std::atomic<unsigned char>>::value,
              "the volume byte is written without the lock");
static_assert(std::is_same<decltype(Master::volumegain), std::atomic<float>>::value,
              "the volume gain is written without the lock");
TEST(MasterMix, VolumeSetFromAnotherThread) {
  static_assert(std::atomic<float>::is_always_lock_free, "a lock-free gain on every target");
  MasterRig m(11025, 64);
  m.quietdisabledparts();
  m.feed(9, std::vector<float>(64, 0.5f), std::vector<float>(64, 0.5f));
  const float low = 0.5f * m->volumegain.load();
  m->setvolume(127);
  const float high = 0.5f * m->volumegain.load();
  std::atomic<bool> stop{false};
  std::thread slider([&] {
    for (int i = 0; !stop; ++i) m->setvolume(i % 2 ? 127 : 80);
  });
  int mixed = 0;
  for (int b = 0; b < 2000; ++b) {
    m.render();
    const float x = m.first[0];
    ASSERT_TRUE(x == low || x == high) << x;
    for (int i = 0; i < 64; ++i) mixed += m.first[i] != x || m.second[i] != x;
    ASSERT_EQ(m->outpeakl, x);
  }
  stop = true;
  slider.join();
  EXPECT_EQ(mixed, 0) << "samples of one block scaled by different gains";
}

// Peak, RMS and clipping from a known block carried by a disabled part.
TEST(MasterMeters, KnownBlocks) {
  for (const Format &f : formats) {
    const int n = f.buffer;
    MasterRig m(f.rate, n);
    m->setvolume(96);
    m.quietdisabledparts();
    std::vector<float> l(n), r(n);
    for (int i = 0; i < n; ++i) {
      l[i] = static_cast<float>(0.9 * std::sin(2.0 * PI_DOUBLE * 3.0 * i / n));
      r[i] = static_cast<float>(i) / n - 0.5f;
    }
    r[n / 3] = 1.0f;  // exactly full scale is no clip
    m.feed(7, l, r);
    m.render();
    double suml = 0.0, sumr = 0.0, peakl = 0.0;
    for (int i = 0; i < n; ++i) {
      suml += static_cast<double>(l[i]) * l[i];
      sumr += static_cast<double>(r[i]) * r[i];
      peakl = std::max(peakl, std::fabs(static_cast<double>(l[i])));
    }
    EXPECT_EQ(m->outpeakl, static_cast<float>(peakl));
    EXPECT_EQ(m->outpeakr, 1.0f);
    EXPECT_NEAR(m->rmspeakl, std::sqrt(suml / n), 1e-6);
    EXPECT_NEAR(m->rmspeakr, std::sqrt(sumr / n), 1e-6);
    EXPECT_EQ(m->clipped, 0);
    EXPECT_EQ(m->maxoutpeakr, 1.0f);
    // Only enabled parts are measured; part 0 plays nothing.
    EXPECT_FLOAT_EQ(m->partpeak[7], 1e-12f);
    EXPECT_FLOAT_EQ(m->partpeak[0], 1e-12f);

    r[n / 3] = -1.0f;
    m.feed(7, l, r);
    m.render();
    EXPECT_EQ(m->clipped, 0);

    r[n / 3] = 1.0000001f;
    m.feed(7, l, r);
    m.render();
    EXPECT_EQ(m->clipped, 1);
    EXPECT_EQ(m->maxoutpeakr, 1.0000001f);

    // A smaller block keeps the maximum; resetpeaks clears it.
    for (float &x : r) x *= 0.5f;
    m.feed(7, l, r);
    m.render();
    EXPECT_EQ(m->clipped, 1);
    EXPECT_EQ(m->maxoutpeakr, 1.0000001f);
    EXPECT_EQ(m->outpeakr, 0.50000006f);
    m->resetpeaks();
    EXPECT_EQ(m->clipped, 0);
    EXPECT_FLOAT_EQ(m->maxoutpeakl, 1e-9f);
    EXPECT_FLOAT_EQ(m->outpeakr, 1e-9f);
  }
}

TEST(MasterMeters, MasterVolumeAppliesToTheMeters) {
  MasterRig m(11025, 64);
  m.quietdisabledparts();
  m.feed(3, std::vector<float>(64, 0.5f), std::vector<float>(64, 0.5f));
  m.render();
  const float g = m->volumegain.load();
  EXPECT_EQ(m->outpeakl, 0.5f * g);
  EXPECT_NEAR(m->rmspeakr, 0.5 * g, 1e-6);
}

TEST(MasterMeters, PartPeakOfAPlayingPart) {
  MasterRig m;
  m->NoteOn(0, 60, 127);
  for (int b = 0; b < 3; ++b) m.render();
  const Part &p = *m->parts[0];
  float expected = 0.0f;
  for (int i = 0; i < 256; ++i)
    expected = std::max(expected, std::fabs(p.partoutl[i] + p.partoutr[i]));
  ASSERT_GT(expected, 1e-4f);
  EXPECT_FLOAT_EQ(m->partpeak[0], expected * m->volumegain.load());
}

// An empty system slot neither reads its sends nor adds anything.
TEST(MasterSystemEffects, EmptySlotIgnoresItsSends) {
  const Capture a = capture(44100, 256, 4, plainnote);
  const Capture b = capture(44100, 256, 4, [](Master &m, int block) {
    plainnote(m, block);
    for (int e = 0; e < NUM_SYS_EFX; ++e) {
      m.setsystemeffectvol(0, e, 127);
      for (int to = 0; to < NUM_SYS_EFX; ++to) m.setsystemeffectsend(e, to, 127);
    }
  });
  EXPECT_EQ(a.first, b.first);
  EXPECT_EQ(a.second, b.second);
}

// System effects take each enabled part's output after its fader and
// panning, and the earlier slots' outputs by their sends; their outputs are
// added at their return level. The same effects fed by hand give the same.
TEST(MasterSystemEffects, SendsAndChain) {
  const int n = 256, blocks = 30;
  const int send0 = 110, chain01 = 90;
  auto setup = [](bool effects) {
    return [effects](Master &m, int block) {
      plainnote(m, block);
      // A disabled part's block never reaches a send.
      std::fill(m.parts[2]->partoutl, m.parts[2]->partoutl + m.buffersize, 0.1f);
      std::fill(m.parts[2]->partoutr, m.parts[2]->partoutr + m.buffersize, 0.1f);
      if (!effects || block != 0) return;
      m.systemeffects[0]->seteffecttype(ECHO_TYPE);
      m.systemeffects[1]->seteffecttype(ECHO_TYPE);
      // Short delays, so the echoes sound within the run.
      m.systemeffects[0]->setparameternolock(2, 10);
      m.systemeffects[1]->setparameternolock(2, 20);
      m.setsystemeffectvol(0, 0, send0);
      m.setsystemeffectvol(2, 0, 127);
      m.setsystemeffectvol(2, 1, 127);
      m.setsystemeffectsend(0, 1, chain01);
      m.setsystemeffectsend(1, 0, 127);  // backwards: never used
    };
  };
  const Capture a = capture(11025, n, blocks, setup(false));
  const Capture b = capture(11025, n, blocks, setup(true));

  // Slot 0 sees part 0 times the send gain; slot 1 sees slot 0's output
  // times the chain gain.
  testsupport::AudioFormat format(11025, n);
  EffectMgr e0(false, nullptr), e1(false, nullptr);
  e0.seteffecttype(ECHO_TYPE);
  e1.seteffecttype(ECHO_TYPE);
  e0.setparameternolock(2, 10);
  e1.setparameternolock(2, 20);
  const float g0 = static_cast<float>(decibelcurve(send0)),
              g01 = static_cast<float>(decibelcurve(chain01));
  std::vector<double> el(a.first.size()), er(a.second.size());
  std::vector<float> l0(n), r0(n), l1(n), r1(n);
  for (int blk = 0; blk < blocks; ++blk) {
    const size_t at = static_cast<size_t>(blk) * n;
    for (int i = 0; i < n; ++i) {
      l0[i] = g0 * a.partl[at + i];
      r0[i] = g0 * a.partr[at + i];
    }
    e0.process(l0.data(), r0.data());
    for (int i = 0; i < n; ++i) {
      l1[i] = g01 * l0[i];
      r1[i] = g01 * r0[i];
    }
    e1.process(l1.data(), r1.data());
    for (int i = 0; i < n; ++i) {
      el[at + i] = a.first[at + i] + e0.getreturnvolume() * l0[i] + e1.getreturnvolume() * l1[i];
      er[at + i] = a.second[at + i] + e0.getreturnvolume() * r0[i] + e1.getreturnvolume() * r1[i];
    }
  }
  ASSERT_GT(peak(b.first) - peak(a.first), 1e-3) << "the echoes add to the mix";
  expectclose(b.first, el, 0, el.size(), 1e-6, "left");
  expectclose(b.second, er, 0, er.size(), 1e-6, "right");
}

// A master insertion effect on a part works on its output before the fader,
// as the part's own first effect does; one on a disabled part does nothing.
TEST(MasterInsertionEffects, OnAPart) {
  const Capture own = capture(44100, 256, 8, [](Master &m, int block) {
    plainnote(m, block);
    if (block == 0) m.parts[0]->partefx[0]->seteffecttype(ECHO_TYPE);
  });
  const Capture master = capture(44100, 256, 8, [](Master &m, int block) {
    plainnote(m, block);
    if (block != 0) return;
    m.insertiontarget[4] = 0;
    m.insertioneffects[4]->seteffecttype(ECHO_TYPE);
  });
  EXPECT_EQ(master.first, own.first);
  EXPECT_EQ(master.second, own.second);

  const Capture plain = capture(44100, 256, 8, plainnote);
  const Capture disabled = capture(44100, 256, 8, [](Master &m, int block) {
    plainnote(m, block);
    if (block != 0) return;
    m.insertiontarget[4] = 3;
    m.insertioneffects[4]->seteffecttype(ECHO_TYPE);
  });
  EXPECT_NE(plain.first, own.first);
  EXPECT_EQ(disabled.first, plain.first);
  EXPECT_EQ(disabled.second, plain.second);
}

// On the master output: after the sum, before the master volume.
TEST(MasterInsertionEffects, OnTheMasterOutput) {
  const int n = 256, blocks = 8;
  const Capture a = capture(44100, n, blocks, plainnote);
  const Capture b = capture(44100, n, blocks, [](Master &m, int block) {
    plainnote(m, block);
    if (block != 0) return;
    m.setvolume(70);
    m.insertiontarget[6] = -2;
    m.insertioneffects[6]->seteffecttype(ECHO_TYPE);
  });
  testsupport::AudioFormat format(44100, n);
  EffectMgr e(true, nullptr);
  e.seteffecttype(ECHO_TYPE);
  const float g = static_cast<float>(std::exp((70 - 96.0) / 96.0 * 40.0 * 2.302585093 / 20.0));
  std::vector<float> l(a.first), r(a.second), el, er;
  for (int blk = 0; blk < blocks; ++blk) e.process(&l[blk * n], &r[blk * n]);
  for (size_t i = 0; i < l.size(); ++i) {
    el.push_back(l[i] * g);
    er.push_back(r[i] * g);
  }
  EXPECT_EQ(b.first, el);
  EXPECT_EQ(b.second, er);
}

// The request fades the block out linearly, then ends every note, clears
// the effects and the meters; the next block is silent.
TEST(MasterMix, SilenceRequest) {
  for (const Format &f : formats) {
    const int n = f.buffer;
    const Capture a = capture(f.rate, n, 5, plainnote);
    MasterRig m(f.rate, n);
    std::vector<float> first;
    for (int blk = 0; blk < 6; ++blk) {
      plainnote(*m, blk);
      if (blk == 4) m->silencerequest = 1;
      m.render();
      if (blk == 4) first = m.first;
    }
    const size_t at = 4 * static_cast<size_t>(n);
    ASSERT_GT(peak(a.first, at), 1e-4);
    for (int j = 0; j < n; ++j)
      ASSERT_EQ(first[j], a.first[at + j] * (static_cast<float>(n - j) / static_cast<float>(n)))
          << j;
    EXPECT_EQ(m->silencerequest, 0);
    EXPECT_EQ(m->parts[0]->partnote[0].status, NoteSlot::FREE);
    EXPECT_LT(peak(m.first), 1e-13);
    EXPECT_FLOAT_EQ(m->maxoutpeakl, 1e-9f);  // the reset's floor
    EXPECT_EQ(m->fakepeak[0], 0);
  }
}

TEST(MasterMix, EachBlockAdvancesTheLFOClockAndTheDumpTick) {
  MasterRig m(11025, 64);
  const int clock = LFOParams::clock, tick = dump.gettick();
  for (int b = 0; b < 5; ++b) m.render();
  EXPECT_EQ(LFOParams::clock, clock + 5);
  EXPECT_EQ(dump.gettick(), tick + 5);
}

// The LFO clock wraps at the end of the int range instead of overflowing.
TEST(MasterMix, TheLFOClockWraps) {
  MasterRig m(11025, 64);
  LFOParams::clock = 2147483647;
  m.render();
  EXPECT_EQ(LFOParams::clock, -2147483647 - 1);
}

// At the engine's rate the frames are the blocks end to end; at half and
// twice the rate they follow the interpolation rule: out = f pull[i] +
// (1 - f) pull[i - 1], the sample before the first being 0.
TEST(MasterPull, FramesAtAnyRate) {
  const int n = 256, rate = 22050;
  const Capture a = capture(rate, n, 8, plainnote);
  const std::vector<float> &s = a.first;
  auto pull = [&](int outrate, int frames) {
    MasterRig m(rate, n);
    plainnote(*m, 0);
    std::vector<float> l(frames), r(frames);
    for (int at = 0; at < frames; at += 100)
      m->pullsamples(std::min(100, frames - at), outrate, &l[at], &r[at]);
    return std::make_pair(l, r);
  };
  const auto same = pull(rate, 7 * n);
  EXPECT_TRUE(std::equal(same.first.begin(), same.first.end(), s.begin()));
  EXPECT_TRUE(std::equal(same.second.begin(), same.second.end(), a.second.begin()));

  const auto half = pull(rate / 2, 3 * n);
  for (int k = 0; k < 3 * n; ++k) ASSERT_EQ(half.first[k], k == 0 ? 0.0f : s[2 * k - 1]) << k;

  const auto twice = pull(2 * rate, 12 * n);
  for (int k = 0; k < 6 * n; ++k) {
    const float prev = k == 0 ? 0.0f : s[k - 1];
    ASSERT_EQ(twice.first[2 * k], prev) << k;
    ASSERT_EQ(twice.first[2 * k + 1], 0.5f * s[k] + 0.5f * prev) << k;
  }
}

// A count or a rate of 0 or less writes nothing and renders nothing.
TEST(MasterPull, NothingForNoFramesOrNoRate) {
  MasterRig m(11025, 64);
  const int tick = dump.gettick();
  std::vector<float> l(64, 7.0f), r(64, 7.0f);
  m->pullsamples(0, 11025, l.data(), r.data());
  m->pullsamples(-5, 11025, l.data(), r.data());
  m->pullsamples(10, 0, l.data(), r.data());
  m->pullsamples(10, -44100, l.data(), r.data());
  EXPECT_EQ(dump.gettick(), tick);
  EXPECT_EQ(l, std::vector<float>(64, 7.0f));
  EXPECT_EQ(r, std::vector<float>(64, 7.0f));
}

// A recording begun before any note starts with the block of the first
// note; the file holds the logical channels as 16-bit values.
TEST(MasterRecorder, StartsAtTheFirstNote) {
  testsupport::TempDir dir;
  const std::string path = dir.file("take.wav");
  const int n = 256, silent = 3, played = 5;
  std::vector<float> left, right;
  {
    MasterRig m(11025, n);
    m->swaplr = 1;
    m->parts[0]->setpanning(110);  // the channels differ
    ASSERT_EQ(m->recorder.openfile(path.c_str(), 0), 0);
    m->recorder.beginrecording();
    for (int b = 0; b < silent; ++b) m.render();
    m->NoteOn(0, 60, 120);
    for (int b = 0; b < played; ++b) {
      m.render();
      left.insert(left.end(), m.second.begin(), m.second.end());  // swapped
      right.insert(right.end(), m.first.begin(), m.first.end());
    }
    m->recorder.endrecording();
  }
  const wavcheck::WavFile wav = wavcheck::readwav(path);
  ASSERT_TRUE(wav.ok) << "python3 could not read " << path;
  EXPECT_EQ(wav.channels, 2);
  EXPECT_EQ(wav.rate, 11025);
  EXPECT_EQ(wav.width, 2);
  ASSERT_EQ(wav.frames, played * n);
  ASSERT_EQ(wav.samples.size(), static_cast<size_t>(2 * played * n));
  auto sixteen = [](float x) {
    return static_cast<int>(std::trunc(static_cast<double>(x) * 32767.0));
  };
  ASSERT_GT(peak(left), 0.01);
  ASSERT_GT(std::fabs(peak(left) - peak(right)), 1e-3);
  for (int i = 0; i < played * n; ++i) {
    ASSERT_EQ(wav.samples[2 * i], sixteen(left[i])) << i;
    ASSERT_EQ(wav.samples[2 * i + 1], sixteen(right[i])) << i;
  }
}

// Ten seconds with notes starting and ending, through a system reverb, an
// insertion effect on the part and one on the master output: the blocks
// allocate nothing (note-ons, which build voices, are not counted).
TEST(MasterAllocation, TenSecondsOfBlocksAllocateNothing) {
  for (const Format &f : formats) {
    MasterRig m(f.rate, f.buffer);
    m->systemeffects[0]->seteffecttype(1);  // reverb
    m->setsystemeffectvol(0, 0, 100);
    m->systemeffects[1]->seteffecttype(ECHO_TYPE);
    m->setsystemeffectsend(0, 1, 80);
    m->insertiontarget[0] = 0;
    m->insertioneffects[0]->seteffecttype(4);  // phaser
    m->insertiontarget[1] = -2;
    m->insertioneffects[1]->seteffecttype(7);   // EQ
    m->parts[0]->partefx[0]->seteffecttype(3);  // chorus
    m->setpartenabled(1, 1);
    const int blocks = 10 * f.rate / f.buffer;
    long allocations = 0;
    bool counted = true;
    for (int b = 0; b < blocks; ++b) {
      if (b % 40 == 0) m->NoteOn(static_cast<unsigned char>(b / 40 % 2), 48 + b / 40 % 24, 100);
      if (b % 40 == 25) m->NoteOff(static_cast<unsigned char>(b / 40 % 2), 48 + b / 40 % 24);
      if (!testsupport::startallocationcount()) {
        counted = false;
        break;
      }
      m.render();
      allocations += testsupport::stopallocationcount();
    }
    if (!counted) GTEST_SKIP() << "no allocation counter here";
    EXPECT_EQ(allocations, 0) << f.rate << "/" << f.buffer;
    EXPECT_GT(m->maxoutpeakl, 1e-3f);
  }
}
