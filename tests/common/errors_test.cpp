/*
 * Checks how an error code becomes a text, a category and a title, and how ReportError shows the
 * report, runs the exit procedures and ends the program. Inside the fixture a presenter collects
 * the reports and an exit hook throws, so that a test survives the end of the program. The code of
 * a report may be given directly or come from a pending I/O result or run-time error, which has to
 * be set before the call. The death tests use the real ending in a child process and compare what
 * it prints and its exit code. The state is global, so each test begins with a reset.
 */
#include "common/errors.h"

#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>
#include <vector>

namespace kelp {
namespace {

// Thrown by the exit hook in place of ending the process; Report catches it and checks the code.
struct ProgramEnded {
  int exit_code;
};

class ErrorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetErrorState();
    // The presenter holds a pointer to this fixture, so it must not be called after the test;
    // TearDown resets the state for that reason.
    SetErrorPresenter([this](const ErrorReport& r) { reports.push_back(r); });
    // Throwing leaves ReportError at the point where the process would end, so the code behind
    // that point does not run here either.
    SetErrorExitHook([](int code) { throw ProgramEnded{code}; });
  }
  void TearDown() override { ResetErrorState(); }

  // Runs ReportError; true when it ended the program (exit code 1).
  bool Report(const ErrorInfo& info) {
    try {
      ReportError(info);
    } catch (const ProgramEnded& e) {
      EXPECT_EQ(e.exit_code, 1);
      return true;
    }
    return false;
  }

  std::vector<ErrorReport> reports;
};

TEST_F(ErrorsTest, ErrorTextTable) {
  struct Case { uint16_t code; const char* text; };
  // The bytes AE and AF are the CP437 quotation marks, so these texts are not UTF-8. Unknown codes
  // are right-aligned in three places after the "#", and longer numbers are written out in full: "
  // 37", "  0", "10011".
  const Case cases[] = {
      {1, "Invalid DOS Function Number"},
      {2, "File not found "},
      {36, "Sharing Buffer Exceeded"},
      {53, "Network Name NOT Found"},
      {90, "Required Component NOT Installed"},
      {98, "Disk Full"},
      {163, "Sharing Confilct"},
      {200, "Division by zero "},
      {207, "Invalid floating point operation "},
      {1008, "EMS Memory Swap Error "},
      {9908, "Invalid access code"},
      {10000, "Page buffer is smaller than \xAEMaxHeight\xAF"},
      {10001, "Serious I/O error occurred while in save mode"},
      {10009, "Serious I/O error occurred while in save mode"},
      {10121, "\xAEMaxKeyLen\xAF too small"},
      {10341, "Fileblock unlock attempt failed"},
      {10356, "Insufficient memory to allocate Fileblock"},
      {10399, "A lock prevents the operation"},
      {10465, ".SAV File already Exists !!"},
      {37, "Unknown error # 37 "},
      {0, "Unknown error #  0 "},
      {81, "Unknown error # 81 "},
      {10011, "Unknown error #10011 "},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorText(c.code), c.text) << c.code;
}

TEST_F(ErrorsTest, CategoriesAndTitles) {
  struct Case { uint16_t code; int category; const char* title; };
  const Case cases[] = {
      {94, 5, " Memory Error "},      {201, 5, " Memory Error "},
      {1008, 5, " Memory Error "},    {98, 1, " Disk Error "},
      {103, 1, " Disk Error "},       {157, 1, " Disk Error "},
      {106, 100, " Unrecoverable Error "}, {200, 100, " Unrecoverable Error "},
      {159, 4, " Serial Device Error "},   {399, 4, " Serial Device Error "},
      {163, 10, " Network Problem "}, {1500, 15, " Program Problem "},
      {10465, 50, " Filer Problem "}, {208, 0, " Unrecoverable Error "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorCategory(c.code), c.category) << c.code;
    // The title depends on the category alone. Categories 0 and 100 share one title, and so do 1
    // and 2.
    EXPECT_EQ(ErrorTitle(c.category), c.title) << c.code;
  }
  EXPECT_EQ(ErrorTitle(2), " Disk Error ");
  EXPECT_EQ(ErrorTitle(3), " Network Error  ");
}

TEST_F(ErrorsTest, CodeText) {
  EXPECT_EQ(ErrorCodeText(2), "2 - $0002");
  // The code is shown in decimal and as four hexadecimal digits: 10465 is 0x2800 + 0xE1.
  EXPECT_EQ(ErrorCodeText(10465), "10465 - $28E1");
}

TEST_F(ErrorsTest, ReportOfAFileErrorUsesTheDiskLocus) {
  SetActionText("Print Screen And Notify QORVEX");
  ErrorInfo info{"OpenTextfile - NOFILE.TXT", ActionText(), 0};
  // The info carries code 0, so ReportError has to take the 2 from this pending result.
  SetLastIoResult(2);
  EXPECT_TRUE(Report(info));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].title, " Disk Error ");
  EXPECT_EQ(reports[0].source, "OpenTextfile - NOFILE.TXT");
  EXPECT_EQ(reports[0].code, 2);
  EXPECT_EQ(reports[0].description, "File not found ");
  EXPECT_EQ(reports[0].action, "Print Screen And Notify QORVEX");
  EXPECT_EQ(LastIoResult(), 0);  // cleared once shown
}

TEST_F(ErrorsTest, LocusOfDosCodes) {
  struct Case { uint16_t code; const char* title; };
  const Case cases[] = {
      {3, " Disk Error "}, {8, " Memory Error "}, {28, " Serial Device Error "},
      {54, " Network Error  "}, {87, " Disk Error "}, {37, " Unrecoverable Error "},
  };
  for (const Case& c : cases) {
    // Emptied in each pass, so that entry 0 is the report of the current row. After the loop it
    // still holds that of the last row, code 37.
    reports.clear();
    EXPECT_TRUE(Report(ErrorInfo{"x", "", c.code}));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].title, c.title) << c.code;
  }
  EXPECT_EQ(reports[0].description, "Unknown error # 37 ");
}

TEST_F(ErrorsTest, NothingToReportReturns) {
  // With code 0 and nothing pending, ReportError returns without showing anything or ending the
  // program.
  EXPECT_FALSE(Report(ErrorInfo{"Closefile - A", "act", 0}));
  EXPECT_TRUE(reports.empty());
}

TEST_F(ErrorsTest, RunTimeErrorFillsTheCode) {
  SetRunTimeError(200);
  EXPECT_TRUE(Report(ErrorInfo{"00000000:00401234", "", 0}));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].title, " Unrecoverable Error ");
  EXPECT_EQ(reports[0].code, 200);
  EXPECT_EQ(reports[0].description, "Division by zero ");

  reports.clear();
  SetRunTimeError(201);
  EXPECT_TRUE(Report(ErrorInfo{"x", "", 0}));
  // at() throws if no report arrived, where [0] on an empty vector would be undefined; the size is
  // not checked first here.
  EXPECT_EQ(reports.at(0).title, " Memory Error ");

  // A pending I/O result wins over the run-time error number.
  reports.clear();
  SetLastIoResult(103);
  EXPECT_TRUE(Report(ErrorInfo{"x", "", 0}));
  EXPECT_EQ(reports.at(0).code, 103);
}

TEST_F(ErrorsTest, ExitProceduresRunLastAddedFirstOnce) {
  std::vector<int> order;
  AddExitProc([&] { order.push_back(1); });
  AddExitProc([&] { order.push_back(2); });
  EXPECT_TRUE(Report(ErrorInfo{"x", "", 5}));
  EXPECT_EQ(order, (std::vector<int>{2, 1}));
  // Report has already run both procedures, and each runs only once, so this call adds nothing to
  // the list.
  RunExitProcs();
  EXPECT_EQ(order.size(), 2u);
}

TEST_F(ErrorsTest, FailureInsideAnExitProcedureDoesNotRecurse) {
  int ran = 0;
  AddExitProc([&] {
    ++ran;
    // The program is already ending at this point. The inner call therefore returns instead of
    // throwing, does not reach the presenter, and does not start the exit procedures again, so one
    // report and one run remain.
    ReportError(ErrorInfo{"Closefile - B", "", 6});  // prints, returns
  });
  EXPECT_TRUE(Report(ErrorInfo{"x", "", 5}));
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(reports.size(), 1u);
}

TEST_F(ErrorsTest, TextsAreCut) {
  SetActionText(std::string(100, 'a'));
  // The limit is 79 characters. The action text is cut when it is stored, the source by the time
  // it is reported.
  EXPECT_EQ(ActionText().size(), 79u);
  EXPECT_TRUE(Report(ErrorInfo{std::string(90, 's'), ActionText(), 2}));
  EXPECT_EQ(reports.at(0).source.size(), 79u);
}

// The real ending: no presenter prints the report, exit code 1.
TEST(ErrorsDeathTest, WithoutPresenterPrintsAndExitsWithOne) {
  // In this style the child starts the test program anew and runs only this test, instead of going
  // on from a fork of the running process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The expected text is a regular expression matched against the child's standard error, hence
  // the escaped "$". It also fixes the order: the exit procedure runs after the report is printed.
  EXPECT_EXIT(
      {
        ResetErrorState();
        AddExitProc([] { std::fputs("exit procedure ran\n", stderr); });
        ReportError(ErrorInfo{"OpenTextfile - X", "Call", 2});
      },
      ::testing::ExitedWithCode(1),
      " Disk Error \nError Source      : OpenTextfile - X\nError Code        : 2 - \\$0002\n"
      "Error Description : File not found \nAction To Take    : Call\nexit procedure ran");
}

// The volatile values keep the compiler from working out the division beforehand, and the
// attribute keeps a sanitizer from catching it first. The division thus reaches the processor,
// which on x86 raises a signal for a zero divisor.
__attribute__((no_sanitize("undefined"))) int Divide(int a, int b) {
  volatile int x = a, y = b;
  return x / y;
}

// Code 200 is 0xC8. The source is an address that changes from run to run, so only its form of two
// groups of eight hexadecimal digits is checked.
TEST(ErrorsDeathTest, DivisionByZeroIsReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ResetErrorState();
        InstallErrorTrap();
        std::printf("%d", Divide(1, 0));
      },
      ::testing::ExitedWithCode(1),
      " Unrecoverable Error \nError Source      : [0-9A-F]{8}:[0-9A-F]{8}\n"
      "Error Code        : 200 - \\$00C8\nError Description : Division by zero \n");
}

TEST(ErrorsDeathTest, UncaughtRangeErrorIsReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ResetErrorState();
        InstallErrorTrap();
        try {
          throw std::out_of_range("index 7 of 3");
        } catch (...) {
          // Called inside the handler, where the exception is still the current one, so the
          // terminate handler can read its type and text. The text becomes the source of the
          // report, and out_of_range becomes code 201.
          std::terminate();  // as for an exception nobody catches
        }
      },
      ::testing::ExitedWithCode(1),
      " Memory Error \nError Source      : index 7 of 3\nError Code        : 201");
}

// Starting at 1, n only grows and does not meet its end condition before the stack is used up.
// Each call takes at least 4096 bytes, so a megabyte lasts for fewer than 256 calls. Adding pad[0]
// after the inner call keeps the compiler from turning the recursion into a loop.
int Recurse(int n) {
  volatile char pad[4096];
  pad[0] = static_cast<char>(n);
  return n == 0 ? pad[0] : Recurse(n + 1) + pad[0];
}

// Code 202 is 0xCA. A normal signal handler would need room on the very stack that is full, so the
// trap has to work without it.
TEST(ErrorsDeathTest, StackOverflowIsReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ResetErrorState();
        InstallErrorTrap();
        std::printf("%d", Recurse(1));
      },
      ::testing::ExitedWithCode(1), "Error Code        : 202 - \\$00CA\nError Description : Stack overflow error ");
}

}  // namespace
}  // namespace kelp

namespace kelp {
namespace {

// Code 204 is 0xCC. As with the division, the source is the address in its two-group form.
TEST(ErrorsDeathTest, IllegalInstructionIsReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ResetErrorState();
        InstallErrorTrap();
        __builtin_trap();  // an undefined instruction: SIGILL
      },
      ::testing::ExitedWithCode(1), "Error Source      : [0-9A-F]{8}:[0-9A-F]{8}\nError Code        : 204 - \\$00CC");
}

}  // namespace
}  // namespace kelp
