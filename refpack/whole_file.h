#pragma once
// The steps of -c and -u on loose files, each rewritten in place: the file
// read whole, and its new content put in its place. The old content is never
// lost: the new content goes to a new file beside the real one (links are
// followed), flushed, given the original's permissions, and renamed over it.

#include <cstdint>
#include <string>

#include "base/byte_block.h"
#include "korva/errors.h"
#include "korva/refpack.h"
#include "platform/platform.h"

namespace korva {

/// The file that a conversion of `path` replaces: through a link, the file it
/// names. `form` tells how `path` names its file; the target comes back in the
/// file system's own form, which every step below takes as a listed path, so
/// that a "\" in a found name is never read as a folder's end.
std::string conversion_target(const std::string& path, platform::PathForm form = platform::PathForm::Typed);
/// Reads a whole file into `block`, which is reused; `size` receives its
/// length. Where the file was just seen to be a `regular` one, it is opened
/// for writing as well if it can be, and `writable` tells whether it could,
/// which a file must be to be replaced. ERR_READ when it cannot be opened, is
/// 3 bytes or shorter, is 4 GiB or longer, or cannot be read whole;
/// ERR_FAILURE when there is no memory for its bytes.
Error read_file_into(const std::string& path, bool regular, ByteBlock* block, uint32_t* size, bool* writable,
                     platform::PathForm form = platform::PathForm::Typed);
/// Puts what a RefPack stream decodes to in the place of the file at `real`,
/// decoded through a window straight into the new file, whatever size the
/// stream declares. `result` tells how the decode ended; where it did not
/// decode (`decoded()` false) the file is left as it was, with 0, or
/// ERR_FAILURE for want of memory, ERR_WRITE when the new file took no more.
/// 0, ERR_OPEN or ERR_WRITE once decoded.
Error write_file_decoded(const std::string& real, const uint8_t* stream, size_t n, RefpackResult* result);
/// Puts the converted bytes in the place of the file at `real` (a conversion
/// target), which must be known to be writable in place: 0, ERR_OPEN when no
/// new file can be made beside it, or ERR_WRITE.
Error write_file_content(const std::string& real, const uint8_t* data, size_t n);

}  // namespace korva
