// The archive as other programs see it: a thin layer over the archive object.
#include <cstdio>

#include "archive/viv_archive.h"
#include "korva/archive.h"
#include "platform/platform.h"
#include "refpack/refpack.h"

namespace korva {

Archive::Archive(ConsoleLog* log) : archive_(std::make_unique<VivArchive>(log)) {}

Archive::~Archive() = default;

int Archive::open(const std::string& path) {
  close();
  return archive_->open(path);
}

void Archive::close() {
  archive_->close();
  archive_->release_entries();
}

ArchiveForm Archive::form() const { return archive_->form(); }

std::vector<ArchiveMember> Archive::members() const {
  std::vector<ArchiveMember> list;
  list.reserve(archive_->entries.size());
  for (const VivEntry& entry : archive_->entries) {
    list.push_back({entry.name, entry.offset, entry.size, archive_->is_refpack_member(entry)});
  }
  return list;
}

int Archive::read_member(size_t index, std::vector<uint8_t>* bytes, bool decompress) const {
  if (index >= archive_->entries.size() || !archive_->file) return ERR_FAILURE;
  const VivEntry& entry = archive_->entries[index];
  DataBuffer buffer;
  ErrorCode e = buffer.load(archive_->file, entry.offset, entry.size);
  if (e != 0) return e;
  if (decompress && buffer.uncompress() != 0) return ERR_READ;
  bytes->assign(buffer.bytes, buffer.bytes + buffer.size);
  return 0;
}

int Archive::write(const std::string& path, ArchiveForm form) {
  const VivArchive& viv = *archive_;
  if (!viv.file) return ERR_FAILURE;
  std::string temp;
  // A new file, with the mode any new file gets here.
  FILE* out = platform::create_new_beside(path, &temp);
  if (!out) return ERR_WRITE;
  std::setvbuf(out, nullptr, _IOFBF, 1 << 20);
  // The layout of the new file stays with it: the open archive is unchanged.
  ArchiveLayout layout;
  ErrorCode result = viv.write_new(out, form, &layout);
  if (std::fclose(out) != 0 && result == 0) result = ERR_WRITE;
  if (result == 0 && platform::rename_replace(temp, path) != platform::RenameResult::Ok) result = ERR_WRITE;
  if (result != 0) platform::remove_file(temp);
  return result;
}

}  // namespace korva
