// The read screen's move and copy: a message into another packet, under
// that packet's lock, as a new entry.
#include <cstdio>
#include <set>
#include <string>

#include "common/cleanup.h"
#include "common/dos.h"
#include "engine/policy.h"
#include "engine/rewrite.h"
#include "engine/snippet.h"
#include "reader/messages/message_files.h"
#include "reader/messages/read_screen.h"
#include "reader/messages/read_screen_parts.h"
#include "reader/select/select_window.h"
#include "reader/ui/key_wait.h"
#include "screen/lineedit.h"

namespace kelp {

namespace {

constexpr size_t kMaxPacketNameField = 12;

}  // namespace

std::string& MoveCopyPacketName() { return Listing().target_packet; }

bool ReadScreen::MoveOrCopy(bool move) {
  LineEditOptions o;
  o.max_length = 255;
  o.history = &NamedHistory("packet name");
  EditResult r = PromptLine(screen_, move ? " Move KELP packets " : " Copy KELP packets ", " KELP Filename : ",
                            MoveCopyPacketName(), 40, o);
  if (!r.Entered()) return false;
  std::string target = FromDosPath(r.text);
  if (!ValidPlainFileName(NamePart(target)) || (!DirPart(target).empty() && !DirectoryExists(DirPart(target))))
    target = PickPacket(screen_, target);
  if (target.empty()) return false;
  target = ForceKlpExtension(target);
  if (DirPart(target).empty()) target = JoinPath(state_.packet_dir, target);
  target = ResolvePath(target);
  MoveCopyPacketName() = target;
  if (NamePart(target).size() > kMaxPacketNameField) {
    Error("NAME TOO LONG: a KELP file name has at most 12 characters");
    return false;
  }
  if (SameFile(target, index_.packet())) return false;  // the open packet itself
  // The title: the target's own, or empty for a new packet.
  PacketTrailer trailer;
  trailer.title.Set("");
  if (FileExists(target)) {
    uint16_t st = OpenExistingPacket(target);
    if (st == 0) (void)ReadTrailer(trailer);  // without a valid trailer: "UNTITLED"
    ClosePacket();
    if (uint16_t st2 = index_.Reopen()) ReportPacketError(screen_, state_, st2);
    if (st) {
      // A file that is no packet is refused here: nothing is moved or copied,
      // and the program goes on.
      Error(NamePart(target) + ": " + PacketErrorText(st));
      return false;
    }
  }
  LineEditOptions to;
  to.max_length = kMaxTitle;
  EditResult t = PromptLine(screen_, " KELP TITLE ", " Title : ", trailer.title.Str(), 50, to);
  if (!t.Entered()) return false;
  uint16_t st = CopyMessageToPacket(index_, number_, target, t.text);
  if (st) ReportPacketError(screen_, state_, st);
  if (!move) return false;
  list_.SetCurrent(number_);
  list_.KillCurrent(number_);
  return true;
}

uint16_t CopyMessageToPacket(MessageIndex& index, int number, const std::string& target, const std::string& title) {
  const EntryHeader source = index.Header(number);
  MessageText whole = index.LoadWholeText(number);
  if (whole.status) return whole.status;
  std::string name = target;
  bool created = false;
  uint16_t st = OpenPacketForChange(name, true, created);
  if (st) {
    index.Reopen();
    return st;
  }
  // The new entry's name: the count + 1, or the next number no entry of the
  // target carries (a copy never replaces an entry).
  PacketTrailer trailer;
  std::set<std::string> names;
  if (!created) {
    (void)ReadTrailer(trailer);  // without a valid trailer: count 0
    EntryList list;
    InitEntryList(list);
    FileMaskList all;
    InitMaskList(all);
    (void)BuildEntryList(list, all);  // a damaged walk still gives the names in front of the damage
    for (EntryNode* n = list.head; n; n = n->next) names.insert(UpperAscii(n->header.StoredName()));
    DisposeEntryList(list);
  }
  uint32_t count = trailer.count + 1u;
  auto entry_name = [](uint32_t n) {
    char b[16];
    std::snprintf(b, sizeof b, "%04u.PAS", n);
    return std::string(b);
  };
  while (names.count(entry_name(count))) ++count;
  TempDir tmp;
  RemoveLeftoverPrivateDirs(TempRoot(), "kelp-copy-");  // what a killed run left
  st = tmp.Make(TempRoot(), PrivateDirTag("kelp-copy-"));
  std::string file = tmp.Path().empty() ? std::string() : JoinPath(tmp.Path(), entry_name(count));
  if (!st) {
    DosFile f;
    st = f.Create(file);
    if (!st) st = f.Write(whole.bytes.data(), whole.bytes.size());
    uint16_t cl = f.Close();
    if (!st) st = cl;
  }
  if (!st) {
    if (!created) (void)OpenExistingPacket(name);  // the rewrite starts from the walk's beginning
    SetRewriteTitle(title);
    SnippetFields fields{source.author.Str(), source.subject.Str(), source.keywords.Str()};
    SetHeaderFieldsHook([&](EntryHeader& h) { FillEntryFields(h, fields, h.snippet_crc32, name); });
    uint16_t options = EngineOptions();
    EngineOptions() |= OptStripPath;
    st = AddFile(file);
    EngineOptions() = options;
    SetHeaderFieldsHook({});
  } else if (created) {
    ClosePacket();
    DeleteFile(name);
  }
  ClosePacket();
  UnlockPacket();
  uint16_t re = index.Reopen();
  return st ? st : re;
}

}  // namespace kelp
