// Broken images, made at random with a fixed seed, through the built tool:
// every run must end by itself with one of the tool's own outcomes.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "image_mutations.h"
#include "test_support.h"

namespace {

TEST(MutationTest, EveryBrokenImageEndsWithAnOwnOutcome) {
  const d88::Disk base = d88::PlanTracksDisk();
  std::mt19937 random(1979);
  for (int k = 0; k < 300; ++k) {
    const d88::Bytes image = d88::Mutate(base, random);
    testsupport::TempDir dir;
    const std::string path = dir.Path("mutant.d88");
    testsupport::WriteFile(path, image);
    testsupport::RunOptions options;
    options.timeoutSeconds = 30;  // catches a hang only
    const auto result = testsupport::RunMelsep(dir.Work(), {path}, options);
    SCOPED_TRACE("mutant " + std::to_string(k));
    ASSERT_FALSE(result.timedOut);
    ASSERT_TRUE(result.exited) << "signal " << result.signal;
    if (result.status == 0) {
      // Lost data is told, and which disk was cut, never anything else.
      for (const std::string& line : testsupport::Lines(result.err)) {
        EXPECT_TRUE(line.rfind("melsep: " + path + ": warning: ", 0) == 0 ||
                    line.rfind("melsep: " + path + ": note: ", 0) == 0)
            << line;
      }
    } else {
      EXPECT_EQ(result.status, 1);
      const std::string prefix = "melsep: " + path + ": ";
      EXPECT_TRUE(result.err == prefix + "no D88 disk in this file\n" ||
                  result.err == prefix +
                                    "disk 1 holds none of the sectors melsep "
                                    "cuts (not this kind of disk?)\n")
          << result.err;
    }
  }
}

}  // namespace
