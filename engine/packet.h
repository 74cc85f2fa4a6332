// The packet file format and the engine's one open packet.
//
// A packet ("*.KLP") is, in order: optional leading bytes of any content,
// zero or more entries (an entry header followed by its packed data), the end
// marker (one byte 0) and the 129-byte packet trailer, the last bytes of the
// file.  Integers are little-endian; a string field of capacity n is a length
// byte followed by n character bytes of which only the first "length" count.
//
// Records are converted to and from their byte forms field by field
// (EncodeHeader*, DecodeHeader*, EncodeTrailer, DecodeTrailer); nothing is
// ever read or written by casting a struct.
//
// The engine owns exactly one open packet per program.  Every operation
// starts from a clean status and answers its result, which it also leaves
// in EngineStatus() (where the programs' reporting reads it); the few that
// answer something else (NextEntryHeader, FindEndOfEntries and
// FindEntryByNumber in engine/entries.h) say so.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kelp {

// ---- Status codes ----------------------------------------------------------

// Besides these, DOS and run-time I/O codes (2 .. 162) pass through unchanged.
inline constexpr uint16_t kStatusOk = 0;
inline constexpr uint16_t kStatusNoMemory = 8;
inline constexpr uint16_t kStatusShortRead = 100;
inline constexpr uint16_t kStatusShortWrite = 101;
inline constexpr uint16_t kStatusCancelled = 2926;      // OnProgress answered false
inline constexpr uint16_t kStatusPacketExists = 9963;   // CreatePacket: the file exists
inline constexpr uint16_t kStatusBadFormat = 9964;      // an entry header failed its checks
inline constexpr uint16_t kStatusNotPacket = 9965;      // no entry found / trailer without maker word
inline constexpr uint16_t kStatusNoMasks = 9967;        // AddFiles got an empty mask list
// A stored name longer than kMaxStoredName characters cannot be written: the
// header size byte would wrap.  The entry is refused and nothing is written.
inline constexpr uint16_t kStatusNameTooLong = 9968;
// A packet would hold more entries than the trailer's 16-bit count can say
// (kMaxEntries); the rewrite or trailer write is refused, nothing changed.
inline constexpr uint16_t kStatusTooManyEntries = 9972;
// Another program holds the packet's lock (engine/policy.h) and did not let
// it go within the bounded wait.
inline constexpr uint16_t kStatusPacketInUse = 9973;
// A file larger than an entry's 32-bit size fields (kMaxEntrySize).
inline constexpr uint16_t kStatusTooLarge = 9974;
// DeleteEntriesAt asked to find every position: one has no entry; nothing
// changed.
inline constexpr uint16_t kStatusNoSuchEntry = 9975;
inline constexpr uint16_t kStatusNoEntries = 19906;     // BuildEntryList: nothing matched
inline constexpr uint16_t kStatusUnknownMethod = 19960; // method character not "0" or "1"
inline constexpr uint16_t kStatusBadCrc = 19962;        // CRC-16 of the expanded text differs
inline constexpr uint16_t kStatusCannotCreate = 19963;  // extraction output cannot be created
// The packed data of an entry ends before its text does (the codec's 19969).
inline constexpr uint16_t kStatusDamagedEntry = 19969;
// A file grew while it was compressed (the codec's 9970); the entry is refused.
inline constexpr uint16_t kStatusFileGrew = 9970;

// The text of a status, by the code modulo 10000 ("Ok", "Disk is full",
// "Bad CRC, file is probably corrupted", ...), including the rows that only
// the reader shows (9902 "Cancel requested", ...).  Any other code gives
// "Unknown error code " followed by the full code with at least 4 digits
// ("Unknown error code 0007", "Unknown error code 2926").
std::string StatusMessage(uint16_t status);

// ---- Records -----------------------------------------------------------------

// A length-prefixed string of fixed capacity N (N + 1 bytes in a record).
// The bytes behind the length are kept as they were read, so a record that is
// read and written back keeps them; Str() never looks at them.  A length byte
// above N (a damaged record) counts as N.
template <size_t N>
struct ShortString {
  static constexpr size_t kCapacity = N;
  uint8_t length = 0;
  std::array<uint8_t, N> chars{};

  size_t Size() const { return length < N ? length : N; }
  std::string Str() const { return std::string(reinterpret_cast<const char*>(chars.data()), Size()); }
  // Stores s cut to N characters; answers false when it had to cut.
  bool Set(std::string_view s) {
    size_t n = s.size() < N ? s.size() : N;
    for (size_t i = 0; i < n; ++i) chars[i] = static_cast<uint8_t>(s[i]);
    length = static_cast<uint8_t>(n);
    return n == s.size();
  }
  bool operator==(std::string_view s) const { return Str() == s; }
};

inline constexpr size_t kHeaderFixedSize = 187;    // bytes 0 .. 186 of a header
inline constexpr size_t kHeaderMemorySize = 268;   // the memory form
inline constexpr size_t kMaxStoredName = 68;       // 187 + n must fit one byte
inline constexpr size_t kMaxNameInMemory = 79;     // room in the memory form
inline constexpr size_t kTrailerSize = 129;

// The record in front of each entry's packed data.  On disk: 189 + n bytes
// (n = stored name length): the 187 fixed bytes, the name and the CRC-16.
// In memory (kHeaderMemorySize bytes): bytes 0 .. 186 as on disk, the name in
// bytes 187 .. 265 and the CRC-16 in bytes 266 .. 267.
struct EntryHeader {
  uint8_t header_size = 0;           // 0: (187 + n) mod 256
  uint8_t checksum = 0;              // 1: sum of header bytes 2 .. header_size + 1
  std::array<char, 5> method{'-', 'k', 'p', '1', '-'};  // 2: "-kp1-" or "-kp0-"
  uint32_t packed_size = 0;          // 7
  uint32_t unpacked_size = 0;        // 11
  uint16_t file_time = 0;            // 15: DOS time of the source file
  uint16_t file_date = 0;            // 17: DOS date of the source file
  uint16_t attribute = 0;            // 19
  uint32_t snippet_crc32 = 0;        // 21
  ShortString<12> packet_name;       // 25: packet the snippet was filed under
  ShortString<40> subject;           // 38
  ShortString<35> author;            // 79: "From"
  ShortString<70> keywords;          // 115
  ShortString<79> name;              // 186: stored name (at most 68 on disk)
  uint16_t crc16 = 0;                // CRC-16 of the unpacked text

  char MethodChar() const { return method[3]; }      // header byte 5
  void SetMethod(char c) { method = {'-', 'k', 'p', c, '-'}; }
  std::string StoredName() const { return name.Str(); }
  // Bytes of the header on disk: 189 + n.
  size_t DiskSize() const { return kHeaderFixedSize + name.Size() + 2; }
  // The checksum as the format defines it, from the current fields (the
  // header_size byte decides how many name bytes count, as on disk).
  uint8_t ComputeChecksum() const;
  // Sets header_size from the name length and checksum from the fields.
  void Seal();
};

// Memory form (268 bytes) and disk form (DiskSize() bytes; answers that count).
void EncodeHeaderMemory(const EntryHeader& h, uint8_t* out268);
void DecodeHeaderMemory(const uint8_t* in268, EntryHeader& h);
size_t EncodeHeaderDisk(const EntryHeader& h, uint8_t* out);  // out: at least 189 + 79 bytes
// Decodes the 187 fixed bytes; the name and CRC-16 are read separately.
void DecodeHeaderFixed(const uint8_t* in187, EntryHeader& h);

inline constexpr std::string_view kTrailerSignature =
    "KELP ARCHIVE PROJECT PACKET DATA 1994 QORVEX  FILE FORMAT";
inline constexpr std::string_view kTrailerMakerWord = "QORVEX";
inline constexpr std::string_view kUntitled = "UNTITLED";

// The longest packet title the trailer holds.
inline constexpr size_t kMaxTitle = 65;

// The last 129 bytes of a packet.
struct PacketTrailer {
  ShortString<60> signature;      // 0
  ShortString<kMaxTitle> title;   // 61
  uint16_t count = 0;          // 127: entries, as kept by the last writer
};
void EncodeTrailer(const PacketTrailer& t, uint8_t* out129);
void DecodeTrailer(const uint8_t* in129, PacketTrailer& t);

// ---- Options and hooks -------------------------------------------------------

enum : uint16_t {
  OptCreateDirs = 1,     // an extraction creates missing directories of its output path
  OptStripPath = 8,      // a compressed file is stored under its file name part only
  OptCompressing = 256,  // set by AddFiles and FreshenEntries
  OptDeleting = 512,     // set by DeleteEntries
};
// The engine's option word; callers set, clear and test bits:
//   EngineOptions() |= OptStripPath;
uint16_t& EngineOptions();

// Hooks: procedure slots called synchronously from inside an operation; an
// empty slot is skipped.  A hook must not start another engine operation.
using ShowPacketHook = std::function<void(const std::string& packet)>;
// Method character (0 here) and a path (compressing) or stored name (deleting).
using ShowEntryHook = std::function<void(char method, const std::string& name)>;
// False cancels with status 2926.
using ProgressHook = std::function<bool(uint32_t done, uint32_t total)>;
// Before each candidate file is compressed: false keeps the old entry (or
// adds nothing).  The header is the old entry's (or one with an empty name).
using OkToCompressHook = std::function<bool(const std::string& path, const EntryHeader& header)>;
// After each compression attempt: true clears a status below 100 or above 163
// so that the run goes on.
using EntryDoneHook = std::function<bool(const EntryHeader& header, uint16_t status)>;
// Fills attribute, snippet CRC-32, packet name, subject, author and keywords
// of a new entry's header.  The header comes with snippet_crc32 holding the
// snippet CRC-32 of the text as stored (taken while it was compressed).
using HeaderFieldsHook = std::function<void(EntryHeader& header)>;
// Where the text of a file to be compressed starts: the bytes in front of it
// (a header line) are left out of the entry, its sizes and its CRCs.  An
// answer beyond the end of the file stores nothing of it.
using SourceStartHook = std::function<uint64_t(const std::string& path)>;
// Receives an expansion's output, block by block (at most 4155 bytes each).
using MemoryWriteHook = std::function<void(const uint8_t* buf, size_t n)>;

void SetShowPacketHook(ShowPacketHook hook);
void SetShowEntryHook(ShowEntryHook hook);
void SetProgressHook(ProgressHook hook);
void SetOkToCompressHook(OkToCompressHook hook);
void SetEntryDoneHook(EntryDoneHook hook);
void SetHeaderFieldsHook(HeaderFieldsHook hook);
void SetSourceStartHook(SourceStartHook hook);
// One-shot: used by the next ExtractEntry and removed when it ends
// (declared here, described in engine/entries.h).
void SetMemorySink(MemoryWriteHook hook);

// The encoder's progress step (4096 at the start of every file): an
// OnProgress hook may change it during its first call for a file.
void SetProgressStep(uint32_t step);
uint32_t ProgressStep();
// Display width for progress marks: 80 after every open or create.
uint16_t DisplayWidth();

// ---- The open packet -----------------------------------------------------------

uint16_t EngineStatus();
void SetEngineStatus(uint16_t status);

// Clears every hook and the options, closes any open packet and resets the
// status; called once at program start (and by tests between cases).
void InitEngine();

// Opens an existing packet for reading and writing (for reading only when
// the user may not write it) and finds its first entry:
// the first position i in the first 2048 bytes where bytes i, i + 1, i + 4
// are "-", "k", "-"; the entry starts at i - 2.  Status: the open or read
// error, or 9965 when no entry was found (the file then stays open).
// A ".)1(" file left beside a missing packet by an interrupted rewrite is
// renamed back to the packet's name first.
[[nodiscard]] uint16_t OpenPacket(const std::string& name);
// OpenPacket looking for the first entry in the 2048 bytes from `from` on
// (a packet carried behind a program image).
[[nodiscard]] uint16_t OpenPacketAt(const std::string& name, int64_t from);
// Creates an empty packet (the name gets the extension "LZH" when it has
// none).  9963 when a file of that name exists (also when one appears while
// it is created); otherwise the creation error.  The new file is locked for
// this program (engine/policy.h) before it is handed back.  The next rewrite
// then reads no old entries.
[[nodiscard]] uint16_t CreatePacket(const std::string& name);
// Closes the packet file if it is open; the status is not changed.
void ClosePacket();
bool PacketIsOpen();
const std::string& PacketName();
int64_t FirstEntryOffset();
// Walk position: the offset NextEntryHeader reads next.
int64_t WalkPosition();
void SetWalkPosition(int64_t pos);
// Entries walked by the last FindEndOfEntries.
uint32_t WalkCount();

// Reads the entry header at the walk position (from a clean status).  True
// for a valid entry (the
// walk position then points behind its data and data_offset at its packed
// data).  False at the end marker (status 0) or on failure: 9964 when bytes 2
// or 6 are not "-" or the stored name is longer than the memory form holds
// (walk position unchanged) or when the checksum differs (walk position moved
// past the entry), or when the file cannot be read; 100 when the file ends
// inside the name or CRC.  The file position is not used: callers that read
// an entry's data seek to data_offset themselves.
bool NextEntryHeader(EntryHeader& header, int64_t& data_offset);
// Walks from the first entry to the end marker; answers the offset right
// behind it, the walk's status in EngineStatus().  With a non-zero status at
// the call it does not walk and answers first entry offset + 1 (callers
// check the status of what came before).
int64_t FindEndOfEntries();

// Fills t with the packet's trailer; defaults (signature, "UNTITLED", 0) when
// the file is empty (status 0) or on failure: 6 when no packet is open, 9965
// when the signature lacks the maker word, or the read error.
[[nodiscard]] uint16_t ReadTrailer(PacketTrailer& t);
// Writes t (with the signature and count) right behind the end marker and
// cuts the file there.  Nothing is written when the count is above
// kMaxEntries (engine/policy.h; kStatusTooManyEntries), when the walk to the
// end marker fails (its status: the end is not known), when no packet is
// open (6) or the file is empty (0).  A rewrite writes its trailer itself;
// this is for a trailer changed without one (a new title).
[[nodiscard]] uint16_t WriteTrailer(PacketTrailer& t, uint32_t count);

// ---- Codec over the engine's files -----------------------------------------------

class Lh1Codec;
class DosFile;

// Encodes a source file (read from its current position to its end) into
// `out` at its current position.  Calls OnProgress(0, total) first only when
// call_initial is set (a rewrite makes that call itself); later progress
// through the engine's progress step.  Status as the codec's.  With
// `crc32`, the register there is carried on over every byte read.
[[nodiscard]] uint16_t EncodeFile(Lh1Codec& codec, DosFile& source, uint32_t total, DosFile& out, bool call_initial,
                                  uint32_t& packed, uint32_t& unpacked, uint16_t& crc16, uint32_t* crc32 = nullptr);
// Expands `unpacked` bytes of a "-kp1-" stream of `packed` bytes read from
// `packet` (at its current position) into sink, with CRC-16 and OnProgress;
// nothing behind the packed bytes is read.
[[nodiscard]] uint16_t DecodeEntry(Lh1Codec& codec, DosFile& packet, uint32_t packed, uint32_t unpacked,
                     const std::function<uint16_t(const uint8_t*, size_t)>& sink, uint32_t& written,
                     uint16_t& crc16);

}  // namespace kelp
