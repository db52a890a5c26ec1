// A stack of archives as a loader sees it: later archives override earlier
// ones name by name. The view is worked out from the members' names alone;
// writing it reads the winning copies as stored, never decoding them.
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive/archive_state.h"
#include "korva/archive.h"

namespace korva {

namespace {

/// The name as the loader compares it.
std::string name_key(const std::string& name, bool ignore_case) {
  if (!ignore_case) return name;
  std::string key = name;
  // ASCII only: a case-blind file system folds more, but names in archives
  // are ASCII in practice, and bytes past 127 stay exact rather than guessed.
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

void fill_view(const std::vector<const Archive*>& stack, const StackOptions& options, std::vector<StackEntry>* view) {
  std::unordered_map<std::string, size_t> by_key;
  for (size_t a = 0; a < stack.size(); ++a) {
    const size_t count = stack[a]->member_count();
    // A piece at a time, so that a large archive is not copied whole.
    constexpr size_t kPiece = 4096;
    for (size_t first = 0; first < count; first += kPiece) {
      const std::vector<ArchiveMember> piece = stack[a]->members(first, kPiece);
      for (size_t k = 0; k < piece.size(); ++k) {
        const StackCopy copy{a, first + k};
        const auto [at, added] = by_key.try_emplace(name_key(piece[k].name, options.ignore_case), view->size());
        if (added) {
          view->push_back(StackEntry{piece[k].name, copy, {}});
          continue;
        }
        StackEntry& entry = (*view)[at->second];
        entry.overridden.push_back(entry.winner);
        entry.winner = copy;
        entry.name = piece[k].name;
      }
    }
  }
}

}  // namespace

Error merge_stack(const std::vector<const Archive*>& stack, std::vector<StackEntry>* view,
                  const StackOptions& options) {
  view->clear();
  for (const Archive* archive : stack) {
    if (archive == nullptr || !archive->is_open()) return Error::Failure;
  }
  try {
    fill_view(stack, options, view);
  } catch (const std::bad_alloc&) {
    view->clear();
    view->shrink_to_fit();
    return Error::Failure;
  }
  return Error::Ok;
}

Error write_stack(const std::vector<const Archive*>& stack, const std::vector<StackEntry>& view,
                  const std::string& path, ErrorDetail* detail) {
  const auto fail = [detail, &path](Error code, const char* step, size_t member = ErrorDetail::kNoMember) {
    if (detail != nullptr) {
      *detail = ErrorDetail{};
      detail->code = code;
      detail->step = step;
      detail->path = path;
      detail->reason = error_message(code);
      detail->member = member;
    }
    return code;
  };
  if (stack.empty()) return fail(Error::Failure, "write");
  for (const Archive* archive : stack) {
    if (archive == nullptr || !archive->is_open()) return fail(Error::Failure, "write");
  }
  for (const StackEntry& entry : view) {
    if (entry.winner.archive >= stack.size()) return fail(Error::Bounds, "write");
  }
  // The first archive opened afresh and emptied is the new one's model: its
  // variant, form, size field's byte order and tag go to the new file.
  Archive merged;
  const Error opened = merged.open(stack[0]->state_->location());
  if (opened != Error::Ok) {
    if (detail != nullptr) *detail = merged.last_error();
    return opened;
  }
  for (size_t i = merged.member_count(); i > 0; --i) merged.remove_at(i - 1);
  try {
    std::vector<uint8_t> bytes;
    for (size_t n = 0; n < view.size(); ++n) {
      const StackEntry& entry = view[n];
      const Archive& from = *stack[entry.winner.archive];
      const Error read = from.read_member(entry.winner.member, &bytes, false);
      if (read != Error::Ok) {
        ErrorDetail why = from.last_error();
        fail(read, "load", n);
        if (detail != nullptr) {
          detail->other_path = why.path;
          if (!why.reason.empty()) detail->reason = why.reason;
        }
        return read;
      }
      const Error added = merged.add(entry.name, std::move(bytes), Storage::Stored);
      bytes = std::vector<uint8_t>();
      if (added != Error::Ok) {
        if (detail != nullptr) *detail = merged.last_error();
        return added;
      }
    }
  } catch (const std::bad_alloc&) {
    return fail(Error::Failure, "load");
  }
  const Error written = merged.write(path, merged.form());
  if (written != Error::Ok && detail != nullptr) *detail = merged.last_error();
  return written;
}

}  // namespace korva
