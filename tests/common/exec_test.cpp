/*
 * Tests the lookup and launching of child programs by writing small shell scripts into a temporary
 * directory and running them for real. A script leaves its tag and arguments in the file OUT,
 * which a test reads back to learn what ran and with which arguments, next to the status
 * RunSwapped returns. OUT is overwritten by a later run, so it shows the last script. Environment,
 * current directory and shell hooks belong to the whole process and must be put back before the
 * next test.
 */
#include "common/exec.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "common/dos.h"

namespace kelp {
namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before setenv, which may invalidate the pointer getenv returned. A
    // variable that was not set leaves old_ empty, so the destructor removes it again instead of
    // setting it to an empty string.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_.c_str(), old_->c_str(), 1);
    else unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

class ExecTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(dir.Make(TempRoot(), "exec_test"), 0); }
  // Hooks may capture a test's locals by reference, so they must be gone before another test
  // launches a child.
  void TearDown() override { SetShellHooks(nullptr, nullptr); }

  std::string Path(const std::string& name) { return JoinPath(dir.Path(), name); }
  // A shell script that writes its tag and its arguments, one a line, to OUT.
  std::string Script(const std::string& name, const std::string& tag, bool executable = true) {
    // The redirection covers the whole group, so OUT is truncated once per run. With tag first and
    // parameters "x y", OUT holds the lines first, [x] and [y].
    return Write(name, "#!/bin/sh\n{ echo " + tag + "; for a in \"$@\"; do echo \"[$a]\"; done; } > \"" +
                           Path("OUT") + "\"\n", executable);
  }
  // Returns the full path, ready for RunSwapped. With executable false the mode is 0644: the file
  // exists but cannot be run.
  std::string Write(const std::string& name, const std::string& text, bool executable = true) {
    DosFile f;
    EXPECT_EQ(f.Create(Path(name)), 0);
    EXPECT_EQ(f.Write(text.data(), text.size()), 0);
    // Linux can refuse to execute a file that is still open for writing, so it is closed before
    // anyone runs it.
    f.Close();
    ::chmod(Path(name).c_str(), executable ? 0755 : 0644);
    return Path(name);
  }
  std::string Out() {
    DosFile f;
    // The marker keeps "no script ran" apart from a script that wrote nothing.
    if (f.Open(Path("OUT"), OpenMode::Read) != 0) return "<none>";
    std::string s(4096, '\0');
    size_t got = 0;
    f.Read(s.data(), s.size(), got);
    s.resize(got);
    return s;
  }

  TempDir dir;
};

TEST_F(ExecTest, RunsAChildAndReportsItsEnd) {
  EXPECT_EQ(RunSwapped("/bin/true", ""), kRunOk);
  EXPECT_EQ(RunSwapped("/bin/false", ""), kRunFailed);
  // $$ is the shell's own process id, so this child dies from a signal instead of exiting with a
  // code, which is a status apart from kRunFailed.
  EXPECT_EQ(RunSwapped(Write("SUICIDE", "#!/bin/sh\nkill -9 $$\n"), ""), kRunKilled);
}

TEST_F(ExecTest, ParametersAreArgumentsNotCommands) {
  std::string prog = Script("PROG", "prog");
  // If a shell saw these parameters, the semicolon would start touch and $(id) would be replaced.
  // Both must arrive as plain text, with the outer blanks dropped. The directory path itself must
  // hold no blank, or it would split too.
  EXPECT_EQ(RunSwapped(prog, "  one two;touch " + Path("INJECTED") + " $(id) "), kRunOk);
  EXPECT_EQ(Out(), "prog\n[one]\n[two;touch]\n[" + Path("INJECTED") + "]\n[$(id)]\n");
  EXPECT_FALSE(FileExists(Path("INJECTED")));
}

TEST_F(ExecTest, MissingProgramIsStatusTwoAndRunsNothing) {
  EXPECT_EQ(RunSwapped(Path("NOPROG"), "x"), kRunNotFound);
  EXPECT_EQ(RunSwapped(Path("NODIR/PROG"), ""), kRunNotFound);
  // A file that cannot be executed does not count.
  Script("PLAIN", "plain", false);
  EXPECT_EQ(RunSwapped(Path("PLAIN"), ""), kRunNotFound);
  EXPECT_EQ(Out(), "<none>");
}

TEST_F(ExecTest, ExtensionRule) {
  Script("BOTH", "bare");
  Script("BOTH.EXE", "exe");
  Script("BOTH.COM", "com");
  // Deleting the winner each time uncovers the next choice: .COM, then .EXE, then the bare name.
  EXPECT_EQ(FindProgram(Path("BOTH")), Path("BOTH.COM"));
  ASSERT_EQ(DeleteFile(Path("BOTH.COM")), 0);
  EXPECT_EQ(FindProgram(Path("BOTH")), Path("BOTH.EXE"));
  ASSERT_EQ(DeleteFile(Path("BOTH.EXE")), 0);
  EXPECT_EQ(FindProgram(Path("BOTH")), Path("BOTH"));
  // A name with an extension must exist as written.
  Script("RUN.SH.COM", "shcom");
  EXPECT_EQ(FindProgram(Path("RUN.SH")), "");
  Script("RUN.SH", "sh");
  EXPECT_EQ(FindProgram(Path("RUN.SH")), Path("RUN.SH"));
  // Found whatever the case; "\" is a separator.
  EXPECT_EQ(FindProgram(Path("run.sh")), Path("RUN.SH"));
  std::string dos = Path("BOTH");
  for (char& c : dos) if (c == '/') c = '\\';
  EXPECT_EQ(FindProgram(dos), Path("BOTH"));
  EXPECT_EQ(RunSwapped(Path("both"), "a"), kRunOk);
  EXPECT_EQ(Out(), "bare\n[a]\n");
}

TEST_F(ExecTest, PathSearch) {
  ASSERT_EQ(MakeDir(Path("D1")), 0);
  ASSERT_EQ(MakeDir(Path("D2")), 0);
  Script("D2/TOOL", "second");
  Script("D2/EDIT.COM", "edit");
  for (const char* sep : {";", ":"}) {
    // The doubled separator leaves an empty entry in the middle of PATH; the search must pass over
    // it and still reach D2.
    ScopedEnv path("PATH", (Path("D1") + sep + sep + Path("D2")).c_str());
    EXPECT_EQ(FindProgram("TOOL"), Path("D2/TOOL")) << sep;
    EXPECT_EQ(FindProgram("edit"), Path("D2/EDIT.COM")) << sep;
  }
  ScopedEnv path("PATH", (Path("D1") + ";" + Path("D2")).c_str());
  // TOOL now exists in both directories, and the earlier PATH entry must win.
  Script("D1/TOOL", "first");
  EXPECT_EQ(RunSwapped("TOOL", "x y"), kRunOk);
  EXPECT_EQ(Out(), "first\n[x]\n[y]\n");
  // A name with a directory part is not looked up in PATH.
  EXPECT_EQ(RunSwapped("sub/TOOL", ""), kRunNotFound);
}

TEST_F(ExecTest, BareNameIsNotTakenFromTheCurrentDirectory) {
  Script("LOCAL", "local");
  std::string old = CurrentDir();
  ASSERT_EQ(ChangeDir(dir.Path()), 0);
  ScopedEnv path("PATH", "/nonexistent");
  // The results are kept until the current directory is restored, so the checks and later tests do
  // not run inside this test's directory.
  uint8_t bare = RunSwapped("LOCAL", "");
  uint8_t dotted = RunSwapped("./LOCAL", "");
  ASSERT_EQ(ChangeDir(old), 0);
  EXPECT_EQ(bare, kRunNotFound);
  EXPECT_EQ(dotted, kRunOk);
}

TEST_F(ExecTest, EmptyNameRunsTheCommandInterpreterWithoutArguments) {
  std::string shell = Script("MYSHELL", "shell");
  {
    ScopedEnv comspec("COMSPEC", shell.c_str());
    // With SHELL set to a program that fails, kRunOk below proves that COMSPEC was preferred.
    ScopedEnv sh("SHELL", "/bin/false");
    EXPECT_EQ(CommandInterpreter(), shell);
    EXPECT_EQ(RunSwapped("", ""), kRunOk);
    EXPECT_EQ(Out(), "shell\n");
  }
  {
    ScopedEnv comspec("COMSPEC", nullptr);
    ScopedEnv sh("SHELL", "/bin/false");
    EXPECT_EQ(CommandInterpreter(), "/bin/false");
    EXPECT_EQ(RunSwapped("", ""), kRunFailed);
  }
  {
    ScopedEnv comspec("COMSPEC", nullptr);
    ScopedEnv sh("SHELL", nullptr);
    EXPECT_EQ(CommandInterpreter(), "/bin/sh");
  }
  // A COMSPEC naming a missing file is reported as not found; no other interpreter is run in its
  // place.
  ScopedEnv comspec("COMSPEC", Path("GONE").c_str());
  EXPECT_EQ(RunSwapped("", ""), kRunNotFound);
}

TEST_F(ExecTest, HooksRunAroundTheChildOnly) {
  std::string prog = Script("HOOKED", "hooked");
  std::vector<std::string> events;
  SetShellHooks([&] { events.push_back("before:" + Out()); }, [&] { events.push_back("after:" + Out()); });
  EXPECT_EQ(RunSwapped(prog, ""), kRunOk);
  EXPECT_EQ(RunSwapped(Path("MISSING"), ""), kRunNotFound);
  EXPECT_EQ(events, (std::vector<std::string>{"before:<none>", "after:hooked\n"}));
}

// The child runs in the terminal's normal mode, whatever mode this program
// had switched to; that mode is back afterwards.
TEST_F(ExecTest, ChildRunsInTheNormalTerminalMode) {
  // The threadsafe style starts the test binary anew, so SetUp and the lines before the death test
  // run again in that process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // stty reports on its standard input, here the pseudo-terminal put in place below. A mode that
  // is off is printed with a minus, as -icanon, so the blank in the searched " icanon" matches
  // only when it is on.
  std::string prog = Write("STTY", "#!/bin/sh\nstty -a > \"" + Path("OUT") + "\"\n");
  EXPECT_EXIT(
      {
        int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) std::exit(10);
        int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
        if (slave < 0 || ::dup2(slave, STDIN_FILENO) < 0) std::exit(11);
        SaveNormalTerminalMode();
        struct termios raw {};
        ::tcgetattr(STDIN_FILENO, &raw);
        raw.c_lflag &= ~(ICANON | ECHO);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
        if (RunSwapped(prog, "") != kRunOk) std::exit(12);
        std::string out = Out();
        if (out.find(" icanon") == std::string::npos || out.find(" echo ") == std::string::npos)
          std::exit(13);
        struct termios after {};
        ::tcgetattr(STDIN_FILENO, &after);
        std::exit((after.c_lflag & ICANON) ? 14 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SplitParametersTest, SplitsAtBlanks) {
  EXPECT_EQ(SplitParameters(""), std::vector<std::string>{});
  EXPECT_EQ(SplitParameters("   "), std::vector<std::string>{});
  // A tab separates like a space, and quotes do not group: "c d" becomes two arguments, each
  // keeping its quote character.
  EXPECT_EQ(SplitParameters(" a\tb  \"c d\" "), (std::vector<std::string>{"a", "b", "\"c", "d\""}));
}

}  // namespace
}  // namespace kelp
