// Shared pieces of the engine tests: a scratch directory that is the current
// directory, file helpers, and a packet parser of its own that checks every
// header, checksum and CRC-16 of what the engine wrote.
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

struct ParsedEntry {
  std::string name;
  char method = 0;
  uint32_t packed = 0;
  uint32_t unpacked = 0;
  uint16_t time = 0, date = 0, attribute = 0;
  uint32_t crc32 = 0;
  std::string subject, author, keywords, packet_name;
  uint16_t crc16 = 0;
  std::string text;  // the expanded text
};

struct ParsedPacket {
  std::string error;  // empty when the packet is well-formed
  std::vector<ParsedEntry> entries;
  bool has_trailer = false;
  std::string title;
  uint16_t count = 0;
};

inline uint32_t Le32(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) | (static_cast<uint32_t>(b[at + 2]) << 16) |
         (static_cast<uint32_t>(b[at + 3]) << 24);
}
inline uint16_t Le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
inline std::string Pstr(const Bytes& b, size_t at, size_t cap) {
  size_t n = std::min<size_t>(b[at], cap);
  return std::string(b.begin() + static_cast<long>(at) + 1, b.begin() + static_cast<long>(at + 1 + n));
}

// Parses a packet that starts with its first entry (as the engine writes
// them): every entry header (size byte, dashes, checksum over bytes 2 ..
// size + 1), its packed data expanded and checked against its CRC-16, the end
// marker, and an optional trailer with the signature right behind it.
inline ParsedPacket ParsePacket(const Bytes& b) {
  ParsedPacket out;
  size_t pos = 0;
  Lh1Codec codec;
  for (;;) {
    if (pos >= b.size()) {
      out.error = "no end marker";
      return out;
    }
    if (b[pos] == 0) break;
    if (pos + 189 > b.size()) {
      out.error = "header cut at " + std::to_string(pos);
      return out;
    }
    const size_t n = b[pos + 186];
    if (b[pos] != 187 + n) {
      out.error = "size byte at " + std::to_string(pos);
      return out;
    }
    if (b[pos + 2] != '-' || b[pos + 3] != 'k' || b[pos + 4] != 'p' || b[pos + 6] != '-') {
      out.error = "method at " + std::to_string(pos);
      return out;
    }
    unsigned sum = 0;
    for (size_t i = 2; i <= b[pos] + 1u; ++i) sum += b[pos + i];
    if ((sum & 0xFF) != b[pos + 1]) {
      out.error = "checksum at " + std::to_string(pos);
      return out;
    }
    ParsedEntry e;
    e.method = static_cast<char>(b[pos + 5]);
    e.packed = Le32(b, pos + 7);
    e.unpacked = Le32(b, pos + 11);
    e.time = Le16(b, pos + 15);
    e.date = Le16(b, pos + 17);
    e.attribute = Le16(b, pos + 19);
    e.crc32 = Le32(b, pos + 21);
    e.packet_name = Pstr(b, pos + 25, 12);
    e.subject = Pstr(b, pos + 38, 40);
    e.author = Pstr(b, pos + 79, 35);
    e.keywords = Pstr(b, pos + 115, 70);
    e.name.assign(b.begin() + static_cast<long>(pos) + 187, b.begin() + static_cast<long>(pos + 187 + n));
    e.crc16 = Le16(b, pos + 187 + n);
    const size_t data = pos + 189 + n;
    if (data + e.packed > b.size()) {
      out.error = "data cut at " + std::to_string(pos);
      return out;
    }
    if (e.method == '0') {
      if (e.packed != e.unpacked) {
        out.error = "stored sizes differ at " + std::to_string(pos);
        return out;
      }
      e.text.assign(b.begin() + static_cast<long>(data), b.begin() + static_cast<long>(data + e.packed));
    } else if (e.method == '1') {
      size_t at = data;
      const size_t end = data + e.packed;
      CodecRead in = [&](uint8_t* buf, size_t want, size_t& got) {
        got = std::min(want, end - at);
        std::copy(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + got), buf);
        at += got;
        return uint16_t{0};
      };
      CodecWrite sink = [&](const uint8_t* buf, size_t k) {
        e.text.append(reinterpret_cast<const char*>(buf), k);
        return uint16_t{0};
      };
      DecodeResult res;
      if (codec.Decode(in, e.packed, e.unpacked, sink, nullptr, res) != 0) {
        out.error = "decode at " + std::to_string(pos);
        return out;
      }
    } else {
      out.error = "method character at " + std::to_string(pos);
      return out;
    }
    if (e.text.size() != e.unpacked ||
        BitwiseCrc16(reinterpret_cast<const uint8_t*>(e.text.data()), e.text.size()) != e.crc16) {
      out.error = "CRC-16 of entry " + e.name;
      return out;
    }
    out.entries.push_back(std::move(e));
    pos = data + out.entries.back().packed;
  }
  const size_t rest = b.size() - pos - 1;
  if (rest == 129) {
    const std::string sig = Pstr(b, pos + 1, 60);
    if (sig != std::string(kTrailerSignature)) {
      out.error = "trailer signature";
      return out;
    }
    out.has_trailer = true;
    out.title = Pstr(b, pos + 1 + 61, 65);
    out.count = Le16(b, pos + 1 + 127);
  } else if (rest != 0) {
    out.error = "bytes behind the end marker: " + std::to_string(rest);
  }
  return out;
}

// A packet built by hand: stored entries with the texts "text <i>", the
// author "AUTHOR", the end marker and a trailer.
inline Bytes HandPacket(const std::vector<std::string>& names, const std::string& title = "TITLE") {
  Bytes b;
  for (size_t i = 0; i < names.size(); ++i) {
    EntryHeader h;
    h.SetMethod('0');
    std::string text = "text " + std::to_string(i);
    h.packed_size = h.unpacked_size = static_cast<uint32_t>(text.size());
    h.name.Set(names[i]);
    h.author.Set("AUTHOR");
    h.crc16 = BitwiseCrc16(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    h.Seal();
    uint8_t disk[300];
    size_t n = EncodeHeaderDisk(h, disk);
    b.insert(b.end(), disk, disk + n);
    b.insert(b.end(), text.begin(), text.end());
  }
  b.push_back(0);
  PacketTrailer t;
  t.signature.Set(kTrailerSignature);
  t.title.Set(title);
  t.count = static_cast<uint16_t>(names.size());
  uint8_t tr[kTrailerSize];
  EncodeTrailer(t, tr);
  b.insert(b.end(), tr, tr + kTrailerSize);
  return b;
}

inline std::vector<std::string> EntryNames(const ParsedPacket& p) {
  std::vector<std::string> names;
  for (const auto& e : p.entries) names.push_back(e.name);
  return names;
}

}  // namespace kelp::test
