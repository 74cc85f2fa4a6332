// kelptool add reads each file where it stands and leaves its header line
// out on the way: first lines across the read blocks, longer than the part
// kept for the fields, and files that are one line.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "common/dos.h"
#include "engine/snippet.h"
#include "tools/kelptool.h"

namespace kelp {
namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int Kt(const std::vector<std::string>& args, std::string& out) {
  std::ostringstream o, e;
  const int rc = RunKelpTool(args, o, e);
  out = o.str() + e.str();
  return rc;
}

TEST(KelpToolStream, HeaderLinesOfAnyLengthAreLeftOut) {
  TempDir dir;
  ASSERT_EQ(dir.Make(TempRoot(), "kelptool-stream-"), 0);
  const std::string body = "program P;\r\nbegin\r\nend.\r\n";
  const std::string pad(70000, 'x');
  const std::string giant(1200000, 'y');  // longer than the part of a first line kept
  struct Case {
    const char* name;
    std::string file;
    std::string stored;
    std::string author, subject, keys;
  } cases[] = {  // in name order, the order they are stored in
      {"FLAT.PAS", giant + giant, giant + giant, "", "", ""},
      {"GIANT.PAS", "KELP=Bob,Giant subject,GIANT " + giant + "\r\n" + body, body, "Bob", "Giant subject", "GIANT"},
      // "KELP=" only far behind the part kept, across two reads: still a
      // header line.
      {"LATE.PAS", std::string(17 * 65536 - 2, 'y') + "KELP=\n" + body, body, "", "", ""},
      // No line end anywhere: a header line is the whole file, other text stays.
      {"ONLY.PAS", "{KELP=Cy,Only a header,ONLY}", "", "Cy", "Only a header", "ONLY"},
      // "KELP=" across the first two reads of the file.
      {"SEAM.PAS", std::string(65534, ' ') + "KELP=Ann,Seam subject,SEAM " + pad + "\n" + body, body, "Ann",
       "Seam subject", "SEAM"},
  };
  std::vector<std::string> args = {"add", JoinPath(dir.Path(), "S.KLP")};
  for (const Case& c : cases) {
    std::ofstream(JoinPath(dir.Path(), c.name), std::ios::binary) << c.file;
    args.push_back(JoinPath(dir.Path(), c.name));
  }
  std::string out;
  ASSERT_EQ(Kt(args, out), 0) << out;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string n = std::to_string(i + 1);
    ASSERT_EQ(Kt({"cat", JoinPath(dir.Path(), "S.KLP"), n}, out), 0);
    EXPECT_TRUE(out == c.stored) << out.size() << " bytes, want " << c.stored.size();
    ASSERT_EQ(Kt({"list", JoinPath(dir.Path(), "S.KLP"), "--json"}, out), 0);
    std::string line = out.substr(out.find("{\"number\":" + n + ","));
    line = line.substr(0, line.find('}'));
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08X",
                  SnippetCrc32(reinterpret_cast<const uint8_t*>(c.stored.data()), c.stored.size()));
    EXPECT_NE(line.find(std::string("\"crc32\":\"") + crc + "\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"unpacked\":" + std::to_string(c.stored.size()) + ","), std::string::npos) << line;
    if (!c.subject.empty()) {
      EXPECT_NE(line.find("\"subject\":\"" + c.subject + "\",\"author\":\"" + c.author + "\",\"keywords\":\"" +
                          c.keys + "\""),
                std::string::npos)
          << line;
    }
    // The file itself is unchanged.
    EXPECT_TRUE(Slurp(JoinPath(dir.Path(), c.name)) == c.file);
  }
  ASSERT_EQ(Kt({"verify", JoinPath(dir.Path(), "S.KLP")}, out), 0) << out;
}

// Each entry is expanded into a file without a name that is then given the
// target's name; where the file system cannot make one, a named scratch
// file in the private directory serves.  Either way the same files result.
TEST(KelpToolStream, ExtractWithAndWithoutUnnamedFiles) {
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named scratch");
    TempDir dir;
    ASSERT_EQ(dir.Make(TempRoot(), "kelptool-stream-"), 0);
    std::vector<std::string> args = {"add", JoinPath(dir.Path(), "E.KLP")};
    for (const char* n : {"ONE.PAS", "TWO.PAS", "THREE.PAS"}) {
      std::ofstream(JoinPath(dir.Path(), n), std::ios::binary) << "text of " << n << "\r\n";
      args.push_back(JoinPath(dir.Path(), n));
    }
    std::string out;
    ASSERT_EQ(Kt(args, out), 0) << out;
    ASSERT_EQ(MakeDir(JoinPath(dir.Path(), "out")), 0);
    std::ofstream(JoinPath(dir.Path(), "out/TWO.PAS"), std::ios::binary) << "mine";
    int scratch_files = 0;
    SetFaultHook([&](DosOp op, const std::string& path) -> uint16_t {
      if (op != DosOp::Create) return 0;
      if (path.find("<unnamed>") != std::string::npos) return unnamed ? 0 : kDosAccessDenied;
      if (path.find(".kelp-part") != std::string::npos) ++scratch_files;
      return 0;
    });
    const int rc = Kt({"extract", JoinPath(dir.Path(), "E.KLP"), "-d", JoinPath(dir.Path(), "out")}, out);
    SetFaultHook(nullptr);
    EXPECT_EQ(rc, 1);  // TWO.PAS exists and is kept
    EXPECT_NE(out.find("TWO.PAS: exists, kept"), std::string::npos) << out;
    EXPECT_EQ(scratch_files, unnamed ? 0 : 2);
    EXPECT_EQ(Slurp(JoinPath(dir.Path(), "out/ONE.PAS")), "text of ONE.PAS\r\n");
    EXPECT_EQ(Slurp(JoinPath(dir.Path(), "out/THREE.PAS")), "text of THREE.PAS\r\n");
    EXPECT_EQ(Slurp(JoinPath(dir.Path(), "out/TWO.PAS")), "mine");
    std::vector<std::string> names;
    ASSERT_EQ(ListDirectory(JoinPath(dir.Path(), "out"), names), 0);
    EXPECT_EQ(names, (std::vector<std::string>{"ONE.PAS", "THREE.PAS", "TWO.PAS"}));  // no private directory left
    uint32_t stamp = 0, source = 0;
    GetFileDosTime(JoinPath(dir.Path(), "out/ONE.PAS"), stamp);
    GetFileDosTime(JoinPath(dir.Path(), "ONE.PAS"), source);
    EXPECT_EQ(stamp, source);
  }
}

}  // namespace
}  // namespace kelp
