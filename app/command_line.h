#pragma once

#include <string>

namespace korva {

/// Writes the banner, reads the prefix options and the command word, checks the
/// argument count and runs the command. The result is the process exit code.
int run_command_line(int argc, char** argv);

/// The three banner lines (each 69 bytes and a line end), as written to stderr.
const char* banner_text();

/// The banner with its box drawn in UTF-8, as a terminal that shows UTF-8 gets it.
std::string banner_in_utf8(const std::string& banner);

}  // namespace korva
