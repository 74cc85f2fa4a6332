// Speed of the lh1 codec against two peers measured in the same run, on 20 MB
// of Free Pascal sources (.pas/.pp/.inc under /usr/share/fpcsrc, concatenated
// in path order):
//   compression: our encoder (in this process, memory to memory) against
//                `gzip -6 -c file >/dev/null` (a subprocess);
//   expansion:   our decoder with its CRC-16 (in this process, reading the
//                packed data from a one-member LZH archive file, output
//                discarded) against `lhasa t` on that archive (a subprocess,
//                which expands the member and checks its CRC-16).
// Each time is the best of several runs.  Prints the ratios ours / peer.
// The encoder runs with its match finder on `workers` threads (0: as many as
// the machine gives, the default); it is also timed once on one thread, and
// the two streams must be the same.
//
// Usage: codec_bench [megabytes] [runs] [workers]
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/bench_support.h"
#include "engine/codec.h"
#include "engine/crc.h"
#include "tests/engine/codec_lzh.h"

namespace {

using kelp::lzhtest::Bytes;
using kelp::bench::Clock;
using kelp::bench::Seconds;

// Runs args with stdout to /dev/null; answers the wall time, or a negative
// value when the program failed.
double TimeProgram(const std::vector<std::string>& args) {
  kelp::bench::Child child;
  child.args = args;
  return kelp::bench::RunChild(child).seconds;
}

struct FileSource {
  FILE* f = nullptr;
  kelp::CodecRead Reader() {
    return [this](uint8_t* buf, size_t n, size_t& got) -> uint16_t {
      got = std::fread(buf, 1, n, f);
      return std::ferror(f) ? 100 : 0;
    };
  }
};

}  // namespace

int main(int argc, char** argv) {
  const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  const unsigned workers = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 0;
  const Bytes corpus = kelp::lzhtest::PascalCorpus(megabytes * 1000 * 1000);
  if (corpus.size() < megabytes * 1000 * 1000) {
    std::printf("codec bench: needs %zu MB of Free Pascal sources under %s (package fpc-source-3.2.2)\n", megabytes,
                kelp::lzhtest::kFpcSourceDir);
    return 1;
  }
  char dir_template[] = "/tmp/kelp-bench-XXXXXX";
  if (!mkdtemp(dir_template)) return 1;
  const std::string dir = dir_template;
  const std::string plain = dir + "/corpus.pas";
  const std::string archive = dir + "/corpus.lzh";
  kelp::lzhtest::WriteWholeFile(plain, corpus);

  kelp::Lh1Codec codec;
  codec.SetEncoderThreads(kelp::Lh1Codec::kDefaultParallelThreshold, kelp::Lh1Codec::kDefaultParallelChunk, workers);
  const uint32_t size = static_cast<uint32_t>(corpus.size());

  // One thread, once: the time and the stream to compare with.
  Bytes single;
  double single_enc = 0;
  {
    kelp::Lh1Codec one;
    one.SetEncoderThreads(UINT32_MAX, 0, 1);
    kelp::lzhtest::MemorySource src{&corpus};
    single.reserve(corpus.size() / 2);
    kelp::CodecWrite sink = [&](const uint8_t* b, size_t n) -> uint16_t {
      single.insert(single.end(), b, b + n);
      return 0;
    };
    kelp::ProgressState ps;
    kelp::EncodeResult r;
    const Clock::time_point t0 = Clock::now();
    if (one.Encode(src.Reader(), sink, size, nullptr, ps, false, r) != 0) {
      std::printf("single-threaded encode failed\n");
      return 1;
    }
    single_enc = Seconds(t0, Clock::now());
  }

  // Compression.
  Bytes packed;
  kelp::EncodeResult er;
  double ours_enc = 1e9;
  for (int i = 0; i < runs; ++i) {
    kelp::lzhtest::MemorySource src{&corpus};
    packed.clear();
    packed.reserve(corpus.size() / 2);
    kelp::CodecWrite sink = [&](const uint8_t* b, size_t n) -> uint16_t {
      packed.insert(packed.end(), b, b + n);
      return 0;
    };
    kelp::ProgressState ps;
    const Clock::time_point t0 = Clock::now();
    const uint16_t st = codec.Encode(src.Reader(), sink, size, nullptr, ps, false, er);
    ours_enc = std::min(ours_enc, Seconds(t0, Clock::now()));
    if (st != 0) {
      std::printf("encode failed: %u\n", st);
      return 1;
    }
  }
  if (packed != single) {
    std::printf("the threaded encoder's stream differs from the single-threaded one\n");
    return 1;
  }
  double gzip = 1e9;
  for (int i = 0; i < runs; ++i) {
    const double t = TimeProgram({"gzip", "-6", "-c", plain});
    if (t < 0) {
      std::printf("gzip failed\n");
      return 1;
    }
    gzip = std::min(gzip, t);
  }

  // Expansion.
  kelp::lzhtest::WriteWholeFile(archive,
                                kelp::lzhtest::MakeLevel0Archive("CORPUS.PAS", "-lh1-", packed, size, er.crc16));
  const long data_offset = 2 + 22 + 10;  // level-0 header of a 10-character name
  double ours_dec = 1e9;
  for (int i = 0; i < runs; ++i) {
    const Clock::time_point t0 = Clock::now();
    FileSource src{std::fopen(archive.c_str(), "rb")};
    std::fseek(src.f, data_offset, SEEK_SET);
    kelp::DecodeResult dr;
    kelp::CodecWrite discard = [](const uint8_t*, size_t) -> uint16_t { return 0; };
    const uint16_t st = codec.Decode(src.Reader(), static_cast<uint32_t>(packed.size()), size, discard, nullptr, dr);
    std::fclose(src.f);
    ours_dec = std::min(ours_dec, Seconds(t0, Clock::now()));
    if (st != 0 || dr.crc16 != er.crc16 || dr.written != size) {
      std::printf("decode failed: status %u, crc %04X, expected %04X\n", st, dr.crc16, er.crc16);
      return 1;
    }
  }
  double lhasa = 1e9;
  for (int i = 0; i < runs; ++i) {
    const double t = TimeProgram({"lhasa", "tq", archive});
    if (t < 0) {
      std::printf("lhasa failed (not installed, or it rejected our stream)\n");
      return 1;
    }
    lhasa = std::min(lhasa, t);
  }
  std::system(("rm -rf '" + dir + "'").c_str());

  const double mb = static_cast<double>(size) / 1e6;
  std::printf("lh1 codec on %.1f MB of Pascal sources (packed %.1f%%), best of %d runs\n", mb,
              100.0 * static_cast<double>(er.packed) / size, runs);
  std::printf("  compression  ours %.3f s (%.1f MB/s, in-process)  gzip -6 %.3f s (subprocess)   "
              "ours/gzip = %.2f  (target <= 2.00)\n",
              ours_enc, mb / ours_enc, gzip, ours_enc / gzip);
  std::printf("               (match finder on %s worker threads; one thread: %.3f s, %.2fx gzip)\n",
              workers == 0 ? "auto" : std::to_string(workers).c_str(), single_enc, single_enc / gzip);
  std::printf("  expansion    ours %.3f s (%.1f MB/s, in-process, with CRC-16)  lhasa t %.3f s (subprocess)   "
              "ours/lhasa = %.2f  (target <= 0.50)\n",
              ours_dec, mb / ours_dec, lhasa, ours_dec / lhasa);
  return 0;
}
