/*
 * Packs the selection window's settings into a fixed 195-byte record and finds a place to keep it.
 * Encoding and decoding share one set of byte offsets, so a change on one side needs the same
 * change on the other. Reading tries the per-user file first and then the bytes behind the
 * program's image, while writing tries the program file first. The functions that return a number
 * of type uint16_t give a DOS error code, with 0 for success.
 */
#include "reader/select/addmode_config.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/dos.h"
#include "common/program_image.h"
#include "reader/core/paths.h"

namespace kelp {

namespace {

constexpr char kHeaderText[] = "KELPADD CONFIG FILE";
constexpr size_t kHeaderSize = 24;
constexpr size_t kDirField = 80;

// The field is a length byte and up to 79 characters. A directory of 80 does not fit, and the
// whole old field, length byte included, is then kept instead of a cut path.
void PutDir(uint8_t* field, const std::string& dir, const uint8_t* previous) {
  if (dir.size() > kDirField - 1) {
    if (previous) std::memcpy(field, previous, kDirField);
    else std::memset(field, 0, kDirField);
    return;
  }
  std::memset(field, 0, kDirField);
  field[0] = static_cast<uint8_t>(dir.size());
  std::memcpy(field + 1, dir.data(), dir.size());
}

std::string GetDir(const uint8_t* field) {
  // The length byte comes from a file and can be as high as 255; the limit of 79 keeps the read
  // inside the field.
  size_t n = std::min<size_t>(field[0], kDirField - 1);
  return std::string(reinterpret_cast<const char*>(field + 1), n);
}

bool HasHeader(const uint8_t* p, size_t n) {
  std::string_view s(reinterpret_cast<const char*>(p), std::min(n, kHeaderSize));
  return s.find(kHeaderText) != std::string_view::npos;
}

uint16_t ReadWhole(const std::string& path, std::vector<uint8_t>& out) {
  DosFile f;
  if (uint16_t st = f.Open(path, OpenMode::Read)) return st;
  int64_t size = 0;
  if (uint16_t st = f.Size(size)) return st;
  out.resize(static_cast<size_t>(size));
  return size ? f.ReadExact(out.data(), out.size()) : 0;
}

// The end of the program's image in its `bytes`, when the image is one we
// know (MZ or ELF) and the file holds it whole; 0 otherwise (a file cut
// short inside its image never gets a record).
size_t ImageEnd(const std::string& program, const std::vector<uint8_t>& bytes) {
  const ProgramImage image = ReadImageSize(program);
  return image.claimed_size <= bytes.size() ? static_cast<size_t>(image.claimed_size) : 0;
}

// Where the record goes in the program file: the image end, when only a
// record of ours (or nothing) follows it.  -1: no place.
int64_t RecordOffset(const std::string& program, const std::vector<uint8_t>& bytes) {
  const size_t image = ImageEnd(program, bytes);
  if (image == 0) return -1;
  const size_t tail = bytes.size() - image;
  if (tail == 0) return static_cast<int64_t>(image);
  // With an image of 5000 bytes, a file of 5195 with the header at 5000 gives 5000, so the old
  // record gets replaced; a file of 5100 gives -1.
  if (tail == kAddModeConfigSize && HasHeader(bytes.data() + image, tail)) return static_cast<int64_t>(image);
  return -1;
}

}  // namespace

AddModeRecord EncodeAddModeConfig(const AddModeConfig& c, const AddModeRecord* previous) {
  AddModeRecord r{};
  std::memcpy(r.data(), kHeaderText, 19);
  r[19] = 0x1A;
  // Each directory takes 80 bytes, from 24 and from 104; the colours start at 184, right behind
  // the second one.
  PutDir(r.data() + 24, c.list_dir, previous ? previous->data() + 24 : nullptr);
  PutDir(r.data() + 104, c.grep_dir, previous ? previous->data() + 104 : nullptr);
  std::copy(c.colours.begin(), c.colours.end(), r.begin() + 184);
  r[193] = c.sort_field;
  r[194] = c.tall_mode ? 1 : 0;
  return r;
}

bool DecodeAddModeConfig(const AddModeRecord& r, AddModeConfig& c) {
  if (!HasHeader(r.data(), kHeaderSize)) return false;
  c.list_dir = GetDir(r.data() + 24);
  c.grep_dir = GetDir(r.data() + 104);
  std::copy(r.begin() + 184, r.begin() + 193, c.colours.begin());
  // A stored sort field above 3 is out of range and falls back to 0.
  c.sort_field = r[193] <= 3 ? r[193] : 0;
  c.tall_mode = r[194] != 0;
  return true;
}

RecordStore RecordStore::For(const std::string& program_path) {
  std::string user_dir = UserConfigDir();
  // An empty user_path means there is no per-user place; reading and writing both test for it.
  return {program_path, user_dir.empty() ? std::string() : user_dir + NamePart(program_path)};
}

RecordPlace ReadAddModeRecord(const RecordStore& store, AddModeRecord& record) {
  std::vector<uint8_t> bytes;
  // A per-user file that is unreadable, of the wrong size or without the header is passed over,
  // and the program file is tried instead.
  if (!store.user_path.empty() && FileExists(store.user_path) && ReadWhole(store.user_path, bytes) == 0 &&
      bytes.size() == kAddModeConfigSize && HasHeader(bytes.data(), bytes.size())) {
    std::copy(bytes.begin(), bytes.end(), record.begin());
    return RecordPlace::User;
  }
  bytes.clear();
  if (ReadWhole(store.program_path, bytes)) return RecordPlace::None;
  const size_t image = ImageEnd(store.program_path, bytes);
  if (image == 0 || bytes.size() - image != kAddModeConfigSize) return RecordPlace::None;
  if (!HasHeader(bytes.data() + image, kAddModeConfigSize)) return RecordPlace::None;
  std::copy(bytes.begin() + image, bytes.end(), record.begin());
  return RecordPlace::Program;
}

uint16_t WriteAddModeRecord(const RecordStore& store, const AddModeRecord& record, RecordPlace* place) {
  std::vector<uint8_t> bytes;
  uint16_t st = ReadWhole(store.program_path, bytes);
  if (!st) {
    int64_t at = RecordOffset(store.program_path, bytes);
    if (at < 0) {
      // No place behind the image counts as a refusal, which sends the record on to the per-user
      // file.
      st = kDosAccessDenied;
    } else {
      // Cutting the copy back to the image end drops an old record, so records never pile up.
      bytes.resize(static_cast<size_t>(at));
      bytes.insert(bytes.end(), record.begin(), record.end());
      st = ReplaceFileContents(store.program_path, bytes.data(), bytes.size(), store.program_path);
    }
  }
  if (!st) {
    // Reading prefers the per-user file, so an older one left here would hide the record just
    // written.
    if (!store.user_path.empty() && FileExists(store.user_path)) DeleteFile(store.user_path);
    if (place) *place = RecordPlace::Program;
    return 0;
  }
  if (store.user_path.empty()) return st;
  MakeDirectories(DirPart(store.user_path));
  uint16_t ust = ReplaceFileContents(store.user_path, record.data(), record.size());
  if (ust) return ust;
  if (place) *place = RecordPlace::User;
  return 0;
}

}  // namespace kelp
