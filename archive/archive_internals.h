#pragma once
// The object under `korva::Archive`, for the command line alone: what it must
// print and do that no other program needs (its listings, extraction into a
// folder named after the archive with the image tool) works on it directly.

#include <mutex>

#include "archive/viv_archive.h"
#include "korva/archive.h"

namespace korva {

struct Archive::State {
  explicit State(ConsoleLog* log) : core(log) {}
  VivArchive core;
  // Calls that only read may settle the table and move the file's position:
  // they take turns.
  std::mutex reading;
  // Above 0 while a callback of the caller's runs: the table must hold still.
  int callouts = 0;
};

class ArchiveInternals {
 public:
  static VivArchive& core(Archive& archive) {
    archive.settle();
    return archive.state_->core;
  }
};

}  // namespace korva
