/*
 * Carries a new file from creation to a rename over its target, with two fields holding the state.
 * file_ is set while the stream is open, and pending_ while this object still owes the file a
 * removal. A create call sets both, finish() clears file_, and commit(), keep() or abandon()
 * clears pending_ through release().
 */
#include "platform/file_replacement.h"

namespace korva::platform {

FileReplacement::~FileReplacement() { abandon(); }

bool FileReplacement::opened(FILE* file, NewFileMode mode) {
  if (file == nullptr) return false;
  file_ = file;
  mode_ = mode;
  pending_ = true;
  return true;
}

bool FileReplacement::create_beside(const std::string& target, NewFileMode mode, bool follow_links, PathForm form) {
  // An object used again first drops its earlier file, while native_path_ still names it.
  abandon();
  // A resolved target is in the file system's own form already.
  native_target_ = follow_links ? resolve_links(target, form) : native_path(target, form);
  target_ = follow_links ? native_target_ : target;
  // A file that takes the target's mode starts private to this run (mkstemp's
  // 0600): its bytes are nobody else's to read before the mode is the target's.
  const bool private_until_finished = mode != NewFileMode::OfAnyNewFile;
  const std::string& beside = native_target_;
  FILE* file = create_removed_on_interrupt(
      &path_,
      [&beside, private_until_finished](std::string* made) {
        return private_until_finished ? create_temp_beside(beside, made, PathForm::Listed)
                                      : create_new_beside(beside, made, PathForm::Listed);
      },
      PathForm::Listed);
  native_path_ = path_;
  return opened(file, mode);
}

bool FileReplacement::create_at(const std::string& path, const std::string& target, NewFileMode mode) {
  abandon();
  target_ = target;
  path_ = path;
  native_target_ = native_path(target);
  native_path_ = native_path(path);
  FILE* file = create_removed_on_interrupt(
      &native_path_, [](std::string* made) { return create_exclusive(*made, PathForm::Listed); }, PathForm::Listed);
  // With no target there is nothing to copy a mode from, and under OfTarget finish() would fail.
  if (target_.empty()) mode = NewFileMode::OfAnyNewFile;
  return opened(file, mode);
}

bool FileReplacement::finish() {
  if (file_ == nullptr) return false;
  bool ok = true;
  if (mode_ != NewFileMode::OfAnyNewFile) {
    const bool given = copy_owner_and_mode(native_target_, native_path_, PathForm::Listed);
    if (mode_ == NewFileMode::OfTarget) ok = given;
  }
  // The call stands before "&& ok" so that an earlier failure never skips the flush or the close.
  ok = flush_to_disk(file_) && ok;
  ok = std::fclose(file_) == 0 && ok;
  file_ = nullptr;
  return ok;
}

RenameResult FileReplacement::commit() {
  // Refused while the stream is open, and after a commit, keep or abandon.
  if (!pending_ || file_ != nullptr) return RenameResult::Failed;
  const RenameResult moved = rename_replace(native_path_, native_target_, PathForm::Listed);
  // After a failed rename pending_ stays true, so the destructor still removes the file.
  if (moved == RenameResult::Ok) release();
  return moved;
}

void FileReplacement::abandon() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  if (!pending_) return;
  // Removed before it is unregistered, so an interrupt between the two still finds it registered.
  remove_file(native_path_, PathForm::Listed);
  release();
}

void FileReplacement::keep() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  if (pending_) release();
}

void FileReplacement::release() {
  keep_on_interrupt(native_path_, PathForm::Listed);
  pending_ = false;
}

}  // namespace korva::platform
