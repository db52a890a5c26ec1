#pragma once
// "@list" arguments: one name per line, each handed to the command's operation.

#include <string>

#include "base/error_code.h"

namespace korva {

enum BatchKind {
  BatchExtract = 0,
  BatchUncompress = 1,
  BatchCompress = 2,
  BatchAdd = 3,
  BatchDelete = 4,
};

/// Runs the operation of `kind` once per line of the list file; stops at the
/// first failing line. Add and delete batches rebuild the archive at the end.
/// The result: 0, an ErrorCode, or -1 for an extract line that fits nothing.
/// `transform`: extraction decodes RefPack members, adding compresses the
/// files (the star of the progress lines); the other kinds ignore it.
int run_list_file(const std::string& list_path, BatchKind kind, bool transform = false);

}  // namespace korva
