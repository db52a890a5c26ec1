#include "app/archive_steps.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/ascii.h"
#include "base/path_names.h"
#include "base/printable.h"
#include "platform/platform.h"

namespace korva {

namespace {

std::vector<std::string> path_parts(const std::string& path) {
  std::vector<std::string> parts(1);
  for (char c : path) {
    if (c == '/' || c == '\\') {
      parts.emplace_back();
    } else {
      parts.back().push_back(c);
    }
  }
  return parts;
}

constexpr char kStagingName[] = "tmp.viv";
constexpr char kToolDownload[] = "the image tool's own download page (see the KORVA README)";

void tell_not_written(ConsoleLog& log, std::string_view name, const char* reason) {
  log.warning("Not written '%s': %s\n", printable(name).c_str(), reason);
}

/// A member that could not be written for a fault, before why it was passed over.
void tell_extract_failure(ConsoleLog& log, const FailedMember& member) {
  switch (member.kind) {
    case FailedMember::Kind::Unreadable:
      log.message("error: unable to read '%s'\n", printable(member.name).c_str());
      break;
    case FailedMember::Kind::NoMemory:
      log.message("error: not enough memory for '%s'\n", printable(member.name).c_str());
      break;
    case FailedMember::Kind::FolderNotMade:
      log.message("error: unable to make '%s'\n", printable(member.path).c_str());
      break;
    case FailedMember::Kind::NotWritten:
      log.message("error: unable to write '%s'\n", printable(member.path).c_str());
      break;
  }
}

bool has_fsh_extension(const std::string& path) {
  const size_t dot = path.rfind('.');
  return dot != std::string::npos && equal_ignoring_ascii_case(std::string_view(path).substr(dot), ".fsh");
}

/// Starts the image tool on each .fsh file as it is written, and tells at
/// the end, once, when it could not be.
class ToolHandOff {
 public:
  explicit ToolHandOff(ConsoleLog& log) : log_(log), tool_(platform::find_on_path(image_tool_name())) {}
  const std::string& tool() const { return tool_; }

  void written(const std::string& path) {
    if (!has_fsh_extension(path)) return;
    if (tool_.empty()) {
      status_ = Status::NotFound;
    } else if (path.find('"') == std::string::npos) {
      log_.flush();  // the tool may print too: what came before shows first
      if (!platform::start_tool(tool_, path)) status_ = Status::StartFailed;
    }
  }

  void tell() const {
    if (status_ == Status::StartFailed) log_.output("dexmill errcode %lu\n", 0UL);
    if (status_ == Status::NotFound) log_.output("dexmill Not Found in path. download from %s\n", kToolDownload);
  }

 private:
  enum class Status { None, StartFailed, NotFound };
  ConsoleLog& log_;
  std::string tool_;
  Status status_ = Status::None;
};

/// A member's index as the writer's lines give it.
int member_number(const ErrorDetail& d) { return static_cast<int>(static_cast<int32_t>(d.member)); }

/// The member a failed write could not take: by its index when its bytes lie
/// in the archive, else by its loose file.
void tell_member_failure(ConsoleLog& log, const char* what, const ErrorDetail& d) {
  if (d.other_path.empty()) {
    log.message("error: %s %d\n", what, member_number(d));
  } else {
    log.message("error: %s %s\n", what, printable(d.other_path).c_str());
  }
}

/// An archive that could not be opened or made. False: the step is not one of those.
bool tell_open_step(ConsoleLog& log, const ErrorDetail& d) {
  const std::string& step = d.step;
  if (step == "open" && d.code == Error::Open) {
    log.message("%s", ConsoleLog::error_name(d.code));
  } else if (step == "detect") {
    log.message("error open %s\n", d.path.c_str());
  } else if (step == "header") {
    log.message("%s", ConsoleLog::error_name(d.code));
  } else if (step == "directory") {
    log.message("read_hdr:%s", ConsoleLog::error_name(d.code));
    log.message("read_hdr %d\n", static_cast<int>(static_cast<int32_t>(d.number)));
  } else if (step == "size") {
    log.message("Warning viv size %s %lu\n", d.path.c_str(), static_cast<unsigned long>(d.number));
  } else if (step == "create" && d.code == Error::Exists) {
    log.message("'%s' already exists\n", d.path.c_str());
  } else if (step == "create" && d.code == Error::Write) {
    log.message("error create viv %s\n", d.path.c_str());
  } else {
    return false;
  }
  return true;
}

/// A new archive that could not be written whole. False: the step is not one of those.
bool tell_write_step(ConsoleLog& log, const Archive& archive, const ErrorDetail& d) {
  const std::string& step = d.step;
  const unsigned long number = static_cast<unsigned long>(d.number);
  if (step == "count") {
    log.message("error: a %s archive holds at most %lu members\n", variant_name(archive.variant()), number);
  } else if (step == "limit") {
    log.message("error: a %s archive must stay within %lu bytes\n", variant_name(archive.variant()), number);
  } else if (step == "name") {
    log.message("write_hdr: err_read\n");
    log.message("error write_hdr %d\n", member_number(d));
  } else if (step == "write" && d.member != ErrorDetail::kNoMember) {
    log.message("error: write_data %d\n", member_number(d));
  } else if (step == "write" && d.code == Error::Write) {
    log.message("error: write tmp.viv\n");
  } else if (step == "compress") {
    tell_member_failure(log, "compress_data", d);
  } else if (step == "load") {
    tell_member_failure(log, "load_data", d);
  } else if (step == "finish") {
    log.message("error: write %s\n", d.other_path.c_str());
  } else {
    return false;
  }
  return true;
}

/// Why the staged file cannot be made while something is in its way.
void tell_in_the_way(ConsoleLog& log, const ErrorDetail& d) {
  const char* staging = d.other_path.c_str();
  if (d.step == "staging-is-archive") {
    log.warning(
        "The archive is itself '%s', the file through which every edit is written: "
        "give it another name, then run the command again.\n",
        staging);
  } else if (d.step == "staging-complete") {
    log.warning(
        "'%s' is in the way: it may be a file of yours, or the only complete copy of an archive "
        "from an earlier run that failed. Move it away, then run the command again.\n",
        staging);
  } else {
    log.warning(
        "'%s' is in the way: it may be a file of yours, or an incomplete archive from an earlier "
        "run that was killed. Move it away, then run the command again.\n",
        staging);
  }
}

/// A save whose new file could not take the archive's place. False: the
/// step is not one of those.
bool tell_save_step(RunState& run, const ErrorDetail& d) {
  ConsoleLog& log = run.console;
  const std::string& step = d.step;
  if (step == "stage") {
    log.message("Unable to open tmp file\n");
  } else if (step.rfind("staging-", 0) == 0) {
    log.message("Unable to open tmp file\n");
    if (run.told_in_the_way == d.other_path) return true;
    run.told_in_the_way = d.other_path;
    tell_in_the_way(log, d);
  } else if (step == "beside") {
    log.message("error: unable to make a new file beside '%s'\n", d.path.c_str());
  } else if (step == "backup") {
    log.message("Backup '%s' -> '%s' failed.\n", d.path.c_str(), d.other_path.c_str());
  } else if (step == "rename") {
    log.message("Rename '%s' -> '%s' failed.\n", d.other_path.c_str(), d.path.c_str());
  } else {
    return false;
  }
  return true;
}

}  // namespace

void tell_archive_failure(RunState& run) {
  const ErrorDetail d = run.archive.last_error();
  if (tell_open_step(run.console, d) || tell_write_step(run.console, run.archive, d)) return;
  tell_save_step(run, d);
}

bool tell_left_out(ConsoleLog& log, const std::string& path, const Archive& archive) {
  const std::string shown = printable(path);
  if (!archive.header().size_ok) {
    log.warning("korva: %s: the size in its header is not the file's length: it may be cut short\n", shown.c_str());
  }
  const std::vector<LeftOutMember> left_out = archive.left_out();
  for (const LeftOutMember& m : left_out) {
    const unsigned long record = static_cast<unsigned long>(m.record), last = static_cast<unsigned long>(m.last);
    if (m.kind != LeftOutMember::Kind::Cut) {
      log.warning("korva: %s: member %lu '%s' left out: %s\n", shown.c_str(), record, printable(m.name).c_str(),
                  m.reason.c_str());
    } else if (record == last) {
      log.warning("korva: %s: member %lu left out: the file ends before its directory record is whole\n",
                  shown.c_str(), record);
    } else {
      log.warning("korva: %s: members %lu to %lu left out: the file ends before their directory records are whole\n",
                  shown.c_str(), record, last);
    }
  }
  return !left_out.empty();
}

void tell_open_failure(ConsoleLog& log, const std::string& path, platform::PathForm form) {
  const std::string reason = platform::why_not_readable(path, form);
  if (!reason.empty()) log.warning("korva: cannot open '%s': %s\n", printable(path).c_str(), reason.c_str());
}

void tell_not_decoded(ConsoleLog& log, const std::string& name) {
  log.warning("Not decoded '%s': its RefPack stream is damaged, so it is written as stored\n", printable(name).c_str());
}

void tell_short(ConsoleLog& log, const std::string& name, const RefpackResult& decoded) {
  // Counts as text: a 64-bit conversion is not read alike by every C runtime.
  log.warning("Stops short '%s': its RefPack stream makes %s of the %s bytes it declares; the last %s are written as zeros\n",
              printable(name).c_str(), std::to_string(decoded.produced).c_str(), std::to_string(decoded.declared).c_str(),
              std::to_string(decoded.declared - decoded.produced).c_str());
}

void tell_stream_of_file(ConsoleLog& log, const std::string& path, const RefpackResult& decoded) {
  if (decoded.end == RefpackEnd::Short) return tell_short(log, path, decoded);
  if (decoded.end == RefpackEnd::NoMemory) return;  // its outcome says so
  log.warning("Not decoded '%s': its RefPack stream is damaged, so the file is left as it is\n", printable(path).c_str());
}

void tell_too_large(ConsoleLog& log, const std::string& path) {
  // The run says "Compressing" and ends well, as it always has; the user
  // must still hear that the file holds what it held.
  log.warning("korva: '%s' is left as it is: RefPack compresses files below 16 MiB only\n", printable(path).c_str());
}

void tell_folders_dropped(RunState& run, const std::string& path) {
  // A path that names a folder ("sub/") gives no member at all.
  if (run.options.keep_paths || run.told_folders_dropped || base_name_of(path).empty()) return;
  const std::vector<std::string> parts = path_parts(path);
  // "./x" and "x" give one name: only a real folder is dropped.
  const bool has_folder = std::any_of(parts.begin(), parts.end() - 1,
                                      [](const std::string& part) { return !part.empty() && part != "."; }) ||
                          (parts.size() > 1 && parts.front().empty());
  if (!has_folder) return;
  run.told_folders_dropped = true;
  run.console.warning("korva: members are named without their folders ('%s' goes in as '%s'); --keep-paths keeps them\n",
                      printable(path).c_str(), printable(base_name_of(path)).c_str());
}

std::string path_below(const std::string& from, const std::string& path) {
  if (from.empty() || path.empty() || path[0] == '/' || path[0] == '\\' || (path.size() >= 2 && path[1] == ':')) {
    return path;
  }
  std::string joined = from;
  for (char& c : joined) {
    if (c == '\\') c = '/';
  }
  if (joined.back() != '/') joined.push_back('/');
  return joined + path;
}

std::string folder_named_after(const std::string& archive_path) {
  const std::string base = base_name_of(archive_path);
  return base.substr(0, base.find('.'));
}

Error extract_members(RunState& run, const std::string& mask, const std::string& shown, bool decode) {
  Archive& archive = run.archive;
  ConsoleLog& log = run.console;
  const ExtractMode mode = run.extract_mode;
  const std::vector<size_t> fits = archive.find(mask, MaskReading::NameFirst);
  // Members that --exclude leaves out are as good as absent.
  if (std::all_of(fits.begin(), fits.end(),
                  [&](size_t i) { return excluded_by(run.options.exclude, archive.member_name(i)); })) {
    log.output("Not Found '%s'\n", shown.c_str());
    return Error::NotFound;
  }
  log.output("Extracting %s '%s'\n", decode ? "*" : " ", shown.c_str());
  ExtractOptions options;
  options.decode = decode;
  options.reading = MaskReading::NameFirst;
  options.on_skipped = [&log](const SkippedMember& member) {
    tell_not_written(log, member.name, member.reason.c_str());
  };
  // Written as stored, as ever; but a script's user must hear that the bytes
  // on the disk are not the member's content.
  options.on_undecoded = [&log](const std::string& name) { tell_not_decoded(log, name); };
  options.on_short = [&log](const std::string& name, const RefpackResult& decoded) { tell_short(log, name, decoded); };
  options.on_failed = [&log](const FailedMember& member) { tell_extract_failure(log, member); };
  options.on_written = [&log](const std::string& path) { log.output("%s\n", printable(path).c_str()); };
  const LongOptions& o = run.options;
  options.keep_existing = o.no_clobber;
  options.exclude = o.exclude;
  if (mode == ExtractFlat) return archive.extract(mask, o.output_dir, options);
  // Inside the folder asked for, which is the user's and made with its
  // parents; an archive whose name leaves no folder name puts its members
  // straight into it.
  const std::string named = folder_named_after(run.archive_path);
  std::string folder = named;
  options.own_folder = o.output_dir.empty() || !named.empty();
  if (!o.output_dir.empty()) folder = named.empty() ? o.output_dir : o.output_dir + platform::path_separator() + named;
  if (mode != ExtractToFolderRunTool) return archive.extract(mask, folder, options);
  // Looked for only where it may be started, once per extraction.
  ToolHandOff tool(log);
  options.for_image_tool = true;
  options.image_tool = tool.tool();
  options.on_written = [&log, &tool](const std::string& path) {
    log.output("%s\n", printable(path).c_str());
    tool.written(path);
  };
  const Error e = archive.extract(mask, folder, options);
  tool.tell();
  return e;
}

namespace {

/// A member's name with every separator as "/": names that differ only in
/// their separators are one member's.
std::string separators_as_slash(std::string name) {
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  return name;
}

}  // namespace

/// The members of the run's archive by their names with "/" for "\\", the
/// first of each name: made once, when the first file is added by its path.
class PathNames::Members {
 public:
  std::optional<size_t> find(const Archive& archive, const std::string& name) {
    fill(archive);
    const auto found = index_.find(separators_as_slash(name));
    if (found == index_.end()) return std::nullopt;
    return found->second;
  }
  void appended(const std::string& name, size_t index) { index_.emplace(separators_as_slash(name), index); }
  /// The file that first gave `name` in this run: when it is another than
  /// the file at `path`, `*first` receives its path and the result is false.
  bool give(const std::string& name, const LooseFile& file, std::string* first) {
    const auto [at, added] = given_.try_emplace(separators_as_slash(name), file);
    if (added) return true;
    const LooseFile& giver = at->second;
    // One file named twice (by two patterns, or by paths that differ in
    // spelling only) replaces itself, as it always did.
    if (giver.path == file.path || giver.same_file(file)) return true;
    *first = giver.path;
    ++clashes_;
    return false;
  }
  size_t clashes() const { return clashes_; }
  /// The separator the archive's names use: that of the first name with one.
  char separator(const Archive& archive) {
    fill(archive);
    return separator_;
  }

 private:
  void fill(const Archive& archive) {
    if (filled_) return;
    filled_ = true;
    const size_t n = archive.member_count();
    for (size_t first = 0; first < n; first += kPiece) {
      const std::vector<ArchiveMember> piece = archive.members(first, kPiece);
      for (size_t i = 0; i < piece.size(); ++i) {
        const std::string& name = piece[i].name;
        if (separator_ == 0) {
          const size_t at = name.find_first_of("/\\");
          if (at != std::string::npos) separator_ = name[at];
        }
        index_.emplace(separators_as_slash(name), first + i);
      }
    }
  }
  static constexpr size_t kPiece = 4096;
  std::unordered_map<std::string, LooseFile> given_;
  size_t clashes_ = 0;
  bool filled_ = false;
  char separator_ = 0;
  std::unordered_map<std::string, size_t> index_;
};

namespace {

platform::PathForm platform_form_of(PathForm form) {
  return form == PathForm::Listed ? platform::PathForm::Listed : platform::PathForm::Typed;
}

}  // namespace

void tell_unreached(ConsoleLog& log, const FileListCollector& collector) {
  for (const FileListCollector::Unreached& file : collector.unreached) {
    log.warning("korva: cannot read '%s': %s\n", printable(file.path).c_str(), file.why.c_str());
  }
}

bool reaches_outside(const std::string& path) {
  if (path.empty()) return false;
  if (path[0] == '/' || path[0] == '\\') return true;
  if (path.size() >= 2 && path[1] == ':') return true;
  for (const std::string& part : path_parts(path)) {
    if (part == "..") return true;
  }
  return false;
}

bool name_for_path(const std::string& path, unsigned strip, char separator, std::string* name, const char** why) {
  if (reaches_outside(path)) {
    *why = "it lies outside the current folder";
    return false;
  }
  std::vector<std::string> parts;
  for (std::string& part : path_parts(path)) {
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
  }
  if (parts.empty()) {
    *why = "it names no file";
    return false;
  }
  if (parts.size() <= strip) {
    *why = "--strip leaves nothing of its path";
    return false;
  }
  name->clear();
  for (size_t i = strip; i < parts.size(); ++i) {
    if (i > strip) name->push_back(separator);
    name->append(parts[i]);
  }
  return true;
}

PathNames::PathNames(const LongOptions& options, std::string archive_path)
    : members_(std::make_unique<Members>()),
      separator_(options.separator),
      strip_(options.strip),
      archive_path_(std::move(archive_path)) {}

PathNames::~PathNames() = default;

size_t PathNames::clashes() const { return members_->clashes(); }

bool PathNames::is_the_archive(const LooseFile& file) {
  if (!file.reached) return false;
  // The archive is not replaced while files are added: it is looked at once.
  if (!archive_looked_at_) {
    archive_looked_at_ = true;
    archive_file_ = look_at_file(archive_path_);
  }
  return file.same_file(archive_file_);
}

Error PathNames::add(Archive& archive, ConsoleLog& log, const std::string& path, bool compress, PathForm form,
                     const std::string& from) {
  const Storage storage = compress ? Storage::Compressed : Storage::Stored;
  const platform::PathForm platform_form = platform_form_of(form);
  Members& members = *members_;
  const char separator = separator_ != 0                   ? separator_
                         : members.separator(archive) != 0 ? members.separator(archive)
                                                           : '/';
  std::string name;
  const char* why = nullptr;
  if (!name_for_path(path, strip_, separator, &name, &why)) {
    log.warning("Not added '%s': %s\n", printable(path).c_str(), why);
    return Error::FileName;
  }
  const std::string source = path_below(from, path);
  // One look at the file serves every question about it, here and in the library.
  const LooseFile file = look_at_file(source, form);
  // "**" finds the archive too when it lies below the current folder.
  if (is_the_archive(file)) {
    log.warning("Not added '%s': it is the archive itself\n", printable(path).c_str());
    return Error::Ok;
  }
  // Two files that give one name (on POSIX "d\\x" and "d/x") would leave
  // one member for both, holding the bytes of whichever came last.
  std::string first;
  if (!members.give(name, file, &first)) {
    log.warning("Not added '%s': it gives the member name '%s' that '%s' gives as well\n", printable(path).c_str(),
                printable(name).c_str(), printable(first).c_str());
    return Error::FileName;
  }
  if (name != path) log.output("as '%s' ", printable(name).c_str());
  const std::optional<size_t> existing = members.find(archive, name);
  const CompressionLevel level = archive.compression_level();
  const Error e = existing ? archive.replace_file(*existing, file, storage, level)
                           : archive.append_file(name, file, storage, level);
  if (e == Error::FileName && !file.exists) {
    log.message("Error: %s not found\n", printable(source).c_str());
    tell_open_failure(log, source, platform_form);
  } else if (e != Error::Ok) {
    tell_open_failure(log, source, platform_form);
  } else if (existing) {
    log.output("- replacing");
  } else {
    members.appended(name, archive.member_count() - 1);
  }
  return e;
}

Error add_loose_file(Archive& archive, ConsoleLog& log, const std::string& path, bool compress, PathForm form,
                     PathNames* by_path, const std::string& from) {
  if (by_path != nullptr) return by_path->add(archive, log, path, compress, form, from);
  const std::string source = path_below(from, path);
  const platform::PathForm platform_form = platform_form_of(form);
  const Storage storage = compress ? Storage::Compressed : Storage::Stored;
  const std::string name = base_name_of(path);
  // A path that ends in a separator ("sub/") gives no name at all: it names
  // a folder, and must not take the place of a member that has none.
  if (name.empty()) {
    if (!platform::probe_path(source, platform_form).exists) {
      log.message("Error: %s not found\n", printable(source).c_str());
    }
    return Error::FileName;
  }
  // The name is looked up as the commands look up any name: a member of
  // exactly that name first, else what its masks fit, wildcards and all.
  const std::vector<size_t> fits = archive.find(name, MaskReading::NameFirst);
  const bool replacing = !fits.empty();
  const CompressionLevel level = archive.compression_level();
  const Error e = replacing ? archive.replace_file(fits.front(), source, storage, level, form)
                            : archive.append_file(name, source, storage, level, form);
  // A missing file is asked about only once the library has refused it.
  if (e == Error::FileName && !platform::probe_path(source, platform_form).exists) {
    log.message("Error: %s not found\n", printable(source).c_str());
    tell_open_failure(log, source, platform_form);
  } else if (e != Error::Ok) {
    tell_open_failure(log, source, platform_form);
  } else if (replacing) {
    log.output("- replacing");
  }
  return e;
}

Error delete_members(Archive& archive, ConsoleLog& log, const std::string& mask,
                     const std::vector<std::string>& exclude) {
  return archive.remove_matching(mask, MaskReading::NameFirst, exclude, nullptr, [&log](std::string_view name) {
    log.output("Deleting %s\n", printable(name).c_str());
  });
}

EditTurn::EditTurn(ConsoleLog& log)
    : lock_([&log] { log.warning("Waiting for another korva run in this folder to finish...\n"); }) {}

Error EditTurn::refuse(ConsoleLog& log) const {
  // Unlocked, two edits in one folder could each write tmp.viv and one of
  // them would be lost, though both ended well.
  log.message(
      "Unable to lock the current folder, which every edit needs: this run may not read it, or its "
      "file system locks nothing. Nothing was changed.\n");
  log.message("err = %s\n", ConsoleLog::error_name(Error::Failure));
  return Error::Failure;
}

Error save_archive(RunState& run) {
  ConsoleLog& log = run.console;
  SaveOptions options;
  options.keep_backup = true;
  options.staging = kStagingName;
  options.on_encoding = [&log](size_t, size_t steps) { log.output("%s", std::string(steps, '.').c_str()); };
  // Every command ends with its save: nothing reads the new file after it.
  options.read_back = false;
  const Error saved = run.archive.save(options);
  if (saved != Error::Ok) tell_archive_failure(run);
  return saved;
}

}  // namespace korva

namespace korva {

void tell_extraction(ConsoleLog& log, ExtractOptions* options) {
  options->on_skipped = [&log](const SkippedMember& member) { tell_not_written(log, member.name, member.reason.c_str()); };
  options->on_undecoded = [&log](const std::string& name) { tell_not_decoded(log, name); };
  options->on_short = [&log](const std::string& name, const RefpackResult& decoded) {
    tell_short(log, name, decoded);
  };
  options->on_failed = [&log](const FailedMember& member) { tell_extract_failure(log, member); };
  options->on_written = [&log](const std::string& path) { log.output("%s\n", printable(path).c_str()); };
}

}  // namespace korva
