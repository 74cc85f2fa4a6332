// What the reader's tests share: a scratch directory that is the current
// directory while a test runs, environment variables set for one test, and
// files written with a given time stamp.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <optional>
#include <string>

#include "common/dos.h"

namespace kelp::test {

// Sets or clears environment variables and puts the old values back.
class EnvGuard {
 public:
  ~EnvGuard() {
    for (auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  void Set(const std::string& name, const std::string& value) {
    Remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void Unset(const std::string& name) {
    Remember(name);
    ::unsetenv(name.c_str());
  }

 private:
  void Remember(const std::string& name) {
    if (saved_.count(name)) return;
    const char* v = ::getenv(name.c_str());
    saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

inline void WriteText(const std::string& path, const std::string& text) {
  DosFile f;
  ASSERT_EQ(f.Create(path), 0) << path;
  ASSERT_EQ(f.Write(text.data(), text.size()), 0);
}

inline std::string ReadText(const std::string& path) {
  DosFile f;
  if (f.Open(path, OpenMode::Read)) return {};
  int64_t size = 0;
  f.Size(size);
  std::string s(static_cast<size_t>(size), '\0');
  if (size) f.ReadExact(s.data(), s.size());
  return s;
}

// A scratch directory, the current directory for the test; HOME and
// XDG_CONFIG_HOME point into it, KELP is unset and PATH holds nothing.
class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_dir_ = CurrentDir();
    ASSERT_EQ(tmp_.Make(TempRoot(), "kelp-rt-"), 0);
    dir_ = tmp_.Path();
    ASSERT_EQ(ChangeDir(dir_), 0);
    dir_ = CurrentDir();
    MakeDir(dir_ + "/home");
    env_.Set("HOME", dir_ + "/home");
    env_.Set("XDG_CONFIG_HOME", dir_ + "/config");
    env_.Unset("KELP");
    env_.Set("PATH", dir_ + "/nopath");
    for (int i = 1; i <= 3; ++i) env_.Unset("KELP_LPT" + std::to_string(i));
  }
  void TearDown() override {
    SetFaultHook({});
    ChangeDir(old_dir_);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  std::string old_dir_;
  TempDir tmp_;
  std::string dir_;
  EnvGuard env_;
};

}  // namespace kelp::test
