/*
 * Applies an update to the packets of a directory: it removes obsolete snippets by their CRC-32
 * and installs the entries of a source packet into the packets their headers name. Installer
 * collects entry indexes per destination; a flush unpacks a batch's texts into the work directory,
 * then adds them to the existing packet or builds a new one and puts it in place. Source and
 * destination share the engine's one open packet, so the texts are unpacked and the source closed
 * before the destination is opened. Snippets whose CRC-32 is present already are skipped.
 */
#include "update/install.h"

#include <cstdio>
#include <set>
#include <utility>

#include "common/dos.h"
#include "engine/masks.h"
#include "engine/packet.h"
#include "engine/policy.h"
#include "engine/rewrite.h"
#include "reader/core/message_index.h"

namespace kelp {

// Looks for "-kp" at bytes 2 to 4 and ignores the first two. A file that cannot be opened or does
// not give five bytes counts as no packet.
bool IsPacketFile(const std::string& path) {
  DosFile f;
  uint8_t head[5];
  if (f.Open(path, OpenMode::Read) != 0 || f.ReadExact(head, sizeof head) != 0) return false;
  return head[2] == '-' && head[3] == 'k' && head[4] == 'p';
}

// The upper case brings "crc.klp" and "CRC.KLP" to one packet and suits AreaTitle's case-sensitive
// search. An empty result tells Add that the header's packet name cannot be used.
std::string DestinationPath(const std::string& packet_dir, const EntryHeader& header) {
  std::string name = SafeEntryFileName(header.packet_name.Str());
  if (name.empty()) return {};
  return JoinPath(packet_dir, UpperAscii(name));
}

// count is the number of entries before this one: 0 gives "0001.PAS", 41 gives "0042.PAS", and
// 9999 gives the longer "10000.PAS".
std::string SnippetEntryName(uint32_t count) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%04u.PAS", static_cast<unsigned>(count + 1));
  return buf;
}

namespace {

// The entries of the open packet: their count, and the position and CRC-32
// of each.  The engine's status of the walk.
struct PacketEntries {
  uint32_t count = 0;
  std::vector<std::pair<uint32_t, uint32_t>> crcs;  // position, snippet CRC-32
};
uint16_t WalkOpenPacket(PacketEntries& out) {
  EntryList list;
  InitEntryList(list);
  FileMaskList all;
  InitMaskList(all);
  const uint16_t st = BuildEntryList(list, all);
  for (EntryNode* n = list.head; n; n = n->next) out.crcs.emplace_back(n->position, n->header.snippet_crc32);
  out.count = list.count;
  DisposeEntryList(list);
  return st;
}

// Copies a file from its start to its end.
uint16_t CopyBytes(DosFile& in, DosFile& out) {
  std::vector<uint8_t> buf(1 << 16);
  for (;;) {
    size_t got = 0;
    if (uint16_t st = in.Read(buf.data(), buf.size(), got)) return st;
    if (got == 0) return 0;
    if (uint16_t st = out.Write(buf.data(), got)) return st;
  }
}

// Ends a change: the packet closed, its lock let go, the hooks of the run
// cleared.
void EndChange() {
  ClosePacket();
  UnlockPacket();
  // The header hook refers to a local map of InstallInto, so it must be gone before that method
  // returns.
  SetHeaderFieldsHook(nullptr);
  SetProgressHook(nullptr);
}

}  // namespace

uint16_t RemoveObsolete(const std::string& packet, uint32_t crc32, const UpdateReport& report) {
  if (!FileExists(packet) || !IsPacketFile(packet)) return 0;
  std::string name = packet;
  bool created = false;
  if (uint16_t st = OpenPacketForChange(name, false, created)) return st;
  PacketEntries entries;
  uint16_t st = WalkOpenPacket(entries);
  if (st == kStatusNoEntries) st = 0;  // emptied meanwhile: nothing to remove
  if (st != 0) {
    EndChange();
    return st;
  }
  // 0 stands for not found, which relies on positions counting from 1. The first match is taken,
  // so a second entry with the same CRC-32 stays.
  uint32_t position = 0;
  for (const auto& [pos, crc] : entries.crcs) {
    if (crc == crc32) {
      position = pos;
      break;
    }
  }
  if (position == 0) {
    EndChange();
    return 0;
  }
  // The name of the entry, for the report.
  UpdateEvent ev;
  ev.kind = UpdateEvent::Kind::Removed;
  ev.packet = packet;
  ev.crc32 = crc32;
  EntryHeader h;
  if (FindEntryByNumber(position, h)) {
    ev.entry_name = h.StoredName();
    ev.subject = h.subject.Str();
  }
  if (entries.count == 1) {
    // Its only entry: the packet goes at once (under the lock), never
    // passing through a packet without entries.
    ClosePacket();
    st = DeleteFile(name);
    ev.erased = st == 0;
  } else {
    st = DeleteEntriesAt({position});
  }
  EndChange();
  if (st == 0 && report) report(ev);
  return st;
}

uint16_t RemoveObsoleteItems(const std::string& packet_dir, const ObsoleteTable& table, const UpdateReport& report) {
  for (const ObsoleteItem& item : table) {
    if (item.packet.find_first_not_of(' ') == std::string::npos) continue;
    std::string name = SafeEntryFileName(item.packet);
    if (name.empty()) continue;
    // The first failure ends the run; removals done before it stay.
    if (uint16_t st = RemoveObsolete(JoinPath(packet_dir, name), item.crc32, report)) return st;
  }
  return 0;
}

uint16_t ReadUpdateSource(const std::string& packet, UpdateSource& source) {
  source.packet = packet;
  source.entries.clear();
  MessageIndex index;
  uint16_t st = index.Open(packet, kSortNumber);
  if (st == 0) {
    source.entries.reserve(static_cast<size_t>(index.Count()));
    for (int n = 1; n <= index.Count(); ++n) {
      EntryNode node = index.Node(n);
      // The copy must not keep links to nodes of the index, which is closed below.
      node.next = node.prev = nullptr;
      source.entries.push_back(node);
    }
  }
  index.Close();
  return st;
}

Installer::Installer(const UpdateSource& source, std::string packet_dir, std::string work_dir, UpdateReport report)
    : source_(source), packet_dir_(std::move(packet_dir)), work_dir_(std::move(work_dir)), report_(std::move(report)) {}

Installer::~Installer() = default;

// Named after the index in the source, so texts of different entries do not collide, and
// ExtractTexts, InstallInto and FlushOne arrive at the same file.
std::string Installer::TextPath(size_t index) const { return JoinPath(work_dir_, "t" + std::to_string(index)); }

void Installer::Report(UpdateEvent::Kind kind, const std::string& dest, size_t index, const std::string& name) {
  // The counts advance even without a callback; Present, NotPacket and BadName count as skipped.
  if (kind == UpdateEvent::Kind::Installed) ++installed_;
  else ++skipped_;
  if (!report_) return;
  UpdateEvent ev;
  ev.kind = kind;
  ev.packet = dest;
  ev.entry_name = name;
  ev.subject = source_.entries[index].header.subject.Str();
  ev.crc32 = source_.entries[index].header.snippet_crc32;
  report_(ev);
}

uint16_t Installer::Add(size_t index) {
  const std::string dest = DestinationPath(packet_dir_, source_.entries.at(index).header);
  if (dest.empty()) {
    Report(UpdateEvent::Kind::BadName, source_.entries[index].header.packet_name.Str(), index);
    return 0;
  }
  // Unless group_all_ is set, a new destination first flushes the waiting batch: with entries for
  // A, A, B the two for A are installed when B arrives. B then waits for a later Flush, so one is
  // needed after the last Add unless one_at_a_time_ is set. If the flush fails, this entry is not
  // queued.
  if (!group_all_ && !last_dest_.empty() && dest != last_dest_) {
    if (uint16_t st = Flush()) return st;
  }
  last_dest_ = dest;
  auto [it, is_new] = pending_.try_emplace(dest);
  if (is_new) order_.push_back(dest);
  it->second.items.push_back(index);
  return one_at_a_time_ ? Flush() : 0;
}

uint16_t Installer::Flush() {
  uint16_t st = 0;
  for (const std::string& dest : order_) {
    // After a failure the remaining batches are dropped unprocessed; both containers are emptied
    // either way.
    if (st == 0) st = FlushOne(dest, pending_[dest]);
  }
  order_.clear();
  pending_.clear();
  return st;
}

uint16_t Installer::ExtractTexts(const Batch& batch) {
  if (uint16_t st = OpenExistingPacket(source_.packet)) return st;
  uint16_t st = 0;
  for (size_t index : batch.items) {
    // A failure leaves the loop and not the method, so the source packet still gets closed.
    if ((st = ExtractEntry(source_.entries[index], TextPath(index))) != 0) break;
  }
  ClosePacket();
  return st;
}

uint16_t Installer::FlushOne(const std::string& dest, Batch& batch) {
  if (batch.items.empty()) return 0;
  if (cancel_ && cancel_()) return kStatusCancelled;
  if (FileExists(dest) && !IsPacketFile(dest)) {
    for (size_t index : batch.items) Report(UpdateEvent::Kind::NotPacket, dest, index);
    return 0;
  }
  uint16_t st = ExtractTexts(batch);
  bool raced = false;
  if (st == 0) st = InstallInto(dest, batch.items, !FileExists(dest), raced);
  // Made by another program meanwhile: add to that packet instead.
  if (st == 0 && raced) st = InstallInto(dest, batch.items, false, raced);
  for (size_t index : batch.items) DeleteFile(TextPath(index));
  return st;
}

// With create, the packet is built in the work directory and put in place at the end; without it,
// the existing packet is opened for change. raced comes back true when dest appeared meanwhile:
// nothing has been reported then, and FlushOne calls again with create false while the extracted
// texts are still there.
uint16_t Installer::InstallInto(const std::string& dest, const std::vector<size_t>& items, bool create, bool& raced) {
  raced = false;
  std::vector<UpdateEvent::Kind> kinds(items.size(), UpdateEvent::Kind::Present);
  std::vector<std::string> names(items.size());
  PacketEntries entries;
  std::string target = dest;
  if (!create) {
    if (!IsPacketFile(dest)) {
      for (size_t index : items) Report(UpdateEvent::Kind::NotPacket, dest, index);
      return 0;
    }
    bool created = false;
    if (uint16_t st = OpenPacketForChange(target, false, created)) return st;
    uint16_t st = WalkOpenPacket(entries);
    if (st == kStatusNoEntries) {
      // Emptied by another program meanwhile: left alone, as such packets are.
      EndChange();
      for (size_t index : items) Report(UpdateEvent::Kind::NotPacket, dest, index);
      return 0;
    }
    if (st != 0) {
      EndChange();
      return st;
    }
  }
  std::set<uint32_t> present;
  for (const auto& pc : entries.crcs) present.insert(pc.second);
  uint32_t count = entries.count;
  // The files of this change, under the names their entries get.
  const std::string dir = JoinPath(work_dir_, "b" + std::to_string(batch_number_++));
  std::map<std::string, const EntryHeader*> by_name;
  std::vector<std::vector<std::string>> groups;  // names of one length sort as added
  uint16_t st = MakeDir(dir);
  for (size_t i = 0; st == 0 && i < items.size(); ++i) {
    const EntryHeader& h = source_.entries[items[i]].header;
    // insert fails for a CRC-32 that the packet holds or an earlier item of this batch brought in;
    // the item then stays Present and uses up no number.
    if (!present.insert(h.snippet_crc32).second) continue;
    names[i] = SnippetEntryName(count++);
    kinds[i] = UpdateEvent::Kind::Installed;
    const std::string path = JoinPath(dir, names[i]);
    // A link saves copying the text; where it fails, a copy is made.
    st = LinkFile(TextPath(items[i]), path);
    if (st != 0) st = CopyFile(TextPath(items[i]), path);
    // Points into source_.entries, which must stay unchanged until EndChange clears the hook.
    by_name[names[i]] = &h;
    // Starts a new group when the names get longer: sorted as text, "10000.PAS" would come before
    // "9999.PAS", so the two go in with separate AddFiles calls.
    if (groups.empty() || NamePart(groups.back().front()).size() != names[i].size()) groups.emplace_back();
    groups.back().push_back(path);
  }
  std::string built;  // a new packet, made in the work directory
  if (st == 0 && !groups.empty()) {
    // The extracted files do not carry the source's subject, author or keywords, so these and the
    // other fields are put into the new headers here, found by entry name. Headers with other
    // names pass unchanged.
    SetHeaderFieldsHook([&by_name](EntryHeader& header) {
      auto it = by_name.find(header.name.Str());
      if (it == by_name.end()) return;
      const EntryHeader& t = *it->second;
      header.file_time = t.file_time;
      header.file_date = t.file_date;
      header.attribute = t.attribute;
      header.snippet_crc32 = t.snippet_crc32;
      header.packet_name = t.packet_name;
      header.subject = t.subject;
      header.author = t.author;
      header.keywords = t.keywords;
    });
    SetProgressHook([this](uint32_t, uint32_t) { return !(cancel_ && cancel_()); });
    // by_name is keyed by bare file names, so entries must not be stored with the path of the work
    // directory.
    EngineOptions() |= OptStripPath;
    if (create) {
      built = JoinPath(JoinPath(dir, "new"), NamePart(dest));
      st = MakeDir(DirPart(built));
      if (st == 0) st = CreatePacket(built);
      if (st == 0) SetRewriteTitle(AreaTitle(dest));
      target = built;
    }
    for (size_t g = 0; st == 0 && g < groups.size(); ++g) {
      if (g > 0 && (st = OpenPacket(target)) != 0) break;
      FileMaskList files;
      InitMaskList(files);
      for (const std::string& path : groups[g]) AddName(path, files);
      st = AddFiles(files);
    }
  }
  EndChange();
  if (st == 0 && !built.empty()) {
    // The new packet appears under its name in one step, complete; never
    // over a file that appeared meanwhile.
    DosFile out;
    // Made in the destination's directory because a link cannot cross file systems.
    st = out.CreateUnnamed(DirPart(dest));
    if (st == 0) {
      DosFile in;
      st = in.Open(built, OpenMode::Read);
      if (st == 0) st = CopyBytes(in, out);
      if (st == 0) st = out.Flush();
      if (st == 0) st = out.LinkAs(dest);
      if (st == kDosFileExists) {
        raced = true;
        st = 0;
      }
    } else if (st == kDosAccessDenied) {
      // A file system without unnamed files: a hidden scratch name.
      const std::string scratch = JoinPath(DirPart(dest), "." + NamePart(dest) + ".kelpupd-" +
                                                             std::to_string(CurrentProcessId()));
      DeleteFile(scratch);
      st = CopyFile(built, scratch);
      if (st == 0) {
        st = LinkFile(scratch, dest);
        if (st == kDosFileExists) {
          raced = true;
          st = 0;
        } else if (st != 0 && !FileExists(dest)) {
          // A rename can replace an existing file, hence the test that dest is absent; it serves
          // where the link fails for another reason.
          st = RenameFile(scratch, dest);
        }
      }
      // After a link, dest keeps the data under its own name; after a rename, nothing is left here
      // to delete.
      DeleteFile(scratch);
    }
  }
  RemoveTree(dir);
  // A raced pass reports nothing, or FlushOne's second pass would count the items twice.
  if (st != 0 || raced) return st;
  for (size_t i = 0; i < items.size(); ++i) Report(kinds[i], dest, items[i], names[i]);
  return 0;
}

}  // namespace kelp
