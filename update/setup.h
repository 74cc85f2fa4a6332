// What an update run needs before it installs anything, with or without a
// screen: the private work directory, the free-space check, the source
// packet (the payload copied out of the program file, or the grep's result
// packet) and its index, and the check of the directory of packets.
#pragma once

#include <cstdint>
#include <string>

#include "common/dos.h"
#include "update/install.h"
#include "update/payload.h"

namespace kelp {

// The work file the payload is copied into, inside the private directory.
inline constexpr const char* kWorkFileName = "KELP9608.DDD";
// The private work directory's name start ("kelpupd-", the process id, "-").
inline constexpr const char* kWorkDirBase = "kelpupd-";
// The grep's result packet, under the root of the current directory's file
// system, used when the program carries no payload.
inline constexpr const char* kGrepSourcePath = "KELP/FILES/GREPKELP.KLP";

struct UpdateSetup {
  std::string program;
  ProgramImage image;
  TempDir work;         // the private work directory (removed when it goes)
  std::string source;   // the source packet's path
  bool from_payload = false;
  UpdateSource index;   // the source's entries
};

// "We Need AT LEAST n bytes of FREE disk space".
std::string FreeSpaceText(int64_t needed);
// "ERROR : name file not found !!".
std::string NotFoundText(const std::string& name);

// Where the grep's result packet is: under the root of the current
// directory's file system, else beside the program, else along PATH; ""
// when nowhere.
std::string FindGrepResult(const std::string& program);

// Makes the work directory, checks the free space on its file system (twice
// the payload), recovers the source and reads its index.  "" on success,
// else the fatal message.
std::string PrepareUpdate(const std::string& program, UpdateSetup& setup);

// "" when `dir` is a directory that holds packets ("*.KLP"), else the
// message that says why not.
std::string CheckPacketDir(const std::string& dir);

// The closing line of a run: "kelpupd: 3 installed, 0 removed, 1 skipped of
// 4 snippets in /path", with " (stopped by Esc)" when `stopped`.
std::string UpdateSummary(uint32_t installed, uint32_t removed, uint32_t skipped, size_t total, const std::string& dir,
                          bool stopped = false);

}  // namespace kelp
