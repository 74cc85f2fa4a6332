/*
 * Holds the update's built-in data and the lookups over it. The area rows are padded once, on
 * first use, and both the row lookup and the title search read that padded copy. The title search
 * supplies the title of a packet that Installer creates. The obsolete snippets are returned as a
 * fresh table by value, in the form that RemoveObsoleteItems walks.
 */
#include "update/areas.h"

#include "common/dos.h"

namespace kelp {

namespace {

// Packet name and description; each row is padded to 49 characters.
constexpr std::array<std::string_view, kAreaCount> kAreas = {
    "ANSI.KLP,ANSI CONTROL & OUTPUT",
    "ARCHIVES.KLP,ARCHIVE HANDLING",
    "CHARS.KLP,CHARACTER HANDLING & CONVERSION",
    "CMDLINE.KLP,COMMAND LINE PARSING",
    "COLOR.KLP,SCREEN COLOR ROUTINES",
    "COMM.KLP,SERIAL COMMUNICATIONS & MODEMS",
    "COPYMOVE.KLP,COPYING & MOVING FILES",
    "CRC.KLP,16/32 BIT CRC ROUTINES",
    "CRT.KLP,CRT UNIT & DIRECT SCREEN OUTPUT",
    "CURSOR.KLP,CURSOR CONTROL ROUTINES",
    "DATATYPE.KLP,DATA TYPES & CONVERSIONS",
    "DATETIME.KLP,DATE & TIME ROUTINES",
    "DELPHI.KLP,DELPHI PROGRAMMING",
    "DESQVIEW.KLP,DESQVIEW & MULTITASKING",
    "DIRS.KLP,DIRECTORY HANDLING ROUTINES",
    "DOS.KLP,DOS & ENVIRONMENT ROUTINES",
    "DRIVES.KLP,DISK DRIVE ROUTINES",
    "EGAVGA.KLP,EGA/VGA VIDEO ROUTINES",
    "ENCRYPT.KLP,ENCRYPTION & DECRYPTION",
    "ENTRY.KLP,DATA ENTRY & INPUT ROUTINES",
    "EXEC.KLP,EXECUTING PROGRAMS & SHELLS",
    "FAQ.KLP,FREQUENTLY ASKED QUESTIONS",
    "FILES.KLP,FILE HANDLING ROUTINES",
    "FINDREPL.KLP,FIND & REPLACE ROUTINES",
    "GRAPHICS.KLP,GRAPHICS ROUTINES",
    "HARDWARE.KLP,HARDWARE DETECTION & ACCESS",
    "INTERRUP.KLP,INTERRUPT HANDLING",
    "ISR.KLP,INTERRUPT SERVICE ROUTINES",
    "JOYSTICK.KLP,JOYSTICK ROUTINES",
    "KEYBOARD.KLP,KEYBOARD HANDLING ROUTINES",
    "MAIL.KLP,MAIL & MESSAGE HANDLING",
    "MATH.KLP,MATHEMATICAL ROUTINES",
    "MEMORY.KLP,MEMORY MANAGEMENT",
    "MENU.KLP,MENU ROUTINES",
    "MISC.KLP,ANYTHING NOT OTHERWISE CLASSIFIED",
    "MOUSE.KLP,MOUSE ROUTINES",
    "NETWORK.KLP,NETWORK ROUTINES",
    "NUMBERS.KLP,NUMBER FORMATTING & CONVERSION",
    "OOP.KLP,OBJECT ORIENTED PROGRAMMING",
    "PARSING.KLP,PARSING & TOKENIZING",
    "POINTERS.KLP,POINTERS & LINKED LISTS",
    "PRINTING.KLP,PRINTING/PRINTER MANAGEMENT ROUTINES",
    "RECORDS.KLP,RECORD HANDLING ROUTINES",
    "REDIRECT.KLP,DOS REDIRECTION & PIPES",
    "SAVESCRN.KLP,SAVING & RESTORING SCREENS",
    "SCREEN.KLP,SCREEN HANDLING ROUTINES",
    "SCROLL.KLP,SCROLLING ROUTINES",
    "SORTING.KLP,SORTING & SEARCHING",
    "SOUND.KLP,SOUND & MUSIC ROUTINES",
    "STREAMS.KLP,STREAMS & COLLECTIONS",
    "STRINGS.KLP,STRING HANDLING ROUTINES",
    "TEXTEDIT.KLP,TEXT EDITING ROUTINES",
    "TEXTFILE.KLP,TEXT FILE ROUTINES",
    "TEXTWNDW.KLP,TEXT WINDOW ROUTINES",
    "TIMING.KLP,TIMING & DELAY ROUTINES",
    "TSR.KLP,TSR PROGRAMMING",
    "UNITINFO.KLP,UNIT INFORMATION",
    "WIN-OS2.KLP,WINDOWS & OS2 STUFF",
};

// The lambda fills the static once, even with several threads calling, and the strings live until
// the program ends, which is why AreaRow can hand out views of them.
const std::array<std::string, kAreaCount>& PaddedRows() {
  static const std::array<std::string, kAreaCount> rows = [] {
    std::array<std::string, kAreaCount> r;
    for (int i = 0; i < kAreaCount; ++i) {
      r[i] = std::string(kAreas[i]);
      // Fills short rows with blanks, but would also cut a longer one at 49 characters, so name,
      // comma and description together must fit.
      r[i].resize(kAreaRowLength, ' ');
    }
    return r;
  }();
  return rows;
}

// The empty rows count towards kIntroLines: a row too many does not compile, a row too few leaves
// an empty line at the end.
constexpr std::array<std::string_view, kIntroLines> kIntro = {
    "This program adds the new ~KELP~ snippets of August 1996 to your library.",
    "Before it starts, tell it where your current ~KELP~ packet files are kept.",
    "",
    "Every new snippet is unpacked and added to the packet file it belongs to,",
    "in the directory you choose.  This works only when all of your packet",
    "files lie in that one directory, and they MUST be ~KELP~ verison 3.x  files.",
    "Packets of an older version have to be converted first, with the",
    "conversion program that comes with this update.",
    "When it has finished, please read ~NEWFOR.3xx~ and all the documentation.",
    "",
};

}  // namespace

std::string_view AreaRow(int n) {
  // Rows 1 to 58 map to indexes 0 to 57; 0, 59 or a negative number gives an empty view.
  if (n < 1 || n > kAreaCount) return {};
  return PaddedRows()[n - 1];
}

std::string AreaTitle(std::string_view packet_path) {
  std::string path = FromDosPath(packet_path);
  size_t cut = path.find_last_of("/:");
  std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  // The order of the rows decides when several hold the name: "S.KLP" gets the title of
  // ARCHIVES.KLP, the first match. A name in small letters finds no row, so the upper case that
  // DestinationPath applies matters here.
  for (const std::string& row : PaddedRows()) {
    // An empty name has to be passed over: find would report it in the first row, and it would get
    // that row's title.
    if (name.empty() || row.find(name) == std::string::npos) continue;
    // For CRC.KLP this leaves "16/32 BIT CRC ROUTINES" and the padding, which the loop below takes
    // off.
    std::string title = row.substr(row.find(',') + 1);
    while (!title.empty() && static_cast<unsigned char>(title.back()) <= 32) title.pop_back();
    size_t lead = title.find_first_not_of(' ');
    return lead == std::string::npos ? std::string() : title.substr(lead);
  }
  return std::string(kUnknownTitle);
}

void ObsoleteSlot(ObsoleteTable& table, int slot, uint32_t crc32, std::string_view packet) {
  // Slots below 1 are ignored as well, so no number can write outside the table.
  if (slot < 1 || slot > kObsoleteSlots) return;
  table[slot - 1].packet = std::string(packet);
  table[slot - 1].crc32 = crc32;
}

ObsoleteTable ObsoleteItems() {
  // The braces leave each slot with an empty name and CRC 0. One slot removes one snippet, so a
  // packet with two of them, such as SORTING.KLP in slots 4 and 5, takes two slots.
  ObsoleteTable t{};
  ObsoleteSlot(t, 1, 0xAFACF224, "CRC.KLP");
  ObsoleteSlot(t, 2, 0x89276D8A, "NETWORK.KLP");
  ObsoleteSlot(t, 3, 0x85719A19, "COMM.KLP");
  ObsoleteSlot(t, 4, 0xEE2ECC1E, "SORTING.KLP");
  ObsoleteSlot(t, 5, 0x65882E33, "SORTING.KLP");
  ObsoleteSlot(t, 6, 0xEAC4C320, "MISC.KLP");
  ObsoleteSlot(t, 7, 0x11844F9E, "CMDLINE.KLP");
  ObsoleteSlot(t, 8, 0xDE4433E7, "CMDLINE.KLP");
  ObsoleteSlot(t, 9, 0x11568992, "TEXTFILE.KLP");
  ObsoleteSlot(t, 10, 0x2A224EA0, "OOP.KLP");
  ObsoleteSlot(t, 11, 0x3CCC6C91, "DATETIME.KLP");
  ObsoleteSlot(t, 12, 0x9F508A88, "DELPHI.KLP");
  return t;
}

const std::array<std::string_view, kIntroLines>& IntroText() { return kIntro; }

}  // namespace kelp
