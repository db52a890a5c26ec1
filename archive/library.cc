// The archive as other programs see it: a thin layer over the archive object,
// with the command line's rules and without its printing.
#include <cstdio>

#include "archive/viv_archive.h"
#include "korva/archive.h"
#include "platform/platform.h"
#include "refpack/refpack.h"

namespace korva {

namespace {

Error as_error(ErrorCode code) { return static_cast<Error>(code); }

/// The progress callback for the length of one write, gone after it.
class ProgressScope {
 public:
  ProgressScope(VivArchive& archive, const Progress& progress) : archive_(archive) {
    if (progress) archive_.set_progress(progress);
  }
  ~ProgressScope() { archive_.set_progress(nullptr); }
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;

 private:
  VivArchive& archive_;
};

/// Makes the folder and any folder above it that is missing.
void make_folders(const std::string& folder) {
  for (size_t at = folder.find_first_of("/\\", 1); at != std::string::npos;
       at = folder.find_first_of("/\\", at + 1)) {
    const std::string above = folder.substr(0, at);
    if (!platform::is_directory(above)) platform::make_directory(above);
  }
  if (!platform::is_directory(folder)) platform::make_directory(folder);
}

}  // namespace

Archive::Archive(ConsoleLog* log) : archive_(std::make_unique<VivArchive>(log)) {}

Archive::~Archive() = default;

Error Archive::create(const std::string& path, ArchiveForm form) {
  close();
  const ErrorCode made = archive_->create(path);
  if (made != 0) return as_error(made);
  const ErrorCode opened = archive_->open(path);
  if (opened == 0) archive_->set_form(form);
  return as_error(opened);
}

void Archive::settle() const { archive_->remove_doomed(); }

bool Archive::is_open() const { return archive_->is_open() && archive_->has_table(); }

Error Archive::open(const std::string& path) {
  close();
  return as_error(archive_->open(path));
}

void Archive::close() {
  archive_->close();
  archive_->release_entries();
}

ArchiveForm Archive::form() const { return archive_->form(); }

void Archive::set_form(ArchiveForm form) { archive_->set_form(form); }

std::vector<ArchiveMember> Archive::members() const {
  settle();
  std::vector<ArchiveMember> list;
  list.reserve(archive_->entries.size());
  for (const VivEntry& entry : archive_->entries) {
    ArchiveMember member;
    member.name = std::string(entry.name);
    member.size = entry.size;
    if (entry.flags & FromArchive) {
      member.offset = entry.offset;
      member.compressed = archive_->is_refpack_member(entry);
      if (member.compressed) {
        uint8_t head[5] = {};
        size_t declared = 0;
        const uint32_t n = entry.size < 5 ? entry.size : 5;
        if (archive_->file && platform::seek_to(archive_->file, entry.offset) &&
            std::fread(head, 1, n, archive_->file) == n && refpack_declared_size(head, n, &declared)) {
          member.decoded_size = static_cast<uint32_t>(declared);
        }
      }
    }
    list.push_back(std::move(member));
  }
  return list;
}

std::vector<size_t> Archive::find(const std::string& mask) const {
  settle();
  return archive_->members_matching(mask);
}

std::string Archive::member_name(size_t index) const {
  settle();
  return index < archive_->entries.size() ? std::string(archive_->entries[index].name) : std::string();
}

Error Archive::read_member(size_t index, std::vector<uint8_t>* bytes, bool decompress) const {
  settle();
  if (index >= archive_->entries.size() || !archive_->file) return Error::Failure;
  const VivEntry& entry = archive_->entries[index];
  if (!(entry.flags & FromArchive)) return Error::Failure;
  DataBuffer buffer;
  ErrorCode e = buffer.load(archive_->file, entry.offset, entry.size);
  if (e != 0) return as_error(e);
  if (decompress && buffer.uncompress() != 0) return Error::Read;
  bytes->assign(buffer.bytes, buffer.bytes + buffer.size);
  return Error::Ok;
}

Error Archive::add(const std::string& name, std::vector<uint8_t> bytes, Storage storage) {
  settle();
  if (!is_open()) return Error::Failure;
  return as_error(archive_->add_or_replace_bytes(name, std::move(bytes), storage == Storage::Compressed));
}

Error Archive::add_file(const std::string& name, const std::string& path, Storage storage) {
  settle();
  if (!is_open()) return Error::Failure;
  return as_error(archive_->add_or_replace_named(name, path, storage == Storage::Compressed));
}

Error Archive::append_file(const std::string& name, const std::string& path, Storage storage) {
  settle();
  if (!is_open()) return Error::Failure;
  return as_error(archive_->add_or_replace_named(name, path, storage == Storage::Compressed, true));
}

Error Archive::replace_file(size_t index, const std::string& path, Storage storage) {
  settle();
  if (!is_open()) return Error::Failure;
  return as_error(archive_->replace_with_file(index, path, storage == Storage::Compressed));
}

Error Archive::remove(const std::string& name) {
  settle();
  if (!is_open()) return Error::Failure;
  return as_error(archive_->delete_named(name));
}

Error Archive::remove_matching(const std::string& mask, size_t* removed,
                               const std::function<void(std::string_view name)>& each) {
  if (removed) *removed = 0;
  if (!is_open()) return Error::Failure;
  // Picked members stay in the table, passed over by the next call, until
  // anything else looks at it: a run of these leaves it in one pass.
  size_t count = 0;
  const ErrorCode e = archive_->doom_matching(mask, [&count, &each](std::string_view name) {
    ++count;
    if (each) each(name);
  });
  if (removed) *removed = count;
  return as_error(e);
}

Error Archive::extract(const std::string& mask, const std::string& folder, bool decode,
                       std::vector<SkippedMember>* skipped) {
  ExtractOptions options;
  options.decode = decode;
  if (skipped) options.on_skipped = [skipped](const SkippedMember& member) { skipped->push_back(member); };
  return extract(mask, folder, options);
}

Error Archive::extract(const std::string& mask, const std::string& folder, const ExtractOptions& options) {
  settle();
  if (!archive_->file) return Error::Failure;
  if (archive_->members_matching(mask).empty()) return Error::FileName;
  if (!folder.empty()) make_folders(folder);
  auto report = [&options](std::string_view name, const char* reason) {
    if (options.on_skipped) options.on_skipped(SkippedMember{std::string(name), reason});
  };
  return as_error(archive_->extract_into(mask, options.decode, folder, report));
}

Error Archive::save(bool keep_backup, const Progress& progress) {
  SaveOptions options;
  options.keep_backup = keep_backup;
  options.progress = progress;
  return save(options);
}

Error Archive::save(const SaveOptions& options) {
  settle();
  if (!archive_->is_open()) return Error::Failure;
  ProgressScope scope(*archive_, options.progress);
  return as_error(archive_->save_in_place(options.keep_backup, options.staging));
}

Error Archive::write(const std::string& path, ArchiveForm form, const Progress& progress) {
  settle();
  VivArchive& viv = *archive_;
  if (!viv.has_table()) return Error::Failure;
  std::string temp;
  // A new file, with the mode any new file gets here.
  FILE* out = platform::create_new_beside(path, &temp);
  if (!out) return Error::Write;
  std::setvbuf(out, nullptr, _IOFBF, 1 << 20);
  ProgressScope scope(viv, progress);
  // The layout of the new file stays with it: the open archive is unchanged.
  ArchiveLayout layout;
  ErrorCode result = viv.write_new(out, form, &layout);
  if (std::fclose(out) != 0 && result == 0) result = ERR_WRITE;
  if (result == 0 && platform::rename_replace(temp, path) != platform::RenameResult::Ok) result = ERR_WRITE;
  if (result != 0) platform::remove_file(temp);
  return as_error(result);
}

}  // namespace korva
