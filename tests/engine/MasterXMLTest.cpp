// Setup files and texts: the "MASTER" branch as xmllint reads it, round trips, partial setups,
// clamping, the load results, and the engine lock around the text forms.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <mxml.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "MasterTesting.h"
#include "core/Config.h"
#include "core/XMLtree.h"
#include "effects/EffectMgr.h"
#include "engine/Master.h"
#include "engine/Part.h"
#include "support/BadDataFiles.h"
#include "support/TestSupport.h"

using mastertesting::MasterRig;
using mastertesting::peak;
using testsupport::asbyte;
using testsupport::BadDataFile;
using testsupport::LOAD_TIMEOUT;
using testsupport::makebaddatafiles;
using testsupport::readfile;
using testsupport::resultwithin;
using testsupport::run;
using testsupport::shellquote;
using testsupport::TempDir;
using testsupport::writefile;

namespace {

// Set by a test to make the XML serialiser fail, as it does when memory runs out.
std::atomic<bool> failserialiser{false};

}  // namespace

// Stands in for the library's serialiser in this test program; it passes
// every call on unless a test asks for the failure.
extern "C" char *mxmlSaveAllocString(mxml_node_t *node, mxml_save_cb_t cb) {
  if (failserialiser) return nullptr;
  using Serialiser = char *(*)(mxml_node_t *, mxml_save_cb_t);
  static const Serialiser real =
      reinterpret_cast<Serialiser>(dlsym(RTLD_NEXT, "mxmlSaveAllocString"));
  return real != nullptr ? real(node, cb) : nullptr;
}

namespace {

class MasterXMLTest : public testing::Test {
 protected:
  void SetUp() override { config.gzip_compression = 0; }
  void TearDown() override { config.gzip_compression = savedgzip; }

  const int savedgzip = config.gzip_compression;

  // A value xmllint reads from a file by XPath.
  void xpath(const std::string &path, const std::string &expr, std::string *out) {
    testsupport::CommandResult r =
        run("xmllint --xpath " + shellquote(expr) + " " + shellquote(path) + " 2>/dev/null");
    ASSERT_EQ(r.status, 0) << "xmllint could not read " << path << " with " << expr;
    *out = r.output;
    while (!out->empty() && out->back() == '\n') out->pop_back();
  }

  std::string text(Master &m) {
    char *t = nullptr;
    const int len = m.saveXMLstring(&t);
    if (t == nullptr) return "<no text>";
    std::string s(t);
    EXPECT_EQ(len, static_cast<int>(s.size()) + 1);
    std::free(t);
    return s;
  }

  TempDir dir;
};

// A setup that uses most of what the file holds.
void richsetup(Master &m) {
  m.setvolume(101);
  m.setkeyshift(70);
  m.controller.nrpn.Preceive = 0;
  std::snprintf(m.microtonal.Pname, MICROTONAL_MAX_NAME_LEN, "Scale name");
  m.setpartenabled(3, 1);
  m.parts[3]->setpanning(20);
  m.parts[3]->Prcvchn = 9;
  std::snprintf(m.parts[3]->Pname, sizeof(m.parts[3]->Pname), "Part three");
  m.parts[0]->partefx[1]->seteffecttype(3);
  m.systemeffects[0]->seteffecttype(1);
  m.systemeffects[0]->setparameternolock(0, 77);
  m.systemeffects[2]->seteffecttype(2);
  m.setsystemeffectvol(3, 0, 90);
  m.setsystemeffectvol(15, 2, 5);
  m.setsystemeffectsend(0, 2, 64);
  m.setsystemeffectsend(2, 3, 127);
  m.insertiontarget[0] = -2;
  m.insertioneffects[0]->seteffecttype(7);
  m.insertioneffects[0]->setparameternolock(10, 3);
  m.insertiontarget[5] = 3;
  m.insertioneffects[5]->seteffecttype(4);
}

}  // namespace

TEST_F(MasterXMLTest, FileStructure) {
  MasterRig m;
  richsetup(*m);
  const std::string path = dir.file("setup.xmt");
  ASSERT_EQ(m->savefile(path.c_str()), 0);
  ASSERT_EQ(run("xmllint --noout " + shellquote(path)).status, 0) << readfile(path);
  struct Query {
    const char *expr, *expected;
  };
  const Query queries[] = {
      {"count(/Tessarovine-data/MASTER/PART)", "16"},
      {"count(/Tessarovine-data/MASTER/PART[@id='15'])", "1"},
      {"concat(name(/Tessarovine-data/MASTER/*[1]), ' ', /Tessarovine-data/MASTER/*[1]/@name, ' ',"
       " name(/Tessarovine-data/MASTER/*[2]), ' ', /Tessarovine-data/MASTER/*[2]/@name, ' ',"
       " name(/Tessarovine-data/MASTER/*[3]), ' ', /Tessarovine-data/MASTER/*[3]/@name, ' ',"
       " name(/Tessarovine-data/MASTER/*[4]), ' ', name(/Tessarovine-data/MASTER/*[5]), ' ',"
       " name(/Tessarovine-data/MASTER/*[21]), ' ', name(/Tessarovine-data/MASTER/*[22]))",
       "par volume par key_shift par_bool nrpn_receive MICROTONAL PART SYSTEM_EFFECTS "
       "INSERTION_EFFECTS"},
      {"string(/Tessarovine-data/MASTER/par[@name='volume']/@value)", "101"},
      {"string(/Tessarovine-data/MASTER/par_bool[@name='nrpn_receive']/@value)", "no"},
      {"count(//SYSTEM_EFFECTS/SYSTEM_EFFECT)", "4"},
      {"count(//SYSTEM_EFFECT/VOLUME)", "64"},
      {"count(//SYSTEM_EFFECT/SENDTO)", "6"},
      {"count(//SYSTEM_EFFECT[@id='0']/SENDTO)", "3"},
      {"count(//SYSTEM_EFFECT[@id='2']/SENDTO[@id='3'])", "1"},
      {"count(//SYSTEM_EFFECT[@id='3']/SENDTO)", "0"},
      {"string(//SYSTEM_EFFECT[@id='0']/VOLUME[@id='3']/par[@name='vol']/@value)", "90"},
      {"string(//SYSTEM_EFFECT[@id='0']/SENDTO[@id='2']/par[@name='send_vol']/@value)", "64"},
      {"string(//SYSTEM_EFFECT[@id='0']/EFFECT/par[@name='type']/@value)", "1"},
      {"count(//INSERTION_EFFECTS/INSERTION_EFFECT[par[@name='part'] and EFFECT])", "8"},
      {"string(//INSERTION_EFFECT[@id='0']/par[@name='part']/@value)", "-2"},
      {"string(//INSERTION_EFFECT[@id='1']/par[@name='part']/@value)", "-1"},
      {"string(//INSERTION_EFFECT[@id='5']/par[@name='part']/@value)", "3"},
      {"string(//PART[@id='3']/par[@name='rcv_chn']/@value)", "9"},
  };
  for (const Query &q : queries) {
    std::string got;
    ASSERT_NO_FATAL_FAILURE(xpath(path, q.expr, &got));
    EXPECT_EQ(got, q.expected) << q.expr;
  }
}

// Through a file and through text the same setup comes back and writes
// the same text again.
TEST_F(MasterXMLTest, RoundTrips) {
  MasterRig a;
  richsetup(*a);
  const std::string path = dir.file("a.xmt");
  ASSERT_EQ(a->savefile(path.c_str()), 0);
  const std::string original = text(*a);
  EXPECT_EQ(readfile(path), original);

  MasterRig fromfile;
  ASSERT_EQ(fromfile->loadfile(path.c_str()), 0);
  EXPECT_EQ(text(*fromfile), original);

  MasterRig fromtext;
  fromtext->loadXMLstring(original.c_str());
  EXPECT_EQ(text(*fromtext), original);

  Master &m = *fromtext;
  EXPECT_EQ(m.volume.load(), 101);
  EXPECT_NEAR(m.volumegain.load(), mastertesting::decibelcurve(101), 1e-6);
  EXPECT_EQ(m.keyshift, 6);
  EXPECT_EQ(m.controller.nrpn.Preceive, 0);
  EXPECT_EQ(m.parts[3]->Penabled, 1);
  EXPECT_EQ(m.parts[3]->Prcvchn, 9);
  EXPECT_EQ(m.systemeffects[0]->gettype(), 1);
  EXPECT_EQ(m.systemeffects[0]->getparameter(0), 77);
  EXPECT_EQ(m.vol[0][3], 90);
  EXPECT_NEAR(m.volgain[0][3], mastertesting::decibelcurve(90), 1e-6);
  EXPECT_EQ(m.send_vol[2][3], 127);
  EXPECT_NEAR(m.sendgain[0][2], mastertesting::decibelcurve(64), 1e-6);
  EXPECT_EQ(m.insertiontarget[0], -2);
  EXPECT_EQ(m.insertiontarget[5], 3);
  EXPECT_EQ(m.insertioneffects[5]->gettype(), 4);
}

TEST_F(MasterXMLTest, CompressedFileLoads) {
  MasterRig a;
  richsetup(*a);
  config.gzip_compression = 6;
  const std::string path = dir.file("z.xmt");
  ASSERT_EQ(a->savefile(path.c_str()), 0);
  ASSERT_EQ(run("zcat " + shellquote(path) + " | xmllint --noout -").status, 0)
      << "zcat or xmllint failed on " << path;
  MasterRig b;
  ASSERT_EQ(b->loadfile(path.c_str()), 0);
  EXPECT_EQ(text(*b), text(*a));
}

// Only "volume": the volume changes, part 0 goes off and system effect 0
// loses its effect; everything else stays.
TEST_F(MasterXMLTest, SetupHoldingOnlyTheVolume) {
  MasterRig m;
  richsetup(*m);
  const std::string path = dir.file("volume.xmt");
  ASSERT_TRUE(writefile(path,
                        "<?xml version=\"1.0\"?>\n<Tessarovine-data>\n<MASTER>\n"
                        "<par name=\"volume\" value=\"33\"/>\n</MASTER>\n</Tessarovine-data>\n"));
  ASSERT_EQ(m->loadfile(path.c_str()), 0);
  EXPECT_EQ(m->volume.load(), 33);
  EXPECT_EQ(m->parts[0]->Penabled, 0);
  EXPECT_EQ(m->systemeffects[0]->gettype(), 0);

  MasterRig expected;
  richsetup(*expected);
  expected->setvolume(33);
  expected->parts[0]->Penabled = 0;
  expected->systemeffects[0]->seteffecttype(0);
  EXPECT_EQ(text(*m), text(*expected));
}

// A part the setup switches off is reset with the insertion effects on it:
// it is still summed, and its last rendered block would sound on forever.
TEST_F(MasterXMLTest, APartTheSetupDisablesFallsSilent) {
  MasterRig m(11025, 256);
  m->setpartenabled(3, 1);
  m->insertiontarget[2] = 3;
  m->insertioneffects[2]->seteffecttype(2);  // echo
  m->NoteOn(0, 60, 127);
  m->NoteOn(3, 64, 127);
  for (int b = 0; b < 6; ++b) m.render();
  ASSERT_GT(peak(m.first), 1e-3);

  // Part 0 is missing and part 3 says it is off.
  m->loadXMLstring(
      "<?xml version=\"1.0\"?>\n<Tessarovine-data>\n<MASTER>\n"
      "<par name=\"volume\" value=\"96\"/>\n"
      "<PART id=\"3\">\n<par_bool name=\"enabled\" value=\"no\"/>\n</PART>\n"
      "</MASTER>\n</Tessarovine-data>\n");
  ASSERT_EQ(m->volume.load(), 96);
  EXPECT_EQ(m->parts[0]->Penabled, 0);
  EXPECT_EQ(m->parts[3]->Penabled, 0);
  for (int b = 0; b < 3; ++b) {
    m.render();
    EXPECT_LT(peak(m.first), 1e-13) << "block " << b;
    EXPECT_LT(peak(m.second), 1e-13) << "block " << b;
  }
  for (int i = 0; i < 256; ++i) ASSERT_EQ(m->parts[3]->partoutl[i], denormalkillbuf[i]);
  // The echo on part 3 was cleared too.
  std::vector<float> l(256, 0.0f), r(256, 0.0f);
  m->insertioneffects[2]->process(l.data(), r.data());
  EXPECT_LT(peak(l), 1e-13);
}

// A part that stays enabled keeps its notes through a setup read.
TEST_F(MasterXMLTest, APartThatStaysEnabledKeepsItsNotes) {
  MasterRig m;
  m->NoteOn(0, 60, 100);
  m->loadXMLstring(
      "<?xml version=\"1.0\"?>\n<Tessarovine-data>\n<MASTER>\n"
      "<PART id=\"0\">\n<par_bool name=\"enabled\" value=\"yes\"/>\n</PART>\n"
      "</MASTER>\n</Tessarovine-data>\n");
  EXPECT_EQ(m->parts[0]->Penabled, 1);
  EXPECT_EQ(m->parts[0]->partnote[0].status, NoteSlot::PLAYING);
}

TEST_F(MasterXMLTest, ValuesAreClamped) {
  MasterRig m;
  m->loadXMLstring(
      "<?xml version=\"1.0\"?>\n<Tessarovine-data>\n<MASTER>\n"
      "<par name=\"volume\" value=\"200\"/>\n<par name=\"key_shift\" value=\"-3\"/>\n"
      "<SYSTEM_EFFECTS>\n<SYSTEM_EFFECT id=\"1\">\n"
      "<VOLUME id=\"4\">\n<par name=\"vol\" value=\"300\"/>\n</VOLUME>\n"
      "<SENDTO id=\"2\">\n<par name=\"send_vol\" value=\"-1\"/>\n</SENDTO>\n"
      "<SENDTO id=\"0\">\n<par name=\"send_vol\" value=\"50\"/>\n</SENDTO>\n"
      "</SYSTEM_EFFECT>\n</SYSTEM_EFFECTS>\n"
      "<INSERTION_EFFECTS>\n"
      "<INSERTION_EFFECT id=\"0\">\n<par name=\"part\" value=\"16\"/>\n</INSERTION_EFFECT>\n"
      "<INSERTION_EFFECT id=\"1\">\n<par name=\"part\" value=\"-5\"/>\n</INSERTION_EFFECT>\n"
      "<INSERTION_EFFECT id=\"8\">\n<par name=\"part\" value=\"4\"/>\n</INSERTION_EFFECT>\n"
      "</INSERTION_EFFECTS>\n</MASTER>\n</Tessarovine-data>\n");
  EXPECT_EQ(m->volume.load(), 127);
  EXPECT_EQ(m->key_shift, 0);
  EXPECT_EQ(m->keyshift, -64);
  EXPECT_EQ(m->vol[1][4], 127);
  EXPECT_EQ(m->send_vol[1][2], 0);
  EXPECT_EQ(m->send_vol[1][0], 0);  // only later slots are read
  EXPECT_EQ(m->insertiontarget[0], 15);
  EXPECT_EQ(m->insertiontarget[1], -2);
  for (int k = 2; k < NUM_INS_EFX; ++k) EXPECT_EQ(m->insertiontarget[k], -1);
}

TEST_F(MasterXMLTest, LoadResults) {
  MasterRig m;
  richsetup(*m);
  const std::string before = text(*m);
  EXPECT_EQ(m->loadfile(dir.file("missing.xmt").c_str()), -1);
  const std::string junk = dir.file("junk.xmt");
  ASSERT_TRUE(writefile(junk, "this is no XML\n"));
  EXPECT_EQ(m->loadfile(junk.c_str()), -1);
  const std::string instrument = dir.file("instrument.xit");
  ASSERT_EQ(m->parts[1]->savefile(instrument.c_str()), 0);
  EXPECT_EQ(m->loadfile(instrument.c_str()), -10);
  EXPECT_EQ(m->loadfile(nullptr), -1);
  m->loadXMLstring("not XML");
  m->loadXMLstring(nullptr);
  m->loadXMLstring("<?xml version=\"1.0\"?>\n<Tessarovine-data>\n</Tessarovine-data>\n");
  EXPECT_EQ(text(*m), before);

  EXPECT_EQ(m->savefile((dir.path() + "/no/such/dir/a.xmt").c_str()), -1);
}

// Regression: -l of a FIFO nobody writes hung before the screen appeared,
// and /dev/zero or a long setup grew the read until memory ran out. Each
// begins with a setup that would load.
TEST_F(MasterXMLTest, FilesThatAreNotRegularOrTooLongGiveMinusOne) {
  std::string head;
  {
    MasterRig m;
    m->setvolume(33);
    head = text(*m);
  }
  for (const BadDataFile &f : makebaddatafiles(dir.path(), ".xmt", head)) {
    const std::string path = f.path;
    const int result = resultwithin(LOAD_TIMEOUT, [path] {
      MasterRig m;
      return m->loadfile(path.c_str());
    });
    EXPECT_EQ(result, asbyte(-1)) << f.what;
  }
  ASSERT_TRUE(writefile(dir.file("small.xmt"), head));
  MasterRig m;
  EXPECT_EQ(m->loadfile(dir.file("small.xmt").c_str()), 0);
  EXPECT_EQ(m->volume.load(), 33);
}

// Without text from the serialiser the save reports 0 and a null text.
TEST_F(MasterXMLTest, SaveWithoutTextReportsNothing) {
  MasterRig m;
  char *t = reinterpret_cast<char *>(&m);  // not null before the call
  failserialiser = true;
  const int len = m->saveXMLstring(&t);
  failserialiser = false;
  EXPECT_EQ(len, 0);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(m->saveXMLstring(nullptr), 0);
  // The lock was given back.
  EXPECT_EQ(pthread_mutex_trylock(&m->mutex), 0);
  pthread_mutex_unlock(&m->mutex);
}

// The text forms take the engine lock: they wait for a holder.
TEST_F(MasterXMLTest, TextFormsWaitForTheLock) {
  MasterRig m;
  const std::string setup = text(*m);
  for (int which = 0; which < 2; ++which) {
    ASSERT_EQ(pthread_mutex_lock(&m->mutex), 0);
    std::atomic<bool> done{false};
    std::thread worker([&] {
      if (which == 0) {
        m->loadXMLstring(setup.c_str());
      } else {
        char *t = nullptr;
        m->saveXMLstring(&t);
        std::free(t);
      }
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(done) << which;
    pthread_mutex_unlock(&m->mutex);
    worker.join();
    EXPECT_TRUE(done);
  }
}

// The lock is not recursive: nothing the text forms call takes it again,
// or they would never return.
TEST_F(MasterXMLTest, TextFormsDoNotTakeTheLockTwice) {
  MasterRig m;
  richsetup(*m);
  const std::string setup = text(*m);
  auto both = std::async(std::launch::async, [&] {
    m->loadXMLstring(setup.c_str());
    return text(*m);
  });
  if (both.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    std::fputs("the setup text load or save deadlocked on the engine lock\n", stderr);
    std::abort();
  }
  EXPECT_EQ(both.get(), setup);
}

// Under the engine lock, with an error-checking lock in its place, none of
// the master's own operations takes it: a relock would fail and its unlock
// would release the hold taken here.
TEST(MasterLocking, TakesNoLockUnderTheEngineLock) {
  TempDir dir;
  struct GzipLevel {
    const int saved = config.gzip_compression;
    ~GzipLevel() { config.gzip_compression = saved; }
  } restore;
  config.gzip_compression = 0;
  MasterRig m;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
  pthread_mutex_destroy(&m->mutex);
  pthread_mutex_init(&m->mutex, &attr);
  pthread_mutexattr_destroy(&attr);

  ASSERT_EQ(pthread_mutex_lock(&m->mutex), 0);
  richsetup(*m);
  m->NoteOn(0, 60, 100);
  m->NoteOn(3, 60, 0);
  for (int msg : {99, 98, 6, 38}) m->ControlChange(0, msg, 4 * (msg == 99));
  m->ControlChange(0, 99, 8);
  m->ControlChange(0, 98, 5);
  m->ControlChange(0, 6, 0);
  m->ControlChange(0, 38, 60);
  for (int c : {1, 7, 10, 64, 121, 120, 1000}) m->ControlChange(0, c, 0);
  m.render();
  std::vector<float> l(300), r(300);
  m->pullsamples(300, 48000, l.data(), r.data());
  m->NoteOff(0, 60);
  m->setpartenabled(3, 0);
  const std::string file = dir.file("s.xmt");
  ASSERT_EQ(m->savefile(file.c_str()), 0);
  ASSERT_EQ(m->loadfile(file.c_str()), 0);
  m->setdefaults();
  m.render();
  EXPECT_EQ(pthread_mutex_unlock(&m->mutex), 0) << "the master took the engine lock";
}
