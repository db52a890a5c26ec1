#include "app/run_state.h"

#include <cstdio>
#include <string_view>

#include "app/archive_steps.h"
#include "platform/platform.h"

namespace korva {

namespace {

bool silent = false;
// On a terminal every text shows at once, as it is printed; into a file or a
// pipe texts are gathered into large writes, and flushed before anything
// else could show beside them (standard error, a started program, a wait).
bool show_at_once = true;
// The last text on standard output was a run of progress dots, with no line
// end behind them yet.
bool dots_last = false;

void to_stdout(std::string_view text) {
  // Dropped at once while silent: nothing could ever print it later.
  if (silent) return;
  if (!text.empty()) dots_last = text.find_first_not_of('.') == std::string_view::npos;
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (show_at_once) std::fflush(stdout);
}

void to_stderr(std::string_view text) {
  // What standard output has so far comes first where both reach one terminal
  // or one file.
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void flush_stdout() { std::fflush(stdout); }

// Before the first text reaches standard output: a buffer may only be given
// to a stream that nothing has used yet.
void choose_buffering() {
  show_at_once = platform::is_terminal(stdout);
  if (show_at_once) return;
  // The process lives as long as the stream: the exit flushes from here.
  static char buffer[64 * 1024];
  std::fflush(stdout);
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

}  // namespace

ConsoleLog& console() {
  static ConsoleLog log = [] {
    choose_buffering();
    return ConsoleLog{to_stdout, to_stderr, flush_stdout};
  }();
  return log;
}

ConsoleLog& data_output() {
  static ConsoleLog log = [] {
    console();  // the buffering is chosen once, before the first text
    return ConsoleLog{[](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }, to_stderr,
                      flush_stdout};
  }();
  return log;
}

bool write_data(const void* bytes, size_t size) {
  console();
  static const bool binary = platform::set_binary_mode(stdout);
  (void)binary;
  // Nothing to write is no call at all: an empty member may come with no block.
  if (size != 0 && std::fwrite(bytes, 1, size, stdout) != size) return false;
  return std::fflush(stdout) == 0;
}

void set_silent() { silent = true; }

void end_progress_line() {
  // Into a file or a pipe the bytes stay exactly as they were printed.
  if (silent || !dots_last || !show_at_once) return;
  dots_last = false;
  std::fputs("\n", stdout);
  std::fflush(stdout);
}

Error RunState::open_archive(const std::string& path) {
  archive_path = path;
  OpenOptions how;
  how.salvage = options.salvage;
  const Error result = archive.open(path, how);
  if (result != Error::Ok) tell_archive_failure(*this);
  if (result == Error::Open) tell_open_failure(console, path);
  if (result == Error::Ok && archive.salvaged()) left_out = tell_left_out(console, path, archive);
  return result;
}

}  // namespace korva
