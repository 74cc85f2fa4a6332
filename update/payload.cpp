#include "update/payload.h"

#include <algorithm>
#include <array>
#include <vector>

#include "common/dirlist.h"
#include "common/dos.h"
#include "engine/packet.h"

namespace kelp {

namespace {

constexpr size_t kTransferSize = 65521;
constexpr uint16_t kShortCopy = 98;

}  // namespace


uint16_t CopyPayload(const std::string& program, const std::string& work_file, uint32_t image_size) {
  DosFile in, out;
  uint16_t st = in.Open(program, OpenMode::Read);
  if (st != 0) return st;
  int64_t size = 0;
  if ((st = in.Size(size)) != 0) return st;
  if (size < image_size) return kDosShortRead;  // the program itself is cut short
  if ((st = out.Create(work_file)) != 0) return st;
  if ((st = in.Seek(image_size)) != 0) return st;
  const int64_t want = size > image_size ? size - image_size : 0;
  std::vector<uint8_t> buf(kTransferSize);
  int64_t copied = 0;
  for (;;) {
    size_t got = 0;
    if ((st = in.Read(buf.data(), buf.size(), got)) != 0) break;
    if (got == 0) break;
    st = out.Write(buf.data(), got);
    if (st == kDosDiskFull) st = kShortCopy;
    if (st != 0) break;
    copied += static_cast<int64_t>(got);
    if (got < buf.size()) break;
  }
  uint16_t cst = out.Close();
  if (st == 0) st = cst;
  if (st == 0 && copied != want) st = kDosShortRead;
  return st;
}

uint16_t BundleUpdate(const std::string& program, const std::string& packet, const std::string& out_file) {
  InitEngine();
  uint16_t st = OpenPacket(packet);
  if (st == 0) {
    (void)FindEndOfEntries();
    st = EngineStatus();
  }
  ClosePacket();
  InitEngine();
  if (st != 0) return st;
  // The packet (or this program) under any name as the output would be
  // replaced by what is read from it.
  if (SameFile(out_file, packet) || SameFile(out_file, program)) return kDosAccessDenied;
  ProgramImage image = ReadImageSize(program);
  DosFile in, pk, out;
  if ((st = in.Open(program, OpenMode::Read)) != 0) return st;
  if ((st = pk.Open(packet, OpenMode::Read)) != 0) return st;
  // A new file of a name of its own beside FILE, renamed over it at the end:
  // whatever stands at such a name (a user's file, a link) is never written
  // through nor removed.
  std::string tmp;
  const std::string stem = JoinPath(DirPart(out_file), "." + NamePart(out_file) + ".kelpupd-" +
                                                          std::to_string(CurrentProcessId()) + "-");
  for (int i = 0;; ++i) {
    tmp = stem + std::to_string(i);
    st = out.CreateNew(tmp);
    if (st != kDosFileExists || i == 99) break;
  }
  if (st != 0) return st;
  std::vector<uint8_t> buf(kTransferSize);
  auto copy = [&](DosFile& from, int64_t limit) -> uint16_t {
    int64_t left = limit;
    while (left != 0) {
      size_t want = left < 0 ? buf.size() : static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buf.size())));
      size_t got = 0;
      uint16_t s = from.Read(buf.data(), want, got);
      if (s != 0) return s;
      if (got == 0) return left < 0 ? 0 : kDosShortRead;
      if ((s = out.Write(buf.data(), got)) != 0) return s;
      if (left > 0) left -= static_cast<int64_t>(got);
    }
    return 0;
  };
  st = copy(in, image.image_size ? image.image_size : image.file_size);
  if (st == 0) st = copy(pk, -1);
  if (st == 0) st = out.Flush();
  uint16_t cst = out.Close();
  if (st == 0) st = cst;
  if (st == 0) st = SetPermissions(tmp, 0755);
  if (st == 0) st = RenameFile(tmp, out_file);
  if (st != 0) (void)DeleteFile(tmp);
  return st;
}

}  // namespace kelp
