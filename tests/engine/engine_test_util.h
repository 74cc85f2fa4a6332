// Shared pieces of the engine tests: a scratch directory that is the current
// directory, file helpers, and the packet builder and reader of
// tests/support over byte vectors.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/dos.h"
#include "engine/codec.h"
#include "engine/packet.h"
#include "tests/support/packet_bytes.h"

namespace kelp::test {

using Bytes = std::vector<uint8_t>;

inline Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline void WriteText(const std::string& path, const std::string& text) {
  WriteBytes(path, Bytes(text.begin(), text.end()));
}

inline bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Text that compresses: lines of a Pascal-like program, varied by seed.
inline std::string SampleText(size_t size, unsigned seed) {
  std::string s;
  unsigned x = seed * 2654435761u + 1;
  static const char* kWords[] = {"begin", "end;", "procedure", "var", "integer", "writeln(", "if", "then",
                                 "else", "repeat", "until", "for", ":=", "do", "Count", "Index", "Result"};
  while (s.size() < size) {
    x = x * 1103515245u + 12345u;
    s += kWords[(x >> 16) % 17];
    s += ((x >> 8) % 7 == 0) ? "\r\n" : " ";
  }
  s.resize(size);
  return s;
}

// Bytes that do not compress.
inline Bytes RandomBytes(size_t size, unsigned seed) {
  Bytes b(size);
  uint32_t x = seed * 747796405u + 2891336453u;
  for (auto& c : b) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<uint8_t>(x);
  }
  return b;
}

// A fresh directory made current for the test, and a clean engine.
class EngineDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = CurrentDir();
    ASSERT_EQ(dir_.Make(TempRoot(), "kelp-engine-test-"), 0);
    ASSERT_EQ(ChangeDir(dir_.Path()), 0);
    SetFaultHook(nullptr);
    InitEngine();
  }
  void TearDown() override {
    SetFaultHook(nullptr);
    InitEngine();
    ChangeDir(old_cwd_);
  }
  // Names in the directory, sorted.
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    SearchRec rec;
    for (uint16_t st = FindFirst("*", kAttrAnyFile, rec); st == 0; st = FindNext(rec)) {
      if (rec.name != "." && rec.name != "..") names.push_back(rec.name);
    }
    return names;
  }
  std::string old_cwd_;
  TempDir dir_;
};

// ---- An independent reader of the packet format ----------------------------

inline uint16_t BitwiseCrc16(const uint8_t* p, size_t n, uint16_t crc = 0) {
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
  }
  return crc;
}

inline uint32_t Le32(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) | (static_cast<uint32_t>(b[at + 2]) << 16) |
         (static_cast<uint32_t>(b[at + 3]) << 24);
}
inline uint16_t Le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
// The packet reader of tests/support over bytes read from a file.
inline ParsedPacket ParsePacket(const Bytes& b) {
  return ParsePacket(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

// A packet built by hand: stored entries with the texts "text <i>", the
// author "AUTHOR" and no other field, the end marker and a trailer.
inline Bytes HandPacket(const std::vector<std::string>& names, const std::string& title = "TITLE") {
  std::vector<HandEntry> entries;
  for (size_t i = 0; i < names.size(); ++i) {
    HandEntry e;
    e.name = names[i];
    e.text = "text " + std::to_string(i);
    e.subject = e.keys = e.packet = "";
    e.date = e.time = 0;
    e.crc32 = 0;
    entries.push_back(e);
  }
  PacketSpec spec;
  spec.title = title;
  const std::string p = BuildPacket(entries, spec);
  return Bytes(p.begin(), p.end());
}

}  // namespace kelp::test
