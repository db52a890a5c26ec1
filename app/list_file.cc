#include "app/list_file.h"

#include <cstdio>

#include "app/archive_steps.h"
#include "app/run_state.h"
#include "archive/viv_archive.h"
#include "base/console_log.h"
#include "base/printable.h"
#include "platform/platform.h"
#include "refpack/whole_file.h"

namespace korva {

namespace {

// No path that any file system takes is this long. A list may be an endless
// stream (a pipe, a device): past this many bytes the line is refused and
// nothing more of it is read.
constexpr size_t kMaxListLine = 32767;

enum class LineRead { Line, TooLong, End };

/// One line without its line end (and without a carriage return right before
/// the line feed). Holds at most one byte beyond the limit, which may be that
/// carriage return.
LineRead next_line(FILE* in, std::string* line) {
  line->clear();
  int c = std::getc(in);
  if (c == EOF) return LineRead::End;
  while (c != EOF && c != '\n') {
    if (line->size() > kMaxListLine) return LineRead::TooLong;
    line->push_back(static_cast<char>(c));
    c = std::getc(in);
  }
  if (c == '\n' && !line->empty() && line->back() == '\r') line->pop_back();
  return line->size() > kMaxListLine ? LineRead::TooLong : LineRead::Line;
}

int run_line(BatchKind kind, bool transform, const std::string& name, bool* rebuild_needed) {
  ConsoleLog& log = console();
  Archive& viv = archive();
  // Lines come from a file that anyone may have written.
  const std::string shown = printable(name);
  switch (kind) {
    case BatchExtract:
      return extract_members(viv, log, name, shown, transform, extract_mode());
    case BatchUncompress:
      log.output("UnCompressing '%s'\n", shown.c_str());
      uncompress_file(name);
      return 0;
    case BatchCompress:
      log.output("Compressing '%s'\n", shown.c_str());
      compress_file(name, &log);
      return 0;
    case BatchAdd:
      log.output("Adding %s '%s'\n", transform ? "*" : " ", shown.c_str());
      *rebuild_needed = true;
      return add_loose_file(viv, log, name, transform);
    case BatchDelete:
      log.output("Deleting '%s'\n", shown.c_str());
      *rebuild_needed = true;
      // Members only leave the table when the batch ends: one pass for all.
      return delete_members(viv, log, name);
  }
  return 0;
}

}  // namespace

int run_list_file(const std::string& list_path, BatchKind kind, bool transform) {
  ConsoleLog& log = console();
  FILE* in = platform::open_text_file(list_path);
  if (!in) {
    log.message("error opening %s\n", list_path.c_str());
    return ERR_OPEN;
  }
  bool rebuild_needed = false;
  std::string line;
  // A list from a pipe or a terminal may wait for its next line: what the
  // lines so far printed is shown before that wait.
  const bool may_wait = !platform::is_regular_file(list_path);
  auto next = [&]() {
    if (may_wait) log.flush();
    return next_line(in, &line);
  };
  for (LineRead read = next(); read != LineRead::End; read = next()) {
    int result = 0;
    if (read == LineRead::TooLong) {
      // Unlike a failed compress or uncompress, this ends every kind of batch:
      // the rest of such a list is no list of names.
      log.message("error: list line longer than %d bytes\n", static_cast<int>(kMaxListLine));
      result = ERR_FILE_NAME;
    } else {
      if (!line.empty() && line[0] == '\0') continue;
      result = run_line(kind, transform, line, &rebuild_needed);
    }
    if (result != 0) {
      log.message("err code = %s\n", ConsoleLog::error_name(result));
      std::fclose(in);
      return result;
    }
  }
  std::fclose(in);
  return rebuild_needed ? save_archive(archive()) : 0;
}

}  // namespace korva
