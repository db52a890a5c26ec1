// Finds a member by its exact name, lists the variants, reads the layout and
// tells why an archive could not be opened, through the public API alone.
#include <cstdio>
#include <korva/archive.h>

int main(int argc, char** argv) {
  if (argc < 3) return std::fprintf(stderr, "usage: find_name ARCHIVE NAME\n"), 2;
  for (korva::ArchiveVariant v : korva::archive_variants()) std::printf("variant %s\n", korva::variant_name(v));
  korva::Archive archive;
  if (archive.open(argv[1]) != korva::Error::Ok) {
    const korva::ErrorDetail why = archive.last_error();
    return std::printf("cannot %s '%s': %s\n", why.step.c_str(), why.path.c_str(), why.reason.c_str()), 1;
  }
  for (size_t index : archive.find_exact(argv[2])) std::printf("'%s' is member %zu\n", argv[2], index);
  korva::ArchiveLayout layout;
  archive.layout(&layout);
  std::printf("%zu members, %u data bytes, %u padding, sum %u of %u\n", layout.members.size(), layout.data_bytes,
              layout.header_pad + layout.data_pad, layout.sum, layout.header.archive_size);
  return 0;
}
