// A table of cases: each row runs under a trace that names it, so a failure
// says which row it was.
//
//   const struct { const char* what; int in, out; } cases[] = {{"zero", 0, 0}, ...};
//   test::ForEachCase(cases, [](const auto& c) { EXPECT_EQ(f(c.in), c.out); });
//
// A row is named by its `what` member when it has one, else by its index.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace kelp::test {

template <typename Row>
std::string CaseName(const Row& row, size_t index) {
  if constexpr (requires { row.what; }) {
    return "case " + std::to_string(index) + ": " + std::string(row.what);
  } else {
    return "case " + std::to_string(index);
  }
}

template <typename Table, typename Check>
void ForEachCase(const Table& table, Check&& check) {
  size_t index = 0;
  for (const auto& row : table) {
    SCOPED_TRACE(CaseName(row, index++));
    check(row);
  }
}

}  // namespace kelp::test
