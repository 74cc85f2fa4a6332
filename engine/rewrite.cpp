// The rewriting operations on the open packet (add, freshen, delete), each
// one rewrite of engine/rewrite_protocol.h.
#include "engine/rewrite.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/dos.h"
#include "engine/add_pipeline.h"
#include "engine/rewrite_protocol.h"
#include "engine/codec.h"
#include "engine/engine_state.h"
#include "engine/entries.h"
#include "engine/packet.h"
#include "engine/policy.h"

namespace kelp {

std::string RewriteFileName(std::string_view packet, std::string_view ext) {
  std::string path = FromDosPath(packet);
  // Beside the packet a symbolic link leads to, where the rewrite works.
  if (IsSymbolicLink(path)) {
    if (char* real = ::realpath(ResolvePath(path).c_str(), nullptr)) {
      path = real;
      std::free(real);
    }
  }
  std::string dir = DirPart(path);
  std::string base, old_ext;
  SplitExtension(NamePart(path), base, old_ext);
  return dir + base + std::string(ext);
}

using namespace rewrite_detail;

uint16_t AddFiles(const FileMaskList& masks) {
  EngineState& e = Engine();
  if (masks.Empty()) return e.status = kStatusNoMasks;
  e.status = 0;
  e.options = static_cast<uint16_t>((e.options | OptCompressing) & ~OptDeleting);
  Rewrite rw(e);
  if (uint16_t st = rw.Begin()) return Finish(e, rw, st);
  FileMaskList files;
  if (uint16_t st = ExpandMasks(masks, files)) return Finish(e, rw, st);
  // Files are merged with the entries by their whole path, directory first:
  // a file from another directory sorts behind the entries stored without
  // one and never replaces one of them; only a path equal to a stored name
  // replaces that entry.
  SortFileList(files);
  const std::vector<FileMaskNode>& sorted = files.nodes;
  std::vector<OldEntry> old;
  if (e.created_empty) {
    e.created_empty = false;
  } else {
    try {
      old.reserve(rw.OldCount());
      uint16_t st = WalkOld(rw, [&](const EntryHeader& h, int64_t data, uint32_t) {
        old.push_back(OldEntry{h.StoredName(), data - static_cast<int64_t>(h.DiskSize()), data + h.packed_size});
        return uint16_t{0};
      });
      if (st) return Finish(e, rw, kStatusBadFormat);
    } catch (const std::bad_alloc&) {
      return Finish(e, rw, kStatusNoMemory);
    }
  }
  if (e.on_show_packet) e.on_show_packet(rw.Packet());

  // Small files are encoded ahead on worker threads (engine/add_pipeline.h).
  std::unique_ptr<AddPipeline> ahead = AddPipeline::Start(
      sorted.size(), [&sorted](size_t i) { return sorted[i].Path(); }, static_cast<bool>(e.on_source_start));
  size_t fi = 0, ei = 0;
  auto old_key = [&](size_t i) { return SplitName(old[i].name); };
  uint16_t st = 0;
  while (st == 0 && (fi < sorted.size() || ei < old.size())) {
    if (fi < sorted.size() && (ei >= old.size() || CompareSplitNames(sorted[fi], old_key(ei)) <= 0)) {
      const std::string path = sorted[fi].Path();
      ++fi;
      if (rw.IsRewriteFile(path)) continue;
      EntryHeader start;
      const bool have_old = ei < old.size();
      if (have_old) {
        if ((st = rw.OldHeader(old[ei].start, start)) != 0) break;
      } else {
        start.name.length = 0;
      }
      if (e.on_ok_to_compress && !e.on_ok_to_compress(path, start)) {
        st = e.status;  // a file the caller could not prepare ends the run
        continue;
      }
      EntryHeader made;
      const std::unique_ptr<PackedFile> packed = ahead ? ahead->Take(fi - 1) : nullptr;
      uint16_t result = rw.CompressFile(path, start, made, packed.get());
      // The entry of the same stored name is replaced, unless the file could
      // not be compressed: then the old entry stays.
      if (result == 0 && have_old && CompareSplitNames(sorted[fi - 1], old_key(ei)) == 0) ++ei;
      st = EntryDone(e, made, result);
    } else {
      st = rw.CopySpan(old[ei].start, old[ei].end);
      ++ei;
    }
  }
  return Finish(e, rw, st);
}

uint16_t AddFile(std::string_view name) {
  FileMaskList list;
  if (!AddMask(name, list)) {
    SetEngineStatus(kStatusNoMemory);
    return kStatusNoMemory;
  }
  return AddFiles(list);
}

uint16_t FreshenEntries() {
  EngineState& e = Engine();
  e.status = 0;
  e.options = static_cast<uint16_t>((e.options | OptCompressing) & ~OptDeleting);
  Rewrite rw(e);
  if (uint16_t st = rw.Begin()) return Finish(e, rw, st);
  if (e.on_show_packet) e.on_show_packet(rw.Packet());
  uint16_t st = WalkOld(rw, [&](const EntryHeader& h, int64_t data, uint32_t) -> uint16_t {
    // Only a stored name that is a plain file name is looked up: a name from
    // the packet never leads outside the current directory.
    const std::string path = FromDosPath(h.StoredName());
    const bool plain = !path.empty() && SafeEntryFileName(h.StoredName()) == path;
    if (plain && FileExists(path) && !rw.IsRewriteFile(path)) {
      if (!e.on_ok_to_compress || e.on_ok_to_compress(path, h)) {
        EntryHeader made;
        uint16_t result = rw.CompressFile(path, h, made);
        uint16_t after = EntryDone(e, made, result);
        if (after != 0 || result == 0) return after;
        // Went on after a failure: the old entry stays.
      } else if (e.status != 0) {
        return e.status;  // a file the caller could not prepare ends the run
      }
    }
    return rw.CopyEntry(h, data);
  });
  return Finish(e, rw, st);
}

namespace {

template <typename Leave>
uint16_t DeleteWhere(EngineState& e, Leave&& leave, uint32_t need_position = 0) {
  Rewrite rw(e);
  if (uint16_t st = rw.Begin()) return Finish(e, rw, st);
  uint32_t walked = 0;
  uint16_t st = WalkOld(rw, [&](const EntryHeader& h, int64_t data, uint32_t position) -> uint16_t {
    walked = position;
    if (leave(data, position)) {
      if (e.on_show_entry) e.on_show_entry(0, h.StoredName());
      return 0;
    }
    return rw.CopyEntry(h, data);
  });
  // A position the walk never reached: the packet stays as it was.
  if (st == 0 && need_position > walked) st = kStatusNoSuchEntry;
  return Finish(e, rw, st);
}

}  // namespace

uint16_t DeleteEntries(const FileMaskList& masks) {
  EngineState& e = Engine();
  e.options = static_cast<uint16_t>((e.options | OptDeleting) & ~OptCompressing);
  EntryList list;
  InitEntryList(list);
  if (uint16_t st = BuildEntryList(list, masks); st != 0 && st != kStatusNoEntries) {
    // The walk failed (a read error, a damaged header): deleting what was
    // found so far and reporting success would be wrong.
    DisposeEntryList(list);
    if (e.file.IsOpen()) e.file.Close();
    return st;
  }
  std::set<int64_t> gone;
  try {
    for (EntryNode* n = list.head; n; n = n->next) gone.insert(n->data_offset);
  } catch (const std::bad_alloc&) {
    DisposeEntryList(list);
    return e.status = kStatusNoMemory;
  }
  DisposeEntryList(list);
  e.status = 0;
  return DeleteWhere(e, [&](int64_t data, uint32_t) { return gone.count(data) != 0; });
}

uint16_t DeleteEntriesAt(const std::vector<uint32_t>& positions, bool every_one) {
  EngineState& e = Engine();
  e.options = static_cast<uint16_t>((e.options | OptDeleting) & ~OptCompressing);
  e.status = 0;
  if (e.on_show_packet) e.on_show_packet(e.name);
  std::set<uint32_t> gone(positions.begin(), positions.end());
  const uint32_t need = every_one && !gone.empty() ? *gone.rbegin() : 0;
  return DeleteWhere(e, [&](int64_t, uint32_t position) { return gone.count(position) != 0; }, need);
}

}  // namespace kelp
