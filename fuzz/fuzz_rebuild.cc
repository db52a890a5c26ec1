// An arbitrary archive converted to the form the first byte picks, through the
// real rebuild in the current (scratch) folder: whatever opens must keep every
// member's bytes through the conversion.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive_state.h"
#include "archive/member_stream.h"
#include "platform/platform.h"

namespace {

std::vector<std::string> member_bytes(korva::ArchiveState& viv) {
  std::vector<std::string> all;
  korva::MemberReader reader(viv.file());
  for (const korva::TableEntry& e : viv.entries()) {
    if (!reader.holds(e.offset, e.size)) return {};
    std::string bytes(e.size, '\0');
    if (!reader.read(e.offset, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size())) return {};
    all.push_back(std::move(bytes));
  }
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string path = "fuzz-rebuild.viv";
  korva::platform::remove_file(path + ".bak");
  // What an earlier input's failed rebuild may have left; every run starts clean.
  korva::platform::remove_file("tmp.viv");
  FILE* out = korva::platform::open_file(path, "wb");
  if (!out) return 0;
  std::fwrite(data + 1, 1, size - 1, out);
  std::fclose(out);
  korva::ArchiveState viv;
  if (viv.open(path) != korva::Error::Ok || viv.entries().size() > 64) return 0;
  const std::vector<std::string> before = member_bytes(viv);
  if (before.size() != viv.entries().size()) return 0;  // some member lies outside the file
  static const korva::ArchiveForm kForms[] = {korva::ArchiveForm::Plain, korva::ArchiveForm::Aligned,
                                              korva::ArchiveForm::Bigviv};
  if (!viv.set_form(kForms[data[0] % 3])) return 0;
  const korva::Error e = viv.save_in_place(true, "tmp.viv");
  if (e != korva::Error::Ok) {
    // Only a member of size 0 or without a name stops a conversion: then the
    // archive must still be the input, byte for byte.
    viv.close();
    FILE* in = korva::platform::open_file(path, "rb");
    if (!in) std::abort();
    std::string now;
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;) now.append(chunk, n);
    std::fclose(in);
    if (now != std::string(reinterpret_cast<const char*>(data) + 1, size - 1)) std::abort();
    return 0;
  }
  const std::vector<std::string> after = member_bytes(viv);
  if (after != before) std::abort();
  return 0;
}
