#pragma once
// Whole files in and out of data buffers, and the loose files that -c and -u
// rewrite in place.

#include <cstdint>
#include <string>

#include "base/byte_block.h"
#include "korva/errors.h"
#include "platform/platform.h"
#include "refpack/data_buffer.h"

namespace korva {

/// Reads a whole file into `buffer`. False when it cannot be opened, is 3 bytes
/// or shorter, is 4 GiB or longer, or cannot be read whole.
bool read_whole_file(const std::string& path, DataBuffer* buffer);

/// Compress or uncompress a loose file in place. The old content is never lost:
/// the new content goes to a new file beside the real one (links are followed),
/// flushed, given the original's permissions, and renamed over it.
/// 0, ERR_OPEN, ERR_READ or ERR_WRITE; ERR_FAILURE, the file untouched, when
/// there was no memory to read or convert it.
/// The encoder's progress dots go to `progress` when given.
Error compress_file(const std::string& path, ConsoleLog* progress = nullptr,
                    CompressionLevel level = CompressionLevel::Standard);
/// `result` (when given) tells how a stream's decode ended; one that does not
/// decode leaves the file as it was (written back, and 0).
Error uncompress_file(const std::string& path, RefpackResult* result);
Error uncompress_file(const std::string& path);

// The steps of a conversion, for callers that run many at once.

/// The file that a conversion of `path` replaces: through a link, the file it
/// names. `form` tells how `path` names its file; the target comes back in the
/// file system's own form, which every step below takes as a listed path, so
/// that a "\" in a found name is never read as a folder's end.
std::string conversion_target(const std::string& path, platform::PathForm form = platform::PathForm::Typed);
/// Reads a whole file into `block`, which is reused; `size` receives its length.
/// False as for read_whole_file.
bool read_whole_file(const std::string& path, ByteBlock* block, uint32_t* size);
/// The same, telling why not: ERR_READ as above, ERR_FAILURE when there is no
/// memory for the file's bytes.
Error read_file_into(const std::string& path, ByteBlock* block, uint32_t* size);
/// The same for a file that is to be replaced, opened once for both: where it
/// was just seen to be a `regular` file, it is opened for writing as well if it
/// can be, and `writable` tells whether it could, which a file must be to be
/// replaced (see replace_file_content).
Error read_file_into(const std::string& path, bool regular, ByteBlock* block, uint32_t* size, bool* writable,
                     platform::PathForm form = platform::PathForm::Typed);
Error read_file_into(const std::string& path, DataBuffer* buffer, platform::PathForm form = platform::PathForm::Typed);
/// Puts the converted bytes in the place of the file at `real` (a conversion
/// target) as compress_file does: 0, ERR_OPEN or ERR_WRITE.
Error replace_file_content(const std::string& real, const uint8_t* data, size_t n);
/// Puts what a RefPack stream decodes to in the place of the file at `real`,
/// decoded through a window straight into the new file, whatever size the
/// stream declares. `result` tells how the decode ended; where it did not
/// decode (`decoded()` false) the file is left as it was, with 0, or
/// ERR_FAILURE for want of memory, ERR_WRITE when the new file took no more.
/// 0, ERR_OPEN or ERR_WRITE once decoded.
Error write_file_decoded(const std::string& real, const uint8_t* stream, size_t n, RefpackResult* result);
/// The same for a file already known to be writable in place: 0, ERR_OPEN
/// when no new file can be made beside it, or ERR_WRITE.
Error write_file_content(const std::string& real, const uint8_t* data, size_t n);

}  // namespace korva
