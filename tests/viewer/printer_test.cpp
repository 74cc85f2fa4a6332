// The printer device, the readiness check and prompt, PrintFile and the
// ports of this machine (a file or a command named by KELP_LPT1).
#include <gtest/gtest.h>

#include <vector>

#include "common/dates.h"
#include "screen/screen.h"
#include "screen/script_backend.h"
#include "tests/viewer/viewer_test_util.h"
#include "viewer/printer.h"

namespace kelp {
namespace {

using test::EnvGuard;
using test::ReadAll;
using test::Scratch;

// A printer whose status and acceptance the test sets; it counts queries.
class FakePort : public PrinterPort {
 public:
  uint8_t status = kPrinterReadyStatus;
  size_t accept = SIZE_MAX;  // characters taken before it refuses
  uint8_t refusal = 0x08;
  int queries = 0;
  std::string received;

  uint8_t Status() override {
    ++queries;
    return status;
  }
  uint8_t Send(std::string_view chunk, size_t& sent) override {
    sent = std::min(chunk.size(), accept);
    received.append(chunk.substr(0, sent));
    accept -= sent;
    return sent < chunk.size() ? refusal : kPrinterReadyStatus;
  }
};

TEST(PrinterStatus, CodesInTheTablesOrder) {
  struct Case {
    uint8_t status;
    int code;
  } cases[] = {
      {0x90, kPrinterReady},      {0xD0, kPrinterReady},       // acknowledge does not matter
      {0xB0, kPrinterOutOfPaper}, {0x30, kPrinterOutOfPaper},  // paper out is tested first
      {0x80, kPrinterOffLine},    {0x00, kPrinterOffLine},     {0x10, kPrinterBusy},
      {0x98, kPrinterError},      {0x91, kPrinterReady},       // the time-out bit is not looked at
  };
  for (const Case& c : cases) EXPECT_EQ(PrinterStatusFromByte(c.status), c.code) << std::hex << int(c.status);
  // A ready port's register (not busy, selected, no error, acknowledge high).
  EXPECT_EQ(BiosStatusFromPortRegister(0xD8), 0x90);
  EXPECT_EQ(PrinterStatusFromByte(BiosStatusFromPortRegister(0xF8)), kPrinterOutOfPaper);
  EXPECT_EQ(PrinterStatusFromByte(BiosStatusFromPortRegister(0xD0)), kPrinterError);  // fault line low
}

TEST(PrinterReady, AnOffPrinterIsAsked257Times) {
  PrinterDevice printer;
  auto port = std::make_unique<FakePort>();
  FakePort* fake = port.get();
  printer.SetPortImpl(std::move(port));
  fake->status = 0x80;  // off line
  EXPECT_FALSE(PrinterReady(printer));
  EXPECT_EQ(fake->queries, 257);
  fake->status = kPrinterReadyStatus;
  fake->queries = 0;
  EXPECT_TRUE(PrinterReady(printer));
  EXPECT_EQ(fake->queries, 2);
}

TEST(PrinterDevice, ASendStopsAtTheRefusedCharacter) {
  PrinterDevice printer;
  auto port = std::make_unique<FakePort>();
  FakePort* fake = port.get();
  printer.SetPortImpl(std::move(port));
  fake->accept = 3;
  printer.WriteLine("abcdef");
  printer.WriteLine("gh");
  EXPECT_EQ(fake->received, "abc");
  EXPECT_EQ(printer.IoError(), 0x08);
  EXPECT_NE(printer.ErrorText().find("LPT1"), std::string::npos);
  printer.ClearError();
  EXPECT_EQ(printer.IoError(), 0);
}

TEST(PrinterDevice, LongTextGoesOutIn128CharacterChunksAndWhole) {
  PrinterDevice printer;
  auto port = std::make_unique<FakePort>();
  FakePort* fake = port.get();
  printer.SetPortImpl(std::move(port));
  std::string line(300, 'x');
  printer.Write(line);
  EXPECT_EQ(fake->received.size(), 256u);  // two full buffers so far
  printer.WriteLine("");
  printer.FormFeed();
  printer.SendSetupCode();
  EXPECT_EQ(fake->received, line + "\r\n\x0C\r\n\x1B\x40");
}

class PrintFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_file_ = dir_.Path("lpt1.txt");
    lpt1_ = std::make_unique<EnvGuard>("KELP_LPT1", port_file_);
    printer_.SetPort(1);
    Stamp(0, 30);
  }
  void TearDown() override { SetClock(nullptr); }
  void Stamp(int hour, int minute) {
    DateTimeRec r;
    r.year = 2026;
    r.month = 12;
    r.day = 22;
    r.hour = static_cast<int16_t>(hour);
    r.minute = static_cast<int16_t>(minute);
    SetClock([r] { return r; });
  }
  std::string Header(const std::string& title, int page, const std::string& time = "12:30 am") {
    std::string rule(73, '=');
    return rule + "\r\n" + title + "\r\n" + "Page #" + std::to_string(page) + "\r\n12/22/26 at " + time + "\r\n" +
           rule + "\r\n \r\n";
  }
  std::string Printed() { return ReadAll(port_file_); }

  Scratch dir_;
  std::string port_file_;
  std::unique_ptr<EnvGuard> lpt1_;
  PrinterDevice printer_;
  ScriptBackend term_;
  Screen screen_{term_};
};

TEST_F(PrintFileTest, SixtyLinesGiveTwoPagesOf52And8) {
  std::string text, page1, page2;
  for (int i = 1; i <= 60; ++i) {
    std::string line = "line " + std::to_string(i);
    text += line + "\r\n";
    (i <= 52 ? page1 : page2) += line + "\r\n";
  }
  std::string file = dir_.Write("sixty.txt", text);
  EXPECT_EQ(PrintFile(screen_, printer_, "Sixty", file, true), "");
  EXPECT_EQ(Printed(), Header("Sixty", 1) + page1 + "\x0C\r\n" + Header("Sixty", 2) + page2 + "\x0C\r\n");
}

TEST_F(PrintFileTest, AFullLastPageGetsNoEmptyPageBehindIt) {
  std::string text, body;
  for (int i = 1; i <= 52; ++i) text += "x\r\n";
  std::string file = dir_.Write("full.txt", text);
  EXPECT_EQ(PrintFile(screen_, printer_, "T", file, true), "");
  EXPECT_EQ(Printed(), Header("T", 1) + text + "\x0C\r\n\x0C\r\n");
}

TEST_F(PrintFileTest, WithoutHeadersTheTextRunsOnAndEndsWithOneFormFeed) {
  std::string text;
  for (int i = 0; i < 70; ++i) text += "l\n";  // lone LF ends lines too
  std::string file = dir_.Write("plain.txt", text);
  EXPECT_EQ(PrintFile(screen_, printer_, "", file, false), "");
  std::string expected;
  for (int i = 0; i < 70; ++i) expected += "l\r\n";
  EXPECT_EQ(Printed(), expected + "\x0C\r\n");
}

TEST_F(PrintFileTest, AnEmptyTitleIsTheFileNameInUpperCase) {
  Stamp(12, 5);
  std::string file = dir_.Write("notes.txt", "one\r\n");
  EXPECT_EQ(PrintFile(screen_, printer_, "", file, true), "");
  EXPECT_EQ(Printed(), Header(UpperAscii(file), 1, "12:05 pm") + "one\r\n\x0C\r\n");
}

TEST_F(PrintFileTest, LinesLongerThan255ArePrintedWhole) {
  std::string longline(1000, 'w');
  std::string file = dir_.Write("long.txt", longline + "\r\nshort");
  EXPECT_EQ(PrintFile(screen_, printer_, "", file, false), "");
  EXPECT_EQ(Printed(), longline + "\r\nshort\r\n\x0C\r\n");
}

TEST_F(PrintFileTest, EscStopsThePrintingButTheFormFeedFollows) {
  std::string text;
  for (int i = 0; i < 20; ++i) text += "row\r\n";
  std::string file = dir_.Write("stop.txt", text);
  term_.Keys({kKeyEsc});
  EXPECT_EQ(PrintFile(screen_, printer_, "", file, false), "");
  EXPECT_EQ(Printed(), "row\r\n\x0C\r\n");
}

TEST_F(PrintFileTest, AMissingFileAndAnOffPrinter) {
  EXPECT_EQ(PrintFile(screen_, printer_, "", dir_.Path("gone.txt"), true),
            "ERROR Cannot Find File - " + UpperAscii(dir_.Path("gone.txt")) + " !!");
  auto port = std::make_unique<FakePort>();
  port->status = 0x00;
  printer_.SetPortImpl(std::move(port));
  EXPECT_EQ(PrintFile(screen_, printer_, "", dir_.Write("a.txt", "a"), true), "Printer Not Ready !!");
}

TEST_F(PrintFileTest, AFailingPortIsReportedNeverAsPrinted) {
  // A port file in a directory that does not exist.
  EnvGuard bad("KELP_LPT1", dir_.Path("no/such/dir/out.txt"));
  printer_.SetPort(1);
  std::string file = dir_.Write("a.txt", "a\r\n");
  std::string result = PrintFile(screen_, printer_, "", file, true);
  EXPECT_NE(result.find("ERROR Printing on LPT1 failed"), std::string::npos) << result;
}

TEST_F(PrintFileTest, ACommandPortGetsTheTextAndItsFailureIsReported) {
  std::string file = dir_.Write("a.txt", "hello\r\n");
  std::string out = dir_.Path("piped.txt");
  {
    EnvGuard cmd("KELP_LPT1", "|tee " + out);
    printer_.SetPort(1);
    EXPECT_EQ(PrintFile(screen_, printer_, "", file, false), "");
    EXPECT_EQ(ReadAll(out), "hello\r\n\x0C\r\n");
  }
  {
    EnvGuard cmd("KELP_LPT1", "|false");
    printer_.SetPort(1);
    std::string result = PrintFile(screen_, printer_, "", file, false);
    // The command may end before it is written to (the text is refused) or
    // after (its exit code tells): either way the failure is reported.
    EXPECT_TRUE(result.find("exit code 1") != std::string::npos ||
                result.find("did not take the text") != std::string::npos)
        << result;
    EXPECT_NE(result.find("ERROR Printing on LPT1 failed"), std::string::npos) << result;
  }
  {
    EnvGuard cmd("KELP_LPT1", "|/no/such/printer-command");
    printer_.SetPort(1);
    std::string result = PrintFile(screen_, printer_, "", file, false);
    EXPECT_NE(result.find("cannot find the print command"), std::string::npos) << result;
  }
  {
    // A command that ends without reading: the lost text is an error, and
    // this program goes on (no SIGPIPE).
    EnvGuard cmd("KELP_LPT1", "|true");
    printer_.SetPort(1);
    std::string big;
    for (int i = 0; i < 20000; ++i) big += "0123456789012345678901234567890123456789\r\n";
    std::string result = PrintFile(screen_, printer_, "", dir_.Write("big.txt", big), false);
    EXPECT_NE(result.find("ERROR"), std::string::npos) << result;
  }
}

TEST_F(PrintFileTest, PrintTextSpoolsThroughAPrivateFileWithoutThe1A) {
  EnvGuard tmp("TMPDIR", dir_.Dir());
  // The 1A that ends a text ends the spool file and is not printed; a 1A
  // inside the text is a character of it.
  EXPECT_EQ(PrintText(screen_, printer_, "Subject", "one\r\ntwo\x1A"), "");
  EXPECT_EQ(PrintText(screen_, printer_, "Subject", "a\x1A" "b"), "");
  EXPECT_EQ(Printed(), Header("Subject", 1) + "one\r\ntwo\r\n\x0C\r\n" + Header("Subject", 1) + "a\x1A" "b\r\n\x0C\r\n");
  SearchRec rec;
  EXPECT_NE(FindFirst(dir_.Path("kelp-print-*"), kAttrDirectory, rec), 0) << "the spool directory is left";
}

TEST(PrinterReadyPrompt, DotsEscAndOtherKeys) {
  PrinterDevice printer;
  auto port = std::make_unique<FakePort>();
  FakePort* fake = port.get();
  printer.SetPortImpl(std::move(port));
  {
    // No key: five seconds, one dot a second, then the readiness check.
    ScriptBackend term;
    Screen screen(term);
    term.RecordFrames(true);
    EXPECT_TRUE(PrinterReadyPrompt(screen, printer, 0x1F, 0x1E, 0x1F));
    EXPECT_EQ(term.slept_ms(), 5000);
    bool saw_five = false;
    for (const Grid& g : term.Frames())
      for (int r = 1; r <= 25; ++r)
        if (g.RowText(r).find(" Make Sure Printer Is ON ..... ") != std::string::npos) saw_five = true;
    EXPECT_TRUE(saw_five);
    EXPECT_EQ(screen.grid(), Grid(25));  // the box is gone
  }
  {
    // Esc cancels even when the printer is ready, and is consumed.
    ScriptBackend term;
    Screen screen(term);
    term.Keys({kKeyEsc}).Then([] {});
    EXPECT_FALSE(PrinterReadyPrompt(screen, printer, 0x1F, 0x1E, 0x1F));
    EXPECT_FALSE(screen.KeyPressed());
  }
  {
    // Another key ends the wait early and stays pending; readiness decides.
    ScriptBackend term;
    Screen screen(term);
    term.Keys({CharKey('x')}).Then([] {});
    fake->status = 0x80;
    EXPECT_FALSE(PrinterReadyPrompt(screen, printer, 0x1F, 0x1E, 0x1F));
    EXPECT_EQ(term.slept_ms(), 0);
    ASSERT_TRUE(screen.KeyPressed());
    EXPECT_EQ(screen.ReadKey(), CharKey('x'));
  }
}

}  // namespace
}  // namespace kelp
