// Adds with small files encoded ahead on worker threads give exactly what an
// add on one processor gives: the same packet bytes, status and hook calls,
// whatever the hooks do to the files and whatever fails.
#include <sched.h>
#include <utime.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/masks.h"
#include "engine/packet.h"
#include "engine/rewrite.h"
#include "engine_test_util.h"

namespace kelp {
namespace {

struct Outcome {
  uint16_t status = 0;
  std::vector<std::string> calls;  // every hook call, in order
  test::Bytes packet;              // empty when there is none
  std::vector<std::string> names;  // what the directory holds afterwards
};

struct Scenario {
  const char* what;
  // Hooks may change files; `calls` is the log they write to.
  std::function<void(std::vector<std::string>& calls)> hooks;
  // A fault hook; `count` holds the calls seen for each file name.
  std::function<uint16_t(DosOp op, const std::string& name, std::map<std::string, int>& count)> fault;
};

void Stamp(const std::string& path) {
  struct utimbuf t{1700000000, 1700000000};
  ::utime(path.c_str(), &t);
}

void WriteFile(const std::string& path, const std::string& text) {
  test::WriteText(path, text);
  Stamp(path);
}

// The files of every scenario: sizes around the codec's block and match
// edges, incompressible text (stored), header lines, one file beyond the
// workers' size, and many snippets of 1-4 KB.
void WriteFiles() {
  const size_t sizes[] = {0, 1, 59, 60, 61, 4095, 4096, 4097, 8192, 12000, 30000};
  unsigned n = 0;
  for (size_t size : sizes) {
    WriteFile("E" + std::to_string(n) + ".PAS", test::SampleText(size, n + 1));
    ++n;
  }
  const test::Bytes noise = test::RandomBytes(3000, 5);
  WriteFile("N.PAS", std::string(noise.begin(), noise.end()));
  WriteFile("BIG.PAS", test::SampleText(300000, 9));
  WriteFile("H1.PAS", "{KELP=me,first,keys}\r\n" + test::SampleText(2000, 11));
  WriteFile("H2.PAS", "{KELP=me,second,keys}\n" + test::SampleText(3000, 12));
  WriteFile("H3.PAS", "{KELP=me,no line end}");
  for (int i = 0; i < 150; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%04d.PAS", i);
    WriteFile(name, test::SampleText(1024 + (i * 977) % 3072, 100 + i));
  }
}

// Runs one scenario in the current directory; serial: on one processor.
Outcome RunScenario(const Scenario& s, bool serial) {
  cpu_set_t all, one;
  CPU_ZERO(&all);
  sched_getaffinity(0, sizeof all, &all);
  if (serial) {
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c) {
      if (CPU_ISSET(c, &all)) {
        CPU_SET(c, &one);
        break;
      }
    }
    sched_setaffinity(0, sizeof one, &one);
  }
  InitEngine();
  WriteFiles();
  // An old packet: F0003 and H1 are replaced in place, ZZ stays.
  test::WriteText("OLD1.TXT", "old f3");
  FileMaskList first;
  AddName("F0003.PAS", first);
  AddName("H1.PAS", first);
  AddName("ZZ.TXT", first);
  test::WriteText("ZZ.TXT", "kept");
  Stamp("ZZ.TXT");
  EXPECT_EQ(CreatePacket("P.KLP"), 0);
  EXPECT_EQ(AddFiles(first), 0);
  Outcome o;
  s.hooks(o.calls);
  std::map<std::string, int> count;
  if (s.fault) SetFaultHook([&](DosOp op, const std::string& path) { return s.fault(op, NamePart(path), count); });
  (void)OpenPacket("P.KLP");  // the rewrite reads the packet again by its name
  FileMaskList masks;
  AddMask("*.PAS", masks);
  o.status = AddFiles(masks);
  SetFaultHook(nullptr);
  InitEngine();
  if (test::Exists("P.KLP")) o.packet = test::ReadBytes("P.KLP");
  SearchRec rec;
  for (uint16_t st = FindFirst("*", kAttrAnyFile, rec); st == 0; st = FindNext(rec)) o.names.push_back(rec.name);
  std::sort(o.names.begin(), o.names.end());
  if (serial) sched_setaffinity(0, sizeof all, &all);
  return o;
}

// Hooks as the archiver and kelptool set them: every call logged, the
// progress step changed in the first call of a file, header fields and a
// source start that leaves out the header lines (and, for H2, less).
void StandardHooks(std::vector<std::string>& calls) {
  SetShowEntryHook([&calls](char, const std::string& name) { calls.push_back("show " + name); });
  SetProgressHook([&calls](uint32_t done, uint32_t total) {
    calls.push_back("progress " + std::to_string(done) + "/" + std::to_string(total));
    if (done == 0) SetProgressStep(total / 63 + 1);
    return true;
  });
  SetOkToCompressHook([&calls](const std::string& path, const EntryHeader&) {
    calls.push_back("ok " + path);
    return true;
  });
  SetEntryDoneHook([&calls](const EntryHeader& h, uint16_t st) {
    calls.push_back("done " + h.StoredName() + " " + std::to_string(st) + " " + std::to_string(h.packed_size) +
                    " " + std::to_string(h.crc16));
    return true;
  });
  SetSourceStartHook([&calls](const std::string& path) -> uint64_t {
    calls.push_back("start " + path);
    if (path == "H1.PAS") return 22;
    if (path == "H2.PAS") return 5;  // not where the header line ends
    if (path == "H3.PAS") return 100;
    return 0;
  });
  SetHeaderFieldsHook([&calls](EntryHeader& h) {
    calls.push_back("fields " + h.StoredName() + " " + std::to_string(h.snippet_crc32));
    h.subject.Set("S " + h.StoredName());
  });
}

const Scenario kScenarios[] = {
    {"every hook", StandardHooks, nullptr},
    {"files changed by the caller before they are read",
     [](std::vector<std::string>& calls) {
       StandardHooks(calls);
       SetOkToCompressHook([&calls](const std::string& path, const EntryHeader&) {
         calls.push_back("ok " + path);
         if (path == "F0010.PAS") WriteFile(path, test::SampleText(1500, 999));      // other text, other size
         if (path == "F0011.PAS") {                                                    // one byte, same size
           test::Bytes b = test::ReadBytes(path);
           b[100] ^= 1;
           test::WriteBytes(path, b);
           Stamp(path);
         }
         if (path == "F0012.PAS") DeleteFile(path);                                   // gone: 2
         if (path == "F0013.PAS") WriteFile(path, "");                                // emptied
         return true;
       });
     },
     nullptr},
    {"cancelled in the middle of a file",
     [](std::vector<std::string>& calls) {
       StandardHooks(calls);
       SetProgressHook([&calls](uint32_t done, uint32_t total) {
         calls.push_back("progress " + std::to_string(done) + "/" + std::to_string(total));
         return calls.size() < 900;
       });
     },
     nullptr},
    {"a refused file ends the run",
     [](std::vector<std::string>& calls) {
       StandardHooks(calls);
       SetOkToCompressHook([&calls](const std::string& path, const EntryHeader&) {
         calls.push_back("ok " + path);
         if (path == "F0100.PAS") {
           SetEngineStatus(kDosAccessDenied);
           return false;
         }
         return path != "F0020.PAS";  // passed over
       });
     },
     nullptr},
    {"failed reads, the run going on", StandardHooks,
     [](DosOp op, const std::string& name, std::map<std::string, int>& count) -> uint16_t {
       // The second block of a 12000-byte file, the first of a snippet, the
       // last (empty) block of a 4096-byte one.
       if (op != DosOp::Read) return 0;
       const int n = ++count[name];
       if ((name == "E9.PAS" && n == 2) || name == "F0040.PAS" || (name == "E6.PAS" && n == 2)) return kDosAccessDenied;
       return 0;
     }},
    {"the disk full in the middle", StandardHooks,
     [](DosOp op, const std::string& name, std::map<std::string, int>& count) -> uint16_t {
       if (op == DosOp::Write && name == "P.)2(" && ++count[name] == 250) return kDosDiskFull;
       return 0;
     }},
};

class AddPipelineTest : public test::EngineDirTest {};

TEST_F(AddPipelineTest, SameAsOnOneProcessor) {
  cpu_set_t mask;
  ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
  if (CPU_COUNT(&mask) < 2) GTEST_SKIP() << "one processor: every add runs on it";
  for (const Scenario& s : kScenarios) {
    SCOPED_TRACE(s.what);
    ASSERT_EQ(MakeDir("serial"), 0);
    ASSERT_EQ(MakeDir("parallel"), 0);
    ASSERT_EQ(ChangeDir("serial"), 0);
    const Outcome serial = RunScenario(s, true);
    ASSERT_EQ(ChangeDir("../parallel"), 0);
    const Outcome parallel = RunScenario(s, false);
    ASSERT_EQ(ChangeDir(".."), 0);
    EXPECT_EQ(parallel.status, serial.status);
    EXPECT_EQ(parallel.calls, serial.calls);
    EXPECT_TRUE(parallel.packet == serial.packet);
    EXPECT_EQ(parallel.names, serial.names);
    EXPECT_GT(serial.calls.size(), 100u);  // the scenario ran
    RemoveTree("serial");
    RemoveTree("parallel");
  }
}

}  // namespace
}  // namespace kelp
