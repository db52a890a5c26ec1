// What the page's archives are compared with: the same edits made by the
// library natively. Builds against the public headers alone.
//
//   edits OUT FORM BASE SCRIPT
//
// BASE is an archive to open, or "new:VARIANT:FORM" for a new one (numbers as
// in korva/archive.h). SCRIPT has one edit a line, its fields split by tabs:
//   add    c|s NAME PATH     a file, compressed or stored
//   bytes  NAME TEXT         a member holding TEXT (names the page cannot make)
//   replace INDEX c|s PATH
//   remove NAME
// The result is written to OUT in FORM.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <korva/archive.h>
#include <korva/errors.h>

namespace {

std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> fields;
  size_t at = 0;
  for (;;) {
    const size_t tab = line.find('\t', at);
    fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
    if (tab == std::string::npos) return fields;
    at = tab + 1;
  }
}

korva::Storage storage_of(const std::string& field) {
  return field == "c" ? korva::Storage::Compressed : korva::Storage::Stored;
}

int fail(const std::string& what, korva::Error e) {
  std::fprintf(stderr, "edits: %s: %s\n", what.c_str(), korva::error_message(e));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: edits OUT FORM BASE SCRIPT\n");
    return 2;
  }
  const std::string out = argv[1];
  const auto form = static_cast<korva::ArchiveForm>(std::atoi(argv[2]));
  const std::string base = argv[3];
  korva::Archive archive;
  korva::Error e;
  if (base.rfind("new:", 0) == 0) {
    const int variant = base[4] - '0', new_form = base[6] - '0';
    e = archive.create(out + ".new", static_cast<korva::ArchiveVariant>(variant),
                       static_cast<korva::ArchiveForm>(new_form));
    std::remove((out + ".new").c_str());
  } else {
    e = archive.open(base);
  }
  if (e != korva::Error::Ok) return fail(base, e);

  std::ifstream script(argv[4], std::ios::binary);
  std::string line;
  while (std::getline(script, line)) {
    if (line.empty()) continue;
    const std::vector<std::string> f = fields_of(line);
    if (f[0] == "add" && f.size() == 4) {
      e = archive.add_file(f[2], f[3], storage_of(f[1]));
    } else if (f[0] == "bytes" && f.size() == 3) {
      e = archive.add(f[1], std::vector<uint8_t>(f[2].begin(), f[2].end()));
    } else if (f[0] == "replace" && f.size() == 4) {
      e = archive.replace_file(std::stoul(f[1]), f[3], storage_of(f[2]));
    } else if (f[0] == "remove" && f.size() == 2) {
      e = archive.remove(f[1]);
    } else {
      std::fprintf(stderr, "edits: cannot read the line '%s'\n", line.c_str());
      return 2;
    }
    if (e != korva::Error::Ok) return fail(line, e);
  }
  e = archive.write(out, form);
  return e == korva::Error::Ok ? 0 : fail(out, e);
}
