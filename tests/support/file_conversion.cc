#include "support/file_conversion.h"

#include "base/console_log.h"
#include "refpack/loose_conversions.h"

namespace korva::test {

Error convert_in_place(const std::string& path, bool uncompress, ConsoleLog* dots, CompressionLevel level,
                       RefpackResult* decoded) {
  ConsoleLog nowhere;
  Error outcome = Error::Ok;
  int told = 0;
  LooseFileConversions::Telling telling;
  telling.heading = [](const std::string&) {};
  telling.outcome = [&](const std::string&, Error result) {
    outcome = result;
    ++told;
  };
  telling.stream = [&](const std::string&, const RefpackResult& result) {
    if (decoded != nullptr) *decoded = result;
  };
  {
    // One thread: the dots come as the encoder makes them, as in a run of one file.
    LooseFileConversions conversions(uncompress, 1, dots != nullptr ? *dots : nowhere, telling, level);
    conversions.add(path);
    conversions.deliver_all();
  }
  // A conversion that told no outcome, or more than one, is no answer.
  return told == 1 ? outcome : Error::Failure;
}

}  // namespace korva::test
