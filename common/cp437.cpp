/*
 * Translates between CP437 bytes and Unicode, UTF-8, plain ASCII and line shapes. Two tables, for
 * the bytes below 0x20 and from 0x80 up, are the base: Cp437ToUnicode reads them directly, and
 * UnicodeToCp437 searches a sorted reverse table built from it on first use. The string functions
 * convert one character at a time, with AppendUtf8 as the encoder. Nothing changes in the tables
 * once they are built.
 */
#include "common/cp437.h"

#include <algorithm>
#include <array>
#include <utility>

namespace kelp {

namespace {

constexpr char16_t kLow[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};

constexpr char16_t kHigh[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// ASCII stand-ins for 0x80..0xFF.
constexpr char kAsciiHigh[129] =
    "CueaaaaceeeiiiAA"   // 80
    "EaAooouuyOUcLYPf"   // 90
    "aiounNao?--24!<>"   // A0
    "###|++++++|+++++"   // B0
    "++++-+++++++++-+"   // C0
    "+++++++++++#####"   // D0
    "aBGpSsmtPTOd8fen"   // E0
    "=+><||/=o..Vn2# ";  // F0

// Pairs of code point and byte, sorted by code point for a binary search. The 224 entries are the
// bytes 0x20 to 0xFF; the glyphs of the control bytes are left out, so U+263A does not lead back
// to 0x01.
struct ReverseTable {
  std::array<std::pair<char32_t, uint8_t>, 224> entries;
  ReverseTable() {
    for (int c = 0x20; c < 0x100; ++c) entries[c - 0x20] = {Cp437ToUnicode(static_cast<uint8_t>(c)), static_cast<uint8_t>(c)};
    std::sort(entries.begin(), entries.end());
  }
};

}  // namespace

// The bytes 0x20 to 0x7E are their own code points, and 0x7F is in neither table, so it gets its
// value here. 0x82 takes kHigh[2], which is U+00E9.
char32_t Cp437ToUnicode(uint8_t c) {
  if (c < 0x20) return kLow[c];
  if (c < 0x7F) return c;
  if (c == 0x7F) return 0x2302;
  return kHigh[c - 0x80];
}

int UnicodeToCp437(char32_t u) {
  if (u < 0x20) return -1;
  if (u < 0x7F) return static_cast<int>(u);
  static const ReverseTable table;
  // Byte 0 sorts before each stored byte, so the search stops on the entry for u itself if there
  // is one: U+00E9 lands on the pair with 0x82.
  auto it = std::lower_bound(table.entries.begin(), table.entries.end(), std::make_pair(u, uint8_t{0}));
  if (it != table.entries.end() && it->first == u) return it->second;
  // A few look-alikes that keyboards produce.
  switch (u) {
    case 0x03B2: return 0xE1;  // Greek beta -> sharp s
    case 0x03BC: return 0xE6;  // Greek mu -> micro sign
    case 0x2126: return 0xEA;  // ohm sign -> omega
    case 0x2211: return 0xE4;  // n-ary sum -> sigma
    case 0x2205: return 0xED;  // empty set -> phi
    case 0x2208: return 0xEE;  // element of -> epsilon
  }
  return -1;
}

char Cp437ToAscii(uint8_t c) {
  if (c >= 0x20 && c < 0x7F) return static_cast<char>(c);
  if (c >= 0x80) return kAsciiHigh[c - 0x80];
  switch (c) {
    case 0x10: return '>';
    case 0x11: return '<';
    case 0x18: return '^';
    case 0x19: return 'v';
    case 0x1A: return '>';
    case 0x1B: return '<';
    case 0x1E: return '^';
    case 0x1F: return 'v';
    case 0x07: case 0x09: return 'o';
    case 0x7F: return '^';
    default: return ' ';
  }
}

// Corners, tees and crosses list four bytes each: the single line, the double line, then the two
// mixed forms, such as 0xDA, 0xC9, 0xD5 and 0xD6 for the top left corner.
LineShape Cp437LineShape(uint8_t c) {
  switch (c) {
    case 0xC4: case 0xCD: return LineShape::Horizontal;
    case 0xB3: case 0xBA: return LineShape::Vertical;
    case 0xDA: case 0xC9: case 0xD5: case 0xD6: return LineShape::TopLeft;
    case 0xBF: case 0xBB: case 0xB8: case 0xB7: return LineShape::TopRight;
    case 0xC0: case 0xC8: case 0xD4: case 0xD3: return LineShape::BottomLeft;
    case 0xD9: case 0xBC: case 0xBE: case 0xBD: return LineShape::BottomRight;
    case 0xC3: case 0xCC: case 0xC6: case 0xC7: return LineShape::TeeLeft;
    case 0xB4: case 0xB9: case 0xB5: case 0xB6: return LineShape::TeeRight;
    case 0xC2: case 0xCB: case 0xD1: case 0xD2: return LineShape::TeeTop;
    case 0xC1: case 0xCA: case 0xCF: case 0xD0: return LineShape::TeeBottom;
    case 0xC5: case 0xCE: case 0xD8: case 0xD7: return LineShape::Cross;
    case 0xB0: case 0xB1: case 0xB2: return LineShape::Shade;
    case 0xDB: case 0xDC: case 0xDD: case 0xDE: case 0xDF: case 0xFE: return LineShape::Block;
    default: return LineShape::None;
  }
}

// The lead byte tells the length and each following byte carries six bits: U+2502 gives E2 94 82.
// The value is not checked, so callers must pass real code points.
void AppendUtf8(std::string& out, char32_t u) {
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else if (u < 0x10000) {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (u >> 18));
    out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

// Control bytes turn into glyphs here, a line feed into U+25D9, so this suits screen cells and not
// text with line ends.
std::string Cp437ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) AppendUtf8(out, Cp437ToUnicode(c));
  return out;
}

std::string Cp437TextToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Cp437ToUnicode would turn line ends into glyphs, so the table is read directly. Utf8ToCp437
  // brings the result back unchanged except for 0x7F, which it drops.
  for (unsigned char c : text) AppendUtf8(out, c < 0x80 ? char32_t{c} : char32_t{kHigh[c - 0x80]});
  return out;
}

std::string Utf8ToCp437(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<unsigned char>(text[i]);
    char32_t u = b;
    size_t n = 1;
    if (b >= 0xF8) { ++i; continue; }  // no UTF-8 byte
    else if (b >= 0xF0) { u = b & 0x07; n = 4; }
    else if (b >= 0xE0) { u = b & 0x0F; n = 3; }
    else if (b >= 0xC0) { u = b & 0x1F; n = 2; }
    else if (b >= 0x80) { ++i; continue; }  // stray continuation byte
    // A lead byte without its continuation bytes (text in another code,
    // a sequence cut short) is dropped alone: the bytes behind it stay.
    size_t k = 1;
    while (k < n && i + k < text.size() && (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80) ++k;
    if (k < n) {
      ++i;
      continue;
    }
    // For C3 A9 the lead byte leaves 3 and the next one adds 0x29: 3 * 64 + 41 = 233, U+00E9,
    // which becomes 0x82.
    for (k = 1; k < n; ++k) u = (u << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += n;
    // UnicodeToCp437 gives -1 below 0x20, so without this line the control characters would be
    // dropped.
    if (u < 0x20) { out += static_cast<char>(u); continue; }  // keep line ends and tabs
    int c = UnicodeToCp437(u);
    if (c >= 0) out += static_cast<char>(c);
  }
  return out;
}

}  // namespace kelp
