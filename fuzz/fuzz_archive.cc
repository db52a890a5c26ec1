// Arbitrary bytes opened as an archive, then listed every way and extracted
// into a scratch folder: nothing may crash or read out of bounds. Then the
// same bytes opened to salvage them: every member kept lies whole inside the
// file, and every member left out is one the header counts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/listings.h"
#include "app/run_state.h"
#include "base/console_log.h"
#include "korva/archive.h"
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
  korva::Archive archive;
  const korva::Error e = archive.open(path);
  korva::list_contents(archive, path, korva::console(), false);
  korva::list_contents(archive, path, korva::console(), true);
  korva::list_layout(archive, path, korva::console());
  if (e == korva::Error::Ok && archive.member_count() < 64) {
    // Members are written flat; names from the input decide where, within the safety rule.
    archive.extract("*", std::string(), (size & 1) != 0);
  }
  archive.close();

  korva::OpenOptions salvage;
  salvage.salvage = true;
  if (archive.open(path, salvage) == korva::Error::Ok) {
    korva::list_contents(archive, path, korva::console(), false);
    const uint32_t count = archive.header().count;
    for (const korva::ArchiveMember& m : archive.members()) {
      if (uint64_t{m.offset} + m.size > size) std::abort();
    }
    for (const korva::LeftOutMember& m : archive.left_out()) {
      if (m.record > m.last || m.last >= count) std::abort();
    }
    if (archive.member_count() < 64) archive.extract("*", std::string(), (size & 2) != 0);
    if (archive.add("x", std::vector<uint8_t>{1}) == korva::Error::Ok) std::abort();
  }
  archive.close();
  return 0;
}
