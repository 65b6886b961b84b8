// The effect resets of a silence request and of controller 120 run in the block render: they
// allocate nothing.
#include <gtest/gtest.h>

#include "MasterTesting.h"
#include "effects/EffectMgr.h"
#include "support/AllocationCount.h"

namespace {

using mastertesting::Format;
using mastertesting::formats;
using mastertesting::MasterRig;

constexpr int ALL_SOUND_OFF = 120;

// Regression: a dynamic filter in a slot rebuilt its filters at every
// reset, on the audio thread. With each effect type in a system slot, an
// insertion slot on the master output and a part slot, the block that
// honours a silence request, and controller 120 with the block after it,
// allocate nothing.
TEST(EffectResetAllocation, SilenceAndAllSoundOffAllocateNothing) {
  for (const Format &f : formats) {
    MasterRig m(f.rate, f.buffer);
    m->insertiontarget[0] = -2;  // the master output
    for (int type = 1; type <= 8; ++type) {
      SCOPED_TRACE(testing::Message() << "type " << type << " at " << f.rate << "/" << f.buffer);
      m->systemeffects[0]->seteffecttype(type);
      m->insertioneffects[0]->seteffecttype(type);
      m->parts[0]->partefx[0]->seteffecttype(type);
      m->NoteOn(0, 60, 100);
      for (int b = 0; b < 4; ++b) m.render();

      m->silencerequest = 1;
      if (!testsupport::startallocationcount()) GTEST_SKIP() << "no allocation counter here";
      m.render();
      EXPECT_EQ(testsupport::stopallocationcount(), 0) << "silence request";
      EXPECT_EQ(m->silencerequest, 0);

      m->NoteOn(0, 62, 100);
      m.render();
      ASSERT_TRUE(testsupport::startallocationcount());
      m->ControlChange(0, ALL_SOUND_OFF, 0);
      m.render();
      EXPECT_EQ(testsupport::stopallocationcount(), 0) << "controller 120";
    }
  }
}

}  // namespace
