#pragma once
// What the POSIX files of the platform share: new files of fresh names, and
// files that an interrupt removes, named relative to a folder held open.

#include <string>

namespace korva::platform {

/// Makes a new file ".korva-" and eight more characters that no entry has
/// (O_EXCL, never through a link) in `folder` ("" or ending in "/"), relative
/// to the folder open as `dir` (AT_FDCWD: the current one), for writing, with
/// the permissions any new file gets (0666 less the umask). The descriptor, or
/// -1 with errno; `name` receives `folder` and the new name.
int create_fresh_file(int dir, const std::string& folder, std::string* name);

/// As remove_on_interrupt, for the file `name` directly below the folder open
/// as `folder` (-1: `name` is a plain path). The folder must stay open until
/// keep_on_interrupt_at.
void remove_on_interrupt_at(int folder, const std::string& name);
void keep_on_interrupt_at(int folder, const std::string& name);

}  // namespace korva::platform
