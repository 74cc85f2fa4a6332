// Rewriting the open packet: adding, freshening and deleting entries.
//
// Every change to a packet's entries is a rewrite.  The packet keeps its own
// name, with its old content, the whole time: the engine makes a second name
// for the old packet, NAME.)1( (a hard link, or a copy where links are
// refused), writes the new packet to NAME.)2(, flushes it to the disk and
// renames it over the packet in one step; NAME.)1( is deleted at the end.
// On any failure NAME.)2( is deleted and the packet is left byte for byte as
// it was.  A kill at any moment leaves the packet with its old or its new
// content; a NAME.)1( left behind with the packet missing is renamed back by
// the next OpenPacket.
//
// A rewrite runs under the packet's lock (engine/policy.h): the caller's,
// when it holds the lock of this packet, else one taken for the rewrite
// alone (9973 when another program holds it).  Under the lock whatever
// stands at NAME.)1( or NAME.)2( is a leftover and is removed as a name
// (never followed); both are then made new, and NAME.)2( is created with
// O_EXCL, so no planted link is ever written through.  A directory at either
// name is an error (5), nothing changed.
//
// Leading bytes in front of the first entry are not copied.  The new packet
// ends with the end marker and its trailer, written before the rename: the
// old trailer's signature, the title given with SetRewriteTitle (else the
// old title, or "UNTITLED") and the number of entries the new packet holds.
// More than kMaxEntries entries: 9972, nothing changed.  After every rewrite
// the packet is closed (the lock stays with a caller that held it).
//
// Hooks (engine/packet.h): OnShowPacket, OnShowEntry, OnProgress,
// OnOkToCompress, OnEntryDone, OnSetHeaderFields.  When OnEntryDone lets a
// run go on after a failed file, nothing of that file is left in the new
// packet.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/masks.h"

namespace kelp {

// Compresses every file matching the masks into the packet, in name order,
// merged with the old entries; a file whose path equals an entry's stored
// name replaces it in place.  The packet itself and its rewrite files are
// never picked up.  9967 for an empty mask list (nothing happens); 2 when a
// mask matches no file; 9964 when the old packet is damaged; 9968 when a
// stored name would be longer than 68 characters.
[[nodiscard]] uint16_t AddFiles(const FileMaskList& masks);
// AddFiles with a list holding the one name (wildcard form).
[[nodiscard]] uint16_t AddFile(std::string_view name);
// Recompresses every entry whose stored name is a file in the current
// directory that OnOkToCompress accepts; other entries are copied unchanged.
[[nodiscard]] uint16_t FreshenEntries();
// Leaves out every entry whose stored name matches the masks (an empty list
// matches every entry).  Masks that match nothing rewrite the packet
// unchanged with status 0.
[[nodiscard]] uint16_t DeleteEntries(const FileMaskList& masks);
// Leaves out exactly the entries at the given positions (1 = the first entry
// of the packet), whatever their names; positions beyond the last entry are
// ignored, or with `every_one` refuse the change (kStatusNoSuchEntry, the
// packet as it was).  OnShowEntry is called for each entry left out.
[[nodiscard]] uint16_t DeleteEntriesAt(const std::vector<uint32_t>& positions, bool every_one = false);

// Name of a rewrite file of a packet: the packet's path with its extension
// replaced by ext (".)1(" or ".)2("); for a packet that is a symbolic link,
// the path of the packet it leads to.
std::string RewriteFileName(std::string_view packet, std::string_view ext);

}  // namespace kelp
