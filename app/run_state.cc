#include "app/run_state.h"

#include <cstdio>
#include <string_view>

namespace korva {

namespace {

bool silent = false;

void to_stdout(std::string_view text) {
  // Dropped at once while silent: nothing could ever print it later.
  if (silent) return;
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void to_stderr(std::string_view text) {
  // What standard output has so far comes first where both reach one terminal.
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

ConsoleLog& console() {
  static ConsoleLog log{to_stdout, to_stderr};
  return log;
}

void set_silent() { silent = true; }

ExtractMode& extract_mode() {
  static ExtractMode mode = ExtractFlat;
  return mode;
}

VivArchive& archive() {
  static VivArchive the_archive(&console());
  return the_archive;
}

}  // namespace korva
