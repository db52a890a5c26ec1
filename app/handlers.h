#pragma once
// The command handlers. Each gets the command word, the arguments after it
// (at least as many as the command needs; the command line has checked that)
// and the kind of batch an "@list" argument runs for it, and returns the
// run's result.

#include <string>
#include <vector>

#include "app/list_file.h"
#include "korva/errors.h"

namespace korva {

using Args = std::vector<std::string>;

Error handle_list(const std::string& word, const Args& args, BatchKind batch);         // -l -L +l
Error handle_find(const std::string& word, const Args& args, BatchKind batch);         // -f
Error handle_extract(const std::string& word, const Args& args, BatchKind batch);      // -e -E
Error handle_add(const std::string& word, const Args& args, BatchKind batch);          // -a +a
Error handle_delete(const std::string& word, const Args& args, BatchKind batch);       // -d
Error handle_create(const std::string& word, const Args& args, BatchKind batch);       // -n
Error handle_convert(const std::string& word, const Args& args, BatchKind batch);      // -V -v +v
Error handle_loose_files(const std::string& word, const Args& args, BatchKind batch);  // -c -u
/// --test: checks each archive whole.
Error handle_test(const Args& archives);

}  // namespace korva
