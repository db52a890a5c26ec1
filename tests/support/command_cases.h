#pragma once
// A table of korva runs and what each must give, for the end-to-end tests
// (GoogleTest only: not for the fuzz targets or the benchmarks).

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/e2e.h"

namespace korva::test {

/// One run: its arguments, its standard output (with "\n" line ends), its
/// exit code, and what standard error holds after the banner (a failed open's
/// reason; nothing else).
struct CommandCase {
  const char* what;
  std::vector<std::string> args;
  std::string out;
  int code;
  std::string err = std::string();
};

/// Runs each case in `dir`, each with the options `options` makes (when
/// given); a run that had to be killed fails there.
inline void expect_runs(const TempDir& dir, const std::vector<CommandCase>& cases,
                        const std::function<RunOptions()>& options = nullptr) {
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.what);
    RunResult r = run_korva(dir, c.args, options ? options() : RunOptions{});
    if (options) {
      ASSERT_FALSE(r.killed);
    }
    EXPECT_EQ(r.out, nl(c.out));
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.err, expected_banner() + nl(c.err));
  }
}

}  // namespace korva::test
