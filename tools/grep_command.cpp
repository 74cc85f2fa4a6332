/*
 * Turns the grep command line into one search request, runs it and prints the hits as they are
 * reported. The arguments are read in one pass into flags and positional words; the first word
 * becomes the pattern, extended by --text and --since, and the others are resolved to packet files
 * before the search starts. RunGrep then calls back for damaged packets and for hits. The hit
 * callback and the code after the search share the flag that places the JSON brackets and commas.
 */
#include "tools/grep_command.h"

#include "common/dos.h"
#include "engine/packet.h"
#include "reader/core/grep.h"
#include "tools/text.h"

namespace kelp {

const char* const kGrepHelp =
    "Usage: kelptool grep EXPRESSION [DIR|PACKET]... [--text] [--since DATE] [--json]\n"
    "                     [--into PACKET]\n"
    "Searches the packets for snippets whose packet name, subject, author or\n"
    "keywords hold the expression, as the reader's grep does: letters in any case;\n"
    "\"a;b\" or \"a|b\" either word, \"a&b\" both, parentheses group (no precedence\n"
    "otherwise); spaces belong to the words.  An item that is a date (05/31/96,\n"
    "5-31-96, 053196) keeps only snippets dated later; a date alone finds every\n"
    "snippet dated later.  A leading \"~\" also searches the snippet texts.  A DIR\n"
    "stands for its \"*.KLP\" packets (GREPKELP.KLP left out); without any, the\n"
    "directory that KELP names, else the current one.\n"
    "Writes one line per hit, its fields separated by tabs: packet, entry number,\n"
    "stored name, date, author, subject.\n"
    "  --text           search the snippet texts too (as a leading \"~\")\n"
    "  --since DATE     only snippets dated later than DATE\n"
    "  --json           a JSON array of one object per hit\n"
    "  --into PACKET    also write the hits, unchanged, into PACKET (replaced when\n"
    "                   it exists, and never searched itself; none is left when\n"
    "                   nothing was found), titled as the reader titles its\n"
    "                   result packet\n"
    "Exit status: 0 with hits, 1 without (or on a failure), 2 a wrong command line.\n";

namespace {

int Usage(std::ostream& err, const std::string& why) {
  err << "kelptool grep: " << why << "\nTry 'kelptool grep --help'.\n";
  return 2;
}

}  // namespace

int RunGrepCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::vector<std::string> positional;
  bool text = false, json = false;
  std::string since, into;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes an option's value from the same word ("--since=05/31/96") or from the next one. The
    // second form moves i on, so the loop does not read the value as an argument of its own; false
    // means there was no next word.
    auto value = [&](std::string& v) {
      size_t eq = a.find('=');
      if (eq != std::string::npos) {
        v = a.substr(eq + 1);
        return true;
      }
      if (i + 1 >= args.size()) return false;
      v = args[++i];
      return true;
    };
    if (a == "--help" || a == "-h") {
      out << kGrepHelp;
      return 0;
    } else if (a == "--") {
      // What follows "--" is taken as it stands, so an expression may begin with dashes.
      positional.insert(positional.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    } else if (a == "--text") {
      text = true;
    } else if (a == "--json") {
      json = true;
    } else if (a.rfind("--since", 0) == 0 && (a.size() == 7 || a[7] == '=')) {
      // Reached by "--since" alone (7 characters) or with "=" right after it; "--sinceX" falls
      // through to the unknown option.
      if (!value(since)) return Usage(err, "--since needs a date");
    } else if (a.rfind("--into", 0) == 0 && (a.size() == 6 || a[6] == '=')) {
      if (!value(into)) return Usage(err, "--into needs a packet name");
    } else if ((a.size() > 2 && a[0] == '-' && a[1] == '-') || (a.size() > 1 && a[0] == '-' && positional.size() > 0)) {
      // A word such as "-x" is refused once an expression has been given, but as the first
      // positional word it is the expression itself. A lone "-" is accepted in either place.
      return Usage(err, "unknown option " + a);
    } else {
      positional.push_back(a);
    }
  }
  if (positional.empty()) return Usage(err, "no expression given");
  std::string search = positional[0];
  if (text && (search.empty() || search[0] != '~')) search = "~" + search;
  if (!since.empty()) {
    if (!GrepDate(since)) return Usage(err, "not a valid date: " + since);
    // A date item filters instead of adding hits, so "crc" with --since 05/31/96 becomes
    // "crc|05/31/96" and means crc, dated later.
    search += "|" + since;
  }
  GrepRequest rq;
  rq.pattern = PrepareGrepPattern(search);
  rq.into = into;
  std::vector<std::string> places(positional.begin() + 1, positional.end());
  if (places.empty()) {
    std::string dir = EnvironmentValue("KELP");
    places.push_back(dir.empty() || !DirectoryExists(dir) ? "." : dir);
  }
  for (const std::string& p : places) {
    if (DirectoryExists(p)) {
      for (std::string& packet : GrepPackets(p)) rq.packets.push_back(std::move(packet));
    } else if (FileExists(p)) {
      rq.packets.push_back(p);
    } else {
      // Returns before RunGrep, so one wrong place means that no packet is searched and nothing is
      // written to out.
      err << "kelptool grep: " << p << ": no such packet or directory\n";
      return 1;
    }
  }
  bool first = true;
  bool failed = false;
  GrepCallbacks cb;
  // A damaged packet is mentioned on err and leaves the exit status alone.
  cb.on_damaged = [&](const std::string& packet, uint16_t status) {
    err << "kelptool grep: " << packet << ": " << StatusMessage(status) << " (passed over)\n";
  };
  cb.on_hit = [&](const GrepHit& hit, uint32_t) {
    const EntryHeader& h = hit.header;
    if (json) {
      out << (first ? "[\n" : ",\n") << "  {\"packet\": " << JsonStringUtf8(hit.packet) << ", \"number\": " << hit.number
          << ", \"name\": " << JsonString(h.name.Str()) << ", \"date\": \"" << DosDateText(h.file_date)
          << "\", \"author\": " << JsonString(h.author.Str()) << ", \"subject\": " << JsonString(h.subject.Str()) << "}";
    } else {
      out << FieldText(hit.packet, false) << '\t' << hit.number << '\t' << FieldText(h.name.Str(), false) << '\t'
          << DosDateText(h.file_date) << '\t' << FieldText(h.author.Str(), false) << '\t'
          << FieldText(h.subject.Str(), false) << '\n';
    }
    first = false;
  };
  GrepOutcome res = RunGrep(rq, cb);
  // first is still true when no hit came. The opening bracket is written with the first hit, so an
  // empty result needs both brackets here.
  if (json) out << (first ? "[]\n" : "\n]\n");
  if (res.status != 0) {
    err << "kelptool grep: " << into << ": " << StatusMessage(res.status) << "\n";
    failed = true;
  }
  return failed || res.hits == 0 ? 1 : 0;
}

}  // namespace kelp
