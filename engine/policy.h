// What every program decides about packets, written once: the packet lock,
// opening a packet to read or to change it, the fields of a new entry, the
// limits of the format and checking a packet whole.
//
// A program that changes a packet:
//
//   if (uint16_t st = OpenPacketForChange(name, /*create=*/true, created)) ...;
//   SetRewriteTitle(title);               // optional: else the old title stays
//   SetHeaderFieldsHook(...);             // FillEntryFields inside
//   AddFiles(masks);                      // the commit writes the trailer
//   ... EngineStatus(), RewriteEntryCount() ...
//   UnlockPacket();                       // or InitEngine, or the program ends
//
// Readers (list, cat, extract, verify) take no lock: a rewrite replaces the
// packet by a rename, so a reader sees the old or the new packet whole.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/packet.h"
#include "engine/snippet.h"

namespace kelp {

// ---- The packet lock -----------------------------------------------------------

// One exclusive lock per packet, held by the writer from before it reads the
// packet until after its commit.  It is an flock on the packet file; after
// the wait the name is checked to still lead to the file locked (a rewrite
// renames a new file over the name, and locks that file before the rename).
//
// Takes the lock of `name` (the lock of any other packet is let go first).
// When another program holds it, waits at most LockWaitLimit() milliseconds,
// calling OnWaitForPacket once when the wait begins; then 9973.  A packet
// that does not exist yet is 0 with nothing locked: CreatePacket creates it
// already locked (9963 when another program made it first).
[[nodiscard]] uint16_t LockPacket(const std::string& name);
// Lets the lock go (nothing when none is held).  InitEngine does the same.
void UnlockPacket();
// True while the lock of a packet is held (by this program).
bool PacketLocked();

// Called once when a writer starts to wait for a packet another program
// holds (to tell the user); an empty slot waits silently.
using WaitForPacketHook = std::function<void(const std::string& packet)>;
void SetWaitForPacketHook(WaitForPacketHook hook);
// The bounded wait, in milliseconds (15000; tests shorten it).
void SetLockWaitLimit(uint32_t ms);
uint32_t LockWaitLimit();

// ---- Opening -------------------------------------------------------------------

// A packet without entries: the end marker and a valid trailer, 130 bytes of
// which the first is 0.  OpenPacket does not recognise it (9965); every
// program still treats it as the packet it is.
bool IsEntrylessPacket(const std::string& name);

// Opens an existing packet to read it: OpenPacket, with an entryless packet
// accepted (status 0, first entry at offset 0, where the end marker stands)
// and a packet behind a program image found where the image ends (the
// image then counts as the packet's leading bytes).
// Starts from a clean status.  On failure the packet is closed; the status
// is the answer.
[[nodiscard]] uint16_t OpenExistingPacket(const std::string& name);

// Opens a packet to change it: LockPacket, then OpenExistingPacket.  With
// `create`, a missing packet is created (CreatePacket, ".LZH" added to a
// name without an extension; `name` becomes the name made) and `created`
// is set.  On failure nothing is open and nothing is locked.
[[nodiscard]] uint16_t OpenPacketForChange(std::string& name, bool create, bool& created);

// The name CreatePacket gives a packet: ".LZH" added when it has none.
std::string CreatedPacketName(const std::string& name);

// ---- The trailer of a rewrite ---------------------------------------------------

// The title the next rewrite's commit writes into the new packet's trailer
// (at most 65 characters kept).  Without one the old trailer's title stays,
// or "UNTITLED" when the old packet had no valid trailer.  Used by one
// rewrite and then forgotten.
void SetRewriteTitle(std::string_view title);
// Entries the last committed rewrite wrote (the trailer's count).
uint32_t RewriteEntryCount();

// ---- Limits of the format -------------------------------------------------------

// The trailer counts entries in 16 bits: a packet holds at most this many.
inline constexpr uint32_t kMaxEntries = 65535;
// An entry's sizes are 32-bit: no file larger than this can be stored.
inline constexpr uint64_t kMaxEntrySize = 0xFFFFFFFFull;

// 0 when the file at `path` can be stored as an entry; 9974 when it is larger
// than kMaxEntrySize; the error when its size cannot be read.  Checked
// before anything of the file is read.
[[nodiscard]] uint16_t CheckEntrySize(const std::string& path);

// ---- A new entry's header --------------------------------------------------------

// The packet-name field of the entries filed into a packet: the file name
// part of the packet's name (12 characters kept).
std::string PacketNameField(std::string_view packet);

// Fills the fields every program gives a new entry: attribute 0, author,
// subject and keywords, the snippet CRC-32 and the packet-name field.
void FillEntryFields(EntryHeader& header, const SnippetFields& fields, uint32_t crc32, std::string_view packet);

// ---- Checking a packet ----------------------------------------------------------

struct VerifyResult {
  uint32_t entries = 0;    // entries walked
  uint32_t faults = 0;     // faults reported
  uint32_t unchecked = 0;  // sound entries without a snippet CRC-32 (field 0)
};
// One fault: of entry `entry` (counting from 1; 0 for the packet as a
// whole), at header offset `offset` (-1 when the name tells the entry), of
// the stored name `name` (when has_name), described by `text`.
struct VerifyFault {
  uint32_t entry = 0;
  int64_t offset = -1;
  bool has_name = false;
  std::string name;
  std::string text;
};
// Walks every entry header of the packet and expands every entry, checking
// the header checksum, the sizes, the CRC-16 of the text and, where the
// entry carries one, the snippet CRC-32 (an entry whose field is 0, as in a
// plain LZH archive, is counted as unchecked, never as damaged); then the
// end marker and the trailer (its signature and count).  Answers the open's
// status (the packet could not be read at all) or 0 with every fault handed
// to `fault` and counted in `result`.
[[nodiscard]] uint16_t VerifyPacket(const std::string& name, const std::function<void(const VerifyFault&)>& fault,
                                    VerifyResult& result);

}  // namespace kelp
