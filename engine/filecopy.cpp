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

// Two ways, chosen by measurement (50 MB on ext4, copy and flush).  Where
// the run stands at the same offset within a page in both files,
// copy_file_range (inside the kernel, whole pages) is 10-15% faster than
// reads and writes.  Where it does not (a run behind a deleted entry, almost
// always), the kernel splices part pages, its copy takes half as long again,
// and reads and writes of 1 MiB blocks through a buffer kept for the thread
// are 10-15% faster.
constexpr size_t kBlock = 1 << 20;
constexpr int64_t kPage = 4096;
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

// Inside the kernel, as far as it goes: true when done (st says how), false
// when the kernel cannot copy between these files; `from`, `len` and
// `out_pos` then tell what is left.
bool CopyInKernel(DosFile& in, int64_t& from, int64_t& len, DosFile& out, int64_t& out_pos, uint16_t& st) {
  st = 0;
  while (len > 0) {
    loff_t off = from;
    const auto chunk = static_cast<size_t>(std::min<int64_t>(len, kWriteBack));
    const ssize_t n = ::copy_file_range(in.Handle(), &off, out.Handle(), nullptr, chunk, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EBADF) return false;
      st = WriteError(errno);
      return true;
    }
    if (n == 0) {
      st = kDosShortRead;
      return true;
    }
    ::sync_file_range(out.Handle(), out_pos, n, SYNC_FILE_RANGE_WRITE);
    from += n;
    out_pos += n;
    len -= n;
  }
  return true;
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
  int64_t out_pos = 0;
  if (uint16_t st = out.Tell(out_pos)) return st;
  if ((from - out_pos) % kPage == 0) {
    uint16_t st = 0;
    if (CopyInKernel(in, from, len, out, out_pos, st)) return st;
  }
  size_t size = 0;
  uint8_t* buf = CopyBuffer(size, len);
  if (!buf) return kStatusNoMemory;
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
