// The add's workers and the play-back of their encodings.  See
// add_pipeline.h.
#include "engine/add_pipeline.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>

#include "engine/codec_io.h"
#include "engine/codec_pool.h"
#include "engine/crc.h"
#include "engine/engine_state.h"
#include "engine/packet.h"

namespace kelp {

namespace {

constexpr unsigned kMaxWorkers = 8;
constexpr size_t kFilesPerWorker = 4;         // the window: files in flight per worker
constexpr size_t kBudget = 6u << 20;          // bytes of results in flight
constexpr size_t kMaxCheckStep = UINT8_MAX;   // a check step kept in one byte

// What a result may hold: the file, a packed stream a little longer than
// it, a check per byte at most.
size_t Reservation(size_t size) { return 3 * size + 8192; }

// Where the text is guessed to start: behind a first line holding "KELP="
// (a header line) when the caller may leave one out, else at 0.
uint64_t GuessStart(const std::vector<uint8_t>& text, bool header_lines) {
  if (!header_lines) return 0;
  const char* const p = reinterpret_cast<const char*>(text.data());
  const std::string_view all(p, text.size());
  const size_t nl = all.find('\n');
  const std::string_view first = all.substr(0, nl);
  if (first.find("KELP=") == std::string_view::npos) return 0;
  return nl == std::string_view::npos ? text.size() : nl + 1;
}

}  // namespace

struct AddPipeline::Shared {
  enum class State { kFree, kQueued, kRunning, kDone };
  struct Slot {
    State state = State::kFree;
    size_t index = 0;
    std::string path;
    std::unique_ptr<PackedFile> result;
    size_t reserved = 0;
  };

  std::mutex mu;
  std::condition_variable work, done;
  std::vector<Slot> slots;                        // file i in slots[i % size]
  std::deque<std::pair<size_t, size_t>> queue;    // (slot, file) in the order handed out
  std::vector<std::thread> threads;
  size_t in_flight = 0;                           // bytes reserved
  bool header_lines = false;
  bool stop = false;

  void Loop();
  std::unique_ptr<PackedFile> Work(Lh1Codec& codec, const std::string& path, size_t& reserved);
  void Release(Slot& slot) {
    in_flight -= slot.reserved;
    slot.reserved = 0;
    slot.result.reset();
    slot.path.clear();
    slot.state = State::kFree;
  }
};

void AddPipeline::Shared::Loop() {
  Lh1Codec codec;
  for (;;) {
    std::unique_lock<std::mutex> lock(mu);
    work.wait(lock, [this] { return stop || !queue.empty(); });
    if (stop) return;
    const auto [slot_no, file] = queue.front();
    queue.pop_front();
    Slot& slot = slots[slot_no];
    if (slot.state != State::kQueued || slot.index != file) continue;  // taken back meanwhile
    slot.state = State::kRunning;
    const std::string path = slot.path;
    lock.unlock();
    size_t reserved = 0;
    std::unique_ptr<PackedFile> result;
    if (codec.Valid()) {
      try {
        result = Work(codec, path, reserved);
      } catch (...) {
        result.reset();
      }
    }
    lock.lock();
    slot.result = std::move(result);
    slot.reserved += reserved;
    slot.state = State::kDone;
    done.notify_all();
  }
}

// Reads the file whole and encodes it from the guessed start; null when it
// is no regular file, too large, changing under the read or over the budget.
std::unique_ptr<PackedFile> AddPipeline::Shared::Work(Lh1Codec& codec, const std::string& path, size_t& reserved) {
  // Only a regular file is opened here (opening a device may do something).
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 || st.st_size >= kMaxAheadSize) return nullptr;
  const size_t size = static_cast<size_t>(st.st_size);
  {
    std::lock_guard<std::mutex> lock(mu);
    if (in_flight + Reservation(size) > kBudget) return nullptr;
    reserved = Reservation(size);
    in_flight += reserved;
  }
  auto f = std::make_unique<PackedFile>();
  f->text.resize(size + 1);
  size_t got = 0;
  while (got <= size) {
    const ssize_t n = ::read(fd, f->text.data() + got, size + 1 - got);
    if (n < 0) return nullptr;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got != size) return nullptr;
  f->text.resize(size);
  f->start = GuessStart(f->text, header_lines);
  const uint32_t total = f->Total();
  const uint8_t* at = f->text.data() + f->start;
  size_t left = total;
  f->packed.reserve(total + total / 8 + 64);
  f->checks.reserve(total);
  CodecRead in = [&](uint8_t* buf, size_t n, size_t& count) {
    count = std::min(n, left);
    std::memcpy(buf, at, count);
    at += count;
    left -= count;
    return uint16_t{0};
  };
  CodecWrite out = [&](const uint8_t* buf, size_t n) {
    f->writes.emplace_back(static_cast<uint32_t>(f->checks.size()), static_cast<uint32_t>(n));
    f->packed.insert(f->packed.end(), buf, buf + n);
    return uint16_t{0};
  };
  // With a mark that never moves, every check of the encoder reaches here.
  uint32_t last = 0;
  bool kept = true;
  CodecProgress progress = [&](uint32_t now, uint32_t) {
    if (now < last || now - last > kMaxCheckStep) {
      kept = false;
      return false;
    }
    f->checks.push_back(static_cast<uint8_t>(now - last));
    last = now;
    return true;
  };
  ProgressState ps;
  ps.mark = 0;
  ps.step = 0;
  if (codec.Encode(in, out, total, &progress, ps, false, f->result) != 0 || !kept) return nullptr;
  f->snippet_crc = Crc32(0xFFFFFFFFu, f->text.data() + f->start, total);
  return f;
}

std::unique_ptr<AddPipeline> AddPipeline::Start(size_t count, std::function<std::string(size_t)> path_of,
                                                bool header_lines) {
  if (count < 2) return nullptr;
  const unsigned workers = lh1::EncoderWorkers(0, lh1::UsableCpus(), kMaxWorkers);
  if (workers == 0) return nullptr;
  std::unique_ptr<AddPipeline> p(new AddPipeline);
  try {
    p->s_ = std::make_unique<Shared>();
    p->s_->header_lines = header_lines;
    p->s_->slots.resize(kFilesPerWorker * workers);
    p->path_of_ = std::move(path_of);
    p->count_ = count;
    // The workers take no signals sent to the program: its handlers and the
    // waits they interrupt stay on the threads that had them (a fault of a
    // worker's own still reaches its handler).
    sigset_t all, old;
    sigfillset(&all);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS}) sigdelset(&all, sig);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    struct MaskBack {
      sigset_t& old;
      ~MaskBack() { pthread_sigmask(SIG_SETMASK, &old, nullptr); }
    } back{old};
    for (unsigned i = 0; i < workers; ++i) {
      Shared* s = p->s_.get();
      p->s_->threads.emplace_back([s] { s->Loop(); });
    }
  } catch (...) {
    return nullptr;  // the destructor stops what started
  }
  try {
    p->Fill();
  } catch (...) {
    return nullptr;
  }
  return p;
}

AddPipeline::~AddPipeline() {
  if (!s_) return;
  {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->stop = true;
  }
  s_->work.notify_all();
  for (std::thread& t : s_->threads) t.join();
}

// Hands out files while the window has room, a batch at a time (one wake-up
// for the waiting workers per batch, not per file).
void AddPipeline::Fill() {
  const size_t window = s_->slots.size();
  const size_t batch = std::max<size_t>(1, window / 4);
  if (next_issue_ >= count_ || next_issue_ - taken_ + batch > window) return;
  std::vector<std::string> paths;
  for (size_t i = next_issue_; i < count_ && i - taken_ < window; ++i) paths.push_back(path_of_(i));
  {
    std::lock_guard<std::mutex> lock(s_->mu);
    for (std::string& path : paths) {
      Shared::Slot& slot = s_->slots[next_issue_ % window];
      slot.index = next_issue_;
      slot.path = std::move(path);
      slot.state = Shared::State::kQueued;
      s_->queue.emplace_back(next_issue_ % window, next_issue_);
      ++next_issue_;
    }
  }
  if (paths.size() == 1) {
    s_->work.notify_one();
  } else {
    s_->work.notify_all();
  }
}

// File i is no longer wanted: a worker that has it finishes first.
void AddPipeline::Drop(size_t i) {
  std::unique_lock<std::mutex> lock(s_->mu);
  Shared::Slot& slot = s_->slots[i % s_->slots.size()];
  s_->done.wait(lock, [&] { return slot.state != Shared::State::kRunning; });
  s_->Release(slot);
}

std::unique_ptr<PackedFile> AddPipeline::Take(size_t i) {
  if (i < taken_ || i >= count_) return nullptr;
  while (taken_ < i) Drop(taken_++);
  Fill();
  std::unique_ptr<PackedFile> result;
  {
    std::unique_lock<std::mutex> lock(s_->mu);
    Shared::Slot& slot = s_->slots[i % s_->slots.size()];
    // A file no worker has begun yet is encoded by the rewrite at once,
    // rather than waited for.
    if (slot.state != Shared::State::kQueued) {
      s_->done.wait(lock, [&] { return slot.state == Shared::State::kDone; });
      result = std::move(slot.result);
    }
    s_->Release(slot);
  }
  taken_ = i + 1;
  Fill();
  return result;
}

namespace {

// The text of src read as the encoder reads it: blocks of kBlock bytes up
// to a short one, the block that passes `total` or a failed read.
struct ReadText {
  std::vector<uint8_t>& bytes;
  size_t blocks = 0;     // blocks read
  uint16_t status = 0;   // the failed read's
  void From(DosFile& src, uint32_t total) {
    constexpr size_t kBlock = lh1::kBlock;
    bytes.clear();
    for (;;) {
      const size_t at = bytes.size();
      bytes.resize(at + kBlock);
      size_t n = 0;
      status = src.Read(bytes.data() + at, kBlock, n);
      n = std::min(n, kBlock);
      bytes.resize(at + (status == 0 ? n : 0));
      if (status != 0) break;
      ++blocks;
      if (bytes.size() > total || n < kBlock) break;
    }
  }
};

// The writes and progress checks of the worker's encoding, in their order.
uint16_t PlayBack(const PackedFile& f, DosFile& out, uint32_t total) {
  EngineState& e = Engine();
  CodecRead no_read = [](uint8_t*, size_t, size_t& got) {
    got = 0;
    return uint16_t{0};
  };
  CodecWrite wr = [&out](const uint8_t* buf, size_t n) { return out.Write(buf, n); };
  CodecProgress prog = [&e](uint32_t done, uint32_t tot) { return e.on_progress(done, tot); };
  lh1::CodecIo io(no_read, wr, e.on_progress ? &prog : nullptr, total);
  const uint8_t* packed = f.packed.data();
  size_t w = 0;
  auto write_to = [&](size_t checks) {
    for (; w < f.writes.size() && f.writes[w].first <= checks; ++w) {
      if (!io.Write(packed, f.writes[w].second)) return false;
      packed += f.writes[w].second;
    }
    return true;
  };
  uint32_t consumed = 0;
  for (size_t k = 0; k < f.checks.size(); ++k) {
    if (!write_to(k)) return io.status;
    consumed += f.checks[k];
    if (!io.PassMark(e.progress, consumed)) return io.status;
  }
  write_to(SIZE_MAX);
  return io.status;
}

// EncodeFile with its input from `in`.
uint16_t EncodeWith(Lh1Codec& codec, const CodecRead& in, uint32_t total, DosFile& out, uint32_t& packed,
                    uint32_t& unpacked, uint16_t& crc16) {
  EngineState& e = Engine();
  CodecWrite wr = [&out](const uint8_t* buf, size_t n) { return out.Write(buf, n); };
  CodecProgress prog = [&e](uint32_t done, uint32_t tot) { return e.on_progress(done, tot); };
  EncodeResult res;
  const uint16_t st = codec.Encode(in, wr, total, e.on_progress ? &prog : nullptr, e.progress, false, res);
  packed = res.packed;
  unpacked = res.unpacked;
  crc16 = res.crc16;
  return st;
}

}  // namespace

uint16_t EncodeSource(Lh1Codec& codec, const PackedFile* ahead, uint64_t start, DosFile& src, uint32_t total,
                      DosFile& out, std::vector<uint8_t>& scratch, uint32_t& packed, uint32_t& unpacked,
                      uint16_t& crc16, uint32_t* snippet_crc) {
  if (!ahead || ahead->start != start || ahead->Total() != total) {
    return EncodeFile(codec, src, total, out, false, packed, unpacked, crc16, snippet_crc);
  }
  ReadText text{scratch};
  text.From(src, total);
  if (text.status == 0 && text.bytes.size() == total &&
      std::memcmp(text.bytes.data(), ahead->text.data() + ahead->start, total) == 0) {
    const uint16_t st = PlayBack(*ahead, out, total);
    if (st != 0) return st;
    packed = ahead->result.packed;
    unpacked = ahead->result.unpacked;
    crc16 = ahead->result.crc16;
    if (snippet_crc) *snippet_crc = ahead->snippet_crc;
    return 0;
  }
  // Changed since the worker read it (or failed now): encoded here from what
  // was read, block by block as it came, the failed read in its place.
  size_t given = 0, block = 0;
  CodecRead in = [&](uint8_t* buf, size_t n, size_t& got) -> uint16_t {
    got = 0;
    if (block == text.blocks) return text.status;
    ++block;
    got = std::min({n, lh1::kBlock, text.bytes.size() - given});
    std::memcpy(buf, text.bytes.data() + given, got);
    given += got;
    if (snippet_crc) *snippet_crc = Crc32(*snippet_crc, buf, got);
    return uint16_t{0};
  };
  return EncodeWith(codec, in, total, out, packed, unpacked, crc16);
}

}  // namespace kelp
