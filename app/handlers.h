#pragma once
// The command handlers. Each gets the run, what its command word asks for
// (the word's row in the command table) and the arguments after the word
// (at least as many as the command needs; the command line has checked
// that), and returns the run's result.

#include <string>
#include <vector>

#include "app/list_file.h"
#include "app/run_state.h"
#include "korva/archive.h"
#include "korva/errors.h"

namespace korva {

using Args = std::vector<std::string>;

/// Which listing a listing word prints.
enum class Listing {
  Detailed,   ///< -l: every member with its place
  NamesOnly,  ///< -L: the names alone
  Layout,     ///< +l: padding, gaps and the sums
};

/// What a command word asks of its handler, beside its arguments.
struct CommandSettings {
  /// What each line of an "@list" argument runs (where one is taken).
  BatchKind batch = BatchNone;
  /// -E: RefPack members are written decoded.
  bool decode = false;
  /// +a: files go in compressed; -c: files are compressed, not uncompressed.
  bool compress = false;
  Listing listing = Listing::Detailed;
  /// -v, +v, -V: the form the archive is converted to.
  ArchiveForm form = ArchiveForm::Plain;
};

Error handle_list(RunState& run, const CommandSettings& settings, const Args& args);         // -l -L +l
Error handle_find(RunState& run, const CommandSettings& settings, const Args& args);         // -f
Error handle_extract(RunState& run, const CommandSettings& settings, const Args& args);      // -e -E
Error handle_add(RunState& run, const CommandSettings& settings, const Args& args);          // -a +a
Error handle_delete(RunState& run, const CommandSettings& settings, const Args& args);       // -d
Error handle_create(RunState& run, const CommandSettings& settings, const Args& args);       // -n
Error handle_convert(RunState& run, const CommandSettings& settings, const Args& args);      // -V -v +v
Error handle_loose_files(RunState& run, const CommandSettings& settings, const Args& args);  // -c -u
/// --test: checks each archive whole.
Error handle_test(RunState& run, const Args& archives);
/// --stack: the archives merged in load order: listed, extracted (--output-dir)
/// or written as one archive (--into).
Error handle_stack(RunState& run, const Args& archives);
/// "korva: <archive>: <why> (<code>)" on standard error, for an archive that
/// a command which prints nothing else on standard output could not open.
void tell_not_opened(ConsoleLog& log, const std::string& path, Error opened);

}  // namespace korva
