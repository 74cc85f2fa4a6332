// Whole files as bytes for the tests: read (empty when the file cannot be
// read) and written (replacing what was there).
#pragma once

#include <fstream>
#include <iterator>
#include <string>

namespace kelp::test {

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace kelp::test
