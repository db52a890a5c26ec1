// Arbitrary bytes opened as an archive, then listed every way and extracted
// into a scratch folder: nothing may crash or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "app/run_state.h"
#include "archive/viv_archive.h"
#include "base/console_log.h"
#include "platform/platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    korva::set_silent();
    return true;
  }();
  (void)quiet;
  const std::string path = "fuzz-input.viv";
  FILE* out = korva::platform::open_file(path, "wb");
  if (!out) return 0;
  std::fwrite(data, 1, size, out);
  std::fclose(out);
  korva::VivArchive viv;
  korva::ErrorCode e = viv.open(path);
  viv.list_contents(false);
  viv.list_contents(true);
  viv.list_layout();
  if (e == 0 && viv.entries.size() < 64) {
    // Members are written flat; names from the input decide where, within the safety rule.
    viv.extract("*", (size & 1) != 0, korva::ExtractFlat, nullptr);
  }
  viv.close();
  viv.release_entries();
  return 0;
}
