// Helpers of the codec tests and benchmark: one-member LZH archives (to read
// the lh1 fixtures and to hand our streams to an independent decoder), a
// corpus of Pascal sources, and memory sources and sinks for the codec.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/codec.h"

namespace kelp::lzhtest {

using Bytes = std::vector<uint8_t>;

inline bool ReadWholeFile(const std::string& path, Bytes& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

inline bool WriteWholeFile(const std::string& path, const Bytes& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(f);
}

inline uint16_t Le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
inline uint32_t Le32(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
         (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

struct LzhMember {
  int level = 0;
  std::string method;  // "-lh1-", "-lh0-", ...
  std::string name;
  uint32_t original = 0;
  uint16_t crc16 = 0;
  Bytes packed;        // the packed data alone (extended headers removed)
};

// Reads the first member of an archive with a level 0, 1 or 2 header.
inline bool ParseFirstMember(const Bytes& a, LzhMember& m, std::string& why) {
  if (a.size() < 24) return (why = "too short", false);
  m.level = a[20];
  m.method.assign(reinterpret_cast<const char*>(&a[2]), 5);
  uint32_t packed = Le32(a, 7);
  m.original = Le32(a, 11);
  size_t data = 0;
  if (m.level == 0 || m.level == 1) {
    const size_t h = a[0];
    const size_t n = a[21];
    if (22 + n + 2 > a.size()) return (why = "name past end", false);
    m.name.assign(reinterpret_cast<const char*>(&a[22]), n);
    m.crc16 = Le16(a, 22 + n);
    data = h + 2;
    if (m.level == 1) {
      // Extended headers follow the base header and count in the packed size;
      // each one ends with the size of the next.
      uint16_t next = Le16(a, h);
      const size_t start = data;
      while (next != 0) {
        if (data + next > a.size() || next < 3) return (why = "bad extended header", false);
        data += next;
        next = Le16(a, data - 2);
      }
      if (data - start > packed) return (why = "extended headers exceed packed size", false);
      packed -= static_cast<uint32_t>(data - start);
    }
  } else if (m.level == 2) {
    data = Le16(a, 0);
    m.crc16 = Le16(a, 21);
    // Name from extended header type 1.
    size_t at = 24;
    uint16_t next = Le16(a, at);
    at += 2;
    while (next != 0 && at + next <= data) {
      if (a[at] == 1) m.name.assign(reinterpret_cast<const char*>(&a[at + 1]), next - 3);
      at += next;
      next = Le16(a, at - 2);
    }
  } else {
    return (why = "unknown header level " + std::to_string(m.level), false);
  }
  if (data + packed > a.size()) return (why = "packed data past end", false);
  m.packed.assign(a.begin() + static_cast<long>(data), a.begin() + static_cast<long>(data + packed));
  return true;
}

// A one-member archive with a level-0 header.
inline Bytes MakeLevel0Archive(const std::string& name, const char* method, const Bytes& packed,
                               uint32_t original, uint16_t crc16) {
  Bytes h;
  const size_t hsize = 22 + name.size();  // bytes behind the first two
  h.reserve(2 + hsize + packed.size() + 1);
  h.push_back(static_cast<uint8_t>(hsize));
  h.push_back(0);
  h.insert(h.end(), method, method + 5);
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put32(static_cast<uint32_t>(packed.size()));
  put32(original);
  put32(0x2D5A4C86);  // a DOS time and date (2002-10-26 09:36:12)
  h.push_back(0x20);  // attribute: archive
  h.push_back(0);     // level 0
  h.push_back(static_cast<uint8_t>(name.size()));
  h.insert(h.end(), name.begin(), name.end());
  h.push_back(static_cast<uint8_t>(crc16));
  h.push_back(static_cast<uint8_t>(crc16 >> 8));
  unsigned sum = 0;
  for (size_t i = 2; i < h.size(); ++i) sum += h[i];
  h[1] = static_cast<uint8_t>(sum);
  h.insert(h.end(), packed.begin(), packed.end());
  h.push_back(0);  // end of archive
  return h;
}

inline const char* kFpcSourceDir = "/usr/share/fpcsrc";

// Pascal sources (.pas, .pp, .inc) in path order, concatenated until `limit`
// bytes (the last file cut).  Empty when the sources are not installed.
inline Bytes PascalCorpus(size_t limit) {
  namespace fs = std::filesystem;
  Bytes out;
  std::error_code ec;
  if (!fs::is_directory(kFpcSourceDir, ec)) return out;
  std::vector<std::string> files;
  for (auto it = fs::recursive_directory_iterator(kFpcSourceDir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const std::string ext = it->path().extension().string();
    if (ext == ".pas" || ext == ".pp" || ext == ".inc") files.push_back(it->path().string());
  }
  std::sort(files.begin(), files.end());
  Bytes one;
  for (const std::string& f : files) {
    if (out.size() >= limit) break;
    if (!ReadWholeFile(f, one)) continue;
    const size_t take = std::min(one.size(), limit - out.size());
    out.insert(out.end(), one.begin(), one.begin() + static_cast<long>(take));
  }
  return out;
}

// A codec source over memory, in blocks; optionally failing at the k-th call.
struct MemorySource {
  const Bytes* data = nullptr;
  size_t pos = 0;
  int calls = 0;
  int fail_at_call = -1;  // 0-based call that answers `fail_code`
  uint16_t fail_code = 0;

  CodecRead Reader() {
    return [this](uint8_t* buf, size_t n, size_t& got) -> uint16_t {
      got = 0;
      if (calls++ == fail_at_call) return fail_code;
      got = std::min(n, data->size() - pos);
      if (got > 0) std::memcpy(buf, data->data() + pos, got);
      pos += got;
      return 0;
    };
  }
};

struct MemorySink {
  Bytes data;
  std::vector<size_t> blocks;  // size of every write
  int fail_at_call = -1;
  uint16_t fail_code = 101;

  CodecWrite Writer() {
    return [this](const uint8_t* buf, size_t n) -> uint16_t {
      if (static_cast<int>(blocks.size()) == fail_at_call) return fail_code;
      blocks.push_back(n);
      data.insert(data.end(), buf, buf + n);
      return 0;
    };
  }
};

}  // namespace kelp::lzhtest
