// pack_folder FOLDER ARCHIVE OUT: packs every file below FOLDER into a new
// ARCHIVE (compressed, member names with their folders, '/' between them),
// then extracts the whole archive into OUT.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <korva/archive.h>
#include <korva/version.h>

namespace fs = std::filesystem;

int fail(const char* what, korva::Error e) {
  std::fprintf(stderr, "%s: %s\n", what, korva::error_message(e));
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: pack_folder FOLDER ARCHIVE OUT (KORVA %s)\n", korva::version());
    return 2;
  }
  const fs::path folder = argv[1];
  std::vector<fs::path> files;
  // The list is complete before create() runs, so a new ARCHIVE placed inside FOLDER is not packed
  // into itself.
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  // Directory iteration has no specified order; sorting makes the add_file calls come in the same
  // order for the same tree.
  std::sort(files.begin(), files.end());

  korva::Archive archive;
  if (korva::Error e = archive.create(argv[2], korva::ArchiveForm::Aligned); e != korva::Error::Ok) {
    return fail("create", e);
  }
  for (const fs::path& file : files) {
    // With FOLDER "data", the file "data/a/b.txt" becomes member "a/b.txt"; generic_string() gives
    // '/' on Windows too.
    const std::string name = fs::relative(file, folder).generic_string();
    if (korva::Error e = archive.add_file(name, file.string(), korva::Storage::Compressed); e != korva::Error::Ok) {
      return fail(name.c_str(), e);
    }
  }
  const korva::Progress show = [](uint64_t done, uint64_t total) {
    // uint64_t is not the same type on every platform, so both values are cast to what %llu
    // expects.
    std::printf("packed %llu of %llu bytes\n", static_cast<unsigned long long>(done),
                static_cast<unsigned long long>(total));
    return true;
  };
  if (korva::Error e = archive.save(false, show); e != korva::Error::Ok) return fail("save", e);

  std::vector<korva::SkippedMember> skipped;
  if (korva::Error e = archive.extract("*", argv[3], true, &skipped); e != korva::Error::Ok) {
    // Skipped members are printed only when extract fails, each with its own reason ahead of the
    // overall error.
    for (const korva::SkippedMember& s : skipped) std::fprintf(stderr, "%s: %s\n", s.name.c_str(), s.reason.c_str());
    return fail("extract", e);
  }
  for (const korva::ArchiveMember& m : archive.members()) {
    // A decoded_size of 0 falls back to size: 300 and 120 print "300 -> 120", 0 and 120 print "120
    // -> 120".
    std::printf("%s %u -> %u\n", m.name.c_str(), m.decoded_size != 0 ? m.decoded_size : m.size, m.size);
  }
  return 0;
}
