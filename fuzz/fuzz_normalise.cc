// The normal form of a path pattern, checked for the properties that the
// expansion relies on; the input is one argument as typed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fileset/file_set.h"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string argument(reinterpret_cast<const char*>(data), size);
  const std::string normal = korva::FileSet::normalise(argument);

  // Only "/" separates, and the option part is gone.
  check(normal.find('\\') == std::string::npos);
  check(normal.find('@') == std::string::npos);
  check(normal.find('\0') == std::string::npos);

  // Every "**" is a component of its own with a "/" behind it, so the
  // expansion can always remove "**/" as one piece.
  for (size_t at = normal.find("**"); at != std::string::npos; at = normal.find("**", at + 1)) {
    check(at == 0 || normal[at - 1] == '/');
    check(at + 2 < normal.size() && normal[at + 2] == '/');
  }

  // Runs of dots have become ".." steps: no component begins with three dots.
  for (size_t begin = 0; begin <= normal.size();) {
    size_t end = normal.find('/', begin);
    if (end == std::string::npos) end = normal.size();
    check(std::string_view(normal).substr(begin, end - begin).substr(0, 3) != "...");
    begin = end + 1;
  }

  // The normal form is its own normal form.
  check(korva::FileSet::normalise(normal) == normal);
  return 0;
}
