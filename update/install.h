// Installing an update into a directory of packets, without a screen: the
// obsolete snippets removed, each new snippet added to the packet its header
// names unless an entry of the same snippet CRC-32 is already there.
//
// Every change is one locked, crash-safe rewrite of the engine: a kill or a
// failure at any moment leaves each packet with its old or its new content,
// and running the same update again completes what was missing without
// adding anything twice (presence is decided under the packet's lock, from
// the entries really there).  A new packet is built in the private work
// directory and appears under its name in one step, complete.
//
// Snippets for one packet are added in one rewrite (a batch); the bytes are
// exactly those of adding them one at a time: each entry is named by the
// number of entries before it + 1 ("0096.PAS"), carries the payload entry's
// time, date, attribute, snippet CRC-32, packet name, subject, author and
// keywords, and holds the text byte for byte.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/entries.h"
#include "update/areas.h"

namespace kelp {

// True when the file opens and its bytes at offsets 2 to 4 are "-kp" (a
// packet whose first entry starts at offset 0).  A packet without entries,
// a shorter file or one that cannot be read is none: the update leaves it
// alone.
bool IsPacketFile(const std::string& path);

// The destination of a payload entry: its packet-name field made a bare
// file name (no directory part, no ".."), in capitals, joined to the packet
// directory.  "" when nothing of the name is left.
std::string DestinationPath(const std::string& packet_dir, const EntryHeader& header);

// The entry name a snippet gets in a packet of `count` entries: count + 1,
// zero-filled to 4 digits, ".PAS".
std::string SnippetEntryName(uint32_t count);

// What happened to one snippet.
struct UpdateEvent {
  enum class Kind {
    Removed,     // an obsolete snippet left its packet
    Installed,   // a new snippet was added
    Present,     // skipped: an entry of its CRC-32 is in the packet
    NotPacket,   // skipped: the destination is no packet with entries
    BadName,     // skipped: its packet-name field names no file
  };
  Kind kind = Kind::Installed;
  std::string packet;      // destination path
  std::string entry_name;  // the entry's stored name (Removed, Installed)
  std::string subject;
  uint32_t crc32 = 0;
  bool erased = false;     // Removed: the packet is gone (it held nothing else)
};
using UpdateReport = std::function<void(const UpdateEvent&)>;

// Removes the first entry of the packet whose snippet CRC-32 is `crc32`
// (exactly that entry, by its position); a packet left without entries is
// erased.  Nothing happens when the file is missing or IsPacketFile fails.
// 0, or the engine's status (the packet unchanged).
uint16_t RemoveObsolete(const std::string& packet, uint32_t crc32, const UpdateReport& report);

// Every slot of the table that names a packet, joined to the directory.
uint16_t RemoveObsoleteItems(const std::string& packet_dir, const ObsoleteTable& table, const UpdateReport& report);

// The source packet's entries, in file order.
struct UpdateSource {
  std::string packet;
  std::vector<EntryNode> entries;  // headers and data offsets (links unused)
};
// Reads the source's index.  0, or the engine's status (a source without
// entries: kStatusNoEntries).
uint16_t ReadUpdateSource(const std::string& packet, UpdateSource& source);

// Installs source entries.  Add() takes them in order; they are written by
// Flush(), which Add() calls itself when the destination changes (unless
// group_all is set, which keeps every destination's snippets until Flush).
class Installer {
 public:
  // work_dir: a private directory of the run (temporary snippet files and
  // new packets are made there).
  Installer(const UpdateSource& source, std::string packet_dir, std::string work_dir, UpdateReport report);
  ~Installer();

  // Keeps every destination's snippets until Flush (one rewrite a packet).
  void SetGroupAll(bool on) { group_all_ = on; }
  // Writes each snippet in a rewrite of its own (as one at a time).
  void SetOneAtATime(bool on) { one_at_a_time_ = on; }
  // Asked during long rewrites; true cancels (the packet stays as it was)
  // and Add/Flush answer kStatusCancelled.
  void SetCancelCheck(std::function<bool()> check) { cancel_ = std::move(check); }

  // Takes source entry `index` (0-based).  0, or the fatal status of a
  // flush it made.
  uint16_t Add(size_t index);
  // Writes every pending snippet.  0, or the fatal status.
  uint16_t Flush();

  // Counts so far.
  uint32_t installed() const { return installed_; }
  uint32_t skipped() const { return skipped_; }

 private:
  struct Batch {
    std::vector<size_t> items;  // source indexes, in order
  };
  uint16_t FlushOne(const std::string& dest, Batch& batch);
  uint16_t ExtractTexts(const Batch& batch);
  uint16_t InstallInto(const std::string& dest, const std::vector<size_t>& items, bool create, bool& raced);
  std::string TextPath(size_t index) const;
  void Report(UpdateEvent::Kind kind, const std::string& dest, size_t index, const std::string& name = {});

  const UpdateSource& source_;
  std::string packet_dir_, work_dir_;
  UpdateReport report_;
  bool group_all_ = false, one_at_a_time_ = false;
  std::function<bool()> cancel_;
  // Destinations in order of their first snippet, with their pending batch.
  std::vector<std::string> order_;
  std::map<std::string, Batch> pending_;
  std::string last_dest_;
  uint32_t installed_ = 0, skipped_ = 0;
  unsigned batch_number_ = 0;
};

}  // namespace kelp
