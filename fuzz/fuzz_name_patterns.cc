// The matchers against literal transcriptions of their rules; the input is a
// pattern and a name separated by the first NUL byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fileset/name_patterns.h"
#include "support/reference_matchers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t cut = input.find('\0');
  if (cut == std::string::npos) return 0;
  std::string pattern = input.substr(0, cut);
  std::string name = input.substr(cut + 1);
  if (name.find('\0') != std::string::npos) return 0;
  // The transcriptions are exponential: keep them to sizes they can finish.
  if (pattern.size() > 12 || name.size() > 16) {
    (void)korva::glob_match(pattern, name);
    (void)korva::wildcard_match(pattern, name);
    (void)korva::pattern_list_match(pattern, name);
    return 0;
  }
  if (korva::glob_match(pattern, name) != korva::test::reference_glob_match(pattern.c_str(), name.c_str()))
    std::abort();
  for (bool exact : {false, true}) {
    if (korva::wildcard_match(pattern, name, exact) !=
        korva::test::reference_wildcard_match(pattern.c_str(), name.c_str(), exact))
      std::abort();
  }
  return 0;
}
