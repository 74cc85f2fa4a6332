// One run of the archiver: options, the packet opened or created, the title
// step, the add, freshen or delete action with its hooks and questions, the
// result message, the empty-packet question and the clean-up.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "archiver/console.h"
#include "archiver/header.h"
#include "archiver/options.h"
#include "common/dos.h"
#include "engine/masks.h"
#include "engine/packet.h"

namespace kelp {

inline constexpr std::string_view kBanner = "KELP v1.0. Packet archive utility.";
// Files of this size or more are asked about before they are compressed.
inline constexpr int64_t kLargeFileLimit = 64000;

// The line printed at the end of a run for a status (taken modulo 10000).
std::string ResultMessage(uint16_t status);

// The parent of the run's work directory: the directory PKTMP names when it
// exists, else TMPDIR (or /tmp).
std::string WorkDirectoryParent();
// The start of a work directory's name: "$$FM$$", this process's id and a
// dot (random characters follow).
std::string WorkDirectoryTag();
// Removes the work directories under `parent` whose process is gone.
void RemoveStaleWorkDirectories(const std::string& parent);

// The progress row of a file: the number of dots and the progress step.
struct ProgressRow {
  uint32_t dots = 0;
  uint32_t step = 4096;
};
ProgressRow ProgressRowFor(uint32_t total);

class ArchiverRun {
 public:
  explicit ArchiverRun(Console& console) : con_(console) {}
  // Runs the program on its arguments (without the program name); answers
  // the exit code: 0 for success, the help and an empty command line, 1 for
  // every failure.
  int Run(const std::vector<std::string>& args);

 private:
  // PrepareMaskList and the header step: a failure already reported, which
  // ends the run.
  static constexpr uint16_t kPrepareReported = 0xFFFF;

  int RunParsed(const CommandLine& cl);
  uint16_t PrepareMaskList();
  uint16_t PrepareFreshenCopies();
  bool WriteBackFreshened();
  bool TitleStep(bool edit, int& exit_code, uint16_t& status);
  uint16_t ResolveDeleteList(int& exit_code);
  uint16_t RunDelete();
  void InstallHooks();
  bool OkToCompress(const std::string& path, const EntryHeader& entry);
  bool Progress(uint32_t done, uint32_t total);
  bool HeaderDialog(std::string_view file_name, SnippetFields& fields);
  void Fail(std::string_view line);
  bool IsPacketFile(const std::string& path) const;
  bool ConfirmLeadingBytes();
  // Prints the refusal of a file larger than an entry's size fields hold.
  bool RefusedAsTooLarge(const std::string& path, int64_t size);

  Console& con_;
  ArchiverAction action_ = ArchiverAction::NoAction;
  std::string packet_;         // as typed (extension added), for messages
  std::string engine_packet_;  // its absolute path, as the engine opens it
  std::string shown_packet_;   // as the terminal shows it
  std::vector<std::string> params_;
  FileMaskList masks_;
  bool accept_all_ = true;
  bool quit_ = false;
  bool accepted_ = true;
  bool created_ = false;
  PacketTrailer trailer_;
  int32_t count_ = 0;  // entries, as the trailer will hold them
  TempDir work_;
  std::string scratch_;  // the header step's directory in the work directory
  HeaderFields header_;
  // Delete: the delete list and the entries chosen by number.
  FileMaskList delete_names_;
  std::vector<uint32_t> delete_positions_;
  bool by_number_ = false;
  uint16_t header_error_ = 0;  // a file the header step could not prepare
  // Freshen: the copies in the work directory by upper-case stored name
  // (each the user's file), the copies prepared and the entries written.
  struct FreshenFile {
    std::string copy;  // in the work directory
    std::string user;  // the user's file, absolute
  };
  std::map<std::string, FreshenFile> freshen_users_;
  std::set<std::string> freshen_prepared_;
  std::vector<std::string> freshened_;
};

}  // namespace kelp
