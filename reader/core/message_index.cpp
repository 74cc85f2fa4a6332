/*
 * Serves one packet as a numbered, sorted list of messages and writes kills and header edits back
 * to disk. Open reads the entries through the engine into a linked list that owns the nodes, and a
 * vector of pointers to them gives message n at index n - 1. Kills leave that list at once but
 * reach the packet only in Leave, which needs the lock and the size and time noted by Open to
 * decide whether recorded positions still hold. The engine has a single current packet, so methods
 * that read from disk first make sure it is this one.
 */
#include "reader/core/message_index.h"

#include <algorithm>
#include <cstdio>

#include "common/dos.h"
#include "engine/masks.h"
#include "engine/policy.h"
#include "engine/rewrite.h"

namespace kelp {

namespace {

constexpr uint8_t kTagMark = 0x10;
constexpr uint8_t kNewMark = 0xFB;

// Years before 1980 do not fit the DOS date word and give 0, which sorts before every real date.
uint16_t DosDate(int year, int month, int day) {
  if (year < 1980) return 0;
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

bool LeapYear(int y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// Cuts or pads with spaces to exactly width characters, so the columns of a display line stay
// aligned.
std::string Field(std::string_view s, size_t width) {
  std::string out(s.substr(0, width));
  out.resize(width, ' ');
  return out;
}

// Takes a node out of its list and frees it (the node is known to be in it).
void Unlink(EntryList& list, EntryNode* node) {
  if (node->prev) node->prev->next = node->next;
  else list.head = node->next;
  if (node->next) node->next->prev = node->prev;
  else list.tail = node->prev;
  --list.count;
  // References to this node's header end here, so callers copy what they need first and drop their
  // own pointer to it.
  delete node;
}

// Author, subject and keywords are left out, so two entries can compare equal; Leave therefore
// tracks which ones it has already matched.
bool SameEntry(const EntryHeader& a, const EntryHeader& b) {
  return a.StoredName() == b.StoredName() && a.packed_size == b.packed_size && a.unpacked_size == b.unpacked_size &&
         a.crc16 == b.crc16 && a.file_date == b.file_date && a.file_time == b.file_time &&
         a.snippet_crc32 == b.snippet_crc32;
}

}  // namespace

uint16_t NewSinceDateFor(uint16_t file_date) {
  // A file dated March 1995 gives y = 1995 and m = 3, hence Nov 30, 1994.
  int y = 1980 + (file_date >> 9);
  int m = (file_date >> 5) & 0x0F;
  switch (m) {
    case 1: return DosDate(y - 1, 8, 31);
    case 2: case 3: case 4: return DosDate(y - 1, 11, 30);
    case 5: case 6: case 7: return DosDate(y, 2, LeapYear(y) ? 29 : 28);
    case 8: case 9: case 10: return DosDate(y, 5, 31);
    default: return DosDate(y, 8, 31);
  }
}

uint16_t NewSinceDateOf(const std::string& program_path) {
  uint32_t packed = 0;
  // With 0 as the limit, every entry that carries a date is shown as new.
  if (GetFileDosTime(program_path, packed) != 0) return 0;
  return NewSinceDateFor(DosDateOf(packed));
}

std::string PacketErrorText(uint16_t status) {
  // The remainder drops a leading ten-thousands digit, so 19962 is compared as 9962; the default
  // text still gets the full status.
  switch (status % 10000) {
    case kStatusOk: return {};
    case kStatusNoMemory: return "ERROR : out of memory";
    case kStatusBadFormat:
    case kStatusNotPacket: return "ERROR : BAD KELP file format";
    default: return "ERROR : KELP file. " + StatusMessage(status);
  }
}

MessageIndex::~MessageIndex() { Close(); }

uint16_t MessageIndex::Open(const std::string& packet, SortField sort) {
  Close();
  packet_ = packet;
  sort_ = sort;
  killed_.clear();
  killed_positions_.clear();
  uint16_t st = OpenExistingPacket(packet);
  if (st != 0) return st;
  (void)ReadTrailer(trailer_);  // without a valid trailer: "UNTITLED"
  // Set before Build, because Close releases the engine's packet only when this flag is set.
  open_ = true;
  // Size and time are the baseline by which Leave and RewriteHeader detect a change made by
  // another program.
  FileSize(packet, packet_size_);
  GetFileDosTime(packet, packet_time_);
  st = Build();
  if (st != 0 && st != kStatusNoEntries) Close();
  return st;
}

// Frees the old nodes, so pointers and references obtained from Node or Header are invalid after a
// Resort.
uint16_t MessageIndex::Build() {
  DisposeEntryList(list_);
  InitEntryList(list_);
  nodes_.clear();
  FileMaskList all;
  InitMaskList(all);
  uint16_t st = sort_ == kSortNumber ? BuildEntryList(list_, all)
                                     : BuildSortedEntryList(list_, all, static_cast<int>(sort_));
  nodes_.reserve(list_.count);
  for (EntryNode* n = list_.head; n; n = n->next) {
    n->flag = 0;
    nodes_.push_back(n);
  }
  if (st == 0 && nodes_.empty()) st = kStatusNoEntries;
  return st;
}

uint16_t MessageIndex::Resort(SortField sort) {
  sort_ = sort;
  if (!open_) return Open(packet_, sort);
  uint16_t st = Reopen();
  if (st == 0) st = Build();
  return st;
}

uint16_t MessageIndex::Reopen() {
  if (!open_) return kStatusNotPacket;
  // Nothing to do while the engine still holds this packet; otherwise another one has taken its
  // place.
  if (PacketIsOpen() && PacketName() == packet_) return 0;
  return OpenExistingPacket(packet_);
}

// The path and the recorded kills survive, since Leave closes first and uses both afterwards.
void MessageIndex::Close() {
  if (open_) ClosePacket();
  DisposeEntryList(list_);
  InitEntryList(list_);
  nodes_.clear();
  open_ = false;
}

// A number outside 1 .. Count() throws: 0 wraps to a huge index that at() rejects.
void MessageIndex::SetTag(int number, bool on) { nodes_.at(static_cast<size_t>(number - 1))->flag = on ? 1 : 0; }

void MessageIndex::SetAllTags(bool on) {
  for (EntryNode* n : nodes_) n->flag = on ? 1 : 0;
}

int MessageIndex::CountTagged() const {
  return static_cast<int>(std::count_if(nodes_.begin(), nodes_.end(), [](const EntryNode* n) { return n->flag != 0; }));
}

// The widths add up to 1 + 4 + 1 + 30 + 1 + 1 + 1 + 40 = 79.
std::string MessageIndex::DisplayLine(int number, uint16_t new_since) const {
  const EntryNode& n = Node(number);
  char num[16];
  std::snprintf(num, sizeof num, "%04d", number);
  std::string line(1, static_cast<char>(n.flag ? kTagMark : ' '));
  line += num;
  line += ' ' + Field(n.header.author.Str(), 30) + ' ';
  line += static_cast<char>(n.header.file_date > new_since ? kNewMark : ' ');
  line += ' ' + Field(n.header.subject.Str(), 40);
  return line;
}

void MessageIndex::Kill(int number) {
  size_t i = static_cast<size_t>(number - 1);
  if (i >= nodes_.size()) return;
  EntryNode* n = nodes_[i];
  // Records the packet position, not the display number. The set keeps a position from being
  // recorded twice when Resort has read the same entry from disk again.
  if (killed_positions_.insert(n->position).second) killed_.emplace_back(n->position, n->header);
  nodes_.erase(nodes_.begin() + static_cast<long>(i));
  Unlink(list_, n);
}

void MessageIndex::KillTagged() {
  std::vector<EntryNode*> kept;
  kept.reserve(nodes_.size());
  // Walks the vector rather than the list's links, because Unlink frees the node just visited.
  for (EntryNode* n : nodes_) {
    if (n->flag == 0) {
      kept.push_back(n);
      continue;
    }
    if (killed_positions_.insert(n->position).second) killed_.emplace_back(n->position, n->header);
    Unlink(list_, n);
  }
  nodes_ = std::move(kept);
}

MessageIndex::LeaveOutcome MessageIndex::Leave() {
  LeaveOutcome out;
  out.remaining = static_cast<uint32_t>(nodes_.size());
  Close();
  if (killed_.empty()) return out;
  std::string name = packet_;
  bool created = false;
  out.status = OpenPacketForChange(name, false, created);
  if (out.status != 0) return out;
  std::vector<uint32_t> positions;
  int64_t size = -1;
  uint32_t time = 0;
  // Measured after the packet is opened for change, so the comparison describes the file about to
  // be rewritten.
  FileSize(packet_, size);
  GetFileDosTime(packet_, time);
  if (size == packet_size_ && time == packet_time_) {
    for (const auto& k : killed_) positions.push_back(k.first);
  } else {
    // Changed by another program: find each killed entry by its header,
    // at its old position first.
    EntryList now;
    InitEntryList(now);
    FileMaskList all;
    InitMaskList(all);
    (void)BuildEntryList(now, all);  // a damaged walk still gives the entries in front of the damage
    std::vector<EntryNode*> entries;
    for (EntryNode* n = now.head; n; n = n->next) entries.push_back(n);
    std::set<uint32_t> used;
    // If kills were at 3 and 5 and another program removed entry 1, position 3 no longer matches
    // and the search finds the entry at 2. Marking it used stops a second, identical kill from
    // claiming it too. A kill without a match is already gone and is skipped.
    for (const auto& [pos, header] : killed_) {
      EntryNode* match = nullptr;
      if (pos >= 1 && pos <= entries.size() && SameEntry(entries[pos - 1]->header, header) && !used.count(pos))
        match = entries[pos - 1];
      for (size_t i = 0; !match && i < entries.size(); ++i)
        if (!used.count(entries[i]->position) && SameEntry(entries[i]->header, header)) match = entries[i];
      if (match) {
        used.insert(match->position);
        positions.push_back(match->position);
      }
    }
    DisposeEntryList(now);
    (void)OpenExistingPacket(packet_);  // the rewrite starts from the walk's beginning
  }
  killed_.clear();
  killed_positions_.clear();
  if (positions.empty()) {
    ClosePacket();
    UnlockPacket();
    return out;
  }
  out.status = DeleteEntriesAt(positions);
  ClosePacket();
  if (out.status == 0) {
    // Replaces the index's count with the packet's own, which includes entries another program
    // added; only a true zero erases the file, still under the lock.
    out.remaining = RewriteEntryCount();
    if (out.remaining == 0) {
      out.status = DeleteFile(packet_);
      out.erased = out.status == 0;
    }
  }
  UnlockPacket();
  return out;
}

uint16_t MessageIndex::RewriteHeader(int number, const EntryHeader& header) {
  EntryNode& n = *nodes_.at(static_cast<size_t>(number - 1));
  std::string name = packet_;
  bool created = false;
  uint16_t st = OpenPacketForChange(name, false, created);
  int64_t size = -1;
  uint32_t time = 0;
  FileSize(packet_, size);
  GetFileDosTime(packet_, time);
  // Taken before the write, which itself may alter size or time.
  const bool unchanged = size == packet_size_ && time == packet_time_;
  if (st == 0) {
    EntryHeader now;
    int64_t data = 0;
    // Position, data offset and identity must all agree before anything is overwritten, or the
    // header could land on another entry.
    if (!FindEntryByNumber(n.position, now, data) || data != n.data_offset || !SameEntry(now, n.header)) {
      st = EngineStatus() ? EngineStatus() : kStatusBadFormat;
    } else {
      EntryHeader h = header;
      st = RewriteEntryHeader(h, n.data_offset);
      if (st == 0) n.header = h;
    }
    ClosePacket();
    // If the packet had already changed, the old baseline stays, so Leave still searches by
    // header.
    if (st == 0 && unchanged) {
      // The packet changed only by this header: the kills keep their positions.
      FileSize(packet_, packet_size_);
      GetFileDosTime(packet_, packet_time_);
    }
  }
  UnlockPacket();
  // Returns the engine to the reading state the index expects; an earlier error takes precedence
  // over one from this call.
  uint16_t re = OpenExistingPacket(packet_);
  return st ? st : re;
}

MessageText MessageIndex::LoadText(int number, size_t limit) const {
  MessageText t;
  const EntryNode& n = Node(number);
  if (!PacketIsOpen() || PacketName() != packet_) {
    t.status = OpenExistingPacket(packet_);
    if (t.status != 0) return t;
  }
  t.bytes.reserve(std::min<size_t>(limit, n.header.unpacked_size));
  SetMemorySink([&t, limit](const uint8_t* b, size_t len) {
    // With a limit of 100 and 80 bytes kept, a 50-byte block has room for 20 and sets cut; later
    // blocks add nothing but are still expanded.
    size_t room = limit - std::min(limit, t.bytes.size());
    if (len > room) t.cut = true;
    t.bytes.append(reinterpret_cast<const char*>(b), std::min(len, room));
  });
  t.status = ExtractEntry(n, "");
  return t;
}

}  // namespace kelp
