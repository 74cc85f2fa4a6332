// The real backend writes only what changed: measured on the bytes that
// reach a pseudo-terminal.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Reads what the terminal side receives until it has been quiet for 150 ms
// (or 5 s passed).
std::string Drain(int fd) {
  std::string out;
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    struct pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 150) <= 0) break;
    char buf[8192];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(5)) break;
  }
  return out;
}

TEST(RealTerminal, ChangingOneCellWritesOnlyThatCell) {
  std::string log = "/tmp/kelp-screen-redraw-" + std::to_string(getpid());
  struct winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("TERM", "xterm-256color", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    execl(SCREEN_DEMO, SCREEN_DEMO, "cells", log.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // The program logs each step after its output went to the terminal, so
  // waiting for the log line and then reading until quiet gets all of it.
  auto until_logged = [&](const std::string& text, size_t count) {
    std::string out;
    for (int i = 0; i < 100; ++i) {
      std::string l = ReadAll(log);
      size_t n = 0;
      for (size_t pos = l.find(text); pos != std::string::npos; pos = l.find(text, pos + 1)) ++n;
      if (n >= count) break;
      out += Drain(master);
    }
    return out + Drain(master);
  };
  std::string first = until_logged("SHOWN", 1);
  ASSERT_NE(ReadAll(log).find("SHOWN"), std::string::npos);
  EXPECT_GT(first.size(), 2000u);  // the whole screen once
  ASSERT_EQ(write(master, "x", 1), 1);
  std::string change = until_logged("CHANGED", 1);
  EXPECT_NE(change.find('0'), std::string::npos);
  EXPECT_LT(change.size(), 80u) << change.size() << " bytes for one cell";
  ASSERT_EQ(write(master, "x", 1), 1);
  change = until_logged("CHANGED", 2);
  EXPECT_NE(change.find('1'), std::string::npos);
  EXPECT_LT(change.size(), 80u);
  ASSERT_EQ(write(master, "q", 1), 1);
  Drain(master);
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::remove(log.c_str());
}

}  // namespace
