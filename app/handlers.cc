// The command handlers: thin layers over the archive, the file sets and the codec.
#include <string>

#include "app/handlers.h"
#include "app/list_file.h"
#include "app/run_state.h"
#include "archive/viv_archive.h"
#include "base/console_log.h"
#include "base/printable.h"
#include "fileset/file_set.h"
#include "fileset/name_patterns.h"
#include "platform/platform.h"
#include "refpack/whole_file.h"

namespace korva {

namespace {

int error_line(int result) {
  if (result != 0) console().message("err = %s\n", ConsoleLog::error_name(result));
  return result;
}

/// Closes the archive and drops its table: the end of every archive command.
int end_command(int result) {
  VivArchive& viv = archive();
  viv.close();
  viv.release_entries();
  return result;
}

bool is_list_argument(const std::string& arg) { return !arg.empty() && arg[0] == '@'; }

/// The closing rebuild of an add or delete; after a list whose own rebuild
/// failed once the table was released, tmp.viv may hold the only complete copy
/// of the new archive, so it is left alone.
int closing_rebuild(bool ran_list, int list_result) {
  VivArchive& viv = archive();
  if (ran_list && !viv.has_table()) return list_result;
  return viv.rebuild();
}

}  // namespace

int handle_list(const std::string& word, const Args& args) {
  VivArchive& viv = archive();
  int result = viv.open(args[0]);
  if (result != 0) return end_command(error_line(result));
  if (word[0] == '+') {
    viv.list_layout();
  } else {
    viv.list_contents(word[1] == 'L');
  }
  return end_command(0);
}

int handle_find(const Args& args) {
  VivArchive& viv = archive();
  int result = viv.open(args[0]);
  if (result != 0) return end_command(error_line(result));
  bool found = false;
  for (size_t a = 1; a < args.size(); ++a) {
    for (const VivEntry& entry : viv.entries) {
      if (pattern_list_match(args[a], entry.name)) {
        console().output("%s\n", printable(entry.name).c_str());
        found = true;
      }
    }
  }
  return end_command(found ? 0 : ERR_FILE_NAME);
}

int handle_extract(const std::string& word, const Args& args) {
  VivArchive& viv = archive();
  ConsoleLog& log = console();
  int result = viv.open(args[0]);
  if (result != 0) return end_command(result);
  const bool decode = word[1] == 'E';
  if (is_list_argument(args[1])) {
    result = error_line(run_list_file(args[1].substr(1), BatchExtract, decode));
    return end_command(result);
  }
  for (size_t a = 1; a < args.size(); ++a) {
    const std::string& name = args[a];
    if (viv.find(name, 0) < 0) {
      log.output("Not Found '%s'\n", name.c_str());
      result = NOT_FOUND;
      continue;
    }
    log.output("Extracting %s '%s'\n", decode ? "*" : " ", name.c_str());
    result = error_line(viv.extract(name, decode, extract_mode()));
  }
  return end_command(result);
}

int handle_add(const std::string& word, const Args& args) {
  // Edits take turns with every other run in this folder, from before the
  // archive is read until its new version is in place, a list batch included.
  const platform::CurrentDirectoryLock lock;
  VivArchive& viv = archive();
  ConsoleLog& log = console();
  int result = viv.open(args[0]);
  if (result != 0) return end_command(result);
  const bool compress = word[0] == '+';
  const bool ran_list = is_list_argument(args[1]);
  int list_result = 0;
  if (ran_list) {
    list_result = run_list_file(args[1].substr(1), BatchAdd, compress);
  } else {
    FileListCollector collector;
    for (size_t a = 1; a < args.size(); ++a) collector.add_pattern(args[a]);
    for (const std::string& path : collector.paths) {
      log.output(compress ? "Adding * '%s' " : "Adding '%s' ", printable(path).c_str());
      error_line(viv.add_or_replace(path, compress));
      log.output("\n");
    }
  }
  return end_command(closing_rebuild(ran_list, list_result));
}

int handle_delete(const Args& args) {
  // Edits take turns with every other run in this folder, from before the
  // archive is read until its new version is in place, a list batch included.
  const platform::CurrentDirectoryLock lock;
  VivArchive& viv = archive();
  int result = viv.open(args[0]);
  if (result != 0) return end_command(result);
  const bool ran_list = is_list_argument(args[1]);
  int list_result = 0;
  if (ran_list) {
    list_result = run_list_file(args[1].substr(1), BatchDelete);
  } else {
    for (size_t a = 1; a < args.size(); ++a) error_line(viv.delete_matching(args[a]));
  }
  return end_command(closing_rebuild(ran_list, list_result));
}

int handle_create(const Args& args) { return error_line(archive().create(args[0])); }

int handle_convert(const std::string& word, const Args& args) {
  // Edits take turns with every other run in this folder, from before the
  // archive is read until its new version is in place, a list batch included.
  const platform::CurrentDirectoryLock lock;
  VivArchive& viv = archive();
  int result = viv.open(args[0]);
  // A size warning leaves the archive loaded, and a conversion is how it is mended.
  const bool size_warning =
      result == ERR_VIV && viv.is_open() && viv.has_table() && viv.form() == ArchiveForm::Bigviv;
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
  return end_command(error_line(viv.rebuild()));
}

int handle_loose_files(const std::string& word, const Args& args) {
  ConsoleLog& log = console();
  const bool uncompress = word[1] == 'u';
  if (is_list_argument(args[0])) return run_list_file(args[0].substr(1), uncompress ? BatchUncompress : BatchCompress);
  FileListCollector collector;
  for (const std::string& arg : args) collector.add_pattern(arg);
  int result = 0;
  for (const std::string& path : collector.paths) {
    log.output(uncompress ? "UnCompressing '%s' " : "Compressing '%s' ", printable(path).c_str());
    result = error_line(uncompress ? uncompress_file(path) : compress_file(path, &log));
    log.output("\n");
  }
  return result;
}

}  // namespace korva
