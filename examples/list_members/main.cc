// Lists an archive's members with their sizes, and the decoded size of each
// compressed one; then writes a BIGVIV copy when a second path is given.
#include <cstdio>
#include <vector>

#include <korva/archive.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: list_members archive [bigviv-copy]\n");
    return 2;
  }
  korva::Archive archive;
  if (korva::Error e = archive.open(argv[1]); e != korva::Error::Ok) {
    std::fprintf(stderr, "cannot open %s: %s\n", argv[1], korva::error_message(e));
    return 1;
  }
  const std::vector<korva::ArchiveMember> members = archive.members();
  for (size_t i = 0; i < members.size(); ++i) {
    std::vector<uint8_t> bytes;
    if (archive.read_member(i, &bytes, true) != korva::Error::Ok) return 1;
    std::printf("%s %u %zu\n", members[i].name.c_str(), members[i].size, bytes.size());
  }
  if (argc > 2 && archive.write(argv[2], korva::ArchiveForm::Bigviv) != korva::Error::Ok) return 1;
  return 0;
}
