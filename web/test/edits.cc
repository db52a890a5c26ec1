// What the page's archives are compared with: the same edits made by the
// library natively. Builds against the public headers alone.
//
//   edits OUT FORM BASE SCRIPT
//   edits --kinds
//
// BASE is an archive to open, or "new:VARIANT:FORM" for a new one (by the
// library's names, "new:BIGF:bigviv"). SCRIPT has one edit a line, its fields
// split by tabs:
//   add    c|s NAME PATH     a file, compressed or stored
//   append c|s NAME PATH     the same as a new member, even beside one of its name
//   bytes  NAME TEXT         a member holding TEXT (names the page cannot make)
//   replace INDEX c|s PATH
//   remove NAME              every member of the name
//   remove_at INDEX          the member at INDEX alone
// The result is written to OUT in the form FORM names.
// --kinds prints the forms the library knows ("forms: plain aligned bigviv"),
// then each variant, a line each, with the forms it can be written in
// ("variant: BIGF plain aligned bigviv").
#include <cstdio>
#include <fstream>
#include <optional>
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
  if (argc == 2 && std::string(argv[1]) == "--kinds") {
    std::printf("forms:");
    for (korva::ArchiveForm f : korva::archive_forms()) std::printf(" %s", korva::form_name(f));
    std::printf("\n");
    for (korva::ArchiveVariant v : korva::archive_variants()) {
      std::printf("variant: %s", korva::variant_name(v));
      for (korva::ArchiveForm f : korva::archive_forms()) {
        if (korva::variant_has_form(v, f)) std::printf(" %s", korva::form_name(f));
      }
      std::printf("\n");
    }
    return 0;
  }
  if (argc != 5) {
    std::fprintf(stderr, "usage: edits OUT FORM BASE SCRIPT\n");
    return 2;
  }
  const std::string out = argv[1];
  const std::optional<korva::ArchiveForm> form = korva::parse_form(argv[2]);
  if (!form) {
    std::fprintf(stderr, "edits: no form '%s'\n", argv[2]);
    return 2;
  }
  const std::string base = argv[3];
  korva::Archive archive;
  korva::Error e;
  if (base.rfind("new:", 0) == 0) {
    const size_t colon = base.find(':', 4);
    const std::optional<korva::ArchiveVariant> variant = korva::parse_variant(base.substr(4, colon - 4));
    const std::optional<korva::ArchiveForm> new_form =
        colon == std::string::npos ? std::nullopt : korva::parse_form(base.substr(colon + 1));
    if (!variant || !new_form) {
      std::fprintf(stderr, "edits: cannot read '%s'\n", base.c_str());
      return 2;
    }
    e = archive.create(out + ".new", *variant, *new_form);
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
    } else if (f[0] == "append" && f.size() == 4) {
      e = archive.append_file(f[2], f[3], storage_of(f[1]));
    } else if (f[0] == "bytes" && f.size() == 3) {
      e = archive.add(f[1], std::vector<uint8_t>(f[2].begin(), f[2].end()));
    } else if (f[0] == "replace" && f.size() == 4) {
      e = archive.replace_file(std::stoul(f[1]), f[3], storage_of(f[2]));
    } else if (f[0] == "remove" && f.size() == 2) {
      e = archive.remove(f[1]);
    } else if (f[0] == "remove_at" && f.size() == 2) {
      e = archive.remove_at(std::stoul(f[1]));
    } else {
      std::fprintf(stderr, "edits: cannot read the line '%s'\n", line.c_str());
      return 2;
    }
    if (e != korva::Error::Ok) return fail(line, e);
  }
  e = archive.write(out, *form);
  return e == korva::Error::Ok ? 0 : fail(out, e);
}
