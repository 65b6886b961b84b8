// The SUB band-pass stage: its response against scipy's, and its limits.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "SynthTesting.h"
#include "support/TestSupport.h"
#include "synth/BandStage.h"

namespace {

struct ResponseCase {
  std::string name;
  int rate = 0;
  float centre = 0, width = 0, amp = 0, gain = 0;
  int length = 0;
  std::vector<int> bins;
  std::vector<double> magnitudes;
};

std::vector<ResponseCase> readcases() {
  std::ifstream in(testsupport::datafile("subband_response.txt"));
  std::vector<ResponseCase> cases;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    std::string word;
    s >> word;
    if (word == "case") {
      ResponseCase c;
      s >> c.name >> c.rate >> c.centre >> c.width >> c.amp >> c.gain >> c.length;
      cases.push_back(c);
    } else if (word != "end" && !cases.empty()) {
      cases.back().bins.push_back(std::stoi(word));
      double m;
      s >> m;
      cases.back().magnitudes.push_back(m);
    }
  }
  return cases;
}

// The transform of the stage's impulse response matches the published
// band-pass (with the centre held below Nyquist and alpha held to 1 and to
// the width) at every listed bin.
TEST(BandStage, ResponseMatchesTheBandPass) {
  const std::vector<ResponseCase> cases = readcases();
  ASSERT_EQ(cases.size(), 7u) << "fixture subband_response.txt missing or damaged";
  for (const ResponseCase &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.bins.empty());
    BandStage stage;
    stage.amp = c.amp;
    stage.setcoeffs(c.centre, c.width, c.gain, c.rate);
    std::vector<float> x(c.length, 0.0f);
    x[0] = 1.0f;
    for (int i = 0; i < c.length; i += 256) stage.filterbuffer(x.data() + i, 256);
    const std::vector<double> mag = synthtesting::magnitudes(x);
    const double peak = c.amp * c.gain;
    double worst = 0.0;
    for (size_t k = 0; k < c.bins.size(); ++k) {
      const double got = mag[c.bins[k]], want = c.magnitudes[k];
      worst = std::fmax(worst, std::fabs(got - want) / (want + 1e-3 * peak));
    }
    // Float coefficients against float64 ones: the narrow low band shifts most.
    EXPECT_LT(worst, 2e-3);
  }
}

}  // namespace
