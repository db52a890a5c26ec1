#pragma once
// The object under `korva::Archive`, for the command line alone: what it must
// print and do that no other program needs (its listings, extraction into a
// folder named after the archive with the image tool) works on it directly.

#include "archive/viv_archive.h"
#include "korva/archive.h"

namespace korva {

class ArchiveInternals {
 public:
  static VivArchive& core(Archive& archive) {
    archive.settle();
    return *archive.archive_;
  }
};

}  // namespace korva
