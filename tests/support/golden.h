// Golden text files of the screen tests: a screen dump compared with a text
// file a reviewer reads.  KELP_UPDATE_GOLDEN=1 (anything but empty or "0")
// writes the file anew from the dump, after a deliberate change of the look.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace kelp::test {

inline void ExpectGoldenFile(const std::string& path, const std::string& dump) {
  const char* update = std::getenv("KELP_UPDATE_GOLDEN");
  if (update && *update && std::string(update) != "0") {
    std::ofstream(path, std::ios::binary) << dump;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path << " is missing; run with KELP_UPDATE_GOLDEN=1 to write it";
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(dump, want.str()) << "the screen differs from " << path;
}

}  // namespace kelp::test
