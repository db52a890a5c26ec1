// The values the archive's calls give: Variant and Form (from the library's
// own lists), Member, Header and Layout.
#include "common.h"

namespace korva::python {
namespace {

// Registers the Python classes for the library's enums and plain structs. The two enums become
// real enum.Enum classes, built at import from the library's lists, and their class objects are
// stored in EnumClass<...>::type. Member, Header and Layout are pybind11 classes over the C++
// structs, with read-only properties and a repr. A Layout ties them together: it hands out a
// Header and a list of Members.
void define_variants_and_forms(py::module_& m) {
  std::vector<std::pair<std::string, int>> variants;
  // Each value is the C++ enumerator's own integer, and the library's order is the order in which
  // Python iterates the class. Two names with one integer would not give two members: enum.Enum
  // makes the second an alias of the first.
  for (const ArchiveVariant v : archive_variants()) variants.emplace_back(variant_name(v), static_cast<int>(v));
  define_enum(m, "Variant",
              "The kinds of BIG archive, named by their magic.\n\n"
              "BIGF: \"BIGF\", a 16-byte header and 32-bit fields, in the three forms\n"
              "BIG4: \"BIG4\", the BIGF layout, its size field in either byte order\n"
              "BIGH: \"BIGH\", as BIG4\n"
              "C0FB: C0 FB, 24-bit fields, below 16 MiB and 65,536 members, plain form only",
              variants, &EnumClass<ArchiveVariant>::type);
  std::vector<std::pair<std::string, int>> forms;
  for (const ArchiveForm f : archive_forms()) {
    std::string name = form_name(f);
    // Works on the copy in `name`, and by ASCII arithmetic rather than toupper, so the locale has
    // no say: 'p' is 112 - 97 + 65 = 80, 'P'. Characters outside a to z stay as they are.
    for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    forms.emplace_back(name, static_cast<int>(f));
  }
  define_enum(m, "Form",
              "How the members lie in the file.\n\n"
              "PLAIN: members back to back; the size field is the file length\n"
              "ALIGNED: members at multiples of 16\n"
              "BIGVIV: BIGF only, aligned, an \"L222\" record behind the directory",
              forms, &EnumClass<ArchiveForm>::type);
  m.def("variant_has_form", &variant_has_form, py::arg("variant"), py::arg("form"),
        "variant_has_form(variant: Variant, form: Form) -> bool\n\n"
        "Whether archives of the variant can be written in the form (C0FB is only plain; only\n"
        "BIGF has the BIGVIV form).");
}

void define_member(py::module_& m) {
  py::class_<ArchiveMember>(m, "Member", "One member of an archive, as its directory lists it.")
      .def_property_readonly(
          "name", [](const ArchiveMember& member) { return name_to_str(member.name); },
          "The name as str: UTF-8, with bytes that are not UTF-8 kept as surrogates (`surrogateescape`).")
      .def_property_readonly(
          "raw_name", [](const ArchiveMember& member) { return py::bytes(member.name); },
          "The name as the archive holds it.")
      .def_readonly("offset", &ArchiveMember::offset, "Where its bytes lie in the file (0 until it is written).")
      .def_readonly("size", &ArchiveMember::size, "Bytes stored (the compressed size of a RefPack member).")
      .def_readonly("compressed", &ArchiveMember::compressed, "Its stored bytes are a RefPack stream.")
      .def_readonly("decoded_size", &ArchiveMember::decoded_size,
                    "The size its RefPack stream declares; 0 when it is not compressed.")
      .def_readonly("in_file", &ArchiveMember::in_file,
                    "Its bytes lie in the archive's file; False for one added or replaced since the last save.")
      .def("__repr__", [](const ArchiveMember& member) {
        // {!r} quotes the name and escapes its surrogates, so a name that is not UTF-8 still gives
        // a repr that can be printed and encoded.
        return py::str("Member(name={!r}, offset={}, size={}, compressed={}, decoded_size={})")
            .format(name_to_str(member.name), member.offset, member.size, member.compressed, member.decoded_size);
      });
}

// `size_field` and `archive_size` show the same four bytes in two ways. A size of 4096 stored
// little-endian is 00 10 00 00: `size_field` reads 0x00100000, while `archive_size` is 4096 and
// `size_little_endian` is True. Stored big-endian, both are 4096.
void define_header(py::module_& m) {
  py::class_<ArchiveHeader>(m, "Header", "The archive's header as it was read (after create: as save writes it).")
      .def_readonly("variant", &ArchiveHeader::variant, "The Variant.")
      .def_readonly("form", &ArchiveHeader::form, "The Form.")
      .def_readonly("size_field", &ArchiveHeader::size_field,
                    "The size field's four bytes read big-endian (C0FB has none: 0).")
      .def_readonly("size_little_endian", &ArchiveHeader::size_little_endian,
                    "The field holds the archive's size little-endian.")
      .def_readonly("archive_size", &ArchiveHeader::archive_size, "The size the field says, in its byte order.")
      .def_readonly("size_ok", &ArchiveHeader::size_ok, "False: the size field fits no reading of the file's length.")
      .def_readonly("data_offset", &ArchiveHeader::data_offset, "The header's data offset.")
      .def_readonly("count", &ArchiveHeader::count, "The members the header declares.")
      .def_readonly("file_length", &ArchiveHeader::file_length, "The file's length when it was read.")
      .def_readonly("directory_end", &ArchiveHeader::directory_end, "Just behind the last directory record.")
      .def_property_readonly(
          "trailer", [](const ArchiveHeader& header) { return to_bytes(header.trailer); },
          "Bytes kept between the directory and the data (the L222 record, a BIG4 tag).")
      .def_readonly("c0fb_flags", &ArchiveHeader::c0fb_flags, "C0FB: the two bytes behind the magic.")
      .def("__repr__", [](const ArchiveHeader& header) {
        // The form goes through its Python enum member to print the upper-case name given in
        // define_variants_and_forms; the variant's name is printed as the library spells it. The
        // width 10 in {:#010x} counts the 0x, so the field has eight digits: 4096 prints as
        // 0x00001000.
        return py::str("Header(variant={}, form={}, count={}, data_offset={}, size_field={:#010x}, size_ok={})")
            .format(variant_name(header.variant), py::cast(header.form).attr("name"), header.count, header.data_offset,
                    header.size_field, header.size_ok);
      });
}

// `header` is returned as a reference into the Layout, which pybind11 keeps alive as long as that
// Header is in use. With a data offset of 80 and the first member at 128, `header_pad` is 48.
void define_layout(py::module_& m) {
  py::class_<ArchiveLayout>(m, "Layout", "Where the archive's bytes lie in its file (Archive.layout()).")
      .def_readonly("header", &ArchiveLayout::header, "The Header as read.")
      .def_readonly("file_length", &ArchiveLayout::file_length,
                    "The file's length as it is now (0 when it cannot be opened).")
      .def_property_readonly(
          "members", [](const ArchiveLayout& layout) {
            // The list is created at its full length with empty slots, and the loop must fill each
            // of them before Python sees it. Every read of the property makes a new list, so a
            // caller who changes one leaves the layout as it was; code that loops should read it
            // once.
            py::list out(layout.members.size());
            for (size_t i = 0; i < layout.members.size(); ++i) out[i] = py::cast(layout.members[i]);
            return out;
          },
          "A Member for each member, in directory order.")
      .def_readonly("start", &ArchiveLayout::start, "The first member's offset; 0 without members.")
      .def_readonly("header_pad", &ArchiveLayout::header_pad, "Bytes between the data offset and the first member.")
      .def_readonly("data_bytes", &ArchiveLayout::data_bytes, "The members' sizes added up.")
      .def_readonly("data_pad", &ArchiveLayout::data_pad,
                    "Bytes between members, and behind the last one up to the file's end.")
      .def_readonly("sum", &ArchiveLayout::sum,
                    "Header, directory, trailer, padding and members added up (wrapping at 32 bits): the\n"
                    "size field's archive size in a sound archive.")
      .def("__repr__", [](const ArchiveLayout& layout) {
        // Only the number of members is printed, so the repr stays short however large the archive
        // is.
        return py::str("Layout(members={}, start={}, header_pad={}, data_bytes={}, data_pad={}, sum={}, file_length={})")
            .format(layout.members.size(), layout.start, layout.header_pad, layout.data_bytes, layout.data_pad,
                    layout.sum, layout.file_length);
      });
}

}  // namespace

// To be called once for the module: pybind11 throws when a C++ type is registered a second time.
// An exception from any of the four steps makes the import fail.
void init_types(py::module_& m) {
  define_variants_and_forms(m);
  define_member(m);
  define_header(m);
  define_layout(m);
}

}  // namespace korva::python
