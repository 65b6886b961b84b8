// PAD sample rendering: spectra against FFTW, geometry, limits, the engine lock and WAV export.
#include <dlfcn.h>
#include <fftw3.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/WavCheck.h"
#include "core/globals.h"
#include "params/OscilGen.h"
#include "params/PADnoteParameters.h"
#include "support/AudioFormat.h"
#include "support/TestSupport.h"

using testsupport::AudioFormat;
using testsupport::TempDir;

// ---- allocation failure on demand ----
//
// The renderer allocates with nothrow new[]. While failsize is non-zero,
// allocations of at least that many bytes beyond the first `failafter` fail;
// every other one is served as usual.
namespace {
std::size_t failsize = 0;
int failafter = 0;
}  // namespace

void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
  if (failsize != 0 && size >= failsize) {
    if (failafter <= 0) return nullptr;
    --failafter;
  }
  try {
    return ::operator new[](size);
  } catch (...) {
    return nullptr;
  }
}

// FFTW's allocator fails on demand as well: while fftwfailat is 0 or more,
// it counts the calls down and the one at 0 fails.
namespace {
int fftwfailat = -1;
}  // namespace

extern "C" void *fftw_malloc(size_t n) {
  using Allocator = void *(*)(size_t);
  static const Allocator real = reinterpret_cast<Allocator>(dlsym(RTLD_NEXT, "fftw_malloc"));
  if (fftwfailat >= 0 && fftwfailat-- == 0) return nullptr;
  return real != nullptr ? real(n) : nullptr;
}

namespace {

const double PAD_RMS = 50.0 / 512.0;  // every sample's level after normalising

class PADrenderTest : public ::testing::Test {
 protected:
  PADrenderTest() : format(44100, 256) {}
  AudioFormat format;
};

// Small and quick: loops of 16384 points.
void quick(PADnoteParameters &pad, int octaves, int persoctave) {
  pad.Psamplesize = 0;
  pad.Poctaves = octaves;
  pad.Psmpoctave = persoctave;
}

void setharmonics(PADnoteParameters &pad, int count) {
  for (int i = 0; i < MAX_AD_HARMONICS; ++i) pad.oscilgen->Phmag[i] = i < count ? 127 : 64;
  pad.oscilgen->rebuild();
}

int fullslots(const PADnoteParameters &pad) {
  int n = 0;
  while (n < PAD_MAX_SAMPLES && pad.sample[n].smp != nullptr) ++n;
  return n;
}

double rms(const PadSample &s) {
  double e = 0.0;
  for (int i = 0; i < s.size; ++i) e += static_cast<double>(s.smp[i]) * s.smp[i];
  return std::sqrt(e / s.size);
}

bool allfinite(const PadSample &s) {
  for (int i = 0; i < s.size + PAD_SAMPLE_WRAP; ++i)
    if (!std::isfinite(s.smp[i])) return false;
  return true;
}

// The base frequency of the middle sample, from "basenote".
double refbasefreq(int basenote) {
  return 65.406 * std::pow(2.0, basenote / 2) * (basenote % 2 == 1 ? 1.5 : 1.0);
}

}  // namespace

// One sample through FFTW: every bin keeps its spectrum magnitude up to one
// common factor (only the phases are random), no DC, the level as normalised
// and the loop head repeated behind the end.
TEST_F(PADrenderTest, OneSampleCarriesItsSpectrum) {
  std::srand(11);
  PADnoteParameters pad(nullptr, nullptr);
  quick(pad, 0, 0);  // one sample
  setharmonics(pad, 3);
  pad.Pbandwidth = 800;  // bands of about a hundred bins
  ASSERT_EQ(pad.rendersamples(false), 0);
  ASSERT_EQ(fullslots(pad), 1);
  const PadSample &s = pad.sample[0];
  const int l = 16384, n = l / 2;
  ASSERT_EQ(s.size, l);
  EXPECT_NEAR(s.basefreq, 261.624, 1e-3);
  for (int k = 0; k < PAD_SAMPLE_WRAP; ++k) EXPECT_EQ(s.smp[l + k], s.smp[k]) << k;
  EXPECT_NEAR(rms(s), PAD_RMS, 1e-4 * PAD_RMS);

  std::vector<float> profile(PAD_PROFILE_SIZE), spectrum(n);
  const float wf = pad.buildprofile(profile.data(), PAD_PROFILE_SIZE);
  pad.buildspectrumbands(spectrum.data(), n, s.basefreq, profile.data(), PAD_PROFILE_SIZE, wf);

  double *x = static_cast<double *>(fftw_malloc(sizeof(double) * l));
  fftw_plan plan = fftw_plan_r2r_1d(l, x, x, FFTW_R2HC, FFTW_ESTIMATE);
  for (int i = 0; i < l; ++i) x[i] = s.smp[i];
  fftw_execute(plan);
  std::vector<double> magnitude(n);
  double peak = 0.0, smax = 0.0;
  for (int k = 1; k < n; ++k) {
    magnitude[k] = std::hypot(x[k], x[l - k]);
    peak = std::max(peak, magnitude[k]);
    smax = std::max(smax, static_cast<double>(spectrum[k]));
  }
  EXPECT_LT(std::fabs(x[0]), 1e-6 * peak);  // DC
  EXPECT_LT(std::fabs(x[n]), 1e-6 * peak);  // Nyquist
  const double ratio = peak / smax;
  int bins = 0;
  for (int k = 1; k < n; ++k) {
    if (spectrum[k] > 1e-3 * smax) {
      EXPECT_NEAR(magnitude[k] / spectrum[k], ratio, 1e-3 * ratio) << k;
      ++bins;
    } else {
      EXPECT_LT(magnitude[k], 2e-3 * peak) << k;
    }
  }
  EXPECT_GT(bins, 200);  // three bands
  fftw_destroy_plan(plan);
  fftw_free(x);
}

// One phase per bin 1..N-1 and the oscillator's one draw per spectrum.
TEST_F(PADrenderTest, RenderingDrawsOneValuePerBin) {
  PADnoteParameters pad(nullptr, nullptr);
  quick(pad, 3, 0);  // three samples
  const int draws = 3 * 8192;
  std::srand(99);
  std::vector<int> expected(draws + 1);
  for (int &v : expected) v = std::rand();
  std::srand(99);
  ASSERT_EQ(pad.rendersamples(false), 0);
  ASSERT_EQ(fullslots(pad), 3);
  EXPECT_EQ(std::rand(), expected[draws]);
}

TEST_F(PADrenderTest, DefaultGeometry) {
  PADnoteParameters pad(nullptr, nullptr);
  ASSERT_EQ(pad.rendersamples(false), 0);
  ASSERT_EQ(fullslots(pad), 8);
  for (int n = 0; n < 8; ++n) {
    EXPECT_EQ(pad.sample[n].size, 131072) << n;
    EXPECT_NEAR(pad.sample[n].basefreq, 261.624 * std::pow(2.0, n / 2.0 - 1.75),
                2e-6 * pad.sample[n].basefreq)
        << n;
    EXPECT_NEAR(rms(pad.sample[n]), PAD_RMS, 1e-4 * PAD_RMS) << n;
  }
  for (int n = 8; n < PAD_MAX_SAMPLES; ++n) {
    EXPECT_EQ(pad.sample[n].size, 0);
    EXPECT_EQ(pad.sample[n].basefreq, 440.0f);
  }
}

// Sample counts and positions: centred in log-frequency on the base note.
TEST_F(PADrenderTest, SampleCountsAndPositions) {
  const struct {
    int octaves, persoctave, basenote, count;
  } cases[] = {
      {3, 0, 4, 3},  {0, 0, 4, 1},  {5, 0, 0, 4}, {3, 1, 1, 4},  {2, 3, 5, 9},
      {3, 5, 9, 24}, {1, 6, 4, 24}, {0, 1, 2, 1}, {3, 7, 3, 28}, {9, 6, 4, 64},
  };
  for (const auto &c : cases) {
    PADnoteParameters pad(nullptr, nullptr);
    quick(pad, c.octaves, c.persoctave);
    pad.Pbasenote = c.basenote;
    ASSERT_EQ(pad.rendersamples(false), 0);
    ASSERT_EQ(fullslots(pad), c.count) << c.octaves << " " << c.persoctave;
    const double span = (c.octaves + 1.0) * (c.count - 1) / c.count;
    for (int n = 0; n < c.count; ++n) {
      const double want =
          refbasefreq(c.basenote) * std::pow(2.0, (c.octaves + 1.0) * n / c.count - span / 2);
      EXPECT_NEAR(pad.sample[n].basefreq, want, 1e-5 * want)
          << c.octaves << " " << c.persoctave << " " << n;
    }
  }
}

TEST_F(PADrenderTest, FewerSamplesEmptyTheRest) {
  PADnoteParameters pad(nullptr, nullptr);
  quick(pad, 3, 2);
  ASSERT_EQ(pad.rendersamples(false), 0);
  ASSERT_EQ(fullslots(pad), 8);
  pad.Psmpoctave = 1;
  ASSERT_EQ(pad.rendersamples(false), 0);
  EXPECT_EQ(fullslots(pad), 4);
  for (int n = 4; n < 8; ++n) {
    EXPECT_EQ(pad.sample[n].smp, nullptr);
    EXPECT_EQ(pad.sample[n].size, 0);
    EXPECT_EQ(pad.sample[n].basefreq, 440.0f);
  }
}

TEST_F(PADrenderTest, SilentSpectrumGivesSilentSample) {
  PADnoteParameters pad(nullptr, nullptr);
  quick(pad, 0, 0);
  pad.Pbasenote = 127;  // far above half the sample rate: no harmonic in range
  ASSERT_EQ(pad.rendersamples(false), 0);
  ASSERT_EQ(fullslots(pad), 1);
  for (int i = 0; i < pad.sample[0].size + PAD_SAMPLE_WRAP; ++i)
    ASSERT_EQ(pad.sample[0].smp[i], 0.0f) << i;
}

// 128 octaves at 12 samples each ask for 1536 samples; the 64 slots then
// spread over all of them, two octaves apart.
TEST_F(PADrenderTest, SampleCountClampedBeforePositions) {
  PADnoteParameters pad(nullptr, nullptr);
  quick(pad, 127, 6);
  ASSERT_EQ(pad.rendersamples(false), 0);
  ASSERT_EQ(fullslots(pad), PAD_MAX_SAMPLES);
  for (int n = 0; n < PAD_MAX_SAMPLES; ++n) {
    const double want = 261.624 * std::pow(2.0, 2.0 * n - 63.0);
    EXPECT_NEAR(pad.sample[n].basefreq, want, 1e-5 * want) << n;
    EXPECT_TRUE(allfinite(pad.sample[n])) << n;
  }
}

// A stored size code far beyond memory renders at the largest size and keeps
// its byte, so that the file round-trips.
TEST_F(PADrenderTest, SampleSizeClampedToAllocatable) {
  PADnoteParameters pad(nullptr, nullptr);
  pad.Psamplesize = 127;
  pad.Poctaves = 0;
  pad.Psmpoctave = 0;
  ASSERT_EQ(pad.rendersamples(false), 0);
  EXPECT_EQ(pad.sample[0].size, 1 << (PAD_MAX_SAMPLESIZE + 14));
  EXPECT_EQ(pad.Psamplesize, 127);
  EXPECT_NEAR(rms(pad.sample[0]), PAD_RMS, 1e-4 * PAD_RMS);
}

// Above 2^18 points the normalisation ratio 262144 / L is below 1; as an
// integer division it would be 0 and the samples infinite.
TEST_F(PADrenderTest, LongSamplesNormaliseInFloatingPoint) {
  PADnoteParameters pad(nullptr, nullptr);
  pad.Psamplesize = 5;  // 2^19 points
  pad.Poctaves = 0;
  pad.Psmpoctave = 0;
  ASSERT_EQ(pad.rendersamples(false), 0);
  ASSERT_EQ(pad.sample[0].size, 1 << 19);
  EXPECT_TRUE(allfinite(pad.sample[0]));
  EXPECT_NEAR(rms(pad.sample[0]), PAD_RMS, 1e-4 * PAD_RMS);
}

TEST_F(PADrenderTest, FailedAllocationKeepsOldSlots) {
  PADnoteParameters pad(nullptr, nullptr);
  quick(pad, 3, 2);
  ASSERT_EQ(pad.rendersamples(false), 0);
  PadSample before[8];
  for (int n = 0; n < 8; ++n) before[n] = pad.sample[n];
  pad.Pbasenote = 6;   // every new sample differs in frequency
  pad.Psmpoctave = 1;  // and would leave slots 4..7 empty

  // The second sample cannot be allocated: slot 0 is new, the rest stay.
  failsize = 16384 * sizeof(float);
  failafter = 1;
  EXPECT_EQ(pad.rendersamples(false), -1);
  failsize = 0;
  EXPECT_NE(pad.sample[0].basefreq, before[0].basefreq);
  EXPECT_EQ(pad.sample[0].size, 16384);
  for (int n = 1; n < 8; ++n) {
    EXPECT_EQ(pad.sample[n].smp, before[n].smp) << n;
    EXPECT_EQ(pad.sample[n].basefreq, before[n].basefreq) << n;
    EXPECT_EQ(pad.sample[n].size, before[n].size) << n;
  }

  // The working arrays cannot be allocated: nothing changes.
  for (int n = 0; n < 8; ++n) before[n] = pad.sample[n];
  failsize = 8192 * sizeof(float);
  failafter = 0;
  EXPECT_EQ(pad.rendersamples(false), -1);
  failsize = 0;
  for (int n = 0; n < 8; ++n) EXPECT_EQ(pad.sample[n].smp, before[n].smp) << n;

  ASSERT_EQ(pad.rendersamples(false), 0);
  EXPECT_EQ(fullslots(pad), 4);
}

// A transform whose work arrays could not be allocated used to be run on
// them (a write through a null pointer), and the export then wrote whatever
// the slots held as a success.
TEST_F(PADrenderTest, RegressionTransformThatCannotBeMadeChangesNoSlot) {
  PADnoteParameters pad(nullptr, nullptr);
  quick(pad, 3, 2);
  ASSERT_EQ(pad.rendersamples(false), 0);
  PadSample before[8];
  for (int n = 0; n < 8; ++n) before[n] = pad.sample[n];
  pad.Pbasenote = 6;
  pad.Psmpoctave = 1;

  for (int failing : {0, 1}) {  // the forward, then the inverse work array
    fftwfailat = failing;
    EXPECT_EQ(pad.rendersamples(false), -1) << failing;
    fftwfailat = -1;
    for (int n = 0; n < 8; ++n) {
      EXPECT_EQ(pad.sample[n].smp, before[n].smp) << n;
      EXPECT_EQ(pad.sample[n].basefreq, before[n].basefreq) << n;
    }
  }

  TempDir dir;
  const std::string base = dir.file("x");
  fftwfailat = 0;
  EXPECT_EQ(pad.writesampleswav(base.c_str()), -1);
  fftwfailat = -1;
  EXPECT_EQ(testsupport::run("ls -A " + testsupport::shellquote(dir.path())).output, "");
  for (int n = 0; n < 8; ++n) EXPECT_EQ(pad.sample[n].smp, before[n].smp) << n;

  EXPECT_EQ(pad.writesampleswav(base.c_str()), 4);
  EXPECT_EQ(fullslots(pad), 4);

  // The oscillator's own transform failed when the parameters were built.
  fftwfailat = 0;
  PADnoteParameters bare(nullptr, nullptr);
  fftwfailat = -1;
  quick(bare, 0, 0);
  EXPECT_EQ(bare.rendersamples(false), -1);
  EXPECT_EQ(fullslots(bare), 0);
}

TEST_F(PADrenderTest, ExtremeSettingsFinishQuicklyWithFiniteSamples) {
  const auto start = std::chrono::steady_clock::now();
  PADnoteParameters pad(nullptr, nullptr);
  setharmonics(pad, 60);
  quick(pad, 127, 2);
  pad.Pbandwidth = 1000;
  pad.Pbwscale = 6;
  ASSERT_EQ(pad.rendersamples(false), 0);
  ASSERT_EQ(fullslots(pad), PAD_MAX_SAMPLES);
  for (int n = 0; n < PAD_MAX_SAMPLES; ++n) EXPECT_TRUE(allfinite(pad.sample[n])) << n;
  // Also with the band laws that shrink or keep the width.
  for (int scale : {1, 7}) {
    pad.Pbwscale = scale;
    pad.Poctaves = 7;
    ASSERT_EQ(pad.rendersamples(false), 0);
    for (int n = 0; n < fullslots(pad); ++n) EXPECT_TRUE(allfinite(pad.sample[n])) << n;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120));
}

// ---- the engine lock ----

// True once another thread waits for the mutex, which this thread holds: the
// C library's lock word then says "locked, with waiters". Waits up to a
// minute, however slow the machine.
bool waitforawaiter(pthread_mutex_t &mutex) {
#if defined(__GLIBC__)
  for (int i = 0; i < 60000; ++i) {
    if (__atomic_load_n(&mutex.__data.__lock, __ATOMIC_ACQUIRE) == 2) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
#else
  (void)mutex;
#endif
  return false;
}

// The renderer is seen waiting for the lock (not merely slow), and nothing
// changes in the slots until the lock is free.
TEST_F(PADrenderTest, LockedRenderingWaitsForTheEngineLock) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
  pthread_mutex_t mutex;
  pthread_mutex_init(&mutex, &attr);
  PADnoteParameters pad(nullptr, &mutex);
  quick(pad, 0, 0);

  ASSERT_EQ(pthread_mutex_lock(&mutex), 0);
  std::atomic<bool> done(false);
  std::thread renderer([&] {
    pad.rendersamples(true);
    done = true;
  });
  const bool waiting = waitforawaiter(mutex);
  EXPECT_FALSE(done.load());
  EXPECT_EQ(fullslots(pad), 0);
  ASSERT_EQ(pthread_mutex_unlock(&mutex), 0);
  renderer.join();
#if defined(__GLIBC__)
  EXPECT_TRUE(waiting) << "the renderer never waited for the engine lock";
#else
  (void)waiting;
#endif
  EXPECT_TRUE(done.load());
  EXPECT_EQ(fullslots(pad), 1);
  // Left unlocked.
  EXPECT_EQ(pthread_mutex_trylock(&mutex), 0);
  EXPECT_EQ(pthread_mutex_unlock(&mutex), 0);

  // Without locking asked for, a held lock does not stop it.
  ASSERT_EQ(pthread_mutex_lock(&mutex), 0);
  done = false;
  std::thread unlocked([&] {
    pad.rendersamples(false);
    done = true;
  });
  for (int i = 0; i < 600 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(done.load());
  ASSERT_EQ(pthread_mutex_unlock(&mutex), 0);
  unlocked.join();

  pthread_mutex_destroy(&mutex);
  pthread_mutexattr_destroy(&attr);
}

TEST_F(PADrenderTest, LockRequestedWithoutMutexDoesNotLock) {
  PADnoteParameters pad(nullptr, nullptr);
  quick(pad, 1, 1);
  ASSERT_EQ(pad.rendersamples(true), 0);
  EXPECT_EQ(fullslots(pad), 2);
}

// ---- export ----

TEST(PADexportTest, SixteenBitConversion) {
  const struct {
    float x;
    int want;
  } cases[] = {
      {0.0f, 0},         {0.5f, 16383},       {-0.5f, -16383}, {1.0f, 32767},
      {-1.0f, -32767},   {0.99999f, 32766},   {1.5f, 32767},   {-1.5f, -32768},
      {1e30f, 32767},    {-1e30f, -32768},    {-1e-6f, 0},     {std::nanf(""), 0},
      {INFINITY, 32767}, {-INFINITY, -32768},
  };
  for (const auto &c : cases) EXPECT_EQ(padsampleto16(c.x), c.want) << c.x;
}

TEST(PADexportTest, OneMonoFilePerSample) {
  AudioFormat format(48000, 256);
  TempDir dir;
  PADnoteParameters pad(nullptr, nullptr);
  quick(pad, 3, 0);  // three samples
  const std::string base = dir.file("x");
  EXPECT_EQ(pad.writesampleswav(base.c_str()), 3);
  ASSERT_EQ(fullslots(pad), 3);
  EXPECT_FALSE(testsupport::fileexists(dir.file("x_PADsynth__04.wav")));
  for (int k = 0; k < 3; ++k) {
    const std::string name = dir.file("x_PADsynth__0" + std::to_string(k + 1) + ".wav");
    const wavcheck::WavFile wav = wavcheck::readwav(name);
    ASSERT_TRUE(wav.ok) << name;
    EXPECT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.rate, 48000);
    EXPECT_EQ(wav.width, 2);
    ASSERT_EQ(wav.frames, 16384);
    ASSERT_EQ(wav.samples.size(), 16384u);
    const PadSample &s = pad.sample[k];
    for (int i = 0; i < s.size; ++i)
      ASSERT_EQ(wav.samples[i], static_cast<int>(std::trunc(s.smp[i] * 32767.0f))) << k << " " << i;
  }
}

// The base name is text, never a format.
TEST(PADexportTest, ExportNameIsNotAFormat) {
  TempDir dir;
  PADnoteParameters pad(nullptr, nullptr);
  quick(pad, 0, 0);
  const std::string base = dir.file("a%s%n%d");
  EXPECT_EQ(pad.writesampleswav(base.c_str()), 1);
  EXPECT_TRUE(testsupport::fileexists(dir.file("a%s%n%d_PADsynth__01.wav")));
}

TEST(PADexportTest, UnwritableFilesAreSkipped) {
  PADnoteParameters pad(nullptr, nullptr);
  quick(pad, 0, 1);
  EXPECT_EQ(pad.writesampleswav("/nonexistent-dir/x"), 0);
  EXPECT_EQ(fullslots(pad), 1);
}
