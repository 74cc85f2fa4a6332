// The threaded encoder: finders over shares of the trees, and the chunk
// pipeline that reads ahead, runs the finders and codes.  See
// codec_parallel.h.
#include "engine/codec_parallel.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "engine/codec_encoder.h"

namespace kelp {

namespace lh1 {

// ---- Finders ----------------------------------------------------------------------

void FinderTrees::Reset() {
  std::memset(owned, 0, sizeof(owned));
  std::memset(levels, 0, sizeof(levels));
  seconds = 0;
  tree.Reset();
}

void FinderTrees::MoveTree(int b, FinderTrees& to) {
  tree.MoveTree(b, to.tree);
  to.levels[b] = levels[b];
  levels[b] = 0;
  owned[b] = false;
  to.owned[b] = true;
}

void FinderTrees::TimedFind(const uint8_t* win, uint64_t base, uint64_t t0, uint64_t t1, uint32_t* res) {
  const auto start = std::chrono::steady_clock::now();
  Find(win, base, t0, t1, res);
  seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void FinderTrees::Find(const uint8_t* win, uint64_t base, uint64_t t0, uint64_t t1, uint32_t* res) {
  constexpr auto kWindow = NodeBytes::kBehindInStream;
  auto done = [this](const Descent& d) {
    levels[d.key[0]] += d.depth;
    return MatchTree::Answer(d);
  };
  if (t0 == 0 && owned[kFill]) {
    // The strings before the first coding position, all in the blanks.
    tree.InsertFillStrings(win + (kStartPos - base));
  }
  for (uint64_t t = t0; t < t1; ++t) {
    const int gone = static_cast<int>((t - 1) & kRingMask);
    if (t > 0 && tree.Holds(gone)) tree.Remove(gone);
    const uint64_t a = kStartPos + t;
    const uint8_t* const key = win + (a - base);
    if (!owned[key[0]]) continue;
    const unsigned r = static_cast<unsigned>(a & kRingMask);
    if (t + 1 < t1 && owned[key[1]] && key[1] != key[0]) {
      // Steps t and t + 1 both insert here, into different trees: when the
      // removal of step t + 1 is not from the first one, both removals
      // first, then both inserts together.
      const int gone2 = static_cast<int>(t & kRingMask);
      if (!tree.Holds(gone2) || win[t - base] != key[0]) {
        if (tree.Holds(gone2)) tree.Remove(gone2);
        Descent d1, d2;
        tree.InsertPair<kWindow, true>(d1, key, r, d2, key + 1, (r + 1) & kRingMask);
        res[t - t0] = done(d1);
        res[t + 1 - t0] = done(d2);
        ++t;
        continue;
      }
    }
    Descent d;
    tree.Insert<kWindow, true>(d, key, r);
    res[t - t0] = done(d);
  }
}

namespace {

constexpr uint32_t kMinInput = 3 * kBlock;  // shorter inputs go to the single-threaded finder
constexpr uint32_t kReadAhead = 2048;       // read beyond a chunk's last step
constexpr int kTail = 64;                   // ring bytes behind the input's end
constexpr unsigned kMaxWorkers = 8;
constexpr uint64_t kKeepBehind = 128;      // window bytes kept before a chunk's first step
constexpr unsigned kCodingShare = 10;      // coding costs about a tenth of the inserts
// Window bytes beyond a chunk: the blanks before the stream, the read-ahead,
// a block read past it, and slack.
constexpr size_t kWindowSlack = kStartPos + 4 * kBlock + 1024;

// One threaded encoding.  Stream bytes up to kStartPos + (input read) are in
// the window from `base`; once the input is over, kTail more follow as the
// ring holds them.
class ThreadedRun {
 public:
  ThreadedRun(Lh1Parallel& par, Encoder& enc) : par_(par), enc_(enc), io_(enc.Io()), win_(par.window.data()) {}

  void Run();

  // The coder's view of a chunk's results (Encoder::Code).
  struct Chunk {
    ThreadedRun& run;
    const uint32_t* results;
    uint64_t c0;
    uint32_t ResultAt(uint64_t t) const { return results[t - c0]; }
    void Reached(uint64_t t) {
      if (t >= run.error_step_) {
        run.io_.status = run.read_error_;
        run.stopped_by_read_error_ = true;
      }
    }
    uint64_t ReadSteps(uint64_t t) const {
      return run.ended_ ? std::min<uint64_t>(t, run.n_ - kMaxMatch) : t;
    }
  };

 private:
  void ReadTo(uint64_t need);
  void NoteError();
  void DealTrees();
  void Balance(double coder_seconds);
  uint64_t ChunkEnd(uint64_t from) const {
    const uint64_t e = from + par_.chunk;
    return ended_ ? std::min(e, n_) : e;
  }
  void Launch(uint64_t f0, uint64_t f1, uint32_t* out);

  Lh1Parallel& par_;
  Encoder& enc_;
  CodecIo& io_;
  uint8_t* const win_;
  std::vector<FinderTrees*> trees_;
  unsigned workers_ = 0;
  uint64_t base_ = 0;
  uint64_t have_ = kStartPos;
  uint64_t n_ = 0;  // input length, once ended_
  bool ended_ = false;
  uint16_t read_error_ = 0;
  bool stopped_by_read_error_ = false;
  uint64_t error_step_ = UINT64_MAX;
};

void ThreadedRun::ReadTo(uint64_t need) {
  while (!ended_ && have_ <= need) {
    uint8_t* const at = win_ + (have_ - base_);
    size_t got = 0;
    const uint16_t st = io_.ReadWithinTotal(at, got);
    if (st != 0) {
      read_error_ = st;
      ended_ = true;
      break;
    }
    io_.AddToCrc(at, got);
    par_.block_crc.push_back(io_.crc);  // the CRC-16 after every block read
    have_ += got;
    if (got < kBlock) ended_ = true;
  }
  if (ended_ && n_ == 0) {
    n_ = have_ - kStartPos;
    if (n_ >= kMinInput) {
      for (uint64_t j = have_; j < have_ + kTail; ++j) win_[j - base_] = win_[j - kRingSize - base_];
    }
  }
}

// With a read error after byte X, the single-threaded finder meets it in the
// pair of steps starting at the odd step c <= X - 59, which it runs as soon
// as the coder's step reaches c - 1023.
void ThreadedRun::NoteError() {
  if (read_error_ != 0 && error_step_ == UINT64_MAX) {
    const uint64_t f = n_ - kMirror;
    const uint64_t c = (f & 1) ? f : f - 1;
    error_step_ = c - (kFindAhead - 1);
  }
}

// Trees to finders (the workers, and this thread after coding a chunk), the
// most frequent first bytes first, each to the least loaded finder; coding
// counts as about a tenth of the inserts.
void ThreadedRun::DealTrees() {
  const unsigned finders = workers_ + 1;
  uint64_t count[kRoots] = {};
  for (uint64_t j = kStartPos; j < have_; ++j) ++count[win_[j]];
  count[kFill] += kMaxMatch;
  int order[kRoots];
  for (int b = 0; b < kRoots; ++b) order[b] = b;
  std::stable_sort(order, order + kRoots, [&](int x, int y) { return count[x] > count[y]; });
  std::vector<uint64_t> load(finders, 0);
  load[workers_] = (have_ - kStartPos) / kCodingShare;
  for (FinderTrees* f : trees_) f->Reset();
  for (int b : order) {
    const unsigned w = static_cast<unsigned>(std::min_element(load.begin(), load.end()) - load.begin());
    trees_[w]->owned[b] = true;
    load[w] += count[b] + 1;
  }
}

// After every round the trees are dealt out again by their measured work
// (levels descended, decaying), this thread's coding time counted as its load
// to start with, at the finders' average time per level.
void ThreadedRun::Balance(double coder_seconds) {
  const unsigned finders = workers_ + 1;
  double seconds = 0;
  uint64_t levels = 0;
  uint64_t cost[kRoots];
  unsigned owner[kRoots];
  for (unsigned w = 0; w < finders; ++w) {
    seconds += trees_[w]->seconds;
    trees_[w]->seconds = 0;
    for (int b = 0; b < kRoots; ++b) {
      if (!trees_[w]->owned[b]) continue;
      owner[b] = w;
      cost[b] = trees_[w]->levels[b] + 1;
      levels += cost[b];
    }
  }
  if (seconds <= 0) return;
  int order[kRoots];
  for (int b = 0; b < kRoots; ++b) order[b] = b;
  std::stable_sort(order, order + kRoots, [&](int x, int y) { return cost[x] > cost[y]; });
  std::vector<double> load(finders, 0);
  load[workers_] = coder_seconds * static_cast<double>(levels) / seconds;
  for (int b : order) {
    const unsigned w = static_cast<unsigned>(std::min_element(load.begin(), load.end()) - load.begin());
    if (w != owner[b]) trees_[owner[b]]->MoveTree(b, *trees_[w]);
    load[w] += static_cast<double>(cost[b]);
    trees_[w]->levels[b] /= 2;
  }
}

void ThreadedRun::Launch(uint64_t f0, uint64_t f1, uint32_t* out) {
  const uint64_t b = base_;
  const uint8_t* const win = win_;
  FinderTrees* const* const tp = trees_.data();
  par_.pool->Run([=](unsigned w) { tp[w]->TimedFind(win, b, f0, f1, out); });
}

void ThreadedRun::Run() {
  par_.block_crc.clear();
  std::memset(win_, kFill, kStartPos);
  ReadTo(kStartPos + kMinInput - 1);
  if (ended_ && (read_error_ != 0 || n_ < kMinInput)) {
    // Short, or failed early: the single-threaded finder on what was read.
    enc_.Input().Replay(win_ + kStartPos, static_cast<size_t>(have_ - kStartPos), read_error_);
    io_.crc = 0;
    enc_.Run();
    return;
  }

  workers_ = par_.pool->Size();
  for (unsigned w = 0; w <= workers_; ++w) trees_.push_back(par_.trees[w].get());
  DealTrees();
  enc_.BeginCoding(kMaxMatch);

  ReadTo(kStartPos + par_.chunk + kReadAhead);
  NoteError();
  uint64_t c0 = 0, c1 = ChunkEnd(0);
  Launch(c0, c1, par_.results[0].data());
  trees_[workers_]->TimedFind(win_, base_, c0, c1, par_.results[0].data());
  par_.pool->Wait();
  for (unsigned k = 0;; ++k) {
    const uint64_t f0 = c1;
    uint64_t f1 = 0;
    const bool more = !(ended_ && f0 >= n_);
    uint32_t* const next = par_.results[(k + 1) & 1].data();
    if (more) {
      // Keep from a little before the oldest string still in a tree.
      const uint64_t keep = f0 > kKeepBehind ? f0 - kKeepBehind : 0;
      if (keep > base_) {
        const uint64_t end = have_ + (ended_ ? kTail : 0);
        std::memmove(win_, win_ + (keep - base_), static_cast<size_t>(end - keep));
        base_ = keep;
      }
      ReadTo(kStartPos + f0 + par_.chunk + kReadAhead);
      NoteError();
      f1 = ChunkEnd(f0);
      Launch(f0, f1, next);
    }
    const auto coding = std::chrono::steady_clock::now();
    Chunk chunk{*this, par_.results[k & 1].data(), c0};
    const bool go = enc_.Code(chunk, c1);
    const double coder_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - coding).count();
    if (more) {
      trees_[workers_]->TimedFind(win_, base_, f0, f1, next);
      par_.pool->Wait();
      if (go) Balance(coder_seconds);
    }
    if (!go || !more) break;
    c0 = f0;
    c1 = f1;
  }

  if (io_.status != 0 && !stopped_by_read_error_) {
    // Stopped by the sink or the progress hook: the CRC-16 of the blocks the
    // single-threaded finder had read by then, steps up to the odd one at or
    // past the coder's step + kFindAhead, which read input bytes up to 58 +
    // that step.
    const uint64_t target = enc_.Step() + kFindAhead;
    const uint64_t c = (target & 1) ? target : target + 1;
    const uint64_t blocks = std::min<uint64_t>((kMaxMatch - 2 + c) / kBlock + 1, par_.block_crc.size());
    io_.crc = par_.block_crc[blocks - 1];
  }
  if (io_.status == 0) enc_.FlushBits();
}

}  // namespace

}  // namespace lh1

bool Lh1Parallel::Prepare() {
  try {
    if (!pool) {
      const unsigned n = lh1::EncoderWorkers(workers, lh1::UsableCpus(), lh1::kMaxWorkers);
      if (n == 0) return false;
      auto p = std::make_unique<lh1::WorkerPool>();
      if (!p->Start(n)) return false;
      pool = std::move(p);
    }
    while (trees.size() < pool->Size() + 1) trees.push_back(std::make_unique<lh1::FinderTrees>());
    window.resize(static_cast<size_t>(chunk) + lh1::kWindowSlack);
    results[0].resize(chunk);
    results[1].resize(chunk);
  } catch (...) {
    return false;
  }
  return true;
}

void Lh1Parallel::Encode(lh1::Encoder& enc) {
  lh1::ThreadedRun run(*this, enc);
  run.Run();
}

}  // namespace kelp
