// The archive as other programs see it: a thin layer over the archive object,
// with the command line's rules and without its printing.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "archive/format.h"
#include "archive/member_stream.h"
#include "archive/archive_state.h"
#include "fileset/name_patterns.h"
#include "korva/archive.h"
#include "platform/file_replacement.h"
#include "platform/platform.h"
#include "refpack/refpack.h"

namespace korva {

namespace {

/// While it lives a callback of the caller's may run: the table holds still.
class CalloutScope {
 public:
  explicit CalloutScope(int& callouts) : callouts_(callouts) { ++callouts_; }
  ~CalloutScope() { --callouts_; }
  CalloutScope(const CalloutScope&) = delete;
  CalloutScope& operator=(const CalloutScope&) = delete;

 private:
  int& callouts_;
};

/// The progress callbacks for the length of one write, gone after it.
class ProgressScope {
 public:
  ProgressScope(ArchiveState& archive, int& callouts, const Progress& progress,
                const std::function<void(size_t, size_t)>& encoding)
      : archive_(archive), callouts_(callouts) {
    if (progress) archive_.set_progress(progress);
    if (encoding) archive_.set_encoding(encoding);
  }
  ~ProgressScope() {
    archive_.set_progress(nullptr);
    archive_.set_encoding(nullptr);
  }
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;

 private:
  ArchiveState& archive_;
  CalloutScope callouts_;
};

constexpr char kNotInFileYet[] = "it is not in the archive's file until the archive is saved";

/// The member at `index` whose bytes lie in the open file: `Error::Bounds`
/// past the end, `Error::Failure` with no file or for a member added since
/// (`reason`, when given, then says so: the code alone would also mean no memory).
Error entry_in_file(const ArchiveState& core, size_t index, const TableEntry** entry,
                    const char** reason = nullptr) {
  if (!core.file()) return Error::Failure;
  if (index >= core.entries().size()) return Error::Bounds;
  *entry = &core.entries()[index];
  if ((*entry)->flags & FromArchive) return Error::Ok;
  if (reason != nullptr) *reason = kNotInFileYet;
  return Error::Failure;
}

/// The reader of one member's bytes, with what its first bytes say: `Error::Read`
/// when the file as it is now cannot hold what the directory says (before
/// anything is allocated for them) or its first bytes cannot be read. `decode`
/// (when given) is kept only for a stream to decode: a member longer than any
/// stream of the size it declares is no stream, and is handed on as stored, as
/// extraction writes it.
Error member_reader(MemberReader& reader, const TableEntry& entry, bool* decode = nullptr) {
  if (!reader.holds(entry.offset, entry.size)) return Error::Read;
  if (decode == nullptr || !*decode) return Error::Ok;
  const MemberHead head = reader.head(entry.offset, entry.size);
  if (!head.whole()) return Error::Read;
  *decode = head.decodable();
  return Error::Ok;
}

/// A writer that appends to `out`; false when memory runs out.
RefpackWriter appending_to(std::vector<uint8_t>& out) {
  return [&out](const uint8_t* bytes, size_t n) {
    try {
      out.insert(out.end(), bytes, bytes + n);
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  };
}

/// Makes the folder and any folder above it that is missing.
void make_folders(const std::string& folder) {
  for (size_t at = folder.find_first_of("/\\", 1); at != std::string::npos; at = folder.find_first_of("/\\", at + 1)) {
    const std::string above = folder.substr(0, at);
    if (!platform::is_directory(above)) platform::make_directory(above);
  }
  if (!platform::is_directory(folder)) platform::make_directory(folder);
}

}  // namespace

uint64_t file_length_now(const std::string& path) {
  FILE* file = platform::open_file(path, "rb");
  if (!file) return 0;
  uint64_t length = 0;
  if (!platform::stream_length(file, &length)) length = 0;
  std::fclose(file);
  return length;
}

Archive::Archive(ConsoleLog*) : state_(std::make_unique<ArchiveState>()) {}

Archive::~Archive() = default;

LooseFile look_at_file(const std::string& path, PathForm form) {
  const platform::PathProbe probe = platform::probe_path(path, platform_form(form));
  LooseFile file;
  file.path = path;
  file.form = form;
  file.exists = probe.exists;
  file.reached = probe.reached;
  file.regular = probe.regular;
  file.length = probe.length;
  file.volume = probe.id.volume;
  file.index = probe.id.index;
  return file;
}

Error Archive::create(const std::string& path, ArchiveForm form) { return create(path, ArchiveVariant::Bigf, form); }

Error Archive::create(const std::string& path, ArchiveVariant variant, ArchiveForm form) {
  if (state_->callouts() != 0) return state_->note(Error::Failure, "create", path);
  if (!variant_has_form(variant, form)) return state_->note(Error::Viv, "create", path);
  close();
  ArchiveState& core = *state_;
  // The steps below note their own failures, each with what it tells.
  const uint64_t since = core.notes();
  const Error made = core.create(path, variant);
  if (made != Error::Ok) return core.note_unless_noted(since, made, "create", path);
  const Error opened = core.open(path);
  if (opened == Error::Ok) core.set_form(form);
  return core.note_unless_noted(since, opened, "open", path);
}

void Archive::settle() const {
  if (state_->callouts() == 0) state_->settle();
}

bool Archive::is_open() const { return state_->is_open() && state_->has_table(); }

bool Archive::can_change() const { return state_->callouts() == 0 && is_open() && !state_->salvaged(); }

Error Archive::open(const std::string& path) { return open(path, OpenOptions()); }

Error Archive::open(const std::string& path, const OpenOptions& options) {
  if (state_->callouts() != 0) return state_->note(Error::Failure, "open", path);
  close();
  ArchiveState& core = *state_;
  const uint64_t since = core.notes();
  const Error opened = core.open(path, options.salvage);
  // A wrong size in the header is the one fault after which every member is
  // known (a conversion mends it); after any other the table is not whole.
  if (opened != Error::Ok && !(opened == Error::Viv && is_open())) close();
  return core.note_unless_noted(since, opened, "open", path);
}

std::vector<LeftOutMember> Archive::left_out() const {
  const std::lock_guard<std::mutex> lock(state_->reading());
  return state_->left_out();
}

bool Archive::salvaged() const { return state_->salvaged(); }

const char* left_out_kind_name(LeftOutMember::Kind kind) {
  switch (kind) {
    case LeftOutMember::Kind::Cut:
      return "cut";
    case LeftOutMember::Kind::OutOfFile:
      return "out-of-file";
    case LeftOutMember::Kind::Refused:
      return "refused-name";
  }
  return "unknown";
}

Error Archive::close() {
  // Closing from a callback would pull the table from under the call that runs it.
  if (state_->callouts() != 0) return Error::Failure;
  state_->close();
  state_->release_entries();
  return Error::Ok;
}

ArchiveForm Archive::form() const { return state_->form(); }

ArchiveVariant Archive::variant() const { return state_->variant(); }

ArchiveHeader Archive::header() const {
  const std::lock_guard<std::mutex> lock(state_->reading());
  return state_->header();
}

// A write that calls back reads the form and variant as it goes: they hold
// still while a callback runs, like the table.
Error Archive::set_form(ArchiveForm form) {
  // What a salvaged archive holds is only ever read.
  if (state_->callouts() != 0 || state_->salvaged()) return state_->note(Error::Failure, "convert", state_->path());
  return state_->note(state_->set_form(form) ? Error::Ok : Error::Viv, "convert", state_->path());
}

Error Archive::set_variant(ArchiveVariant variant) {
  if (state_->callouts() != 0 || state_->salvaged()) return state_->note(Error::Failure, "convert", state_->path());
  if (!variant_has_form(variant, state_->form())) return state_->note(Error::Viv, "convert", state_->path());
  state_->set_variant(variant);
  return state_->note(Error::Ok, "convert", state_->path());
}

std::vector<ArchiveMember> Archive::members() const { return members(0, SIZE_MAX); }

std::vector<ArchiveMember> Archive::members(size_t first, size_t count) const {
  const std::lock_guard<std::mutex> lock(state_->reading());
  settle();
  const ArchiveState& core = *state_;
  std::vector<ArchiveMember> list;
  if (first >= core.entries().size()) return list;
  const size_t end = count < core.entries().size() - first ? first + count : core.entries().size();
  list.reserve(end - first);
  HeadProbe probe(core.file(), kListingWindow);
  for (size_t i = first; i < end; ++i) {
    const TableEntry& entry = core.entries()[i];
    // Made in its place: a listing asks for millions.
    ArchiveMember& member = list.emplace_back();
    member.name.assign(entry.name.data(), entry.name.size());
    member.size = entry.size;
    if (entry.flags & FromArchive) {
      member.in_file = true;
      member.offset = entry.offset;
      const MemberHead head = probe.probe(entry.offset, entry.size);
      member.compressed = head.refpack;
      if (head.declares_size) member.decoded_size = static_cast<uint32_t>(head.declared);
    }
  }
  return list;
}

size_t Archive::member_count() const {
  const std::lock_guard<std::mutex> lock(state_->reading());
  settle();
  return state_->entries().size();
}

std::vector<size_t> Archive::find(const std::string& mask) const {
  const std::lock_guard<std::mutex> lock(state_->reading());
  settle();
  return state_->find(mask);
}

std::vector<size_t> Archive::find(const std::string& mask, MaskReading reading) const {
  const std::lock_guard<std::mutex> lock(state_->reading());
  settle();
  return state_->find(mask, reading);
}

std::string Archive::member_name(size_t index) const {
  const std::lock_guard<std::mutex> lock(state_->reading());
  settle();
  const ArchiveState& core = *state_;
  return index < core.entries().size() ? std::string(core.entries()[index].name) : std::string();
}

Error Archive::read_member(size_t index, std::vector<uint8_t>* bytes, bool decompress) const {
  const char* reason = nullptr;
  const Error result = [&]() -> Error {
    const std::lock_guard<std::mutex> lock(state_->reading());
    settle();
    const ArchiveState& core = *state_;
    const TableEntry* found = nullptr;
    if (const Error e = entry_in_file(core, index, &found, &reason); e != Error::Ok) return e;
    const TableEntry& entry = *found;
    MemberReader reader(core.file(), MemberReader::window_for(entry.size));
    if (const Error e = member_reader(reader, entry, &decompress); e != Error::Ok) return e;
    std::vector<uint8_t> out;
    if (decompress) {
      // The output grows as the stream makes it, never on the header's word alone.
      const RefpackResult decoded = reader.decode(entry.offset, entry.size, appending_to(out), UINT32_MAX);
      if (decoded.end == RefpackEnd::NoMemory || decoded.end == RefpackEnd::WriteFailed) return Error::Failure;
      if (!decoded.decoded()) return Error::Read;
    } else {
      try {
        out.resize(entry.size);
      } catch (const std::bad_alloc&) {
        return Error::Failure;
      }
      if (!reader.read(entry.offset, out.data(), out.size())) return Error::Read;
    }
    bytes->swap(out);
    return Error::Ok;
  }();
  return state_->note(result, "read", state_->path(), 0, reason);
}

Error Archive::stream_member(size_t index, bool decompress, const RefpackWriter& write,
                             std::optional<RefpackResult>* decoded) const {
  const char* reason = nullptr;
  const Error result = [&]() -> Error {
    std::optional<RefpackResult> ignored;
    if (decoded == nullptr) decoded = &ignored;
    decoded->reset();
    const std::lock_guard<std::mutex> lock(state_->reading());
    settle();
    const ArchiveState& core = *state_;
    const TableEntry* found = nullptr;
    if (const Error e = entry_in_file(core, index, &found, &reason); e != Error::Ok) return e;
    const TableEntry& entry = *found;
    MemberReader reader(core.file(), MemberReader::window_for(entry.size));
    if (const Error e = member_reader(reader, entry, &decompress); e != Error::Ok) return e;
    if (decompress) {
      // Decoded twice: what reaches the caller cannot be taken back, and a
      // stream that does not decode goes out as stored.
      const RefpackResult trial = reader.decode(entry.offset, entry.size, nullptr);
      if (trial.end == RefpackEnd::ReadFailed) return Error::Read;
      if (trial.end == RefpackEnd::NoMemory) return Error::Failure;
      *decoded = trial;
      if (trial.decoded()) {
        bool refused = false;
        const RefpackResult out = reader.decode(entry.offset, entry.size, [&](const uint8_t* bytes, size_t n) {
          refused = !write(bytes, n);
          return !refused;
        });
        if (refused) return Error::Write;
        if (out.end == RefpackEnd::ReadFailed) return Error::Read;
        if (out.end == RefpackEnd::NoMemory) return Error::Failure;
        return out.decoded() ? Error::Ok : Error::Read;
      }
    }
    switch (reader.copy(entry.offset, entry.size, write)) {
      case MemberRead::Ok:
        return Error::Ok;
      case MemberRead::NoMemory:
        return Error::Failure;
      case MemberRead::WriteRefused:
        return Error::Write;
      case MemberRead::ReadFailed:
        break;
    }
    return Error::Read;
  }();
  return state_->note(result, "read", state_->path(), 0, reason);
}

Error Archive::read_stored(size_t index, std::vector<uint8_t>* bytes, size_t* length) const {
  const std::lock_guard<std::mutex> lock(state_->reading());
  settle();
  const ArchiveState& core = *state_;
  const TableEntry* found = nullptr;
  if (const Error e = entry_in_file(core, index, &found); e != Error::Ok) return e;
  const TableEntry& entry = *found;
  MemberReader reader(core.file(), MemberReader::window_for(entry.size));
  if (const Error e = member_reader(reader, entry); e != Error::Ok) return e;
  try {
    if (bytes->size() < entry.size) bytes->resize(entry.size);
  } catch (const std::bad_alloc&) {
    return Error::Failure;
  }
  if (!reader.read(entry.offset, bytes->data(), entry.size)) return Error::Read;
  *length = entry.size;
  return Error::Ok;
}

Error Archive::add(const std::string& name, std::vector<uint8_t> bytes, Storage storage) {
  return add(name, std::move(bytes), storage, state_->level());
}

Error Archive::add_file(const std::string& name, const std::string& path, Storage storage) {
  return add_file(name, path, storage, state_->level());
}

Error Archive::append_file(const std::string& name, const std::string& path, Storage storage) {
  return append_file(name, path, storage, state_->level());
}

Error Archive::replace_file(size_t index, const std::string& path, Storage storage) {
  return replace_file(index, path, storage, state_->level());
}

void Archive::set_compression_level(CompressionLevel level) { state_->set_level(level); }

CompressionLevel Archive::compression_level() const { return state_->level(); }

Error Archive::add(const std::string& name, std::vector<uint8_t> bytes, Storage storage, CompressionLevel level) {
  if (!can_change()) return state_->note(Error::Failure, "add", name);
  settle();
  return state_->note(state_->add(name, std::move(bytes), storage == Storage::Compressed, level), "add", name);
}

Error Archive::add_file(const std::string& name, const std::string& path, Storage storage, CompressionLevel level) {
  if (!can_change()) return state_->note(Error::Failure, "add", path);
  settle();
  return state_->note(state_->add_file(name, path, storage == Storage::Compressed, level), "add", path);
}

Error Archive::append_file(const std::string& name, const std::string& path, Storage storage, CompressionLevel level) {
  return append_file(name, path, storage, level, PathForm::Typed);
}

Error Archive::replace_file(size_t index, const std::string& path, Storage storage, CompressionLevel level) {
  return replace_file(index, path, storage, level, PathForm::Typed);
}

Error Archive::append_file(const std::string& name, const std::string& path, Storage storage, CompressionLevel level,
                           PathForm form) {
  return append_file(name, look_at_file(path, form), storage, level);
}

Error Archive::replace_file(size_t index, const std::string& path, Storage storage, CompressionLevel level,
                            PathForm form) {
  return replace_file(index, look_at_file(path, form), storage, level);
}

Error Archive::append_file(const std::string& name, const LooseFile& file, Storage storage, CompressionLevel level) {
  if (!can_change()) return state_->note(Error::Failure, "add", file.path);
  settle();
  return state_->note(state_->append_file(name, file, storage == Storage::Compressed, level), "add", file.path);
}

Error Archive::replace_file(size_t index, const LooseFile& file, Storage storage, CompressionLevel level) {
  if (!can_change()) return state_->note(Error::Failure, "replace", file.path);
  settle();
  if (index >= state_->entries().size()) return state_->note(Error::Bounds, "replace", file.path);
  return state_->note(state_->replace_file(index, file, storage == Storage::Compressed, level), "replace", file.path);
}

Error Archive::remove(const std::string& name) {
  if (!can_change()) return state_->note(Error::Failure, "remove", name);
  settle();
  return state_->note(state_->remove(name), "remove", name);
}

bool excluded_by(const std::vector<std::string>& masks, std::string_view name) {
  return any_exclusion_fits(masks, name);
}

Error Archive::remove_matching(const std::string& mask, size_t* removed,
                               const std::function<void(std::string_view name)>& each) {
  return remove_matching(mask, MaskReading::Masks, {}, removed, each);
}

Error Archive::remove_matching(const std::string& mask, MaskReading reading, const std::vector<std::string>& exclude,
                               size_t* removed,
                               const std::function<void(std::string_view name)>& each) {
  if (removed) *removed = 0;
  if (!can_change()) return state_->note(Error::Failure, "remove", mask);
  // Picked members stay in the table, passed over by the next call, until
  // anything else looks at it: a run of these leaves it in one pass.
  size_t count = 0;
  const CalloutScope callout(state_->callouts());
  const Error e = state_->remove_matching(
      mask,
      [&count, &each](std::string_view name) {
        ++count;
        if (each) each(name);
      },
      reading, exclude);
  if (removed) *removed = count;
  return state_->note(e, "remove", mask);
}

Error Archive::extract(const std::string& mask, const std::string& folder, bool decode,
                       std::vector<SkippedMember>* skipped) {
  ExtractOptions options;
  options.decode = decode;
  if (skipped) options.on_skipped = [skipped](const SkippedMember& member) { skipped->push_back(member); };
  return extract(mask, folder, options);
}

Error Archive::extract(const std::string& mask, const std::string& folder, const ExtractOptions& options) {
  if (state_->callouts() != 0) return state_->note(Error::Failure, "extract", folder);
  settle();
  const std::vector<size_t> picked = state_->find(mask, options.reading, options.exclude);
  if (state_->file() && picked.empty()) return state_->note(Error::FileName, "extract", folder);
  return extract_picked(picked, folder, options);
}

Error Archive::extract_picked(const std::vector<size_t>& indices, const std::string& folder,
                              const ExtractOptions& options) {
  ArchiveState& core = *state_;
  if (!core.file()) return state_->note(Error::Failure, "extract", folder);
  for (size_t i : indices) {
    if (i >= core.entries().size()) return state_->note(Error::Bounds, "extract", folder);
  }
  // A folder of the extraction's own is made only once a member needs it,
  // and never through a link.
  if (!folder.empty() && !options.own_folder) make_folders(folder);
  // The folders above one of its own are the caller's, made as any folder named.
  const size_t above = folder.find_last_of("/\\");
  if (options.own_folder && above != std::string::npos && above > 0) make_folders(folder.substr(0, above));
  auto report = [&options](std::string_view name, const char* reason) {
    if (options.on_skipped) options.on_skipped(SkippedMember{std::string(name), reason});
  };
  const CalloutScope callout(state_->callouts());
  ExtractFailure failure;
  const Error result = core.extract_at(indices, folder, options, report, &failure);
  if (result == Error::Ok) return result;
  ErrorDetail detail = detail_of(result, "extract", folder);
  // A write that failed for a reason of the system's is told with it.
  if (result == Error::Write) {
    detail.system_error = failure.system_error;
    detail.other_path = failure.path;
  }
  return state_->note(std::move(detail));
}

Error Archive::extract_at(const std::vector<size_t>& indices, const std::string& folder,
                          const ExtractOptions& options) {
  if (state_->callouts() != 0) return state_->note(Error::Failure, "extract", folder);
  settle();
  return extract_picked(indices, folder, options);
}

Error Archive::save(bool keep_backup, const Progress& progress) {
  SaveOptions options;
  options.keep_backup = keep_backup;
  options.progress = progress;
  return save(options);
}

Error Archive::save(const SaveOptions& options) {
  if (!can_change()) return state_->note(Error::Failure, "save", state_->path());
  settle();
  ProgressScope scope(*state_, state_->callouts(), options.progress, options.on_encoding);
  const uint64_t since = state_->notes();
  // The path goes with the table when a staged file takes the changes.
  const std::string path = state_->path();
  const Error saved = state_->save_in_place(options.keep_backup, options.staging, options.read_back);
  return state_->note_unless_noted(since, saved, "save", path);
}

Error Archive::write(const std::string& path, ArchiveForm form, const Progress& progress) {
  if (state_->callouts() != 0 || state_->salvaged()) return state_->note(Error::Failure, "write", path);
  settle();
  ArchiveState& viv = *state_;
  if (!viv.has_table()) return state_->note(Error::Failure, "write", path);
  if (!variant_has_form(viv.variant(), form)) return state_->note(Error::Viv, "write", path);
  // A new file, with the mode any new file gets here, beside the path itself:
  // a link there is replaced, not followed.
  platform::FileReplacement out;
  errno = 0;
  if (!out.create_beside(path, platform::NewFileMode::OfAnyNewFile, false)) {
    return state_->note(Error::Write, "write", path, errno);
  }
  std::setvbuf(out.stream(), nullptr, _IOFBF, 1 << 20);
  ProgressScope scope(viv, state_->callouts(), progress, nullptr);
  // The layout of the new file stays with it: the open archive is unchanged.
  WrittenLayout layout;
  const uint64_t since = viv.notes();
  Error result = viv.write_new(out.stream(), form, &layout, path);
  errno = 0;
  if (result == Error::Ok && !out.finish()) result = viv.note(Error::Write, "write", path, errno);
  errno = 0;
  if (result == Error::Ok && out.commit() != platform::RenameResult::Ok) result = viv.note(Error::Write, "write", path, errno);
  if (result != Error::Ok) out.abandon();
  return viv.note_unless_noted(since, result, "write", path);
}

std::vector<size_t> Archive::find_exact(std::string_view name) const {
  const std::lock_guard<std::mutex> lock(state_->reading());
  settle();
  return state_->find_named(name);
}

std::optional<size_t> Archive::find_first(std::string_view name) const {
  const std::lock_guard<std::mutex> lock(state_->reading());
  settle();
  return state_->find_first_named(name);
}

Error Archive::remove_at(size_t index) {
  if (!can_change()) return state_->note(Error::Failure, "remove", state_->path());
  settle();
  return state_->note(state_->remove_at(index), "remove", state_->path());
}

Error Archive::extract(const std::string& mask, const ExtractSink& sink, const ExtractOptions& options) const {
  std::vector<size_t> picked;
  {
    // One lookup under one lock, the exclusions with it, as a folder extraction picks.
    const std::lock_guard<std::mutex> lock(state_->reading());
    settle();
    picked = state_->find(mask, options.reading, options.exclude);
  }
  if (picked.empty()) return state_->note(Error::FileName, "extract", mask);
  Error result = Error::Ok;
  for (const size_t index : picked) {
    const std::string name = member_name(index);
    // A member added since the archive was read has no bytes in the file yet.
    const TableEntry* entry = nullptr;
    {
      const std::lock_guard<std::mutex> lock(state_->reading());
      if (entry_in_file(*state_, index, &entry) != Error::Ok) entry = nullptr;
    }
    if (entry == nullptr) {
      if (options.on_skipped) options.on_skipped(SkippedMember{name, kNotInFileYet});
      result = Error::Write;
      continue;
    }
    if (sink.start && !sink.start(index, name)) continue;
    std::optional<RefpackResult> decoded;
    const Error e = stream_member(index, options.decode, sink.write, &decoded);
    if (e != Error::Ok) return e;
    if (!decoded) continue;
    if (decoded->end == RefpackEnd::Short && options.on_short) options.on_short(name, *decoded);
    if (!decoded->decoded() && options.on_undecoded) options.on_undecoded(name);
  }
  return state_->note(result, "extract", mask);
}

namespace {

/// Works a layout's sums out as the members come, in table order: a large
/// archive's members need not all be at hand at once.
class LayoutSums {
 public:
  LayoutSums(ArchiveLayout* layout, const ArchiveHeader& header, uint64_t file_length) : layout_(*layout) {
    layout_.header = header;
    layout_.file_length = file_length;
  }

  // Sums of 32 bits, as the header's fields that they are set against.
  void add(uint32_t offset, uint32_t size) {
    if (count_ == 0) {
      layout_.start = offset;
      layout_.header_pad = offset - layout_.header.data_offset;
    } else {
      layout_.data_pad += offset - end_;
    }
    layout_.data_bytes += size;
    end_ = offset + size;
    ++count_;
  }

  void finish() {
    if (count_ > 0) layout_.data_pad += static_cast<uint32_t>(layout_.file_length) - end_;
    layout_.sum = layout_.header.directory_end + static_cast<uint32_t>(layout_.header.trailer.size()) +
                  layout_.header_pad + layout_.data_bytes + layout_.data_pad;
  }

 private:
  ArchiveLayout& layout_;
  size_t count_ = 0;
  uint32_t end_ = 0;
};

}  // namespace

ArchiveLayout layout_of(const ArchiveHeader& header, std::vector<ArchiveMember> members, uint64_t file_length) {
  ArchiveLayout out;
  LayoutSums sums(&out, header, file_length);
  for (const ArchiveMember& m : members) sums.add(m.offset, m.size);
  sums.finish();
  out.members = std::move(members);
  return out;
}

Error Archive::layout(ArchiveLayout* layout, bool with_members) const {
  if (!is_open()) return state_->note(Error::Failure, "layout", state_->path());
  ArchiveLayout out;
  LayoutSums sums(&out, header(), file_length_now(state_->location()));
  {
    // The sums need the places alone, straight from the table: no member's
    // bytes are looked at for them.
    const std::lock_guard<std::mutex> lock(state_->reading());
    settle();
    for (const TableEntry& entry : state_->entries()) {
      if (!(entry.flags & FromArchive)) {
        return state_->note(Error::Failure, "layout", state_->path(), 0,
                            "members added since the archive was read have no place in its file yet");
      }
      sums.add(entry.offset, entry.size);
    }
  }
  sums.finish();
  if (with_members) out.members = members();
  *layout = std::move(out);
  return Error::Ok;
}

ErrorDetail Archive::last_error() const { return state_->last_error(); }

}  // namespace korva
