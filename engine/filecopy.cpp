// Bulk copy between two open packet files.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "engine/engine_state.h"

namespace kelp {

namespace {

constexpr int64_t kChunk = 8 << 20;

uint16_t CopyByBlocks(DosFile& in, int64_t from, int64_t len, DosFile& out) {
  if (uint16_t st = in.Seek(from)) return st;
  std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(len, 1 << 20)));
  while (len > 0) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(len, static_cast<int64_t>(buf.size())));
    size_t got = 0;
    if (uint16_t st = in.Read(buf.data(), want, got)) return st;
    if (got > 0) {
      if (uint16_t st = out.Write(buf.data(), got)) return st;
    }
    if (got < want) return kDosShortRead;
    len -= static_cast<int64_t>(got);
  }
  return 0;
}

}  // namespace

uint16_t CopyFileBytes(DosFile& in, int64_t from, int64_t len, DosFile& out) {
  if (len <= 0) return 0;
  // The copy inside the kernel bypasses DosFile's read and write; a read and
  // a write of no bytes first give the fault hook its say about both.
  uint8_t probe = 0;
  size_t none = 0;
  if (uint16_t st = in.Read(&probe, 0, none)) return st;
  if (uint16_t st = out.Write(&probe, 0)) return st;
  loff_t off = from;
  int64_t out_pos = 0;
  out.Tell(out_pos);
  while (len > 0) {
    // In chunks, each handed to the disk's write-back at once, so that the
    // flush before the commit has little left to wait for.
    const auto chunk = static_cast<size_t>(std::min<int64_t>(len, kChunk));
    ssize_t n = ::copy_file_range(in.Handle(), &off, out.Handle(), nullptr, chunk, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EBADF) {
        // Not possible between these files: copy the rest in blocks (the
        // output position has moved by what was copied so far).
        return CopyByBlocks(in, off, len, out);
      }
      uint16_t code = DosErrorFromErrno(errno);
      return code == kDosGeneralFailure ? static_cast<uint16_t>(kDosDiskFull) : code;
    }
    if (n == 0) return kDosShortRead;
    ::sync_file_range(out.Handle(), out_pos, n, SYNC_FILE_RANGE_WRITE);
    out_pos += n;
    len -= n;
  }
  return 0;
}

}  // namespace kelp
