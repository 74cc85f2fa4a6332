// The update's fixed tables: the subject areas (every packet of the library
// with its title), the snippets that an update removes as obsolete, and the
// introduction shown on its first screen.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelp {

inline constexpr int kAreaCount = 58;
inline constexpr size_t kAreaRowLength = 49;  // name, comma, description, blanks
// Row n (1-based) of the area table: exactly 49 characters.
std::string_view AreaRow(int n);

inline constexpr std::string_view kUnknownTitle = "UNKNOWN TITLE";
// The title of a new packet: the first row that holds the packet's file name
// anywhere in its 49 characters (a case-sensitive substring test) gives the
// text after its first comma, trimmed; no such row gives "UNKNOWN TITLE".
std::string AreaTitle(std::string_view packet_path);

inline constexpr int kObsoleteSlots = 20;
struct ObsoleteItem {
  std::string packet;  // packet file name; empty: the slot is free
  uint32_t crc32 = 0;  // the snippet's CRC-32 field
};
using ObsoleteTable = std::array<ObsoleteItem, kObsoleteSlots>;
// Stores one slot (1-based); a slot above 20 is ignored.
void ObsoleteSlot(ObsoleteTable& table, int slot, uint32_t crc32, std::string_view packet);
// The table as an update carries it: slots 1 to 12 filled, 13 to 20 free.
ObsoleteTable ObsoleteItems();

inline constexpr int kIntroLines = 10;
// The introduction, "~" switching to the highlight and back.
const std::array<std::string_view, kIntroLines>& IntroText();

}  // namespace kelp
