// The effects' reset: it runs in the block render too, so it allocates nothing, and it clears the
// effect's state.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "EffectTesting.h"
#include "effects/DynamicFilter.h"
#include "effects/EffectMgr.h"
#include "params/FilterParams.h"
#include "support/AllocationCount.h"

namespace {

using namespace effecttesting;

// Presets each type has (a choice beyond them takes the last).
int presetsof(int type) {
  switch (type) {
    case REVERB:
      return 13;
    case ECHO:
      return 9;
    case CHORUS:
      return 10;
    case PHASER:
      return 12;
    case ALIENWAH:
      return 4;
    case DISTORSION:
      return 6;
    case EQUALISER:
      return 2;
    default:
      return 5;
  }
}

// Regression: the dynamic filter's reset built its two filters anew, 6
// allocations on the audio thread at every silence request. No effect's
// reset, nor the blocks after it, allocates.
TEST(EffectReset, ResetAndTheBlocksAfterItAllocateNothing) {
  for (const Format &f : FORMATS) {
    Rig rig(f.rate, f.size);
    srand(4);
    const std::vector<float> inl = noise(f.size), inr = noise(f.size);
    for (int type : TYPES) {
      for (bool insertion : {false, true}) {
        for (int preset = 0; preset < presetsof(type); ++preset) {
          std::unique_ptr<Effect> e = rig.make(type, insertion);
          e->choosepreset(static_cast<unsigned char>(preset));
          rig.block(*e, inl.data(), inr.data());
          if (!testsupport::startallocationcount()) GTEST_SKIP() << "no allocation counter here";
          e->reset();
          for (int b = 0; b < 3; ++b) rig.block(*e, inl.data(), inr.data());
          e->reset();
          const long count = testsupport::stopallocationcount();
          EXPECT_EQ(count, 0) << typename_(type) << " preset " << preset << " at " << f.rate;
        }
      }
    }
  }
}

// The same through a slot: its reset, and setting the type it has.
TEST(EffectReset, SlotResetAllocatesNothing) {
  for (const Format &f : FORMATS) {
    Rig rig(f.rate, f.size);  // the format and the noise block
    srand(5);
    const std::vector<float> inl = noise(f.size), inr = noise(f.size);
    for (int type : TYPES) {
      for (bool insertion : {false, true}) {
        EffectMgr slot(insertion, nullptr);
        slot.seteffecttype(type);
        std::vector<float> l = inl, r = inr;
        slot.process(l.data(), r.data());
        if (!testsupport::startallocationcount()) GTEST_SKIP() << "no allocation counter here";
        slot.reset();
        slot.seteffecttype(type);
        l = inl;
        r = inr;
        slot.process(l.data(), r.data());
        EXPECT_EQ(testsupport::stopallocationcount(), 0) << typename_(type);
      }
    }
  }
}

// A dynamic filter that heard noise and one that heard silence for as many
// blocks (their LFOs in step), both reset, then play the same: the same
// samples, to the bit. The reset left nothing of what they heard, in the
// filters or the follower.
TEST(EffectReset, DynamicFilterResetClearsItsState) {
  for (const Format &f : FORMATS) {
    Rig rig(f.rate, f.size);
    for (int preset = 0; preset < presetsof(DYNAMICFILTER); ++preset) {
      SCOPED_TRACE(testing::Message() << "preset " << preset << " at " << f.rate);
      srand(6);
      const std::vector<float> heard = noise(10 * f.size), later = noise(10 * f.size);
      std::unique_ptr<Effect> loud = rig.make(DYNAMICFILTER, true);
      std::unique_ptr<Effect> quiet = rig.make(DYNAMICFILTER, true);
      for (Effect *e : {loud.get(), quiet.get()}) {
        e->choosepreset(static_cast<unsigned char>(preset));
        e->setparameter(6, 100);  // LFO depth
      }
      rig.render(*loud, heard, heard);
      rig.silence(*quiet, 10);
      loud->reset();
      quiet->reset();
      const Output a = rig.render(*loud, later, later);
      const Output b = rig.render(*quiet, later, later);
      ASSERT_TRUE(allfinite(a.left));
      EXPECT_EQ(a.left, b.left);
      EXPECT_EQ(a.right, b.right);
    }
  }
}

// Filter settings changed behind the effect's back within the kind of its
// filters are taken up in the block (allocating nothing); another kind is
// built by settingschanged, outside the block, after which the blocks and
// a reset allocate nothing again.
TEST(EffectReset, DynamicFilterSettingsChangesBuildOutsideTheBlock) {
  for (const Format &f : FORMATS) {
    Rig rig(f.rate, f.size);
    srand(7);
    const std::vector<float> inl = noise(f.size), inr = noise(f.size);
    DynamicFilter e(true, rig.wetleft(), rig.wetright(), f.rate, f.size);
    e.choosepreset(0);  // analog low-pass
    rig.block(e, inl.data(), inr.data());
    FilterParams &p = *e.filterparams;
    p.type = 4;
    p.stages = 3;
    p.modified = 1;
    if (!testsupport::startallocationcount()) GTEST_SKIP() << "no allocation counter here";
    rig.block(e, inl.data(), inr.data());
    EXPECT_EQ(testsupport::stopallocationcount(), 0);
    EXPECT_EQ(p.modified, 0);

    p.category = 1;  // formant
    p.num_formants = 5;
    e.settingschanged();
    ASSERT_TRUE(testsupport::startallocationcount());
    for (int b = 0; b < 3; ++b) rig.block(e, inl.data(), inr.data());
    e.reset();
    rig.block(e, inl.data(), inr.data());
    EXPECT_EQ(testsupport::stopallocationcount(), 0);
    EXPECT_TRUE(allfinite(std::vector<float>(rig.wetleft(), rig.wetleft() + f.size)));
  }
}

}  // namespace
