#pragma once
// The listings, -f and --test as JSON documents, for programs that read
// them. Names are bytes in the format: each comes as a "name" string and,
// where its bytes are not valid UTF-8, also as "name_bytes" in hex, so that
// nothing is lost.

#include <string>
#include <string_view>
#include <vector>

#include "base/console_log.h"
#include "korva/archive.h"

namespace korva {

/// The text as a JSON string, quotes included; bytes that are not UTF-8
/// become U+FFFD.
std::string json_string(std::string_view text);

/// `"name": ...` and, for bytes that are not UTF-8, `, "name_bytes": "<hex>"`.
std::string json_name_fields(std::string_view name);

/// `"archive": ...` and, for bytes that are not UTF-8, `, "archive_bytes": "<hex>"`.
std::string json_archive_fields(std::string_view path);

/// -l (and -L with `names_only`: index and name alone) as one document.
void json_contents(const Archive& archive, const std::string& path, ConsoleLog& log, bool names_only);
/// +l: the contents and the layout: each member's gap behind it, the padding
/// before the first, and the file's length as it is now.
void json_layout(const Archive& archive, const std::string& path, ConsoleLog& log);
/// -f: the members that fit the masks, each read name first, as -f reads them.
void json_found(const Archive& archive, const std::string& path, const std::vector<std::string>& masks,
                ConsoleLog& log);
/// An archive that could not be opened, in place of any of the above.
void json_open_failure(const std::string& path, Error error, ConsoleLog& log);

/// One archive's result of --test: an element of the "archives" array.
std::string json_test_result(const std::string& path, Error opened, const Archive& archive,
                             const std::vector<ArchiveProblem>& problems);

}  // namespace korva
