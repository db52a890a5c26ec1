// korva.Archive's calls that change it or write files: add and replace,
// remove, extract to a folder, save and write.
#include "archive.h"

namespace korva::python {
namespace {

// A member's storage and level: compress=False stores it; a level of None is
// the archive's own (compression_level).
struct HowStored {
  Storage storage;
  std::optional<CompressionLevel> level;
  // Reads a Python object, so it must be built while the GIL is held, before the work is given to
  // changing(). The level is read even when `compress` is false.
  HowStored(bool compress, py::handle level_or_none) : storage(storage_for(compress)) {
    if (!level_or_none.is_none()) level = level_from(level_or_none, CompressionLevel::Standard);
  }
};

// Shows the order the other edits keep: ask for an open archive, turn every Python argument into
// C++ values under the GIL, make the change without it, then raise from the code. The work given
// to changing() must not touch `name`, `data` or `level`.
void add(PyArchive& self, py::handle name, py::handle data, bool compress, py::handle level) {
  self.require_open();
  const std::string member = new_name_from(name);
  const HowStored how(compress, level);
  // The data is copied because the member is written only at a later save, when the caller may
  // have changed or freed the buffer. The inner block lets go of the buffer while the GIL is still
  // held.
  std::vector<uint8_t> bytes;
  {
    InputBuffer input(data);
    bytes.assign(input.data(), input.data() + input.size());
  }
  // Both branches move from `bytes`, but only one is evaluated and the work runs at most once.
  // Without a level the shorter overload is called, which leaves the choice to the archive.
  const Error e = self.changing([&] {
    return how.level ? self.archive_.add(member, std::move(bytes), how.storage, *how.level)
                     : self.archive_.add(member, std::move(bytes), how.storage);
  });
  self.check_change(e, "adding " + quoted(member), "adding " + quoted(member), self.take_warnings());
}

// add_file (replacing the first of the name) or append_file (a new member at the end).
void add_from_file(PyArchive& self, py::handle name, py::object path, bool compress, py::handle level, bool append) {
  // Asked first so that a closed archive is what the caller hears of, even when the other
  // arguments are wrong as well.
  self.require_open();
  const std::string member = new_name_from(name);
  const std::string file = path_from(path);
  const HowStored how(compress, level);
  // `append` alone decides what happens to a name already present. With members a, b, adding "a"
  // by add_file still leaves two, while append_file makes it a, b, a, where a lookup of "a" goes
  // on finding the first.
  const Error e = self.changing([&] {
    Archive& a = self.archive_;
    if (append) {
      return how.level ? a.append_file(member, file, how.storage, *how.level) : a.append_file(member, file, how.storage);
    }
    return how.level ? a.add_file(member, file, how.storage, *how.level) : a.add_file(member, file, how.storage);
  });
  // The failure is told about the file, not the member, as the path is what the system would have
  // refused; the member's name appears only when a callback's call is refused.
  self.check_change(e, "adding " + quoted(member), quoted(file), self.take_warnings());
}

void replace(PyArchive& self, py::handle key, py::object path, bool compress, py::handle level) {
  self.require_open();
  // Resolved before the path is read, so an unknown key is reported first. From here on only the
  // index counts: of two members with the same name, just the first is replaced.
  const size_t index = self.resolve(key);
  const std::string file = path_from(path);
  const HowStored how(compress, level);
  const Error e = self.changing([&] {
    return how.level ? self.archive_.replace_file(index, file, how.storage, *how.level)
                     : self.archive_.replace_file(index, file, how.storage);
  });
  self.check_change(e, "replacing a member by " + quoted(file), quoted(file), self.take_warnings());
}

// Expects an index already counted from the start and within range. The message shows that one:
// remove_at(-1) on 5 members speaks of member 4.
void remove_member(PyArchive& self, size_t index) {
  const Error e = self.changing([&] { return self.archive_.remove_at(index); });
  self.check_change(e, "removing a member", "member " + std::to_string(index));
}

void remove_at(PyArchive& self, py::handle index) {
  self.require_open();
  // index_from() casts without a message of its own for other types, so they are turned away here.
  // A name is refused on purpose, as this call is for picking one among members that share a name;
  // True and False pass as 1 and 0.
  if (!PyLong_Check(index.ptr()))
    throw py::type_error("an index must be int, not " + std::string(py::str(py::type::handle_of(index).attr("__name__"))));
  remove_member(self, self.index_from(index));
}

// Removes one member where remove() takes all of the name: from a, b, a, `del archive["a"]` leaves
// b, a, and remove("a") leaves b.
void delete_item(PyArchive& self, py::handle key) {
  self.require_open();
  remove_member(self, self.resolve(key));
}

py::list extract(PyArchive& self, py::handle mask, py::object folder, bool decompress) {
  self.require_open();
  const std::string masks = name_from(mask, "a mask");
  const std::string into = path_from(folder);
  // Kept apart from `noticed` below because this list also decides whether a Write failure is
  // raised; a member that was written, if not as asked, must not count there.
  std::vector<SkippedMember> skipped;
  ExtractOptions options;
  options.decode = decompress;
  // The three callbacks run inside changing(), without the GIL, so they only gather C++ values.
  // The Python tuples are made after it has returned.
  options.on_skipped = [&skipped](const SkippedMember& member) { skipped.push_back(member); };
  // Written, but not as asked: the caller hears of these too.
  std::vector<SkippedMember> noticed;
  options.on_undecoded = [&noticed](const std::string& name) {
    noticed.push_back({name, "its RefPack stream is damaged, so it is written as stored"});
  };
  // For a stream that declares 1000 bytes and makes 600, the reason reads "it makes 600 of the
  // 1000 bytes it declares"; the file still has 1000 bytes, the last 400 of them zeros.
  options.on_short = [&noticed](const std::string& name, const RefpackResult& decoded) {
    noticed.push_back({name, "its RefPack stream stops short: it makes " + std::to_string(decoded.produced) +
                                 " of the " + std::to_string(decoded.declared) +
                                 " bytes it declares, and the rest is written as zeros"});
  };
  // Goes in as a change although it is about files outside: it runs alone, so the members cannot
  // change between the first file and the last, and reads from other threads wait until it is
  // done.
  const Error e = self.changing([&] { return self.archive_.extract(masks, into, options); });
  // Members that were not written come back with their reasons; only a
  // failure that names none is raised.
  if (e != Error::Ok && !(e == Error::Write && !skipped.empty())) {
    // Comes here for any failure but a Write with skipped members to show for it. FileName means
    // that the masks fitted nothing, so the text names the masks; for the other codes the folder
    // is what matters.
    self.check_change(e, "extracting " + quoted(masks),
                      e == Error::FileName ? "no member fits " + quoted(masks) : quoted(into), self.take_warnings());
  }
  self.take_warnings();
  py::list out;
  // Members not written come first, whatever their place in the archive. If the first member was
  // damaged and the third skipped, the third heads the list. With both lists empty, everything was
  // written as asked.
  for (const SkippedMember& s : skipped) out.append(py::make_tuple(name_to_str(s.name), py::str(s.reason)));
  for (const SkippedMember& s : noticed) out.append(py::make_tuple(name_to_str(s.name), py::str(s.reason)));
  return out;
}

void save(PyArchive& self, bool backup, py::object progress, py::object staging) {
  self.require_open();
  // Declared before the options because the progress function stores its address; it must live
  // until the save has returned.
  std::optional<py::error_already_set> raised;
  SaveOptions options;
  options.keep_backup = backup;
  options.progress = self.progress_for(progress, &raised);
  // Left unset for None, so the library's own choice of a staging file stands; an empty path is
  // not the same as None here.
  if (!staging.is_none()) options.staging = path_from(staging);
  const Error e = self.changing([&] { return self.archive_.save(options); });
  // Looked at before the code: the callback's exception made the save stop, and reporting `e`
  // would show the caller a cancelling in place of the error raised. It is thrown whatever the
  // code says.
  if (raised) {
    self.take_warnings();
    throw std::move(*raised);
  }
  self.check_change(e, "saving " + quoted(self.path_), quoted(self.path_), self.take_warnings());
}

// Follows save(), but with a target and a form of its own. Everything that can fail on a wrong
// argument is settled before the gate is entered, so no file is begun for a call that could not be
// carried out.
void write(PyArchive& self, py::object path, py::object form_or_none, py::object progress) {
  self.require_open();
  const std::string target = path_from(path);
  std::optional<ArchiveForm> form;
  if (!form_or_none.is_none()) {
    // Tested before the cast, so that a string such as "plain" gives this TypeError and its text.
    if (!py::isinstance(form_or_none, py::handle(EnumClass<ArchiveForm>::type)))
      throw py::type_error("form must be a korva.Form or None");
    form = form_or_none.cast<ArchiveForm>();
  }
  std::optional<py::error_already_set> raised;
  Progress callback = self.progress_for(progress, &raised);
  // The archive's own form is read inside the work, under the same pass as the writing, so a
  // change by another thread cannot come between the two. Being admitted as a change, the copy
  // shows one state of the members throughout.
  const Error e =
      self.changing([&] { return self.archive_.write(target, form.value_or(self.archive_.form()), callback); });
  if (raised) {
    self.take_warnings();
    throw std::move(*raised);
  }
  self.check_change(e, "writing " + quoted(target), quoted(target), self.take_warnings());
}

}  // namespace

// The arguments can be given by position, so their order is part of what Python code relies on.
// Names come as plain handles since they may be str or bytes, and new_name_from() sorts that out.
void define_archive_adds(ArchiveClass& c) {
  c.def("add", &add, py::arg("name"), py::arg("data"), py::arg("compress") = true, py::arg("level") = py::none(),
        "add(name: str | bytes, data: buffer, compress=True, level=None)\n\n"
        "Adds a member from bytes (any buffer), or replaces the first of the same name. Names keep\n"
        "their folders (\"art/cars/b.fsh\"). With `compress`, save() writes it as a RefPack stream\n"
        "(bytes that already are one, or cannot be compressed, are stored as they are), at\n"
        "`level` (a korva.Level or its name; None: the archive's compression_level).")
      .def(
          "add_file",
          [](PyArchive& self, py::handle name, py::object path, bool compress, py::handle level) {
            // False replaces the first member of the name if there is one. The flag is fixed here
            // and is no argument in Python; it is the only difference between the two bindings.
            add_from_file(self, name, std::move(path), compress, level, false);
          },
          py::arg("name"), py::arg("path"), py::arg("compress") = true, py::arg("level") = py::none(),
          "add_file(name: str | bytes, path, compress=True, level=None)\n\n"
          "As add(), from a file, which is read when the archive is saved or written.")
      .def(
          "append_file",
          [](PyArchive& self, py::handle name, py::object path, bool compress, py::handle level) {
            add_from_file(self, name, std::move(path), compress, level, true);
          },
          py::arg("name"), py::arg("path"), py::arg("compress") = true, py::arg("level") = py::none(),
          "append_file(name: str | bytes, path, compress=True, level=None)\n\n"
          "Adds a member at the end from a file even when one of that name exists.")
      .def("replace", &replace, py::arg("key"), py::arg("path"), py::arg("compress") = true,
           py::arg("level") = py::none(),
           "replace(key: int | str | bytes, path, compress=True, level=None)\n\n"
           "Gives the member at an index, or the first of a name, the bytes of a file, keeping its\n"
           "name and place. (To replace a member from bytes, add() it under its name.)");
}

// Four ways to remove: by exact name and by mask for all that fit, by index and by key for a
// single member. Only the last two go through remove_member().
void define_archive_removals(ArchiveClass& c) {
  c.def(
       "remove",
       [](PyArchive& self, py::handle name) {
         self.require_open();
         const std::string member = name_from(name, "a member name");
         self.check_change(self.changing([&] { return self.archive_.remove(member); }), "removing " + quoted(member),
                           "no member is named " + quoted(member));
       },
       py::arg("name"),
       "remove(name: str | bytes)\n\nDeletes every member of exactly this name; NotFoundError when none has it.")
      .def(
          "remove_matching",
          [](PyArchive& self, py::handle mask) {
            self.require_open();
            const std::string masks = name_from(mask, "a mask");
            // Filled in by the archive through the pointer and read only after check_change() has
            // let the call pass; when it raises, no count reaches Python.
            size_t removed = 0;
            self.check_change(self.changing([&] { return self.archive_.remove_matching(masks, &removed); }),
                              "removing what fits " + quoted(masks), "no member fits " + quoted(masks));
            return removed;
          },
          py::arg("mask"),
          "remove_matching(mask: str | bytes) -> int\n\n"
          "Deletes every member that fits the masks (as for find) and returns how many;\n"
          "NotFoundError when none fits.")
      .def("remove_at", &remove_at, py::arg("index"),
           "remove_at(index: int)\n\n"
           "Deletes the member at `index` (negative from the end) alone, even when others share its\n"
           "name; those behind it move up one place. MemberIndexError (an IndexError) past the end.")
      .def("__delitem__", &delete_item, py::arg("key"),
           "__delitem__(key: int | str | bytes)\n\n"
           "del archive[i] deletes the member at an index, del archive[name] the first of that name\n"
           "(the one archive[name] gives); MemberIndexError or NotFoundError when there is none.");
}

// Called without arguments, extract() writes every member, decoded, below the current folder of
// the process. The three calls share one gate with the edits, so none of them overlaps a change
// from another thread.
void define_archive_writes(ArchiveClass& c) {
  c.def("extract", &extract, py::arg("mask") = "*", py::arg("folder") = ".", py::arg("decompress") = true,
        "extract(mask=\"*\", folder=\".\", decompress=True) -> list[tuple[str, str]]\n\n"
        "Writes each member that fits the masks to a file of its own below `folder` (made when\n"
        "missing), decoded when `decompress` is set. A member whose name is absolute or holds\n"
        "\"..\", whose way passes a symbolic link, whose file would be the archive itself, or that\n"
        "was added since the last save is not written, nor one that cannot be: the list returned\n"
        "names each with its reason, as (name, reason) pairs; it is empty when all were written.\n"
        "A member written otherwise than asked comes after those: one whose RefPack stream is\n"
        "damaged (written as stored) or stops short (written at its declared size, the rest\n"
        "zeros). NotFoundError when none fits.")
      .def("save", &save, py::arg("backup") = true, py::arg("progress") = py::none(), py::arg("staging") = py::none(),
           "save(backup=True, progress=None, staging=None)\n\n"
           "Writes the archive anew in its own place: the new file is complete before it replaces\n"
           "the old one, with the old one's owner and mode; `backup` keeps the old file as\n"
           "\"<file>.bak\" unless one exists. `progress(done, total)` is called with the bytes done\n"
           "and in all; returning False cancels (CancelledError), as does an exception it raises\n"
           "(raised again here); the disk is then as it was. `staging` names a new file to write\n"
           "through instead of one beside the archive. When saving fails the changes stay, to be\n"
           "saved again (after a complete staged file could not take the archive's place, that\n"
           "file holds them and the archive is closed). FileError when a file cannot be written.")
      .def("write", &write, py::arg("path"), py::arg("form") = py::none(), py::arg("progress") = py::none(),
           "write(path, form=None, progress=None)\n\n"
           "Writes a complete copy with the same members to `path`, in `form` (default: the\n"
           "archive's own), whole or not at all. The open archive is not changed. `progress` as\n"
           "for save().");
}

}  // namespace korva::python
