// Bulk copy between two open packet files.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>

#include "engine/engine_state.h"

namespace kelp {

namespace {

// Blocks of 1 MiB through a buffer kept for the thread: a read and a write
// of each.  Measured against copy_file_range on ext4: as fast when the two
// files are at the same offset within a page, and a third faster otherwise
// (the kernel's copy then splices part pages); a run of entries behind a
// deleted one is almost never aligned.
constexpr size_t kBlock = 1 << 20;
// Every 8 MiB written is handed to the disk's write-back at once, so that
// the flush before the commit has little left to wait for.
constexpr int64_t kWriteBack = 8 << 20;

uint8_t* CopyBuffer(size_t& size, int64_t want) {
  thread_local std::unique_ptr<uint8_t[]> buf;
  thread_local size_t have = 0;
  const auto need = static_cast<size_t>(std::min<int64_t>(want, static_cast<int64_t>(kBlock)));
  if (have < need) {
    buf.reset();
    have = 0;
    buf.reset(new (std::nothrow) uint8_t[need]);
    if (buf) have = need;
  }
  size = have;
  return buf.get();
}

uint16_t WriteError(int err) {
  const uint16_t code = DosErrorFromErrno(err);
  return code == kDosGeneralFailure ? static_cast<uint16_t>(kDosDiskFull) : code;
}

}  // namespace

uint16_t CopyFileBytes(DosFile& in, int64_t from, int64_t len, DosFile& out) {
  if (len <= 0) return 0;
  // The copy bypasses DosFile's read and write; a read and a write of no
  // bytes first give the fault hook its say about both.
  uint8_t probe = 0;
  size_t none = 0;
  if (uint16_t st = in.Read(&probe, 0, none)) return st;
  if (uint16_t st = out.Write(&probe, 0)) return st;
  size_t size = 0;
  uint8_t* buf = CopyBuffer(size, len);
  if (!buf) return kStatusNoMemory;
  int64_t out_pos = 0;
  if (uint16_t st = out.Tell(out_pos)) return st;
  int64_t flushed = out_pos;  // written back up to here
  off_t at = from;
  while (len > 0) {
    const auto want = static_cast<size_t>(std::min<int64_t>(len, static_cast<int64_t>(size)));
    const ssize_t got = ::pread(in.Handle(), buf, want, at);
    if (got < 0) {
      if (errno == EINTR) continue;
      return DosErrorFromErrno(errno);
    }
    if (got == 0) return kDosShortRead;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(out.Handle(), buf + done, static_cast<size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        return WriteError(errno);
      }
      if (put == 0) return kDosDiskFull;
      done += put;
    }
    at += got;
    len -= got;
    out_pos += got;
    if (out_pos - flushed >= kWriteBack || len == 0) {
      ::sync_file_range(out.Handle(), flushed, out_pos - flushed, SYNC_FILE_RANGE_WRITE);
      flushed = out_pos;
    }
  }
  return 0;
}

}  // namespace kelp
