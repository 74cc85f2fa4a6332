// Scanning and extracting entries of the open packet.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/masks.h"
#include "engine/packet.h"

namespace kelp {

class DosFile;

struct EntryNode {
  EntryNode* next = nullptr;
  EntryNode* prev = nullptr;
  EntryHeader header;
  int64_t data_offset = 0;  // its header starts at data_offset - header.DiskSize()
  uint8_t flag = 1;         // 1 when made; free for the caller
  // Position of the entry in the packet, counting from 1 (for DeleteEntriesAt).
  uint32_t position = 0;
};

// A doubly linked list that owns its nodes.
struct EntryList {
  EntryNode* head = nullptr;
  EntryNode* tail = nullptr;
  uint32_t count = 0;  // a packet may hold more entries than its trailer can count
};

// Clears head, tail and count (without freeing) and sets the status to 0.
void InitEntryList(EntryList& list);
// Appends, in packet order, a node for every entry whose stored name matches
// the masks (empty masks match every entry).  Calls OnShowPacket first.
// 19906 when the walk ends well and nothing matched; 9964 on a damaged
// header (the list keeps the entries before it); 8 when memory runs out.
[[nodiscard]] uint16_t BuildEntryList(EntryList& list, const FileMaskList& masks);
// Sort orders of BuildSortedEntryList.
enum : int {
  kOrderPacket = 0,   // packet order
  kOrderAuthor = 1,   // author, byte-wise
  kOrderSubject = 2,  // subject, byte-wise
  kOrderDate = 3,     // DOS date, unsigned
  // any other value: reverse packet order
};
// Like BuildEntryList, inserting each node by the order; a new node goes in
// front of the nodes with an equal key (so equal keys end up in reverse
// packet order).
[[nodiscard]] uint16_t BuildSortedEntryList(EntryList& list, const FileMaskList& masks, int order);
// Unlinks and frees a node of the list; a node not in the list is ignored.
void RemoveEntryNode(EntryList& list, EntryNode* node);
void DisposeEntryList(EntryList& list);

// The n-th entry of the packet, counting from 1.  False when the walk ends
// first (0 or a number beyond the last entry); from a clean status, the
// walk's error is left in EngineStatus().
bool FindEntryByNumber(uint32_t n, EntryHeader& header);
// The same, also giving the data offset.
bool FindEntryByNumber(uint32_t n, EntryHeader& header, int64_t& data_offset);

// Expands the node's entry into the file at output_path (a path the caller
// chose; see SafeEntryFileName), or into the memory sink installed with
// SetMemorySink, which is removed when the expansion ends.  A file gets the
// entry's DOS time stamp; a failed file is deleted.  Status: 3, 15, 101, 152
// as they come, or 19963, when the output cannot be created (with
// OptCreateDirs, missing directories are made first); 19960 for an unknown
// method; 2926 when OnProgress answered false; 19962 when the CRC-16 of the
// full output differs from the header's (the output is kept).
[[nodiscard]] uint16_t ExtractEntry(const EntryNode& node, const std::string& output_path);

// Copies one entry of the open packet unchanged (its header as stored and
// its packed data, without expanding them) to `out` at its current
// position, which moves behind it: how a search collects its hits into a
// result packet.  Status: 0, 100 when the packet ends first, a read or
// write error.
[[nodiscard]] uint16_t CopyEntryTo(const EntryHeader& header, int64_t data_offset, DosFile& out);

// Writes a changed header back over the entry's header: stores its CRC-16,
// recomputes the checksum and writes 189 + n bytes at data_offset - 189 - n.
// The stored name must keep its length.
[[nodiscard]] uint16_t RewriteEntryHeader(EntryHeader& header, int64_t data_offset);

// A stored name (or packet-name field) made into a bare file name that is
// safe to join to a directory: "\" becomes "/", the directory part is
// dropped (and with it any "..", "." or leading "/"); control bytes (codes
// 0 to 31 and 127) become "_"; a name that is then empty, "." or ".." gives
// "".
std::string SafeEntryFileName(std::string_view stored);

}  // namespace kelp
