// kelptool's list, info and verify over the demo packets, compared with text
// files a reviewer can read (tests/tools/golden/).  The packets are made here
// from demo/ with fixed time stamps, so the texts never depend on the clone,
// one file at a time with the fields of its header line as options, as
// scripts/demo.sh makes them.
// KELP_UPDATE_GOLDEN=1 writes the files anew.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "common/dos.h"
#include "tools/kelptool.h"

namespace kelp {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Tool(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int rc = RunKelpTool(args, out, err);
  return out.str() + err.str() + "exit " + std::to_string(rc) + "\n";
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(' ');
  return b == std::string::npos ? std::string() : s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// The options for a demo source's header line, "{KELP=PACKET,author,subject,
// keywords}" (the form the reader writes), whose packet must be `packet`.
std::vector<std::string> HeaderOptions(const std::string& path, const std::string& packet) {
  std::string line;
  std::ifstream in(path, std::ios::binary);
  std::getline(in, line);
  std::string fields;
  for (char c : line.substr(line.find("KELP=") == std::string::npos ? line.size() : line.find("KELP=") + 5))
    if (c != '{' && c != '}' && c != '\r') fields += c;
  std::vector<std::string> part;  // packet, author, subject; the rest is the keywords
  size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    const size_t comma = std::min(fields.find(',', at), fields.size());
    part.push_back(Trim(fields.substr(at, comma - at)));
    at = std::min(comma + 1, fields.size());
  }
  part.push_back(Trim(fields.substr(at)));
  EXPECT_EQ(part[0], packet) << path;
  return {"--from", part[1], "--subject", part[2], "--keys", part[3]};
}

TEST(KelpToolGolden, ListInfoAndVerifyOfTheDemoPackets) {
  const fs::path demo = fs::path(KELP_SOURCE_DIR) / "demo";
  const fs::path golden = fs::path(KELP_SOURCE_DIR) / "tests" / "tools" / "golden";
  ASSERT_TRUE(fs::is_directory(demo));
  const bool update = !EnvironmentValue("KELP_UPDATE_GOLDEN").empty();
  TempDir work;
  ASSERT_EQ(work.Make(TempRoot(), "kelptool-golden-"), 0);
  const uint32_t stamp = MakeDosDateTime((16 << 9) | (8 << 5) | 30, (9 << 11) | (36 << 5) | 6);
  std::vector<fs::path> dirs;
  for (const auto& d : fs::directory_iterator(demo)) dirs.push_back(d.path());
  std::sort(dirs.begin(), dirs.end());
  for (const fs::path& dir : dirs) {
    std::string name = dir.filename().string();
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    SCOPED_TRACE(name);
    // Copies with one time stamp, in name order.
    const std::string src = JoinPath(work.Path(), name);
    ASSERT_EQ(MakeDir(src), 0);
    std::vector<std::string> files;
    for (const auto& f : fs::directory_iterator(dir)) {
      if (f.path().filename() == "TITLE") continue;
      const std::string copy = JoinPath(src, f.path().filename().string());
      ASSERT_EQ(CopyFile(f.path().string(), copy), 0);
      ASSERT_EQ(SetFileDosTime(copy, stamp), 0);
      files.push_back(copy);
    }
    std::sort(files.begin(), files.end());
    std::string title = ReadAll((dir / "TITLE").string());
    while (!title.empty() && (title.back() == '\n' || title.back() == '\r')) title.pop_back();
    const std::string packet = JoinPath(work.Path(), name + ".KLP");
    for (const std::string& f : files) {
      std::vector<std::string> add = {"add", packet, f, "--title", title};
      for (const std::string& o : HeaderOptions(f, name + ".KLP")) add.push_back(o);
      ASSERT_NE(Tool(add).find("exit 0"), std::string::npos) << f;
    }
    for (const char* command : {"list", "info", "verify"}) {
      SCOPED_TRACE(command);
      const std::string got = Replace(Tool({command, packet}), work.Path(), "DIR");
      const std::string file = (golden / (name + "." + command + ".txt")).string();
      if (update) {
        fs::create_directories(golden);
        std::ofstream(file, std::ios::binary) << got;
      }
      EXPECT_EQ(got, ReadAll(file)) << "golden file " << file << " (KELP_UPDATE_GOLDEN=1 writes it anew)";
    }
  }
}

}  // namespace
}  // namespace kelp
