// The command handlers: thin layers over the archive, the file sets and the codec.
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "app/archive_steps.h"
#include "app/handlers.h"
#include "app/list_file.h"
#include "app/run_state.h"
#include "archive/archive_internals.h"
#include "archive/viv_archive.h"
#include "base/byte_block.h"
#include "base/console_log.h"
#include "base/ordered_pool.h"
#include "base/printable.h"
#include "fileset/file_set.h"
#include "fileset/name_patterns.h"
#include "platform/platform.h"
#include "refpack/loose_conversions.h"
#include "refpack/refpack.h"
#include "refpack/whole_file.h"

namespace korva {

namespace {

int error_line(int result) {
  if (result != 0) console().message("err = %s\n", ConsoleLog::error_name(result));
  return result;
}

/// Closes the archive and drops its table: the end of every archive command.
int end_command(int result) {
  archive().close();
  return result;
}

bool is_list_argument(const std::string& arg) { return !arg.empty() && arg[0] == '@'; }

/// Commands that compress many members or files share the work among this
/// many threads: KORVA_THREADS when it is a whole number from 1 to 64, else
/// the hardware's count. 1 is a plain loop on the command's own thread.
void use_configured_threads() {
  platform::limit_allocator_arenas();
  std::string text;
  set_worker_threads(platform::environment_value("KORVA_THREADS", &text) ? parse_worker_threads(text.c_str()) : 0);
}

/// The closing rebuild of an add or delete; after a list whose own rebuild
/// failed once the table was released, tmp.viv may hold the only complete copy
/// of the new archive, so it is left alone.
int closing_rebuild(bool ran_list, int list_result) {
  if (ran_list && !archive().is_open()) return list_result;
  return save_archive(archive());
}

}  // namespace

int handle_list(const std::string& word, const Args& args) {
  Archive& viv = archive();
  int result = code_of(viv.open(args[0]));
  if (result != 0) return end_command(error_line(result));
  // The listings are the command line's own texts.
  VivArchive& core = ArchiveInternals::core(viv);
  if (word[0] == '+') {
    core.list_layout();
  } else {
    core.list_contents(word[1] == 'L');
  }
  return end_command(0);
}

int handle_find(const Args& args) {
  Archive& viv = archive();
  int result = code_of(viv.open(args[0]));
  if (result != 0) return end_command(error_line(result));
  bool found = false;
  for (size_t a = 1; a < args.size(); ++a) {
    for (size_t index : viv.find(args[a])) {
      console().output("%s\n", printable(viv.member_name(index)).c_str());
      found = true;
    }
  }
  return end_command(found ? 0 : ERR_FILE_NAME);
}

int handle_extract(const std::string& word, const Args& args) {
  Archive& viv = archive();
  int result = code_of(viv.open(args[0]));
  if (result != 0) return end_command(result);
  const bool decode = word[1] == 'E';
  if (is_list_argument(args[1])) {
    result = error_line(run_list_file(args[1].substr(1), BatchExtract, decode));
    return end_command(result);
  }
  for (size_t a = 1; a < args.size(); ++a) {
    const std::string& name = args[a];
    const int e = extract_members(viv, console(), name, name, decode, extract_mode());
    result = e == NOT_FOUND ? e : error_line(e);
  }
  return end_command(result);
}

int handle_add(const std::string& word, const Args& args) {
  use_configured_threads();
  ConsoleLog& log = console();
  const bool ran_list = is_list_argument(args[1]);
  ListFile list(ran_list ? args[1].substr(1) : std::string());
  if (ran_list) list.read_ahead();
  // Edits take turns with every other run in this folder, from before the
  // archive is read until its new version is in place, a list batch included.
  const EditTurn turn(log);
  if (!turn.held()) return turn.refuse(log);
  Archive& viv = archive();
  int result = code_of(viv.open(args[0]));
  if (result != 0) return end_command(result);
  const bool compress = word[0] == '+';
  int list_result = 0;
  if (ran_list) {
    list_result = run_list_file(list, BatchAdd, compress);
  } else {
    FileListCollector collector;
    for (size_t a = 1; a < args.size(); ++a) collector.add_pattern(args[a]);
    for (const std::string& path : collector.paths) {
      log.output(compress ? "Adding * '%s' " : "Adding '%s' ", printable(path).c_str());
      error_line(add_loose_file(viv, log, path, compress));
      log.output("\n");
    }
  }
  return end_command(closing_rebuild(ran_list, list_result));
}

int handle_delete(const Args& args) {
  use_configured_threads();
  const bool ran_list = is_list_argument(args[1]);
  ListFile list(ran_list ? args[1].substr(1) : std::string());
  if (ran_list) list.read_ahead();
  // Edits take turns with every other run in this folder, from before the
  // archive is read until its new version is in place, a list batch included.
  const EditTurn turn(console());
  if (!turn.held()) return turn.refuse(console());
  Archive& viv = archive();
  int result = code_of(viv.open(args[0]));
  if (result != 0) return end_command(result);
  int list_result = 0;
  if (ran_list) {
    list_result = run_list_file(list, BatchDelete);
  } else {
    for (size_t a = 1; a < args.size(); ++a) error_line(delete_members(viv, console(), args[a]));
  }
  return end_command(closing_rebuild(ran_list, list_result));
}

int handle_create(const Args& args) { return end_command(error_line(code_of(archive().create(args[0])))); }

int handle_convert(const std::string& word, const Args& args) {
  use_configured_threads();
  // Edits take turns with every other run in this folder, from before the
  // archive is read until its new version is in place.
  const EditTurn turn(console());
  if (!turn.held()) return turn.refuse(console());
  Archive& viv = archive();
  int result = code_of(viv.open(args[0]));
  // A size warning leaves the archive loaded, and a conversion is how it is mended.
  const bool size_warning = result == ERR_VIV && viv.is_open() && viv.form() == ArchiveForm::Bigviv;
  if (result != 0 && !size_warning) return end_command(result);
  if (word[1] == 'V') {
    if (viv.form() == ArchiveForm::Bigviv) {
      console().output("Already BIGVIV");
      return end_command(result);
    }
    viv.set_form(ArchiveForm::Bigviv);
  } else {
    viv.set_form(word[0] == '-' ? ArchiveForm::Plain : ArchiveForm::Aligned);
  }
  return end_command(error_line(save_archive(viv)));
}

int handle_loose_files(const std::string& word, const Args& args) {
  ConsoleLog& log = console();
  const bool uncompress = word[1] == 'u';
  use_configured_threads();
  if (is_list_argument(args[0])) return run_list_file(args[0].substr(1), uncompress ? BatchUncompress : BatchCompress);
  FileListCollector collector;
  for (const std::string& arg : args) collector.add_pattern(arg);
  const char* heading = uncompress ? "UnCompressing '%s' " : "Compressing '%s' ";
  int result = 0;
  LooseFileConversions::Telling telling;
  telling.heading = [&log, heading](const std::string& path) { log.output(heading, printable(path).c_str()); };
  telling.outcome = [&log, &result](const std::string&, ErrorCode e) {
    result = error_line(e);
    log.output("\n");
  };
  LooseFileConversions conversions(uncompress, worker_threads(), log, std::move(telling));
  for (const std::string& path : collector.paths) conversions.add(path);
  conversions.deliver_all();
  return result;
}

}  // namespace korva
