#include "app/archive_steps.h"

#include <string_view>
#include <vector>

#include "archive/archive_internals.h"
#include "archive/format.h"
#include "base/printable.h"
#include "platform/platform.h"

namespace korva {

namespace {

constexpr char kStagingName[] = "tmp.viv";

void tell_not_written(ConsoleLog& log, std::string_view name, const char* reason) {
  log.warning("Not written '%s': %s\n", printable(name).c_str(), reason);
}

}  // namespace

int extract_members(Archive& archive, ConsoleLog& log, const std::string& mask, const std::string& shown,
                    bool decode, ExtractMode mode) {
  if (archive.find(mask).empty()) {
    log.output("Not Found '%s'\n", shown.c_str());
    return NOT_FOUND;
  }
  log.output("Extracting %s '%s'\n", decode ? "*" : " ", shown.c_str());
  if (mode == ExtractFlat) {
    ExtractOptions options;
    options.decode = decode;
    options.on_skipped = [&log](const SkippedMember& member) {
      tell_not_written(log, member.name, member.reason.c_str());
    };
    return code_of(archive.extract(mask, std::string(), options));
  }
  // The folder named after the archive and the image tool are the command
  // line's own.
  return ArchiveInternals::core(archive).extract(
      mask, decode, mode, [&log](std::string_view name, const char* reason) { tell_not_written(log, name, reason); });
}

int add_loose_file(Archive& archive, ConsoleLog& log, const std::string& path, bool compress) {
  const Storage storage = compress ? Storage::Compressed : Storage::Stored;
  const std::string name = base_name_of(path);
  // A path that ends in a separator ("sub/") gives no name at all: it names
  // a folder, and must not take the place of a member that has none.
  if (name.empty()) {
    if (!platform::exists(path)) log.message("Error: %s not found\n", printable(path).c_str());
    return code_of(Error::FileName);
  }
  // The name is looked up as the commands look up any name, wildcards and
  // all: one with a space fits no member of its own name, and joins it.
  const std::vector<size_t> fits = archive.find(name);
  const bool replacing = !fits.empty();
  const Error e = replacing ? archive.replace_file(fits.front(), path, storage)
                            : archive.append_file(name, path, storage);
  // A missing file is asked about only once the library has refused it.
  if (e == Error::FileName && !platform::exists(path)) {
    log.message("Error: %s not found\n", printable(path).c_str());
  } else if (e == Error::Ok && replacing) {
    log.output("- replacing");
  }
  return code_of(e);
}

int delete_members(Archive& archive, ConsoleLog& log, const std::string& mask) {
  return code_of(archive.remove_matching(
      mask, nullptr, [&log](std::string_view name) { log.output("Deleting %s\n", printable(name).c_str()); }));
}

EditTurn::EditTurn(ConsoleLog& log)
    : lock_([&log] { log.warning("Waiting for another korva run in this folder to finish...\n"); }) {}

int EditTurn::refuse(ConsoleLog& log) const {
  // Unlocked, two edits in one folder could each write tmp.viv and one of
  // them would be lost, though both ended well.
  log.message("Unable to lock the current folder, which every edit needs: this run may not read it, or its "
              "file system locks nothing. Nothing was changed.\n");
  log.message("err = %s\n", ConsoleLog::error_name(ERR_FAILURE));
  return ERR_FAILURE;
}

int save_archive(Archive& archive) {
  SaveOptions options;
  options.keep_backup = true;
  options.staging = kStagingName;
  return code_of(archive.save(options));
}

}  // namespace korva
