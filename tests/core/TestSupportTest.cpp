// The test helpers themselves, where a fault would let other tests pass or write in the wrong
// place.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/TestSupport.h"

namespace {

std::string madepath;

// Sets TMPDIR for the life of one object and restores it.
class TmpdirAs {
 public:
  explicit TmpdirAs(const std::string &value) {
    const char *old = std::getenv("TMPDIR");
    had = old != nullptr;
    if (had) saved = old;
    setenv("TMPDIR", value.c_str(), 1);
  }
  ~TmpdirAs() {
    if (had)
      setenv("TMPDIR", saved.c_str(), 1);
    else
      unsetenv("TMPDIR");
  }

 private:
  bool had;
  std::string saved;
};

}  // namespace

// A scratch directory that could not be made was ignored, and the tests then
// wrote their files into the root directory.
TEST(TestSupport, RegressionTempDirThatCannotBeMadeFailsTheTest) {
  EXPECT_NONFATAL_FAILURE(
      {
        TmpdirAs missing("/nonexistent-tessarovine-tmp");
        testsupport::TempDir dir;
        madepath = dir.file("x");
        testsupport::writefile(madepath, "must go nowhere");
      },
      "no scratch directory");
  EXPECT_NE(madepath.substr(0, 2), "/x");
  EXPECT_FALSE(testsupport::fileexists(madepath));
  EXPECT_FALSE(testsupport::fileexists("/x"));
}

TEST(TestSupport, TempDirIsMadeAndRemoved) {
  std::string path;
  {
    testsupport::TempDir dir;
    path = dir.path();
    ASSERT_TRUE(testsupport::writefile(dir.file("a"), "a"));
    EXPECT_TRUE(testsupport::fileexists(dir.file("a")));
  }
  EXPECT_FALSE(path.empty());
  EXPECT_FALSE(testsupport::fileexists(path));
}
