// Arbitrary list files run as extract and delete batches against a small
// archive, in the current (scratch) folder.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "app/list_file.h"
#include "app/run_state.h"
#include "archive/archive_state.h"
#include "base/console_log.h"
#include "platform/platform.h"
#include "support/archive_builder.h"

namespace {

// Replaces whatever the file held; when it cannot be opened, the call returns without a word and
// the caller goes on.
void write_bytes(const std::string& path, const std::string& bytes) {
  FILE* out = korva::platform::open_file(path, "wb");
  if (!out) return;
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fclose(out);
}

// Three members: a.fsh (a RefPack stream of ten 'a'), b.txt, sub/c.txt.
std::string small_archive() {
  // The length is given because the stream holds zero bytes. Behind the size 00 00 0A (10), 0x19
  // 0x00 takes one literal, 'a', then copies 9 bytes from distance 1; 0xFC ends it.
  const std::string stream("\x10\xFB\x00\x00\x0A\x19\x00\x61\xFC", 9);
  return korva::test::build_archive(korva::test::Form::Plain,
                                    {{"a.fsh", stream}, {"b.txt", "bbbb"}, {"sub/c.txt", "cccc"}});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    korva::set_silent();
    return true;
  }();
  (void)quiet;
  // The first byte picks the batch, so an empty input has none, and `size - 1` below would wrap.
  if (size < 1) return 0;
  static const std::string archive_bytes = small_archive();
  // Written anew for each input, since a delete batch may have changed it.
  write_bytes("list-fuzz.viv", archive_bytes);
  korva::platform::remove_file("list-fuzz.viv.bak");
  write_bytes("names.lst", std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  static korva::RunState run(korva::console());
  if (run.open_archive("list-fuzz.viv") != korva::Error::Ok) return 0;
  // Bit 1 picks delete over extract and bit 0 sets the second field: 3 gives a delete with it
  // true.
  const korva::Batch batch{(data[0] & 2) ? korva::BatchDelete : korva::BatchExtract, (data[0] & 1) != 0};
  korva::run_list_file(run, "names.lst", batch);
  // `run` is static and outlives this input, so its archive is closed before the next one rewrites
  // the file.
  run.archive.close();
  return 0;
}
