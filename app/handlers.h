#pragma once
// The command handlers. Each gets the command word and the arguments after it
// (at least as many as the command needs; the command line has checked that)
// and returns the run's result.

#include <string>
#include <vector>

#include "base/error_code.h"

namespace korva {

using Args = std::vector<std::string>;


int handle_list(const std::string& word, const Args& args);      // -l -L +l
int handle_find(const Args& args);                               // -f
int handle_extract(const std::string& word, const Args& args);   // -e -E
int handle_add(const std::string& word, const Args& args);       // -a +a
int handle_delete(const Args& args);                             // -d
int handle_create(const Args& args);                             // -n
int handle_convert(const std::string& word, const Args& args);   // -V -v +v
int handle_loose_files(const std::string& word, const Args& args);  // -c -u

}  // namespace korva
