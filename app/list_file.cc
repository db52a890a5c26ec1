#include "app/list_file.h"

#include <cstdio>

#include "archive/viv_archive.h"
#include "base/console_log.h"
#include "base/printable.h"
#include "platform/platform.h"
#include "refpack/data_buffer.h"

namespace korva {

namespace {

/// One line of any length, without its line end (and without a carriage return
/// right before the line feed). False at the end of the file.
bool next_line(FILE* in, std::string* line) {
  line->clear();
  int c = std::getc(in);
  if (c == EOF) return false;
  while (c != EOF && c != '\n') {
    line->push_back(static_cast<char>(c));
    c = std::getc(in);
  }
  if (c == '\n' && !line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

int run_line(BatchKind kind, const std::string& name, bool* rebuild_needed) {
  ConsoleLog& log = console();
  VivArchive& viv = archive();
  // Lines come from a file that anyone may have written.
  const std::string shown = printable(name);
  switch (kind) {
    case BatchExtract:
      if (viv.find(name, 0) < 0) {
        log.output("Not Found '%s'\n", shown.c_str());
        return NOT_FOUND;
      }
      log.output("Extracting %s '%s'\n", viv.as_is ? "*" : " ", shown.c_str());
      return viv.extract(name);
    case BatchUncompress:
      log.output("UnCompressing '%s'\n", shown.c_str());
      uncompress_file(name);
      return 0;
    case BatchCompress:
      log.output("Compressing '%s'\n", shown.c_str());
      compress_file(name);
      return 0;
    case BatchAdd:
      log.output("Adding %s '%s'\n", viv.as_is ? " " : "*", shown.c_str());
      *rebuild_needed = true;
      return viv.add_or_replace(name);
    case BatchDelete:
      log.output("Deleting '%s'\n", shown.c_str());
      *rebuild_needed = true;
      return viv.delete_matching(name);
  }
  return 0;
}

}  // namespace

int run_list_file(const std::string& list_path, BatchKind kind) {
  ConsoleLog& log = console();
  FILE* in = platform::open_text_file(list_path);
  if (!in) {
    log.message("error opening %s\n", list_path.c_str());
    return ERR_OPEN;
  }
  bool rebuild_needed = false;
  std::string line;
  while (next_line(in, &line)) {
    if (!line.empty() && line[0] == '\0') continue;
    int result = run_line(kind, line, &rebuild_needed);
    if (result != 0) {
      log.message("err code = %s\n", ConsoleLog::error_name(result));
      std::fclose(in);
      return result;
    }
  }
  std::fclose(in);
  return rebuild_needed ? archive().rebuild() : 0;
}

}  // namespace korva
