// The command handlers: thin layers over the archive, the file sets and the codec.
#include <algorithm>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "app/archive_steps.h"
#include "app/handlers.h"
#include "app/json_output.h"
#include "app/list_file.h"
#include "app/listings.h"
#include "app/run_state.h"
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

Error error_line(Error result) {
  if (result != Error::Ok) console().message("err = %s\n", ConsoleLog::error_name(result));
  return result;
}

/// Closes the archive and drops its table: the end of every archive command.
Error end_command(Error result) {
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

/// One edit of the archive from start to end: an "@list" argument that may
/// have to wait for its writer read whole first, then this folder's turn,
/// taken before the archive is read and held until its new version is in
/// place (a list batch included), the archive opened, and the closing save.
class EditSession {
 public:
  /// `list_argument`: the argument that may be an "@list" (empty: none).
  explicit EditSession(const std::string& list_argument = std::string())
      : ran_list_(is_list_argument(list_argument)), list_(ran_list_ ? list_argument.substr(1) : std::string()) {
    use_configured_threads();
    // Before the turn: the list's writer may itself be an edit here, waiting for it.
    if (ran_list_) list_.read_ahead();
  }

  /// Takes the turn and opens the archive at `path`. False: the command ends
  /// now with `*result`. `mend_size`: a BIGVIV archive whose only fault is the
  /// size in its header is taken, with that fault as `*result`, as a
  /// conversion is how it is mended.
  bool start(const std::string& path, Error* result, bool mend_size = false) {
    ConsoleLog& log = console();
    turn_.emplace(log);
    if (!turn_->held()) {
      *result = turn_->refuse(log);
      return false;
    }
    *result = open_archive(path);
    const bool size_warning = mend_size && *result == Error::Viv && archive().is_open() &&
                              archive().form() == ArchiveForm::Bigviv;
    return *result == Error::Ok || size_warning;
  }

  bool ran_list() const { return ran_list_; }
  const ListFile& list() const { return list_; }

  /// The closing save of an add or delete; after a list whose own save
  /// failed once the table was released, tmp.viv may hold the only complete
  /// copy of the new archive, so it is left alone.
  Error save(Error list_result) const {
    if (ran_list_ && !archive().is_open()) return list_result;
    return save_archive(archive());
  }

 private:
  bool ran_list_;
  ListFile list_;
  std::optional<EditTurn> turn_;
};

}  // namespace

/// A JSON document is all that reaches standard output: the library's own
/// texts (an open's error code) are silenced.
ConsoleLog& json_output() {
  set_silent();
  return data_output();
}

/// Opens the run's archive for a JSON listing; one that cannot be opened is
/// the document, and `*result` the run's result.
bool open_for_json(const std::string& path, ConsoleLog& out, Error* result) {
  *result = open_archive(path);
  if (*result == Error::Ok) return true;
  json_open_failure(path, *result, out);
  return false;
}

/// "korva: <archive>: <why> (<code>)" on standard error, for an archive that
/// a command which prints nothing else on standard output could not open.
void tell_not_opened(ConsoleLog& log, const std::string& path, Error opened) {
  log.warning("korva: %s: %s (%s)\n", printable(path).c_str(), error_message(opened), ConsoleLog::error_name(opened));
}

Error handle_list(const std::string& word, const Args& args, BatchKind) {
  if (long_options().json) {
    ConsoleLog& out = json_output();
    Error result = Error::Ok;
    if (!open_for_json(args[0], out, &result)) return end_command(result);
    if (word[0] == '+') {
      json_layout(archive(), args[0], out);
    } else {
      json_contents(archive(), args[0], out, word[1] == 'L');
    }
    return end_command(Error::Ok);
  }
  const Error result = open_archive(args[0]);
  if (result != Error::Ok) return end_command(error_line(result));
  if (word[0] == '+') {
    list_layout(archive(), args[0], console());
  } else {
    list_contents(archive(), args[0], console(), word[1] == 'L');
  }
  return end_command(Error::Ok);
}

Error handle_find(const std::string&, const Args& args, BatchKind) {
  Archive& viv = archive();
  if (long_options().json) {
    ConsoleLog& out = json_output();
    Error result = Error::Ok;
    if (!open_for_json(args[0], out, &result)) return end_command(result);
    const std::vector<std::string> masks(args.begin() + 1, args.end());
    json_found(viv, args[0], masks, out);
    bool any = false;
    for (const std::string& mask : masks) any = any || !viv.find(mask).empty();
    return end_command(any ? Error::Ok : Error::FileName);
  }
  const Error result = open_archive(args[0]);
  if (result != Error::Ok) return end_command(error_line(result));
  bool found = false;
  for (size_t a = 1; a < args.size(); ++a) {
    for (size_t index : viv.find(args[a])) {
      console().output("%s\n", printable(viv.member_name(index)).c_str());
      found = true;
    }
  }
  return end_command(found ? Error::Ok : Error::FileName);
}

/// --stdout: the one member that the masks fit, as -e or -E would write it,
/// and nothing else, on standard output.
Error extract_to_stdout(const Args& args, bool decode) {
  set_silent();
  ConsoleLog& log = console();
  Archive& viv = archive();
  const Error opened = open_archive(args[0]);
  if (opened != Error::Ok) {
    tell_not_opened(log, args[0], opened);
    return end_command(opened);
  }
  std::vector<size_t> fits;
  for (size_t a = 1; a < args.size(); ++a) {
    if (is_list_argument(args[a])) {
      log.warning("korva: --stdout takes masks, not a list ('%s')\n", printable(args[a]).c_str());
      return end_command(Error::Help);
    }
    for (size_t index : viv.find(args[a])) {
      if (std::find(fits.begin(), fits.end(), index) == fits.end()) fits.push_back(index);
    }
  }
  if (fits.size() != 1) {
    log.warning("korva: --stdout writes exactly one member, and %lu fit\n", static_cast<unsigned long>(fits.size()));
    return end_command(fits.empty() ? Error::NotFound : Error::Failure);
  }
  // Handed on in pieces as it is read and decoded: memory stays the same
  // whatever the member's size.
  bool refused = false;
  std::optional<RefpackResult> decoded;
  const Error e = viv.stream_member(
      fits[0], decode,
      [&refused](const uint8_t* bytes, size_t n) {
        refused = !write_data(bytes, n);
        return !refused;
      },
      &decoded);
  if (decoded && decoded->end == RefpackEnd::Short) tell_short(log, viv.member_name(fits[0]), *decoded);
  if (e == Error::Ok && decoded && !decoded->decoded()) {
    // As -E writes it: stored, and told.
    tell_not_decoded(log, viv.member_name(fits[0]));
  }
  if (refused) {
    log.warning("korva: standard output could not take the member\n");
    return end_command(Error::Write);
  }
  if (e != Error::Ok) {
    log.warning("korva: '%s' could not be read (%s)\n", printable(viv.member_name(fits[0])).c_str(),
                ConsoleLog::error_name(e));
    return end_command(e);
  }
  return end_command(Error::Ok);
}

Error handle_extract(const std::string& word, const Args& args, BatchKind batch) {
  if (long_options().to_stdout) return extract_to_stdout(args, word[1] == 'E');
  Archive& viv = archive();
  Error result = open_archive(args[0]);
  if (result != Error::Ok) return end_command(result);
  const bool decode = word[1] == 'E';
  if (is_list_argument(args[1])) {
    result = error_line(run_list_file(args[1].substr(1), batch, decode));
    return end_command(result);
  }
  for (size_t a = 1; a < args.size(); ++a) {
    const std::string& name = args[a];
    const Error e = extract_members(viv, console(), name, name, decode, extract_mode(), args[0]);
    result = e == Error::NotFound ? e : error_line(e);
  }
  return end_command(result);
}

Error handle_add(const std::string& word, const Args& args, BatchKind batch) {
  ConsoleLog& log = console();
  if (long_options().keep_paths) {
    // Refused before anything is read or changed: a name that climbs out
    // of the folder would be extracted out of it too.
    for (size_t a = 1; a < args.size(); ++a) {
      if (!is_list_argument(args[a]) && reaches_outside(FileSet::normalise(args[a]))) {
        log.warning("korva: --keep-paths adds files below the current folder, and '%s' reaches outside it\n",
                    printable(args[a]).c_str());
        return Error::FileName;
      }
    }
  }
  EditSession edit(args[1]);
  Error result = Error::Ok;
  if (!edit.start(args[0], &result)) return end_command(result);
  const bool compress = word[0] == '+';
  archive().set_compression_level(long_options().level);
  Error list_result = Error::Ok;
  Error unreached = Error::Ok;
  if (edit.ran_list()) {
    list_result = run_list_file(edit.list(), batch, compress);
  } else {
    FileListCollector collector;
    for (size_t a = 1; a < args.size(); ++a) collector.add_pattern(args[a]);
    tell_unreached(log, collector);
    if (!collector.unreached.empty()) unreached = Error::Open;
    for (const std::string& path : collector.paths) {
      log.output(compress ? "Adding * '%s' " : "Adding '%s' ", printable(path).c_str());
      error_line(add_loose_file(archive(), log, path, compress, PathForm::Listed));
      log.output("\n");
    }
  }
  Error saved = edit.save(list_result);
  // The archive is written with every file that could be added; the code
  // still tells that some could not.
  if (saved == Error::Ok) saved = unreached;
  if (saved == Error::Ok && name_clashes() > 0) saved = Error::FileName;
  return end_command(saved);
}

Error handle_delete(const std::string&, const Args& args, BatchKind batch) {
  EditSession edit(args[1]);
  Error result = Error::Ok;
  if (!edit.start(args[0], &result)) return end_command(result);
  Error list_result = Error::Ok;
  if (edit.ran_list()) {
    list_result = run_list_file(edit.list(), batch);
  } else {
    for (size_t a = 1; a < args.size(); ++a) error_line(delete_members(archive(), console(), args[a]));
  }
  return end_command(edit.save(list_result));
}

Error handle_create(const std::string&, const Args& args, BatchKind) {
  const std::optional<ArchiveVariant> variant = long_options().variant;
  if (variant) return end_command(error_line(archive().create(args[0], *variant)));
  return end_command(error_line((archive().create(args[0]))));
}

/// The variant and form a conversion asks for, in whichever order the
/// archive can take them; false when the variant lacks the form.
bool convert_to(Archive& viv, ArchiveVariant variant, ArchiveForm form) {
  if (viv.set_variant(variant) == Error::Ok) return viv.set_form(form) == Error::Ok;
  return viv.set_form(form) == Error::Ok && viv.set_variant(variant) == Error::Ok;
}

Error handle_convert(const std::string& word, const Args& args, BatchKind) {
  EditSession edit;
  Error result = Error::Ok;
  // A size warning leaves the archive loaded, and a conversion is how it is mended.
  if (!edit.start(args[0], &result, true)) return end_command(result);
  Archive& viv = archive();
  if (word[1] == 'V' && viv.form() == ArchiveForm::Bigviv) {
    console().output("Already BIGVIV");
    return end_command(result);
  }
  const ArchiveForm form = word[1] == 'V'   ? ArchiveForm::Bigviv
                           : word[0] == '-' ? ArchiveForm::Plain
                                            : ArchiveForm::Aligned;
  const std::optional<ArchiveVariant> variant = long_options().variant;
  if (variant ? !convert_to(viv, *variant, form) : viv.set_form(form) != Error::Ok) {
    console().message("A %s archive has no %s form: '%s' is left as it is\n",
                      variant_name(variant.value_or(viv.variant())), form == ArchiveForm::Bigviv ? "BIGVIV" : "aligned",
                      printable(args[0]).c_str());
    return end_command(error_line(Error::Viv));
  }
  return end_command(error_line(save_archive(viv)));
}

Error handle_test(const Args& archives) {
  // Its summaries (or its document) are all that reaches standard output.
  set_silent();
  ConsoleLog& log = data_output();
  const bool json = long_options().json;
  use_configured_threads();
  Error result = Error::Ok;
  if (json) log.output("{\"archives\": [");
  for (size_t a = 0; a < archives.size(); ++a) {
    const std::string& path = archives[a];
    const std::string shown = printable(path);
    Archive& viv = archive();
    const Error opened = open_archive(path);
    std::vector<ArchiveProblem> problems;
    CheckOptions options;
    options.on_problem = [&log, &shown](const ArchiveProblem& p) {
      if (p.member == ArchiveProblem::kNoMember) {
        log.warning("korva: %s: %s\n", shown.c_str(), p.text.c_str());
      } else {
        log.warning("korva: %s: member %lu '%s': %s\n", shown.c_str(), static_cast<unsigned long>(p.member),
                    printable(p.name).c_str(), p.text.c_str());
      }
    };
    Error this_one = Error::Ok;
    if (!viv.is_open()) {
      this_one = opened;
      tell_not_opened(log, path, opened);
      if (!json) log.output("%s: not checked: %s\n", shown.c_str(), error_message(opened));
    } else {
      const Error checked = viv.check(&problems, options);
      if (!problems.empty()) this_one = Error::Format;
      // Memory that could not be had says nothing of the archive.
      if (checked != Error::Ok) this_one = checked;
      if (!json) {
        if (checked != Error::Ok) {
          log.output("%s: not checked: not enough memory\n", shown.c_str());
        } else if (problems.empty()) {
          log.output("%s: sound, %lu members\n", shown.c_str(), static_cast<unsigned long>(viv.member_count()));
        } else {
          log.output("%s: %lu problem%s in %lu members\n", shown.c_str(), static_cast<unsigned long>(problems.size()),
                     problems.size() == 1 ? "" : "s", static_cast<unsigned long>(viv.member_count()));
        }
      }
    }
    if (json) log.output("%s\n  %s", a == 0 ? "" : ",", json_test_result(path, opened, viv, problems).c_str());
    viv.close();
    // The first archive that is not sound gives the run its code.
    if (result == Error::Ok) result = this_one;
  }
  if (json) log.output("\n], \"sound\": %s}\n", result == Error::Ok ? "true" : "false");
  return result;
}

Error handle_loose_files(const std::string&, const Args& args, BatchKind batch) {
  ConsoleLog& log = console();
  const bool uncompress = batch == BatchUncompress;
  use_configured_threads();
  if (is_list_argument(args[0])) return run_list_file(args[0].substr(1), batch);
  FileListCollector collector;
  for (const std::string& arg : args) collector.add_pattern(arg);
  tell_unreached(log, collector);
  const char* heading = uncompress ? "UnCompressing '%s' " : "Compressing '%s' ";
  Error result = Error::Ok;
  LooseFileConversions::Telling telling;
  telling.heading = [&log, heading](const std::string& path) { log.output(heading, printable(path).c_str()); };
  telling.outcome = [&log, &result](const std::string& path, Error e) {
    result = error_line(e);
    log.output("\n");
    if (e != Error::Ok) tell_open_failure(log, path, platform::PathForm::Listed);
  };
  telling.stream = [&log](const std::string& path, const RefpackResult& decoded) {
    tell_stream_of_file(log, path, decoded);
  };
  LooseFileConversions conversions(uncompress, worker_threads(), log, std::move(telling), long_options().level);
  // Each file is the one the walk found: on POSIX a "\" in its name is no separator.
  for (const std::string& path : collector.paths) conversions.add(path, platform::PathForm::Listed);
  conversions.deliver_all();
  if (result == Error::Ok && !collector.unreached.empty()) result = Error::Open;
  return result;
}

}  // namespace korva
