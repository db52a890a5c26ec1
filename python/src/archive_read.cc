// korva.Archive's calls that read it: its state, its members and lookups by
// name, the check, and a member's bytes whole or in pieces.
#include "archive.h"

namespace korva::python {
namespace {

// Runs one read on an open archive: require_open raises first when it is closed, then `get` runs
// inside reading(). The plain `auto` return type drops references, so what the accessors give
// reaches the bindings below as a value and not as a reference into the archive.
template <typename Get>
auto when_open(const PyArchive& self, Get&& get) {
  self.require_open();
  return self.reading(std::forward<Get>(get));
}

void set_variant(PyArchive& self, ArchiveVariant variant) {
  self.require_open();
  // The two texts are built whether or not the change succeeds, as arguments of check_change. They
  // use only the variant that was asked for, so it does not matter in which order they and the
  // change are evaluated.
  self.check_change(self.changing([&] { return self.archive_.set_variant(variant); }),
                    std::string("setting the variant to ") + variant_name(variant),
                    std::string("the form has no ") + variant_name(variant) + " variant");
}

void set_form(PyArchive& self, ArchiveForm form) {
  self.require_open();
  // The error is kept in a local so that the change is over before the message is built: unlike in
  // set_variant, the text needs the archive's variant, which takes a reading() call of its own.
  const Error e = self.changing([&] { return self.archive_.set_form(form); });
  self.check_change(e, "setting the form",
                    std::string(variant_name(self.reading([&] { return self.archive_.variant(); }))) +
                        " has no such form");
}

// Works on a closed archive too, so that printing one does not raise: it asks is_open itself
// instead of calling require_open, and then shows the path alone.
py::str archive_repr(const PyArchive& self) {
  const bool open = self.reading([&] { return self.archive_.is_open(); });
  if (!open) return py::str("<korva.Archive {!r} closed>").format(path_to_object(self.path_));
  // The variant and form shown are those of the header as read, while the count comes from the
  // member list. A form chosen for the next save therefore shows in the `form` property and not
  // necessarily here.
  const ArchiveHeader header = self.reading([&] { return self.archive_.header(); });
  const size_t count = self.reading([&] { return self.archive_.member_count(); });
  return py::str("<korva.Archive {!r} {} {}, {} members>")
      .format(path_to_object(self.path_), variant_name(header.variant), form_name(header.form), count);
}

ArchiveLayout layout_of(const PyArchive& self) {
  self.require_open();
  ArchiveLayout layout;
  // The library fills the local through the pointer, and the error is looked at before the layout
  // is returned, so that a failed call ends in an exception and not in a half-filled Layout.
  const Error e = self.reading([&] { return self.archive_.layout(&layout); });
  self.check(e, "the layout of " + quoted(self.path_));
  return layout;
}

// One entry for all of Python's subscripts. A slice is answered with a list; any other key goes to
// resolve(), which turns an index or a name into a position or raises, and that one member is then
// fetched.
py::object get_item(const PyArchive& self, py::handle key) {
  self.require_open();
  if (PySlice_Check(key.ptr())) {
    const size_t count = self.reading([&] { return self.archive_.member_count(); });
    size_t start = 0, stop = 0, step = 0, length = 0;
    // Fits the slice to the member count: with 10 members, [-3:] gives start 7, stop 10, step 1
    // and length 3. It fails with a Python exception already set, for example the ValueError of a
    // zero step, so that one is passed on.
    if (!py::reinterpret_borrow<py::slice>(key).compute(count, &start, &stop, &step, &length))
      throw py::error_already_set();
    // A run of neighbours is asked for directly, so a short slice of a large archive makes only
    // its own Member objects: [2:5] becomes members(2, 3).
    if (step == 1) return member_list(self.reading([&] { return self.archive_.members(start, length); }));
    // With any other step the full list is made and Python slices it with the original key, so
    // negative steps and their bounds follow the rules of a list: [::-1] gives the members in
    // reverse.
    return member_list(self.reading([&] { return self.archive_.members(); }))[key];
  }
  const size_t index = self.resolve(key);
  std::vector<ArchiveMember> one = self.reading([&] { return self.archive_.members(index, 1); });
  // The member is fetched as a range of length one. An empty answer must be caught here, since
  // front() of an empty vector is undefined behaviour.
  if (one.empty()) raise_index("member index out of range");
  return py::cast(one.front());
}

// Turns library indices into Python ints in the order found. The list is made at its final size
// with empty slots, so the loop has to fill each one before the list is handed out; nothing found
// gives an empty list.
py::list index_list(const std::vector<size_t>& found) {
  py::list out(found.size());
  for (size_t i = 0; i < found.size(); ++i) out[i] = py::int_(found[i]);
  return out;
}

// Two kinds of result are kept apart: the error code tells whether the check itself could be
// carried out and is raised, while what the check found in the archive is returned as data. The
// dicts are built only after reading() has returned.
py::list problems_of(const PyArchive& self, unsigned threads) {
  self.require_open();
  std::vector<ArchiveProblem> problems;
  CheckOptions options;
  options.threads = threads;
  const Error e = self.reading([&] { return self.archive_.check(&problems, options); });
  self.check(e, "the check");
  py::list out;
  for (const ArchiveProblem& p : problems) {
    py::dict problem;
    problem["kind"] = problem_kind_name(p.kind);
    // kNoMember marks a problem of the header and not of a member. Both member and name are then
    // None, so that the marker does not show up in Python as a huge index, nor its name as a
    // member with an empty one.
    const bool about_member = p.member != ArchiveProblem::kNoMember;
    problem["member"] = about_member ? py::object(py::int_(p.member)) : py::object(py::none());
    problem["name"] = about_member ? py::object(name_to_str(p.name)) : py::object(py::none());
    // Judged apart from `member`, since most kinds involve no second member. When member 5
    // overlaps the earlier member 2, the dict has member 5 and other 2; a damaged stream in member
    // 5 has member 5 and other None.
    problem["other"] = p.other != ArchiveProblem::kNoMember ? py::object(py::int_(p.other)) : py::object(py::none());
    problem["text"] = p.text;
    out.append(problem);
  }
  return out;
}

py::bytes read_whole(const PyArchive& self, py::handle key, bool decompress) {
  self.require_open();
  const size_t index = self.resolve(key);
  std::vector<uint8_t> bytes;
  std::string name;
  // Starts as true and is changed only after an Error::Failure, so any other error, and success,
  // goes past the special message to the general check.
  bool in_file = true;
  const Error e = self.reading([&] {
    const Error read = self.archive_.read_member(index, &bytes, decompress);
    if (read != Error::Ok) {
      // The name and the in-file question are settled inside the same reading() call as the failed
      // read, so that the message describes the member the read was about. The name is looked up
      // only on failure and stays empty otherwise.
      name = self.archive_.member_name(index);
      if (read == Error::Failure) in_file = self.in_file(index);
    }
    return read;
  });
  // Comes before the general check because it can say what to do about the failure. It raises with
  // the same code `e`, so Python sees the same error class with a clearer text.
  if (!in_file) raise_text(e, "member " + quoted(name) + " has no bytes in the file yet: save the archive first");
  self.check(e, "member " + quoted(name));
  return to_bytes(bytes);
}

}  // namespace

// Binds the properties, layout() and the repr. Those that make sense without an open file
// (salvaged, left_out, closed, path, compression_level and the repr) call reading() directly or
// take the path; the rest go through require_open and raise on a closed archive.
void define_archive_state(ArchiveClass& c) {
  c.def_property_readonly(
       "salvaged", [](const PyArchive& self) { return self.reading([&] { return self.archive_.salvaged(); }); },
       "True when the archive was opened with salvage=True: it is only read.")
      .def_property_readonly(
          "left_out",
          [](const PyArchive& self) {
            // The records are copied out first and the Python dicts are made from the copy,
            // outside reading().
            const std::vector<LeftOutMember> left_out = self.reading([&] { return self.archive_.left_out(); });
            py::list out;
            for (const LeftOutMember& m : left_out) {
              py::dict member;
              member["kind"] = left_out_kind_name(m.kind);
              member["record"] = py::int_(m.record);
              member["last"] = py::int_(m.last);
              // A cut entry stands for a run of directory records and not for one member, so it
              // has no name to give. If records 7 to 9 were cut, it reads record 7, last 9, name
              // None.
              const bool named = m.kind != LeftOutMember::Kind::Cut;
              member["name"] = named ? py::object(name_to_str(m.name)) : py::object(py::none());
              member["reason"] = m.reason;
              out.append(member);
            }
            return out;
          },
          "What an open with salvage=True left out, in directory order: dicts of \"kind\" (\"cut\",\n"
          "\"out-of-file\", \"refused-name\"), \"record\" (its place in the directory), \"last\" (for\n"
          "\"cut\", the last of the records the file does not hold whole; else \"record\"), \"name\"\n"
          "(None for \"cut\") and \"reason\". Empty after an ordinary open.")
      .def_property_readonly(
       "closed", [](const PyArchive& self) { return !self.reading([&] { return self.archive_.is_open(); }); },
       "True once the archive is closed.")
      .def_property_readonly(
          "path", [](const PyArchive& self) { return path_to_object(self.path_); }, "The path it was opened at.")
      .def_property_readonly(
          "header", [](const PyArchive& self) { return when_open(self, [&] { return self.archive_.header(); }); },
          "The Header as read: variant, form, size field, data offset, count, ...")
      .def_property(
          "variant", [](const PyArchive& self) { return when_open(self, [&] { return self.archive_.variant(); }); },
          &set_variant,
          "The Variant the next save() or write() gives the archive. Setting one whose forms do not\n"
          "include the current form raises NotAnArchiveError and changes nothing.")
      .def_property(
          "form", [](const PyArchive& self) { return when_open(self, [&] { return self.archive_.form(); }); },
          &set_form,
          "The Form the next save() writes (a conversion). A form the variant does not have raises\n"
          "NotAnArchiveError and changes nothing.")
      .def_property(
          "compression_level",
          [](const PyArchive& self) { return self.reading([&] { return self.archive_.compression_level(); }); },
          [](PyArchive& self, py::handle level) {
            // The level is converted before changing() is entered, so a wrong value raises with
            // the old level still in place, and only a plain enum value goes into the lambda.
            const CompressionLevel chosen = level_from(level, CompressionLevel::Standard);
            self.changing([&] { self.archive_.set_compression_level(chosen); });
          },
          "The Level at which members added with compress=True and no level= of their own are\n"
          "compressed (a Level or its name; None: STANDARD). Kept across open and close.")
      .def("layout", &layout_of,
           "layout() -> Layout\n\n"
           "Where everything lies in the file as it was read: the header, each member's offset and\n"
           "size in directory order, the padding between them, and their sum (equal to the size\n"
           "field's archive size in a sound archive). The file's length is asked anew.")
      .def("__repr__", &archive_repr);
}

void define_archive_lookups(ArchiveClass& c) {
  c.def_property_readonly(
       "members",
       [](const PyArchive& self) { return member_list(when_open(self, [&] { return self.archive_.members(); })); },
       "A list of every Member, in directory order.")
      .def(
          "__len__", [](const PyArchive& self) { return when_open(self, [&] { return self.archive_.member_count(); }); },
          "__len__() -> int\n\nThe number of members.")
      .def(
          "__iter__",
          [](const PyArchive& self) {
            // Iterates over a list made at this moment, which the iterator keeps alive. Members
            // added or removed during the loop neither disturb it nor appear in it.
            return py::iter(member_list(when_open(self, [&] { return self.archive_.members(); })));
          },
          "__iter__() -> Iterator[Member]\n\n"
          "The members, in directory order (as they are when the iteration starts).")
      .def(
          "__contains__",
          [](const PyArchive& self, py::handle name) {
            self.require_open();
            // A key of another type is simply not contained, so `5 in archive` is False where
            // name_from would raise TypeError. A str or bytes that holds a NUL still raises
            // ValueError, and a closed archive raises before the type is looked at.
            if (!PyUnicode_Check(name.ptr()) && !PyBytes_Check(name.ptr())) return false;
            const std::string exact = name_from(name, "a member name");
            return self.reading([&] { return self.archive_.find_first(exact); }).has_value();
          },
          "__contains__(name: str | bytes) -> bool\n\nTrue when a member has exactly this name (str or bytes).")
      .def("__getitem__", &get_item, py::arg("key"),
           "__getitem__(key: int | str | bytes | slice) -> Member | list[Member]\n\n"
           "The Member at an index (negative from the end), the first of a name (str or bytes),\n"
           "or a list for a slice. MemberIndexError (an IndexError) or NotFoundError (a LookupError)\n"
           "when there is none.")
      .def(
          "find",
          [](const PyArchive& self, py::handle mask) {
            // The mask is converted before when_open tests the archive, so a mask of a wrong type
            // is reported even when the archive is closed. index_list then runs on the copied
            // result, outside reading().
            const std::string masks = name_from(mask, "a mask");
            return index_list(when_open(self, [&] { return self.archive_.find(masks); }));
          },
          py::arg("mask"),
          "find(mask: str | bytes) -> list[int]\n\n"
          "The indices of the members that fit the masks, in directory order: one or more masks\n"
          "separated by spaces, `*` for any run of bytes and `?` for one, case counts.")
      .def(
          "find_exact",
          [](const PyArchive& self, py::handle name) {
            const std::string exact = name_from(name, "a member name");
            return index_list(when_open(self, [&] { return self.archive_.find_exact(exact); }));
          },
          py::arg("name"),
          "find_exact(name: str | bytes) -> list[int]\n\n"
          "The indices of every member named exactly `name`, in directory order (spaces, `*` and\n"
          "`?` are part of the name here); empty when none has it.")
      .def(
          "index",
          [](const PyArchive& self, py::handle name) {
            self.require_open();
            // resolve() also takes integers, as __getitem__ relies on, so without this test
            // index(3) would answer 3 or an index error. Since bool is a subclass of int, True is
            // refused as well.
            if (PyLong_Check(name.ptr())) throw py::type_error("index() takes a member name, not an int");
            return self.resolve(name);
          },
          py::arg("name"),
          "index(name: str | bytes) -> int\n\n"
          "The index of the first member named exactly `name`; NotFoundError (a LookupError) when\n"
          "none has it.");
}

// `key` reaches read_whole as an untyped handle, so one binding serves int, str and bytes, and
// resolve() tells them apart. `threads` is unsigned, so pybind11 refuses a negative number with a
// TypeError before problems_of runs.
void define_archive_reads(ArchiveClass& c) {
  c.def("check", &problems_of, py::arg("threads") = 0,
        "check(threads=0) -> list[dict]\n\n"
        "Checks the archive as its file holds it, as `korva --test` does: the size field, every\n"
        "member inside the file and clear of the directory and of the others, no name twice, and\n"
        "every RefPack member decoded to its declared size (on `threads` threads; 0: every core).\n"
        "Each problem is a dict of kind (\"size-field\", \"out-of-file\", \"overlap\",\n"
        "\"duplicate-name\", \"damaged-stream\", \"unreadable\"), member and name (None for the\n"
        "header), other (the earlier member of an overlap or a repeated name, else None) and text;\n"
        "the list is empty for a sound archive.")
      .def("read", &read_whole, py::arg("key"), py::arg("decompress") = true,
           "read(key: int | str | bytes, decompress=True) -> bytes\n\n"
           "The bytes of a member (by name or index) as stored, or decoded when `decompress` is set\n"
           "and they are a RefPack stream. Only members in the file have bytes: one added since the\n"
           "last save raises korva.Error (ERR_FAILURE) saying so. FileError when the bytes cannot be\n"
           "read or decoded; MemberIndexError or NotFoundError when there is no such member.");
}

}  // namespace korva::python
