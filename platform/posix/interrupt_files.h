#pragma once
// Files that an interrupt removes, named relative to a folder held open.

#include <string>

namespace korva::platform {

/// As remove_on_interrupt, for the file `name` directly below the folder open
/// as `folder` (-1: `name` is a plain path). The folder must stay open until
/// keep_on_interrupt_at.
void remove_on_interrupt_at(int folder, const std::string& name);
void keep_on_interrupt_at(int folder, const std::string& name);

}  // namespace korva::platform
