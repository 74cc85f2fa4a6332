#include "update/setup.h"

#include "common/cleanup.h"
#include "engine/packet.h"
#include "reader/core/grep.h"
#include "reader/core/message_index.h"

namespace kelp {

std::string FreeSpaceText(int64_t needed) {
  return "We Need AT LEAST " + std::to_string(needed) + " bytes of FREE disk space";
}

std::string NotFoundText(const std::string& name) { return "ERROR : " + name + " file not found !!"; }

std::string FindGrepResult(const std::string& program) {
  const std::string root = DriveRoot(CurrentDir());
  std::string path = JoinPath(root.empty() ? "/" : root, kGrepSourcePath);
  if (FileExists(path)) return ResolvePath(path);
  const std::string name(kGrepResultName);
  path = JoinPath(DirPart(program), name);
  if (!DirPart(program).empty() && FileExists(path)) return ResolvePath(path);
  const std::string env = EnvironmentValue("PATH");
  size_t i = 0;
  while (i <= env.size()) {
    size_t j = env.find_first_of(":;", i);
    if (j == std::string::npos) j = env.size();
    const std::string dir = env.substr(i, j - i);
    if (!dir.empty() && FileExists(JoinPath(dir, name))) return ResolvePath(JoinPath(dir, name));
    i = j + 1;
  }
  return {};
}

std::string PrepareUpdate(const std::string& program, UpdateSetup& setup) {
  setup.program = program;
  setup.image = ReadImageSize(program);
  // A program file it may run but not read cannot tell whether a packet is
  // behind it: said so, never taken for one without a payload.
  if (setup.image.error) return "ERROR : " + program + ". " + StatusMessage(setup.image.error);
  // A run killed outright left its work directory: gone with this one.
  RemoveLeftoverPrivateDirs(TempRoot(), kWorkDirBase);
  if (uint16_t st = setup.work.Make(TempRoot(), PrivateDirTag(kWorkDirBase))) {
    return "ERROR : no work directory in " + TempRoot() + ". " + StatusMessage(st);
  }
  // Twice the payload, on the file system where the work file goes.
  const int64_t needed = setup.image.HasPayload() ? 2 * static_cast<int64_t>(setup.image.PayloadSize()) : 0;
  const int64_t free = FreeDiskSpace(setup.work.Path());
  if (needed > 0 && free >= 0 && free < needed) return FreeSpaceText(needed);
  if (setup.image.HasPayload()) {
    setup.from_payload = true;
    setup.source = JoinPath(setup.work.Path(), kWorkFileName);
    // A failed or short copy is the end: no other work file is ever used.
    if (uint16_t st = CopyPayload(program, setup.source, setup.image.image_size)) {
      return "ERROR : " + std::string(kWorkFileName) + ". " + StatusMessage(st);
    }
  } else {
    setup.source = FindGrepResult(program);
    if (setup.source.empty()) return NotFoundText("/" + std::string(kGrepSourcePath));
  }
  if (uint16_t st = ReadUpdateSource(setup.source, setup.index)) return PacketErrorText(st);
  return {};
}

std::string CheckPacketDir(const std::string& dir) {
  if (dir.empty() || !DirectoryExists(dir)) {
    std::string bare = dir;
    while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
    return "ERROR : " + dir + (FileExists(bare) || bare.empty() ? " is not a directory" : " does not exist");
  }
  SearchRec rec;
  if (FindFirst(JoinPath(dir, "*.KLP"), kAttrArchive | kAttrReadOnly, rec) != 0) {
    return "ERROR : no KELP files in " + dir;
  }
  return {};
}

std::string UpdateSummary(uint32_t installed, uint32_t removed, uint32_t skipped, size_t total, const std::string& dir,
                          bool stopped) {
  return "kelpupd: " + std::to_string(installed) + " installed, " + std::to_string(removed) + " removed, " +
         std::to_string(skipped) + " skipped of " + std::to_string(total) + (total == 1 ? " snippet" : " snippets") +
         " in " + ResolvePath(dir) + (stopped ? " (stopped by Esc)" : "");
}

}  // namespace kelp
