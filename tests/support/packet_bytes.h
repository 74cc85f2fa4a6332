// Packet bytes for tests, built and read without the engine's own record
// code: one builder (entries laid out by hand, faults on request) and one
// reader (every header, checksum and CRC-16 checked, texts expanded), so that
// a test states what a packet holds and what the engine made of it.
//
//   std::string p = test::BuildPacket({{.name = "A.PAS", .text = "begin end."}});
//   test::ParsedPacket parsed = test::ParsePacket(p);
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/codec.h"
#include "engine/crc.h"
#include "engine/packet.h"

namespace kelp::test {

// ---- Little pieces ------------------------------------------------------------

inline uint16_t TextCrc16(std::string_view text) {
  uint16_t crc = 0;
  for (unsigned char c : text) {
    crc ^= c;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}
// The snippet CRC-32: reflected, register from 0xFFFFFFFF, no final inversion.
inline uint32_t TextCrc32(std::string_view text) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : text) {
    crc ^= c;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc;
}

inline void Put16(std::string& b, uint16_t v) {
  b += static_cast<char>(v & 0xFF);
  b += static_cast<char>(v >> 8);
}
inline void Put32(std::string& b, uint32_t v) {
  Put16(b, static_cast<uint16_t>(v & 0xFFFF));
  Put16(b, static_cast<uint16_t>(v >> 16));
}
inline void PutString(std::string& b, std::string_view s, size_t capacity) {
  const size_t n = std::min(s.size(), capacity);
  b += static_cast<char>(n);
  b += s.substr(0, n);
  b += std::string(capacity - n, '\0');
}
inline uint16_t Get16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8));
}
inline uint32_t Get32(std::string_view b, size_t at) { return Get16(b, at) | (static_cast<uint32_t>(Get16(b, at + 2)) << 16); }
inline std::string GetString(std::string_view b, size_t at, size_t capacity) {
  return std::string(b.substr(at + 1, std::min<size_t>(static_cast<uint8_t>(b[at]), capacity)));
}

// ---- Building -------------------------------------------------------------------

inline constexpr uint16_t kSampleDate = (16 << 9) | (8 << 5) | 30;  // 1996-08-30
inline constexpr uint16_t kSampleTime = (9 << 11) | (36 << 5) | 6;  // 09:36:12

struct HandEntry {
  std::string name;
  std::string text;
  std::string subject = "Subject";
  std::string author = "AUTHOR";
  std::string keys = "KEYS";
  std::string packet = "HAND.KLP";
  char method = '0';  // '1': the text compressed by the engine's codec
  uint16_t date = kSampleDate;
  uint16_t time = kSampleTime;
  uint16_t attribute = 0;
  std::optional<uint32_t> crc32;     // the text's own snippet CRC-32 when not given
  std::optional<uint32_t> unpacked;  // a size that lies, in place of the text's
  bool bad_checksum = false;
  bool bad_crc16 = false;
};

// The packed data of a text: itself, or the codec's stream.
inline std::string PackedData(const HandEntry& e) {
  if (e.method != '1' || e.text.empty()) return e.text;
  Lh1Codec codec;
  size_t at = 0;
  std::string out;
  CodecRead in = [&](uint8_t* buf, size_t want, size_t& got) {
    got = std::min(want, e.text.size() - at);
    std::copy_n(e.text.data() + at, got, reinterpret_cast<char*>(buf));
    at += got;
    return uint16_t{0};
  };
  CodecWrite sink = [&](const uint8_t* buf, size_t n) {
    out.append(reinterpret_cast<const char*>(buf), n);
    return uint16_t{0};
  };
  ProgressState progress;
  EncodeResult res;
  if (codec.Encode(in, sink, static_cast<uint32_t>(e.text.size()), nullptr, progress, false, res) != 0) return {};
  return out;
}

// Sets the checksum byte of the header at `at` from its bytes (after a test
// changed a field in place).
inline void ResealHeader(std::string& b, size_t at = 0) {
  unsigned sum = 0;
  const size_t size = static_cast<uint8_t>(b[at]);
  for (size_t i = 2; i < 2 + size; ++i) sum += static_cast<uint8_t>(b[at + i]);
  b[at + 1] = static_cast<char>(sum & 0xFF);
}

inline std::string EntryBytes(const HandEntry& e) {
  const std::string data = PackedData(e);
  std::string h;
  h += static_cast<char>((kHeaderFixedSize + e.name.size()) & 0xFF);
  h += '\0';  // the checksum, below
  h += std::string("-kp") + e.method + "-";
  Put32(h, static_cast<uint32_t>(data.size()));
  Put32(h, e.unpacked ? *e.unpacked : static_cast<uint32_t>(e.text.size()));
  Put16(h, e.time);
  Put16(h, e.date);
  Put16(h, e.attribute);
  Put32(h, e.crc32 ? *e.crc32 : TextCrc32(e.text));
  PutString(h, e.packet, 12);
  PutString(h, e.subject, 40);
  PutString(h, e.author, 35);
  PutString(h, e.keys, 70);
  h += static_cast<char>(e.name.size());
  h += e.name;
  Put16(h, static_cast<uint16_t>(TextCrc16(e.text) ^ (e.bad_crc16 ? 0x5555 : 0)));
  ResealHeader(h);
  if (e.bad_checksum) h[1] = static_cast<char>(h[1] + 1);
  return h + data;
}

inline std::string TrailerBytes(std::string_view title, uint16_t count) {
  std::string t;
  PutString(t, kTrailerSignature, 60);
  PutString(t, title, kMaxTitle);
  Put16(t, count);
  return t;
}

struct PacketSpec {
  std::string leading;            // bytes in front of the first entry
  int trailer_count = -1;         // -1: the number of entries
  std::string title = "HAND MADE";
  bool trailer = true;
};

// Leading bytes, the entries, the end marker and the trailer.
inline std::string BuildPacket(const std::vector<HandEntry>& entries, const PacketSpec& spec = {}) {
  std::string p = spec.leading;
  for (const HandEntry& e : entries) p += EntryBytes(e);
  p += '\0';
  if (spec.trailer) {
    p += TrailerBytes(spec.title,
                      static_cast<uint16_t>(spec.trailer_count < 0 ? entries.size() : spec.trailer_count));
  }
  return p;
}

// ---- Reading --------------------------------------------------------------------

struct ParsedEntry {
  size_t offset = 0;  // of its header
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

// Reads a packet that starts with its first entry (as the engine writes
// them): every entry header (size byte, dashes, checksum over bytes 2 ..
// size + 1), its packed data expanded and checked against its CRC-16, the end
// marker, and an optional trailer with the signature right behind it.
inline ParsedPacket ParsePacket(std::string_view b) {
  ParsedPacket out;
  size_t pos = 0;
  Lh1Codec codec;
  auto at = [&](size_t i) { return static_cast<uint8_t>(b[i]); };
  for (;;) {
    const std::string where = " at " + std::to_string(pos);
    if (pos >= b.size()) {
      out.error = "no end marker";
      return out;
    }
    if (at(pos) == 0) break;
    if (pos + kHeaderFixedSize + 2 > b.size()) {
      out.error = "header cut" + where;
      return out;
    }
    const size_t n = at(pos + 186);
    if (at(pos) != kHeaderFixedSize + n || pos + kHeaderFixedSize + n + 2 > b.size()) {
      out.error = "size byte" + where;
      return out;
    }
    if (b[pos + 2] != '-' || b[pos + 3] != 'k' || b[pos + 4] != 'p' || b[pos + 6] != '-') {
      out.error = "method" + where;
      return out;
    }
    unsigned sum = 0;
    for (size_t i = 2; i <= at(pos) + 1u; ++i) sum += at(pos + i);
    if ((sum & 0xFF) != at(pos + 1)) {
      out.error = "checksum" + where;
      return out;
    }
    ParsedEntry e;
    e.offset = pos;
    e.method = b[pos + 5];
    e.packed = Get32(b, pos + 7);
    e.unpacked = Get32(b, pos + 11);
    e.time = Get16(b, pos + 15);
    e.date = Get16(b, pos + 17);
    e.attribute = Get16(b, pos + 19);
    e.crc32 = Get32(b, pos + 21);
    e.packet_name = GetString(b, pos + 25, 12);
    e.subject = GetString(b, pos + 38, 40);
    e.author = GetString(b, pos + 79, 35);
    e.keywords = GetString(b, pos + 115, 70);
    e.name = std::string(b.substr(pos + kHeaderFixedSize, n));
    e.crc16 = Get16(b, pos + kHeaderFixedSize + n);
    const size_t data = pos + kHeaderFixedSize + 2 + n;
    if (data + e.packed > b.size()) {
      out.error = "data cut" + where;
      return out;
    }
    if (e.method == '0') {
      if (e.packed != e.unpacked) {
        out.error = "stored sizes differ" + where;
        return out;
      }
      e.text = std::string(b.substr(data, e.packed));
    } else if (e.method == '1') {
      size_t in_at = data;
      const size_t end = data + e.packed;
      CodecRead in = [&](uint8_t* buf, size_t want, size_t& got) {
        got = std::min(want, end - in_at);
        std::copy_n(b.data() + in_at, got, reinterpret_cast<char*>(buf));
        in_at += got;
        return uint16_t{0};
      };
      CodecWrite sink = [&](const uint8_t* buf, size_t k) {
        e.text.append(reinterpret_cast<const char*>(buf), k);
        return uint16_t{0};
      };
      DecodeResult res;
      if (codec.Decode(in, e.packed, e.unpacked, sink, nullptr, res) != 0) {
        out.error = "decode" + where;
        return out;
      }
    } else {
      out.error = "method character" + where;
      return out;
    }
    if (e.text.size() != e.unpacked || TextCrc16(e.text) != e.crc16) {
      out.error = "CRC-16 of entry " + e.name;
      return out;
    }
    pos = data + e.packed;
    out.entries.push_back(std::move(e));
  }
  const size_t rest = b.size() - pos - 1;
  if (rest == kTrailerSize) {
    if (GetString(b, pos + 1, 60) != kTrailerSignature) {
      out.error = "trailer signature";
      return out;
    }
    out.has_trailer = true;
    out.title = GetString(b, pos + 1 + 61, kMaxTitle);
    out.count = Get16(b, pos + 1 + 127);
  } else if (rest != 0) {
    out.error = "bytes behind the end marker: " + std::to_string(rest);
  }
  return out;
}

inline std::vector<std::string> EntryNames(const ParsedPacket& p) {
  std::vector<std::string> names;
  for (const auto& e : p.entries) names.push_back(e.name);
  return names;
}

}  // namespace kelp::test
