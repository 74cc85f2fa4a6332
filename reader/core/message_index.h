// The message list's index without its screen: one packet's entries in the
// chosen sort order, each with its tag, the display line of a message, the
// kills made while the list is open and applied when it is left (exactly
// the killed entries, by position), and loading a message's text.
//
// The index keeps the engine's packet open while it is open (the engine
// holds one packet at a time).  Used by the reader's message list and read
// screen, and by programs without a screen.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/entries.h"
#include "engine/packet.h"
#include "reader/core/settings.h"

namespace kelp {


// The date after which a snippet counts as new, from the date of the
// program's own file: with its year Y and month M, Aug 31 of Y-1 (M = 1),
// Nov 30 of Y-1 (M = 2..4), the last day of February of Y (5..7), May 31 of
// Y (8..10), Aug 31 of Y (11, 12).  DOS date words.
uint16_t NewSinceDateFor(uint16_t file_date);
uint16_t NewSinceDateOf(const std::string& program_path);

// The one-line message of a packet error ("" for status 0).
std::string PacketErrorText(uint16_t status);

// The text of a message loaded for reading: at most `limit` bytes of it.
struct MessageText {
  std::string bytes;   // the text as stored, cut to the limit
  bool cut = false;    // the entry holds more than the limit
  uint16_t status = 0; // the expansion's status (19962: the text is kept)
};

class MessageIndex {
 public:
  MessageIndex() = default;
  ~MessageIndex();
  MessageIndex(const MessageIndex&) = delete;
  MessageIndex& operator=(const MessageIndex&) = delete;

  // Opens the packet and builds the index in the order of the sort field,
  // every tag cleared, the kills forgotten.  0, or the engine's status (the
  // index is then closed).  A packet without entries opens with a count of
  // 0 and status kStatusNoEntries.
  uint16_t Open(const std::string& packet, SortField sort);
  // Builds the index anew from the packet in another order (tags cleared);
  // the kills made so far stay recorded.
  uint16_t Resort(SortField sort);
  // Closes the packet and drops the index (without applying the kills).
  void Close();
  bool IsOpen() const { return open_; }

  const std::string& packet() const { return packet_; }
  const PacketTrailer& trailer() const { return trailer_; }
  SortField sort() const { return sort_; }
  // Messages in the list (numbers 1 .. Count() in display order).
  int Count() const { return static_cast<int>(nodes_.size()); }
  const EntryNode& Node(int number) const { return *nodes_.at(static_cast<size_t>(number - 1)); }
  const EntryHeader& Header(int number) const { return Node(number).header; }

  bool Tagged(int number) const { return Node(number).flag != 0; }
  void SetTag(int number, bool on);
  void SetAllTags(bool on);
  int CountTagged() const;

  // The 79-character line of a message: tag triangle, number (4 digits, more
  // when the packet needs them), author (30), the check mark of a new
  // snippet, subject (40).
  std::string DisplayLine(int number, uint16_t new_since) const;

  // Takes the message out of the list and records its entry for deletion.
  void Kill(int number);
  // Kills every tagged message (display order); tags cleared.
  void KillTagged();
  bool Modified() const { return !killed_.empty(); }
  size_t KilledCount() const { return killed_.size(); }

  struct LeaveOutcome {
    uint16_t status = 0;     // of the deletion (0: done, or nothing to do)
    bool erased = false;     // no entry was left: the packet file is gone
    uint32_t remaining = 0;  // entries left in the packet
  };
  // Applies the kills to the packet (under its lock): exactly the killed
  // entries go, by position, and the commit writes the trailer with the
  // title kept and the count of the entries left; with none left the packet
  // file is erased.  A packet that was changed by another program since it
  // was opened has its killed entries found again by their headers.  Closes
  // the index.
  LeaveOutcome Leave();

  // Loads the text of a message (never more than limit bytes are kept; the
  // whole entry is expanded so that its CRC-16 is checked).
  MessageText LoadText(int number, size_t limit) const;
  // The whole text, whatever its size.
  MessageText LoadWholeText(int number) const { return LoadText(number, SIZE_MAX); }

  // Writes a message's changed header over its entry's header in the packet
  // (in place, under the packet's lock; the stored name keeps its length)
  // and keeps it in the index.  0, or the status (the entry is then not
  // where the index has it: the packet was changed by another program).
  uint16_t RewriteHeader(int number, const EntryHeader& header);

  // Reopens the packet after another packet was opened meanwhile (move and
  // copy); the index stays as it is.
  uint16_t Reopen();

 private:
  uint16_t Build();

  std::string packet_;
  SortField sort_ = kSortNumber;
  PacketTrailer trailer_;
  EntryList list_{};
  std::vector<EntryNode*> nodes_;
  bool open_ = false;
  // Killed entries: packet position -> the header they had.
  std::vector<std::pair<uint32_t, EntryHeader>> killed_;
  std::set<uint32_t> killed_positions_;
  // What the packet was when the index was built.
  int64_t packet_size_ = -1;
  uint32_t packet_time_ = 0;
};

}  // namespace kelp
