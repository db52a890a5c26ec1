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
#include "platform/folder.h"
#include "platform/platform.h"
#include "refpack/loose_conversions.h"
#include "refpack/refpack.h"
#include "refpack/whole_file.h"

namespace korva {

namespace {

Error error_line(RunState& run, Error result) {
  if (result != Error::Ok) run.console.message("err = %s\n", ConsoleLog::error_name(result));
  return result;
}

/// Closes the archive and drops its table: the end of every archive command.
/// A run that did all it was asked but had to leave members of a damaged
/// archive out does not end as a success.
Error end_command(RunState& run, Error result) {
  run.archive.close();
  if (result == Error::Ok && run.left_out) return Error::Format;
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
/// place (a list batch included), the archive opened, and the one save.
class EditSession {
 public:
  /// `list_argument`: the argument that may be an "@list" (empty: none).
  explicit EditSession(RunState& run, const std::string& list_argument = std::string())
      : run_(run),
        ran_list_(is_list_argument(list_argument)),
        list_(ran_list_ ? list_argument.substr(1) : std::string()) {
    use_configured_threads();
    // Before the turn: the list's writer may itself be an edit here, waiting for it.
    if (ran_list_) list_.read_ahead();
  }

  /// Takes the turn and opens the archive at `path`. False: the command ends
  /// now with `*result`. `mend_size`: a BIGVIV archive whose only fault is the
  /// size in its header is taken, with that fault as `*result`, as a
  /// conversion is how it is mended.
  bool start(const std::string& path, Error* result, bool mend_size = false) {
    ConsoleLog& log = run_.console;
    turn_.emplace(log);
    if (!turn_->held()) {
      *result = turn_->refuse(log);
      return false;
    }
    *result = run_.open_archive(path);
    const bool size_warning = mend_size && *result == Error::Viv && run_.archive.is_open() &&
                              run_.archive.form() == ArchiveForm::Bigviv;
    return *result == Error::Ok || size_warning;
  }

  bool ran_list() const { return ran_list_; }
  const ListFile& list() const { return list_; }

  /// Runs the "@list" argument's batch on the archive opened by `start`,
  /// remembering whether it ran to its end.
  void run_list(const Batch& batch) { run_list_file(run_, list_, batch, &list_edited_); }

  /// The one save of an add or delete. After a list that ran to its end, a
  /// save that failed with the changes still loaded gets one more try, which
  /// tells again that it cannot (the reason once only: it is the same); one
  /// that failed after its staged file was complete is not tried again, as
  /// tmp.viv may then hold the only complete copy of the new archive.
  Error save() const {
    const Error saved = save_archive(run_);
    if (saved == Error::Ok || !list_edited_ || !run_.archive.is_open()) return saved;
    return save_archive(run_);
  }

 private:
  RunState& run_;
  bool ran_list_;
  bool list_edited_ = false;
  ListFile list_;
  std::optional<EditTurn> turn_;
};

}  // namespace

/// A JSON document is all that reaches standard output: the texts the run
/// prints of a failed open (its error code) are silenced.
ConsoleLog& json_output() {
  set_silent();
  return data_output();
}

/// Opens the run's archive for a JSON listing; one that cannot be opened is
/// the document, and `*result` the run's result.
bool open_for_json(RunState& run, const std::string& path, ConsoleLog& out, Error* result) {
  *result = run.open_archive(path);
  if (*result == Error::Ok) return true;
  json_open_failure(path, *result, out);
  return false;
}

/// "korva: <archive>: <why> (<code>)" on standard error, for an archive that
/// a command which prints nothing else on standard output could not open.
void tell_not_opened(ConsoleLog& log, const std::string& path, Error opened) {
  log.warning("korva: %s: %s (%s)\n", printable(path).c_str(), error_message(opened), ConsoleLog::error_name(opened));
}

Error handle_list(RunState& run, const CommandSettings& settings, const Args& args) {
  const bool names_only = settings.listing == Listing::NamesOnly;
  if (run.options.json) {
    ConsoleLog& out = json_output();
    Error result = Error::Ok;
    if (!open_for_json(run, args[0], out, &result)) return end_command(run, result);
    if (settings.listing == Listing::Layout) {
      json_layout(run.archive, args[0], out);
    } else {
      json_contents(run.archive, args[0], out, names_only);
    }
    return end_command(run, Error::Ok);
  }
  const Error result = run.open_archive(args[0]);
  if (result != Error::Ok) return end_command(run, error_line(run, result));
  if (settings.listing == Listing::Layout) {
    list_layout(run.archive, args[0], run.console);
  } else {
    list_contents(run.archive, args[0], run.console, names_only);
  }
  return end_command(run, Error::Ok);
}

Error handle_find(RunState& run, const CommandSettings&, const Args& args) {
  Archive& viv = run.archive;
  if (run.options.json) {
    ConsoleLog& out = json_output();
    Error result = Error::Ok;
    if (!open_for_json(run, args[0], out, &result)) return end_command(run, result);
    const std::vector<std::string> masks(args.begin() + 1, args.end());
    json_found(viv, args[0], masks, out);
    bool any = false;
    for (const std::string& mask : masks) any = any || !viv.find(mask, MaskReading::NameFirst).empty();
    return end_command(run, any ? Error::Ok : Error::FileName);
  }
  const Error result = run.open_archive(args[0]);
  if (result != Error::Ok) return end_command(run, error_line(run, result));
  bool found = false;
  for (size_t a = 1; a < args.size(); ++a) {
    for (size_t index : viv.find(args[a], MaskReading::NameFirst)) {
      run.console.output("%s\n", printable(viv.member_name(index)).c_str());
      found = true;
    }
  }
  return end_command(run, found ? Error::Ok : Error::FileName);
}

/// --stdout: the one member that the masks fit, as -e or -E would write it,
/// and nothing else, on standard output.
Error extract_to_stdout(RunState& run, const Args& args, bool decode) {
  set_silent();
  ConsoleLog& log = run.console;
  Archive& viv = run.archive;
  const Error opened = run.open_archive(args[0]);
  if (opened != Error::Ok) {
    tell_not_opened(log, args[0], opened);
    return end_command(run, opened);
  }
  std::vector<size_t> fits;
  for (size_t a = 1; a < args.size(); ++a) {
    if (is_list_argument(args[a])) {
      log.warning("korva: --stdout takes masks, not a list ('%s')\n", printable(args[a]).c_str());
      return end_command(run, Error::Help);
    }
    for (size_t index : viv.find(args[a], MaskReading::NameFirst)) {
      if (excluded_by(run.options.exclude, viv.member_name(index))) continue;
      if (std::find(fits.begin(), fits.end(), index) == fits.end()) fits.push_back(index);
    }
  }
  if (fits.size() != 1) {
    log.warning("korva: --stdout writes exactly one member, and %lu fit\n", static_cast<unsigned long>(fits.size()));
    return end_command(run, fits.empty() ? Error::NotFound : Error::Failure);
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
    return end_command(run, Error::Write);
  }
  if (e != Error::Ok) {
    log.warning("korva: '%s' could not be read (%s)\n", printable(viv.member_name(fits[0])).c_str(),
                ConsoleLog::error_name(e));
    return end_command(run, e);
  }
  return end_command(run, Error::Ok);
}

Error handle_extract(RunState& run, const CommandSettings& settings, const Args& args) {
  const bool decode = settings.decode;
  if (run.options.to_stdout) return extract_to_stdout(run, args, decode);
  Error result = run.open_archive(args[0]);
  if (result != Error::Ok) return end_command(run, result);
  if (is_list_argument(args[1])) {
    result = error_line(run, run_list_file(run, args[1].substr(1), Batch{settings.batch, decode}));
    return end_command(run, result);
  }
  for (size_t a = 1; a < args.size(); ++a) {
    const std::string& name = args[a];
    const Error e = extract_members(run, name, name, decode);
    result = e == Error::NotFound ? e : error_line(run, e);
  }
  return end_command(run, result);
}

/// --keep-paths: refused before anything is read or changed when a pattern
/// climbs out of the folder, as its files would be extracted out of it too.
bool keeps_paths_inside(RunState& run, const Args& args) {
  for (size_t a = 1; a < args.size(); ++a) {
    if (!is_list_argument(args[a]) && reaches_outside(FileSet::normalise(args[a]))) {
      run.console.warning("korva: --keep-paths adds files below the current folder, and '%s' reaches outside it\n",
                          printable(args[a]).c_str());
      return false;
    }
  }
  return true;
}

/// The files that the patterns name, each added with its progress line; an
/// error code when some could not be reached.
Error add_patterns(RunState& run, const Args& args, bool compress, PathNames* by_path) {
  ConsoleLog& log = run.console;
  FileListCollector collector;
  collector.set_base(run.options.from);
  collector.exclude_paths(run.options.exclude);
  for (size_t a = 1; a < args.size(); ++a) collector.add_pattern(args[a]);
  tell_unreached(log, collector);
  for (const std::string& path : collector.paths) {
    tell_folders_dropped(run, path);
    log.output(compress ? "Adding * '%s' " : "Adding '%s' ", printable(path).c_str());
    error_line(run,
               add_loose_file(run.archive, log, path, compress, PathForm::Listed, by_path, run.options.from));
    log.output("\n");
  }
  return collector.unreached.empty() ? Error::Ok : Error::Open;
}

/// --from: the folder must be one that can be read, before the archive is
/// touched; else it is told, and the run ends with ERR_OPEN.
bool from_folder_readable(RunState& run) {
  const std::string& from = run.options.from;
  if (from.empty()) return true;
  std::string why;
  platform::Folder folder;
  if (folder.open(from, true, &why) == platform::FolderError::None) return true;
  run.console.warning("korva: cannot read the folder '%s' (--from): %s\n", printable(from).c_str(), why.c_str());
  return false;
}

Error handle_add(RunState& run, const CommandSettings& settings, const Args& args) {
  if (run.options.keep_paths && !keeps_paths_inside(run, args)) return Error::FileName;
  if (!from_folder_readable(run)) return Error::Open;
  EditSession edit(run, args[1]);
  Error result = Error::Ok;
  if (!edit.start(args[0], &result)) return end_command(run, result);
  const bool compress = settings.compress;
  run.archive.set_compression_level(run.options.level);
  std::optional<PathNames> by_path;
  if (run.options.keep_paths) by_path.emplace(run.options, run.archive_path);
  PathNames* const naming = by_path ? &*by_path : nullptr;
  Error unreached = Error::Ok;
  if (edit.ran_list()) {
    edit.run_list(Batch{settings.batch, compress, naming});
  } else {
    unreached = add_patterns(run, args, compress, naming);
  }
  Error saved = edit.save();
  // The archive is written with every file that could be added; the code
  // still tells that some could not.
  if (saved == Error::Ok) saved = unreached;
  if (saved == Error::Ok && naming != nullptr && naming->clashes() > 0) saved = Error::FileName;
  return end_command(run, saved);
}

Error handle_delete(RunState& run, const CommandSettings& settings, const Args& args) {
  EditSession edit(run, args[1]);
  Error result = Error::Ok;
  if (!edit.start(args[0], &result)) return end_command(run, result);
  if (edit.ran_list()) {
    edit.run_list(Batch{settings.batch});
  } else {
    for (size_t a = 1; a < args.size(); ++a) {
      error_line(run, delete_members(run.archive, run.console, args[a], run.options.exclude));
    }
  }
  return end_command(run, edit.save());
}

Error handle_create(RunState& run, const CommandSettings&, const Args& args) {
  const std::optional<ArchiveVariant> variant = run.options.variant;
  Error made = variant ? run.archive.create(args[0], *variant) : run.archive.create(args[0]);
  if (made != Error::Ok) tell_archive_failure(run);
  // Scripts know a file that is in the way by the code of a failed read.
  if (made == Error::Exists) made = Error::Read;
  return end_command(run, error_line(run, made));
}

/// The variant and form a conversion asks for, in whichever order the
/// archive can take them; false when the variant lacks the form.
bool convert_to(Archive& viv, ArchiveVariant variant, ArchiveForm form) {
  if (viv.set_variant(variant) == Error::Ok) return viv.set_form(form) == Error::Ok;
  return viv.set_form(form) == Error::Ok && viv.set_variant(variant) == Error::Ok;
}

Error handle_convert(RunState& run, const CommandSettings& settings, const Args& args) {
  EditSession edit(run);
  Error result = Error::Ok;
  // A size warning leaves the archive loaded, and a conversion is how it is mended.
  if (!edit.start(args[0], &result, true)) return end_command(run, result);
  Archive& viv = run.archive;
  const ArchiveForm form = settings.form;
  if (form == ArchiveForm::Bigviv && viv.form() == ArchiveForm::Bigviv) {
    run.console.output("Already BIGVIV");
    return end_command(run, result);
  }
  const std::optional<ArchiveVariant> variant = run.options.variant;
  if (variant ? !convert_to(viv, *variant, form) : viv.set_form(form) != Error::Ok) {
    run.console.message("A %s archive has no %s form: '%s' is left as it is\n",
                        variant_name(variant.value_or(viv.variant())),
                        form == ArchiveForm::Bigviv ? "BIGVIV" : "aligned", printable(args[0]).c_str());
    return end_command(run, error_line(run, Error::Viv));
  }
  return end_command(run, error_line(run, save_archive(run)));
}

/// A directory cut short, members past the file's end or a BIGF size field
/// that fits no reading of the file (which the other variants' readers only
/// show): what a cut archive shows, and --salvage reads past.
bool salvage_would_help(Error opened, const Archive& archive, const std::vector<ArchiveProblem>& problems) {
  if (opened == Error::FileDoff || opened == Error::FileSize) return true;
  const bool bigf = archive.is_open() && archive.variant() == ArchiveVariant::Bigf;
  return std::any_of(problems.begin(), problems.end(), [bigf](const ArchiveProblem& p) {
    return p.kind == ArchiveProblem::Kind::OutOfFile || (bigf && p.kind == ArchiveProblem::Kind::SizeField);
  });
}

Error handle_test(RunState& run, const Args& archives) {
  // Its summaries (or its document) are all that reaches standard output.
  set_silent();
  ConsoleLog& log = data_output();
  const bool json = run.options.json;
  use_configured_threads();
  Error result = Error::Ok;
  if (json) log.output("{\"archives\": [");
  for (size_t a = 0; a < archives.size(); ++a) {
    const std::string& path = archives[a];
    const std::string shown = printable(path);
    Archive& viv = run.archive;
    const Error opened = run.open_archive(path);
    std::vector<ArchiveProblem> problems;
    CheckOptions options;
    options.exclude = run.options.exclude;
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
    if (salvage_would_help(opened, viv, problems)) {
      log.warning("korva: %s: --salvage with -l, -L, -e or -E gets the members it holds whole\n", shown.c_str());
    }
    viv.close();
    // The first archive that is not sound gives the run its code.
    if (result == Error::Ok) result = this_one;
  }
  if (json) log.output("\n], \"sound\": %s}\n", result == Error::Ok ? "true" : "false");
  return result;
}

Error handle_loose_files(RunState& run, const CommandSettings& settings, const Args& args) {
  ConsoleLog& log = run.console;
  const bool uncompress = !settings.compress;
  use_configured_threads();
  if (is_list_argument(args[0])) return run_list_file(run, args[0].substr(1), Batch{settings.batch});
  FileListCollector collector;
  for (const std::string& arg : args) collector.add_pattern(arg);
  tell_unreached(log, collector);
  const char* heading = uncompress ? "UnCompressing '%s' " : "Compressing '%s' ";
  Error result = Error::Ok;
  LooseFileConversions::Telling telling;
  telling.heading = [&log, heading](const std::string& path) { log.output(heading, printable(path).c_str()); };
  telling.outcome = [&run, &log, &result](const std::string& path, Error e) {
    result = error_line(run, e);
    log.output("\n");
    if (e != Error::Ok) tell_open_failure(log, path, platform::PathForm::Listed);
  };
  telling.stream = [&log](const std::string& path, const RefpackResult& decoded) {
    tell_stream_of_file(log, path, decoded);
  };
  telling.too_large = [&log](const std::string& path) { tell_too_large(log, path); };
  LooseFileConversions conversions(uncompress, worker_threads(), log, std::move(telling), run.options.level);
  // Each file is the one the walk found: on POSIX a "\" in its name is no separator.
  for (const std::string& path : collector.paths) conversions.add(path, platform::PathForm::Listed);
  conversions.deliver_all();
  if (result == Error::Ok && !collector.unreached.empty()) result = Error::Open;
  return result;
}

}  // namespace korva
