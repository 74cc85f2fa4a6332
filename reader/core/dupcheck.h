// The duplicate check without its screen: the names a source file declares
// (UNIT, PROGRAM, FUNCTION, PROCEDURE), how one message is compared with
// the source, and the walk over packets that ends in a verdict: CHECK when
// more than a quarter of the names occur in a message, DUPE when more than
// half of them do and more than half of the source's lines are found in it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kelp {

inline constexpr size_t kDupSourceLines = 400;
inline constexpr size_t kDupLineWidth = 79;
inline constexpr size_t kDupNames = 40;
inline constexpr size_t kDupNameWidth = 80;

// The declaration test: the line upper-cased and trimmed, cut before its
// first ";", "(" and ":", its first word exactly UNIT, PROGRAM, FUNCTION or
// PROCEDURE; the name is the rest, trimmed.
bool DeclaredName(std::string_view line, std::string& name);

struct DupSource {
  std::string path;
  std::vector<std::string> lines;  // the first 400 lines, 79 characters each
  std::vector<std::string> names;  // DeclaredNames: at most 40, no two equal
};
// Reads the source file from disk (lines end with CR LF, CR or a lone LF).
// The open's error when it cannot be read.
uint16_t ReadDupSource(const std::string& path, DupSource& source);

enum class Verdict : uint8_t { Dupe = 0, Check = 1, Nothing = 2 };

// Trace attributes: a name found, a line found, the message found a dupe.
inline constexpr uint8_t kTraceName = 0x8F, kTraceLine = 0x8E, kTraceDupe = 0x9F;

struct DupState {
  Verdict verdict = Verdict::Nothing;
  std::string packet;      // the remembered packet (file name)
  uint32_t message = 0;    // the remembered message number
  // Figures of the message compared last (for the trace line).
  int hits = 0, found = 0, total = 0;
};

// One line of the trace: what was found, in which remembered message, and
// the figures, laid out in `width` columns.
std::string DupTraceLine(const DupSource& source, const DupState& state, std::string_view text, int width);

using TraceFn = std::function<void(uint8_t attr, const std::string& text)>;
// Compares one message's text; updates the verdict and the remembered
// message.  True when it is a dupe (the walk then stops).
bool CompareMessage(const DupSource& source, std::string_view text, const std::string& packet, uint32_t message,
                    DupState& state, const TraceFn& trace = {});

// FAQ and GREP packets are counted but never compared (any case).
bool DupSkippedPacket(std::string_view packet_name);

struct DupCallbacks {
  std::function<void(const std::string& packet, int number, int count, uint32_t messages)> on_packet;
  std::function<void(uint32_t message, uint32_t messages)> on_message;
  std::function<void(const std::string& packet, uint16_t status)> on_damaged;
  TraceFn trace;
  // Asked before each message: true ends the check (Esc); the check then
  // reports that it was stopped.
  std::function<bool()> stop;
};

struct DupOutcome {
  DupState state;
  bool stopped = false;
  std::string last_packet;  // the packet scanned last (the match's, for DUPE)
};

// Walks the packets in order, each message in packet order, until a dupe.
// Each packet's messages are walked in the message list's order (`order`,
// the engine's sort orders), which decides the message remembered.
DupOutcome RunDuplicateCheck(const DupSource& source, const std::vector<std::string>& packets,
                             const DupCallbacks& callbacks, int order = 0);

}  // namespace kelp
