// Entry lists of the open packet, expansion of one entry, header rewrite.
#include "engine/entries.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "common/dos.h"
#include "engine/codec.h"
#include "engine/engine_state.h"

namespace kelp {

// Walks the entry headers of the engine's one open packet and gathers the matching ones as heap
// nodes in a list. A node carries its header and data offset, which is all that extraction,
// copying and header rewriting need to find the bytes again. All of them share the Engine()
// singleton: its file, walk position, read-ahead and status, so a second walk disturbs a running
// one. A list starts with InitEntryList, which drops pointers without freeing, so nodes from an
// earlier build must go through DisposeEntryList first.
void InitEntryList(EntryList& list) {
  list.head = nullptr;
  list.tail = nullptr;
  list.count = 0;
  SetEngineStatus(0);
}

namespace {

// -1, 0, 1: the node's key against the other's, by the order.
int CompareKey(const EntryHeader& a, const EntryHeader& b, int order) {
  switch (order) {
    case kOrderAuthor:
      return a.author.Str().compare(b.author.Str());
    case kOrderSubject:
      return a.subject.Str().compare(b.subject.Str());
    case kOrderDate:
      return a.file_date == b.file_date ? 0 : (a.file_date < b.file_date ? -1 : 1);
    default:
      return 0;
  }
}

// A null `at` means the front. In an empty list the tail is null too, so the last test then also
// makes the node the tail. The caller keeps list.count.
void LinkAfter(EntryList& list, EntryNode* at, EntryNode* node) {
  node->prev = at;
  node->next = at ? at->next : list.head;
  if (node->next) node->next->prev = node;
  if (at) at->next = node;
  else list.head = node;
  if (list.tail == at) list.tail = node;
}

// For the head, at->prev is null, which LinkAfter takes as the front.
void LinkBefore(EntryList& list, EntryNode* at, EntryNode* node) { LinkAfter(list, at->prev, node); }

// Insertion of one node as the ordering defines it: in front of the first
// node whose key is not less than the new one, at the end when there is none.
void InsertByOrder(EntryList& list, EntryNode* node, int order) {
  // An empty list takes this path for every order, so the search below can rely on a first node.
  if (order == kOrderPacket || !list.head) {
    LinkAfter(list, list.tail, node);
    return;
  }
  if (order < kOrderPacket || order > kOrderDate) {
    LinkAfter(list, nullptr, node);
    return;
  }
  // The loop stops on the last node without having compared it, hence the second comparison. With
  // dates 10, 20, 20, a new 20 stops at the first 20 and goes in front of it; a new 30 stops at
  // the last node and goes behind it.
  EntryNode* cur = list.head;
  while (cur->next && CompareKey(cur->header, node->header, order) < 0) cur = cur->next;
  if (CompareKey(cur->header, node->header, order) < 0) LinkAfter(list, cur, node);
  else LinkBefore(list, cur, node);
}

uint16_t BuildList(EntryList& list, const FileMaskList& masks, int order) {
  EngineState& e = Engine();
  // The walk below runs only while the status is 0, so an error left by an earlier call would end
  // it before the first entry.
  e.status = 0;
  if (e.on_show_packet) e.on_show_packet(e.name);
  // Into an empty list, the nodes are gathered first and linked in the order
  // the one-by-one insertion gives: by key, equal keys in reverse packet
  // order.  Into a list that holds nodes already, each is inserted.
  const bool fast = list.head == nullptr && order >= kOrderAuthor && order <= kOrderDate;
  std::vector<EntryNode*> made;
  e.walk = e.first_entry;
  e.reader.Reset();
  uint32_t position = 0;
  EntryHeader h;
  int64_t data = 0;
  while (e.status == 0 && NextEntryHeader(h, data)) {
    // Counted before the mask test, so the number is the place in the packet, not in the list: if
    // only the third entry matches, its position is 3.
    ++position;
    if (!MatchesMaskList(h.StoredName(), masks)) continue;
    auto* node = new (std::nothrow) EntryNode;
    if (!node) {
      e.status = kStatusNoMemory;
      break;
    }
    node->header = h;
    node->data_offset = data;
    node->flag = 1;
    node->position = position;
    if (fast) {
      try {
        made.push_back(node);
      } catch (const std::bad_alloc&) {
        delete node;
        e.status = kStatusNoMemory;
        break;
      }
    } else {
      InsertByOrder(list, node, order);
      ++list.count;
    }
  }
  // Runs even after a failed walk: nodes gathered before the error have no other owner, and
  // linking them hands them to the list.
  if (fast && !made.empty()) {
    // Keys point into the nodes' headers; nothing is copied per node.
    struct Keyed {
      std::string_view text;
      uint16_t date;
      EntryNode* node;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(made.size());
    for (EntryNode* n : made) {
      Keyed k{{}, n->header.file_date, n};
      const auto view = [](const auto& str) {
        return std::string_view(reinterpret_cast<const char*>(str.chars.data()), str.Size());
      };
      if (order == kOrderAuthor) k.text = view(n->header.author);
      if (order == kOrderSubject) k.text = view(n->header.subject);
      keyed.push_back(k);
    }
    // Stable by key; equal keys must come out in reverse packet order.
    std::reverse(keyed.begin(), keyed.end());
    if (order == kOrderDate) {
      std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.date < b.date; });
    } else {
      std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.text < b.text; });
    }
    for (const Keyed& k : keyed) {
      LinkAfter(list, list.tail, k.node);
      ++list.count;
    }
  }
  // Tests the whole list, so nodes from an earlier call keep the status at 0 even when this walk
  // adds none.
  if (e.status == 0 && list.head == nullptr) e.status = kStatusNoEntries;
  return e.status;
}

}  // namespace

uint16_t BuildEntryList(EntryList& list, const FileMaskList& masks) { return BuildList(list, masks, kOrderPacket); }

uint16_t BuildSortedEntryList(EntryList& list, const FileMaskList& masks, int order) {
  return BuildList(list, masks, order);
}

// Searches by address alone, so a foreign pointer is compared but never dereferenced. A caller
// looping over the list must fetch node->next before the call.
void RemoveEntryNode(EntryList& list, EntryNode* node) {
  EntryNode* cur = list.head;
  while (cur && cur != node) cur = cur->next;
  if (!cur) return;
  if (cur->prev) cur->prev->next = cur->next;
  else list.head = cur->next;
  if (cur->next) cur->next->prev = cur->prev;
  else list.tail = cur->prev;
  --list.count;
  delete cur;
}

void DisposeEntryList(EntryList& list) {
  EntryNode* cur = list.head;
  while (cur) {
    EntryNode* next = cur->next;
    delete cur;
    cur = next;
  }
  list.head = nullptr;
  list.tail = nullptr;
  list.count = 0;
}

// Restarts the shared walk, so a caller's own NextEntryHeader loop loses its place. The outputs
// are written only on success.
bool FindEntryByNumber(uint32_t n, EntryHeader& header, int64_t& data_offset) {
  EngineState& e = Engine();
  e.status = 0;
  e.walk = e.first_entry;
  e.reader.Reset();
  uint32_t count = 0;
  EntryHeader h;
  int64_t data = 0;
  while (e.status == 0 && NextEntryHeader(h, data)) {
    if (++count == n) {
      header = h;
      data_offset = data;
      return true;
    }
  }
  return false;
}

bool FindEntryByNumber(uint32_t n, EntryHeader& header) {
  int64_t data = 0;
  return FindEntryByNumber(n, header, data);
}

namespace {

uint16_t CreateOutput(DosFile& out, const std::string& path, bool make_dirs) {
  uint16_t st = out.Create(path);
  if (st != kDosPathNotFound || !make_dirs) return st;
  const std::string full = FromDosPath(path);
  size_t pos = 0;
  // For "a/b/c.txt" this makes "a" and then "a/b"; the file name has no slash behind it and is
  // left alone. A leading slash gives an empty part, which is skipped.
  while ((pos = full.find('/', pos)) != std::string::npos) {
    std::string dir = full.substr(0, pos);
    ++pos;
    if (dir.empty() || DirectoryExists(dir)) continue;
    st = MakeDir(dir);
    // Access denied is passed over here; the final Create decides whether the path can be used.
    if (st != 0 && st != kDosAccessDenied) return st;
  }
  return out.Create(path);
}

// The file an extraction writes before it is renamed over output_path, so
// that a failed extraction never damages a file of that name.  Devices,
// pipes and links are written directly ("" here).
std::string ScratchName(const std::string& output_path) {
  struct stat st;
  const std::string resolved = ResolvePath(output_path);
  // lstat looks at a link itself, where stat would report the file behind it and hide the link.
  if (::lstat(resolved.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return {};
  const std::string p = FromDosPath(output_path);
  return DirPart(p) + "." + NamePart(p) + ".kelp-part";
}

}  // namespace

uint16_t ExtractEntry(const EntryNode& node, const std::string& output_path) {
  EngineState& e = Engine();
  // Taken out before anything can fail, so each return below leaves no sink installed. A
  // moved-from std::function has an unspecified value, hence the explicit null.
  MemoryWriteHook sink = std::move(e.on_memory_write);
  e.on_memory_write = nullptr;
  e.status = 0;
  std::unique_ptr<Lh1Codec> codec(new (std::nothrow) Lh1Codec);
  if (!codec || !codec->Valid()) {
    return e.status = kStatusNoMemory;
  }
  if (uint16_t st = e.file.Seek(node.data_offset)) {
    return e.status = st;
  }
  const EntryHeader& h = node.header;
  DosFile out;
  std::string scratch;
  if (!sink) {
    scratch = ScratchName(output_path);
    uint16_t st = CreateOutput(out, scratch.empty() ? output_path : scratch, (e.options & OptCreateDirs) != 0);
    if (st) {
      // These codes reach the caller unchanged; any other failure to create is folded into one
      // status.
      if (st != kDosPathNotFound && st != kDosInvalidDrive && st != kDosDiskFull && st != 152) {
        st = kStatusCannotCreate;
      }
      return e.status = st;
    }
  }
  CodecWrite write;
  if (sink) {
    write = [&sink](const uint8_t* buf, size_t n) -> uint16_t {
      sink(buf, n);
      return 0;
    };
  } else {
    write = [&out](const uint8_t* buf, size_t n) { return out.Write(buf, n); };
  }
  uint32_t written = 0;
  uint16_t crc = 0;
  uint16_t st = 0;
  if (h.MethodChar() == '0') {
    CodecRead in = [&e](uint8_t* buf, size_t n, size_t& got) { return e.file.Read(buf, n, got); };
    CodecProgress prog = [&e](uint32_t done, uint32_t tot) { return e.on_progress(done, tot); };
    DecodeResult res;
    // The callback is passed only when a hook is installed, because calling an empty std::function
    // throws.
    st = codec->CopyStored(in, h.packed_size, write, e.on_progress ? &prog : nullptr, res);
    written = res.written;
    crc = res.crc16;
  } else if (h.MethodChar() == '1') {
    st = DecodeEntry(*codec, e.file, h.packed_size, h.unpacked_size, write, written, crc);
  } else {
    st = kStatusUnknownMethod;
  }
  if (!sink) {
    // The stamp is set before the close and the rename, so the file appears under its final name
    // already dated. Close runs whatever happened before, and the earliest error is the one kept.
    uint16_t t = scratch.empty() ? 0 : out.SetDosTime(MakeDosDateTime(h.file_date, h.file_time));
    uint16_t c = out.Close();
    if (st == 0) st = t ? t : c;
    if (!scratch.empty()) {
      // Only a complete, closed file replaces output_path. If any step fails, the rename included,
      // the scratch file is deleted and an existing file of that name stays as it was.
      if (st == 0) st = RenameFile(scratch, output_path);
      if (st != 0) DeleteFile(scratch);
    }
  }
  // Compared after the rename, so a mismatch reports an error but leaves the new output in place.
  if (st == 0 && crc != h.crc16) st = kStatusBadCrc;
  return e.status = st;
}

uint16_t CopyEntryTo(const EntryHeader& header, int64_t data_offset, DosFile& out) {
  EngineState& e = Engine();
  const auto disk = static_cast<int64_t>(header.DiskSize());
  // The header lies directly in front of the data, so one run starting DiskSize() bytes earlier
  // covers both.
  return e.status = CopyFileBytes(e.file, data_offset - disk, disk + header.packed_size, out);
}

uint16_t RewriteEntryHeader(EntryHeader& header, int64_t data_offset) {
  EngineState& e = Engine();
  // Must come before the encoding, which puts the checksum into the bytes written.
  header.checksum = header.ComputeChecksum();
  uint8_t disk[kHeaderFixedSize + kMaxNameInMemory + 2];
  const size_t n = EncodeHeaderDisk(header, disk);
  // The start is counted back from the data by the new encoded length; a name of another length
  // would shift the start away from the old header's.
  uint16_t st = e.file.Seek(data_offset - static_cast<int64_t>(n));
  if (st == 0) st = e.file.Write(disk, n);
  // The read-ahead may still hold the old header bytes, and a later walk would read those.
  e.reader.Reset();
  return e.status = st;
}

std::string SafeEntryFileName(std::string_view stored) {
  // "..\a\b.txt" comes out as "b.txt". The result can be empty, so callers must test for that
  // before joining it to a directory.
  std::string name = NamePart(FromDosPath(stored));
  if (name == "." || name == "..") return {};
  // A name with ESC, BEL or a line break in it would reach terminals and
  // scripts that list the directory.
  for (char& c : name) {
    // With a signed char, bytes from 0x80 up would be negative, pass the test below 0x20 and turn
    // into "_"; the cast keeps them.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) c = '_';
  }
  return name;
}

}  // namespace kelp
