// The unison delay stage against closed forms, a generated reference and its trace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/globals.h"
#include "dsp/Unison.h"
#include "support/TestSupport.h"

namespace {

using testsupport::datafile;
using testsupport::readfile;
using testsupport::TempDir;

const double PI = 3.14159265358979323846;

class UnisonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedrate = SAMPLE_RATE;
    SAMPLE_RATE = 44100;
  }
  void TearDown() override { SAMPLE_RATE = savedrate; }

 private:
  int savedrate = 0;
};

// Everything written to standard output while it lives goes to a file instead.
class StdoutCapture {
 public:
  StdoutCapture() : path(dir.file("stdout")) {
    fflush(stdout);
    saved = dup(1);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    close(fd);
  }
  ~StdoutCapture() { restore(); }
  StdoutCapture(const StdoutCapture &) = delete;
  StdoutCapture &operator=(const StdoutCapture &) = delete;

  // What was written so far; ends the capture.
  std::string text() {
    restore();
    return readfile(path);
  }

 private:
  void restore() {
    if (saved < 0) return;
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    saved = -1;
  }

  TempDir dir;
  std::string path;
  int saved = -1;
};

// Number of rand() draws since srand(seed): where the generator's next value
// sits in the sequence that seed starts.
int drawssince(unsigned seed) {
  const int next = rand();
  srand(seed);
  for (int k = 0; k < 100000; ++k)
    if (rand() == next) return k;
  return -1;
}

// rand() draws made by f after srand(seed), with its trace kept off the console.
template <class F>
int drawsof(unsigned seed, F f) {
  StdoutCapture quiet;
  srand(seed);
  f();
  return drawssince(seed);
}

std::vector<float> sine(int n) {
  std::vector<float> x(n);
  for (int i = 0; i < n; ++i)
    x[i] = static_cast<float>(std::sin(0.1 * i) + 0.5 * std::cos(0.37 * i));
  return x;
}

std::vector<float> ramp(int n) {
  std::vector<float> x(n);
  for (int i = 0; i < n; ++i) x[i] = static_cast<float>(i + 1);
  return x;
}

struct Settings {
  int period;
  float seconds;
  int voices;
  float basefrequency;
  float bandwidth;
  unsigned seed;
};

// Builds a stage as the reverb does, then sets its voices, base frequency and
// bandwidth, and runs the input through it block by block.
std::vector<float> render(const Settings &s, const std::vector<float> &input, int block,
                          bool inplace = false) {
  StdoutCapture quiet;
  srand(s.seed);
  Unison stage(s.period, s.seconds);
  stage.setvoicecount(s.voices);
  stage.setbasefrequency(s.basefrequency);
  stage.setbandwidth(s.bandwidth);
  std::vector<float> buf(input);
  std::vector<float> out(input.size(), -99.0f);
  const int n = static_cast<int>(input.size());
  for (int start = 0; start < n; start += block) {
    const int len = std::min(block, n - start);
    if (inplace)
      stage.process(len, &buf[start]);
    else
      stage.process(len, &buf[start], &out[start]);
  }
  return inplace ? buf : out;
}

TEST_F(UnisonTest, BandwidthZeroGivesTheInputTwoSamplesLateOverRootOfTheOddVoiceCount) {
  // Set after the voice count, a bandwidth of 0 glides the delays from their
  // old depth during the first update period; set before it, it holds at once.
  struct Case {
    int voices;
    int period;
    float basefrequency;
    bool inplace;
    bool bandwidthfirst;
  };
  const Case cases[] = {{1, 1, 1.0f, false, false},  {1, 65, 1.0f, true, false},
                        {1, 65, 1.0f, false, true},  {2, 4, 1.0f, false, false},
                        {3, 5, 1.0f, true, true},    {4, 65, 3.0f, false, false},
                        {7, 1, 0.5f, false, false},  {50, 65, 1.0f, true, false},
                        {51, 17, 1.0f, false, true}, {51, 17, 1.0f, false, false}};
  const std::vector<float> in = sine(1000);  // longer than the 442-sample line
  for (const Case &c : cases) {
    srand(1);
    Unison stage(c.period, 0.01f);
    {
      StdoutCapture quiet;
      if (c.bandwidthfirst) stage.setbandwidth(0.0f);
      stage.setvoicecount(c.voices);
      stage.setbasefrequency(c.basefrequency);
      if (!c.bandwidthfirst) stage.setbandwidth(0.0f);
    }
    std::vector<float> buf(in);
    std::vector<float> out(in.size(), -99.0f);
    for (int start = 0; start < 1000; start += 37) {
      const int len = std::min(37, 1000 - start);
      if (c.inplace)
        stage.process(len, &buf[start]);
      else
        stage.process(len, &buf[start], &out[start]);
    }
    if (c.inplace) out = buf;

    const double gain = (c.voices % 2) ? 1.0 / std::sqrt(c.voices) : 0.0;
    const int first = c.bandwidthfirst ? 0 : c.period - 1;
    for (int i = first; i < static_cast<int>(in.size()); ++i) {
      const double want = i < 2 ? 0.0 : gain * in[i - 2];
      ASSERT_NEAR(out[i], want, 1e-6)
          << "voices " << c.voices << " period " << c.period << " sample " << i;
    }
  }
}

// The generated reference: each "case" line is followed by "index value" lines.
struct ReferenceCase {
  std::map<std::string, std::string> keys;
  std::vector<std::pair<int, double>> samples;
};

std::vector<ReferenceCase> readreference(const std::string &path) {
  std::vector<ReferenceCase> cases;
  std::istringstream text(readfile(path));
  std::string line;
  while (std::getline(text, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    if (line.compare(0, 5, "case ") == 0) {
      cases.emplace_back();
      std::string word;
      words >> word;
      while (words >> word) {
        const size_t eq = word.find('=');
        cases.back().keys[word.substr(0, eq)] = word.substr(eq + 1);
      }
    } else if (!cases.empty()) {
      int index;
      double value;
      if (words >> index >> value) cases.back().samples.emplace_back(index, value);
    }
  }
  return cases;
}

TEST_F(UnisonTest, MatchesTheGeneratedReference) {
  const std::vector<ReferenceCase> cases = readreference(datafile("unison_reference.txt"));
  ASSERT_EQ(cases.size(), 3u);
  for (const ReferenceCase &c : cases) {
    auto num = [&c](const char *key) { return std::stod(c.keys.at(key)); };
    SAMPLE_RATE = static_cast<int>(num("sr"));
    const Settings s{static_cast<int>(num("period")),      static_cast<float>(num("seconds")),
                     static_cast<int>(num("voices")),      static_cast<float>(num("basefreq")),
                     static_cast<float>(num("bandwidth")), static_cast<unsigned>(num("seed"))};
    const int n = static_cast<int>(num("samples"));
    const std::vector<float> in = c.keys.at("input") == "ramp" ? ramp(n) : sine(n);
    const std::vector<float> out = render(s, in, static_cast<int>(num("block")));
    ASSERT_FALSE(c.samples.empty());
    for (const auto &sample : c.samples)
      ASSERT_NEAR(out[sample.first], sample.second, num("tol"))
          << c.keys.at("name") << " sample " << sample.first;
  }
}

TEST_F(UnisonTest, LinesShorterThanTenSamplesAreTen) {
  // Depth clamped by the line, so the output depends on its length; the
  // reference pins 10 samples for 0 s and 2*44100 + 1 for 2 s.
  const std::vector<float> in = sine(3000);
  auto withseconds = [&in](float seconds) {
    return render({4, seconds, 3, 100.0f, 1200.0f, 7}, in, 64);
  };
  const std::vector<float> ten = withseconds(0.0f);
  EXPECT_EQ(withseconds(-3.0f), ten);
  EXPECT_EQ(withseconds(8.0f / 44100), ten);   // 9 samples, raised to 10
  EXPECT_EQ(withseconds(9.5f / 44100), ten);   // int(10.5)
  EXPECT_NE(withseconds(10.0f / 44100), ten);  // 11 samples
}

TEST_F(UnisonTest, TraceLinesOnStandardOutput) {
  StdoutCapture capture;
  {
    Unison stage(65, 2.0f);  // 0.125*(2^(10/1200) - 1)*44100 = 31.9336
    stage.setvoicecount(50);
    stage.setbasefrequency(1.0f);
    stage.setbandwidth(2000.0f);   // stored as 1200: 0.125*44100 = 5512.5
    stage.setbasefrequency(4.0f);  // 1378.125
    stage.setbandwidth(-5.0f);
    stage.setbandwidth(11.5f);  // still at base frequency 4: 9.18489
    std::vector<float> block(256, 0.5f);
    stage.process(256, block.data());
  }
  {
    // Printed before the clamp to the 10-sample line.
    Unison stage(4, 0.0f);
    stage.setbasefrequency(100.0f);
    stage.setbandwidth(1200.0f);
  }
  EXPECT_EQ(capture.text(),
            "unison_amplitude_samples 31.9336\n"
            "unison_amplitude_samples 31.9336\n"
            "unison_amplitude_samples 31.9336\n"
            "bandwidth 1200\n"
            "unison_amplitude_samples 5512.5\n"
            "unison_amplitude_samples 1378.12\n"
            "bandwidth 0\n"
            "unison_amplitude_samples 0\n"
            "bandwidth 11.5\n"
            "unison_amplitude_samples 9.18489\n"
            "unison_amplitude_samples 31.9336\n"
            "unison_amplitude_samples 0.319336\n"
            "bandwidth 1200\n"
            "unison_amplitude_samples 55.125\n");
}

TEST_F(UnisonTest, ReverbBandwidthStageDraws253Numbers) {
  // The reverb's type-2 stage: one voice at construction (a phase, then a
  // depth and a direction), 50 phases and 50 depths and directions for the
  // voice count, 50 more for the base frequency: 3 + 150 + 100.
  EXPECT_EQ(drawsof(42,
                    [] {
                      Unison stage(SOUND_BUFFER_SIZE / 4 + 1, 2.0f);
                      stage.setvoicecount(50);
                      stage.setbasefrequency(1.0f);
                    }),
            253);
}

TEST_F(UnisonTest, DrawsPerOperation) {
  Unison *stage = nullptr;
  EXPECT_EQ(drawsof(9, [&stage] { stage = new Unison(8, 0.1f); }), 3);
  const struct {
    int voices;
    int draws;
  } counts[] = {{1, 3}, {7, 21}, {0, 3}, {-2, 3}, {12, 36}};
  for (const auto &c : counts)
    EXPECT_EQ(drawsof(10, [&] { stage->setvoicecount(c.voices); }), c.draws) << c.voices;
  EXPECT_EQ(drawsof(11, [&] { stage->setbasefrequency(2.0f); }), 24);
  EXPECT_EQ(drawsof(12, [&] { stage->setbandwidth(50.0f); }), 24);
  std::vector<float> block(1000, 0.25f);  // crosses many voice updates
  EXPECT_EQ(drawsof(13, [&] { stage->process(1000, block.data()); }), 0);
  delete stage;
}

TEST_F(UnisonTest, VoiceCountZeroGivesOneVoice) {
  // The voice array once had n entries while the count said 1: none to update.
  srand(3);
  Unison stage(4, 0.01f);
  {
    StdoutCapture quiet;
    stage.setbandwidth(0.0f);
  }
  EXPECT_EQ(drawsof(4, [&stage] { stage.setvoicecount(0); }), 3);
  const std::vector<float> in = sine(600);
  std::vector<float> buf(in);
  stage.process(static_cast<int>(buf.size()), buf.data());
  for (size_t i = 2; i < in.size(); ++i) ASSERT_NEAR(buf[i], in[i - 2], 1e-6) << i;
}

TEST_F(UnisonTest, DepthClampKeepsEveryReadInsideTheLine) {
  // A clamp to maxdelay - 2 let a voice at twice the relative depth read far
  // past the end of the line, wrapping onto the newest samples (and before
  // the start of the array). Two stages drawing the same numbers run cos and
  // sin of one phasor: a read that interpolates two neighbouring samples of
  // the line lies on a chord of the unit circle, at least cos(w/2) from the
  // centre, and its angle gives its age.
  struct Case {
    float seconds;
    int period;
    float basefrequency;
  };
  const Case cases[] = {{0.0f, 1, 100.0f},  {0.0f, 4, 100.0f},   {0.0f, 4, 30.0f},
                        {0.0f, 16, 500.0f}, {0.0005f, 2, 60.0f}, {0.0f, 4, -100.0f},
                        {0.0f, 4, 0.0f}};
  for (const Case &c : cases) {
    const int m = c.seconds > 0 ? static_cast<int>(44100 * c.seconds + 1) : 10;
    const double w = 0.8 * PI / m;  // the oldest sample is 0.8*pi behind
    std::unique_ptr<Unison> re, im;
    drawsof(20, [&] { re.reset(new Unison(c.period, c.seconds)); });
    drawsof(20, [&] { im.reset(new Unison(c.period, c.seconds)); });
    int t = 0;
    for (int round = 0; round < 8; ++round) {
      // Each round draws new depths and directions.
      drawsof(30 + round, [&] {
        re->setbasefrequency(c.basefrequency);
        re->setbandwidth(1200.0f);
      });
      drawsof(30 + round, [&] {
        im->setbasefrequency(c.basefrequency);
        im->setbandwidth(1200.0f);
      });
      for (int b = 0; b < 40; ++b, t += 64) {
        float x[64], y[64];
        for (int i = 0; i < 64; ++i) {
          x[i] = static_cast<float>(std::cos(w * (t + i)));
          y[i] = static_cast<float>(std::sin(w * (t + i)));
        }
        re->process(64, x);
        im->process(64, y);
        for (int i = 0; i < 64; ++i) {
          if (t + i < m) continue;  // the line still holds zeros
          const std::complex<double> o(x[i], y[i]);
          ASSERT_GE(std::abs(o), std::cos(w / 2) - 1e-4)
              << "seconds " << c.seconds << " period " << c.period << " round " << round
              << " sample " << t + i;
          const double age = -std::arg(o * std::polar(1.0, -w * (t + i))) / w;
          ASSERT_GE(age, 1.0 - 1e-3) << t + i;
          ASSERT_LE(age, m + 1e-3) << t + i;
        }
      }
    }
  }
}

TEST_F(UnisonTest, UpdatePeriodBelowOneActsAsOne) {
  // A period of 0 divided by zero into every interpolated delay.
  const std::vector<float> in = sine(2000);
  const std::vector<float> one = render({1, 0.01f, 5, 20.0f, 300.0f, 8}, in, 50);
  for (int period : {0, -4}) {
    const std::vector<float> out = render({period, 0.01f, 5, 20.0f, 300.0f, 8}, in, 50);
    EXPECT_EQ(out, one) << period;
  }
  for (float v : one) ASSERT_TRUE(std::isfinite(v));
}

// Regression: the stage sized its line from the rate at construction but
// took the rate from the global again in every setter.
TEST_F(UnisonTest, RegressionKeepsTheRateItWasBuiltWith) {
  const std::vector<float> in = sine(2000);
  std::vector<float> moved(in.size()), twin(in.size());
  for (int later : {11025, 96000}) {
    for (std::vector<float> *out : {&moved, &twin}) {
      StdoutCapture quiet;
      SAMPLE_RATE = 44100;
      srand(3);
      Unison stage(16, 0.02f);
      if (out == &moved) SAMPLE_RATE = later;
      stage.setvoicecount(5);
      stage.setbasefrequency(220.0f);
      stage.setbandwidth(60.0f);
      std::vector<float> buf = in;
      for (int start = 0; start < 2000; start += 100)
        stage.process(100, &buf[start], &(*out)[start]);
    }
    EXPECT_EQ(moved, twin) << later;
  }
}

}  // namespace
