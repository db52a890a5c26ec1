// korva.Archive: what every call shares, and how an archive is made, opened
// and closed (the constructor's modes, open, create, close, with).
#include "archive.h"

#include <cerrno>
#include <cstring>
#include <memory>

namespace korva::python {

// ---- what the calls share ---------------------------------------------------

void PyArchive::fail(Error code, const std::string& about, const std::string& told) const {
  // The detail is fetched here, not handed in by the caller, so this must follow the failed call
  // directly: errno and path are those of whatever failure last_error() tells at this moment.
  raise_failure(code, archive_.last_error(), about, told);
}

// Takes the code of every change, Ok included: Ok falls through to check(), which returns. The
// arguments `about` and `told` go into the text only on that ordinary way; a refusal from inside a
// callback is worded from `call` alone.
void PyArchive::check_change(Error code, const std::string& call, const std::string& about, const std::string& told) {
  // Both halves are needed. Failure alone can have other causes, and being inside a callback does
  // not say that this call failed or why; only together do they mean the archive held still for
  // its own save or write.
  if (code == Error::Failure && in_own_callback(gate_)) {
    take_warnings();
    raise_text(code, call +
                         ": refused: the call came from inside a progress callback of this archive, "
                         "which holds still until its save() or write() returns");
  }
  check(code, about, told);
}

// The GIL is held: the state read here is a hint for the message only, the
// calls themselves find a closed archive again under the lock.
void PyArchive::require_open() const {
  // The question goes through reading(), so a call from an output callback, or one the gate
  // refuses, raises that refusal here already, before anything is said about a closed archive.
  if (!reading([this] { return archive_.is_open(); })) raise_closed();
}

// Turns the step of the last failure into advice for the message. It keeps and clears nothing in
// this object, and a step other than the three below gives an empty text, so callers may pass the
// result on without looking at the code first.
std::string PyArchive::take_warnings() {
  const ErrorDetail d = archive_.last_error();
  // For the three steps below, other_path is the file the archive wanted to stage through, not the
  // archive's own path, which the callers quote themselves.
  const std::string staging = quoted(d.other_path);
  if (d.step == "staging-is-archive") {
    return "the archive is itself " + staging + ", the file through which every edit is written: give it another name";
  }
  if (d.step == "staging-complete") {
    return staging + " is in the way: it may be a file of yours, or the only complete copy of an archive from an "
                     "earlier run that failed; move it away";
  }
  if (d.step == "staging-incomplete") {
    return staging + " is in the way: it may be a file of yours, or an incomplete archive from an earlier run that "
                     "was killed; move it away";
  }
  return std::string();
}

// Counts in signed numbers, since a negative key must survive until the count is added. With 5
// members, -1 becomes 4 and -5 becomes 0, while -6 becomes -1 and raises, as does 5. In an empty
// archive no index passes. Only after the range check is the value made a size_t.
size_t PyArchive::index_from(py::handle key) const {
  const Py_ssize_t count = static_cast<Py_ssize_t>(reading([this] { return archive_.member_count(); }));
  Py_ssize_t index = key.cast<Py_ssize_t>();
  if (index < 0) index += count;
  if (index < 0 || index >= count) raise_index("member index out of range");
  return static_cast<size_t>(index);
}

// An int is tried first and everything else is taken as a name. Since bool is a subclass of int in
// Python, True means index 1 here. The name becomes a std::string while the GIL is still held,
// because the lookup below runs without it and must not touch Python objects.
size_t PyArchive::resolve(py::handle key) const {
  if (PyLong_Check(key.ptr())) return index_from(key);
  const std::string name = name_from(key, "a member name");
  const std::optional<size_t> index = reading([&] { return archive_.find_first(name); });
  if (!index) raise_error(Error::FileName, "no member is named " + quoted(name));
  return *index;
}

// Asks for a list of at most one member starting at the index. When that list is empty the answer
// is true, so false is said only of a member that was found and has no bytes in the file. It does
// not enter the gate itself, which is why the caller must already be inside.
bool PyArchive::in_file(size_t index) const {
  const std::vector<ArchiveMember> one = archive_.members(index, 1);
  return one.empty() || one[0].in_file;
}

// The function returned holds `this`, the Python callback and `raised` as bare pointers, so all
// three must outlive the C++ call it is given to. The caller looks at `raised` afterwards, since
// the code returned by the library cannot carry a Python exception.
Progress PyArchive::progress_for(py::handle callback, std::optional<py::error_already_set>* raised) {
  // None gives an empty function, so a call without a callback opens no window in the gate and
  // never asks for the GIL on the way.
  if (callback.is_none()) return nullptr;
  // Held as a plain pointer: the library may copy the function without the
  // GIL, and the caller's reference keeps it alive for the length of the call.
  PyObject* function = callback.ptr();
  // Returning true goes on and false cancels. For a callback given (50, 100): None or 1 goes on, 0
  // or False cancels, and an exception is stored and cancels too.
  return [this, function, raised](uint64_t done, uint64_t total) -> bool {
    // Opened before the GIL is asked for, closed after it is let go: a
    // thread waiting to read does not wait on the GIL's holder.
    const CallbackWindow window(gate_);
    py::gil_scoped_acquire gil;
    bool go_on = true;
    try {
      // None (a callback that only shows the progress) goes on.
      py::object answer = py::handle(function)(done, total);
      if (!answer.is_none()) {
        // PyObject_IsTrue gives -1 when the answer's own truth test raises. That error is thrown
        // inside the try block, so it ends up in `raised` just like one from the callback itself.
        const int truth = PyObject_IsTrue(answer.ptr());
        if (truth < 0) throw py::error_already_set();
        go_on = truth != 0;
      }
    } catch (py::error_already_set& e) {
      // The exception stops here and does not unwind through the library. Only the first is kept:
      // should the library call again after a false, a later error does not hide the one that
      // began the cancelling.
      if (!*raised) raised->emplace(std::move(e));
      go_on = false;
    }
    return go_on;
  };
}

// Called by admitted() when the gate returns Refused, after the scope that let go of the GIL has
// ended, because a Python exception may be raised only with the GIL held.
void PyArchive::refuse_circle() {
  raise_text(Error::Failure,
             "refused: the call came from inside a progress callback and would wait for a save or write whose "
             "callback waits for this one");
}

// Decided by a thread-local mark, so it meets only the thread that is running the output; other
// threads wait at the gate as usual. It comes before the GIL is released.
void PyArchive::refuse_from_output() {
  raise_text(Error::Failure,
             "refused: the call came from inside the output of extract_to() or read_into() on this archive, "
             "which reads it until it returns");
}

Storage storage_for(bool compress) { return compress ? Storage::Compressed : Storage::Stored; }

// A list made with a size starts with empty slots, so each must be filled before the list is
// handed out. This makes Python objects and needs the GIL: fetch the members inside reading(),
// then convert them outside.
py::list member_list(const std::vector<ArchiveMember>& members) {
  py::list out(members.size());
  for (size_t i = 0; i < members.size(); ++i) out[i] = py::cast(members[i]);
  return out;
}

// ---- making and opening -----------------------------------------------------

namespace {

using Made = std::unique_ptr<PyArchive>;

// Only notes the path; nothing is opened or made yet. The unique_ptr owns the object until it is
// handed to Python, so any exception on the way there frees it.
Made made_at(const py::object& path) {
  auto archive = std::make_unique<PyArchive>();
  archive->path_ = path_from(path);
  return archive;
}

// Opens the archive; the code of a failure that left none open, else Ok.
// Only a wrong size in the header leaves the archive open: its members are
// known, and header.size_ok tells.
Error open_into(PyArchive& archive, bool salvage = false) {
  // Used on an archive fresh from made_at(), which no other thread can reach yet. That is why
  // is_open() may be asked below without passing the gate.
  OpenOptions options;
  options.salvage = salvage;
  const Error e = archive.changing([&] { return archive.archive_.open(archive.path_, options); });
  archive.take_warnings();
  return e != Error::Ok && !archive.archive_.is_open() ? e : Error::Ok;
}

Made open_archive(const py::object& path, bool salvage) {
  Made archive = made_at(path);
  if (const Error e = open_into(*archive, salvage); e != Error::Ok) archive->fail(e, quoted(archive->path_));
  return archive;
}

// Takes the archive over, so when check() raises, it is destroyed with the exception and Python
// gets no half-made object. The archive may be one whose open just failed: construct() passes it
// on for modes 'a' and 'w'.
Made create_into(Made archive, ArchiveVariant variant, ArchiveForm form) {
  const Error e = archive->changing([&] { return archive->archive_.create(archive->path_, variant, form); });
  archive->check(e, quoted(archive->path_), archive->take_warnings());
  return archive;
}

Made create_archive(const py::object& path, ArchiveVariant variant, ArchiveForm form) {
  return create_into(made_at(path), variant, form);
}

// Whether the failure of an open was that no file is there.
bool nothing_there(const PyArchive& archive, Error e) {
  // The errno counts only when the detail belongs to this very failure, hence the comparison of
  // the codes. Any other error, such as a refused permission, must not lead to making a new file.
  const ErrorDetail detail = archive.archive_.last_error();
  return detail.code == e && detail.system_error == ENOENT;
}

// "w" on an archive that opened: a new empty one in its place, in memory.
void empty_it(PyArchive& archive, ArchiveVariant variant, ArchiveForm form) {
  // All steps run in one pass of the gate, so no other call sees the archive half changed. The
  // first step that fails skips the rest, and its code is the one raised.
  const Error e = archive.changing([&] {
    Archive& a = archive.archive_;
    // Every variant has the plain form: the way from any variant to any other.
    Error step = a.set_form(ArchiveForm::Plain);
    if (step == Error::Ok) step = a.set_variant(variant);
    // The wanted form comes after the variant, because the old variant need not have it.
    // construct() has already checked that the new one does.
    if (step == Error::Ok) step = a.set_form(form);
    // A mask that fits nothing is an error, so "*" on an archive without members would fail; an
    // already empty archive skips this step.
    if (step == Error::Ok && a.member_count() != 0) step = a.remove_matching("*");
    return step;
  });
  archive.check(e, quoted(archive.path_), archive.take_warnings());
}

// A file is in the way of "w" and it is no archive: it is never replaced.
[[noreturn]] void refuse_to_replace(const PyArchive& archive, Error e) {
  // Tells two cases apart. If the system refused the file, its own error is raised, since nothing
  // is known of the content. Otherwise the file was there but could not be opened as an archive.
  const ErrorDetail found = archive.archive_.last_error();
  if (found.code == e && found.system_error != 0) archive.fail(e, quoted(archive.path_));
  ErrorDetail detail;
  detail.code = e;
  detail.path = archive.path_;
  // The open had no system error to report, so EEXIST is put in by hand: it makes raise_failure()
  // choose FileExistsError, the same class mode 'x' gives.
  detail.system_error = EEXIST;
  detail.reason = std::strerror(EEXIST);
  raise_failure(e, detail, quoted(archive.path_), "it is no archive, and mode 'w' replaces only an archive");
}

// The type is tested before the cast, so a wrong argument gives a TypeError with the text in
// `what` instead of a cast failure. A result of -1 means the test itself raised, and that error is
// passed on.
template <typename E>
E enum_or(const py::object& value, E otherwise, const char* what) {
  if (value.is_none()) return otherwise;
  const int is = PyObject_IsInstance(value.ptr(), EnumClass<E>::type);
  if (is < 0) throw py::error_already_set();
  if (is == 0) throw py::type_error(std::string(what));
  return value.cast<E>();
}

// Checks the arguments before the disk is touched, then branches: 'r' only opens and 'x' only
// creates. Both 'a' and 'w' try to open first and create when no file is there; with an archive
// there, 'a' returns it and 'w' empties it.
Made construct(const py::object& path, const std::string& mode, const py::object& variant_or_none,
               const py::object& form_or_none, bool salvage) {
  if (mode != "r" && mode != "a" && mode != "x" && mode != "w")
    throw py::value_error("mode must be 'r', 'a', 'x' or 'w', not '" + mode + "'");
  // Even the default values are refused when given, which is why both parameters default to None:
  // only so can "not given" be told from BIGF and PLAIN.
  if (mode == "r" && !(variant_or_none.is_none() && form_or_none.is_none()))
    throw py::value_error("variant and form are for a new archive: mode 'a', 'x' or 'w'");
  const auto variant = enum_or(variant_or_none, ArchiveVariant::Bigf, "variant must be a korva.Variant or None");
  const auto form = enum_or(form_or_none, ArchiveForm::Plain, "form must be a korva.Form or None");
  if (salvage && mode != "r") throw py::value_error("salvage is for mode 'r': a salvaged archive is only read");
  if (mode == "r") return open_archive(path, salvage);
  Made archive = made_at(path);
  // Checked for 'a' too, even when the file exists and the pair would go unused, so that the
  // outcome of a wrong pair does not depend on what is on the disk.
  if (!variant_has_form(variant, form))
    raise_error(Error::Viv, quoted(archive->path_) + ": " + variant_name(variant) + " has no " + form_name(form) +
                                " form");
  if (mode == "x") return create_into(std::move(archive), variant, form);
  const Error e = open_into(*archive);
  if (e != Error::Ok && nothing_there(*archive, e)) return create_into(std::move(archive), variant, form);
  // An archive that was already there keeps its own variant and form; the arguments matter for 'a'
  // only when a new file is made.
  if (mode == "a") {
    archive->check(e, quoted(archive->path_));
    return archive;
  }
  if (e != Error::Ok) refuse_to_replace(*archive, e);
  empty_it(*archive, variant, form);
  return archive;
}

// Does not ask require_open(), so that a second close stays harmless. `call` only words the
// refusal when this comes from inside a progress callback.
void close_archive(PyArchive& self, const char* call) {
  self.check_change(self.changing([&] { return self.archive_.close(); }), call, quoted(self.path_));
}

}  // namespace

// The defaults given as C++ enum values are turned into Python objects while this runs, so the
// enum classes must be set up earlier. `__exit__` returns None, so an exception raised in the
// block goes on to the caller.
void define_archive_making(ArchiveClass& c) {
  c.def(py::init(&construct), py::arg("path"), py::arg("mode") = "r", py::kw_only(),
        py::arg("variant") = py::none(), py::arg("form") = py::none(), py::arg("salvage") = false,
        "Archive(path, mode=\"r\", *, variant=None, form=None, salvage=False)\n\n"
        "Opens or makes the archive at `path`, as `mode` says:\n"
        "  \"r\"  opens an existing archive (as Archive.open);\n"
        "  \"a\"  opens it, or makes a new one when no file is there;\n"
        "  \"x\"  makes a new one (as Archive.create); FileExistsError when the file exists;\n"
        "  \"w\"  a new, empty archive: an archive already there is opened and emptied in memory\n"
        "       (the disk changes at save(), which replaces the file whole); a file there that\n"
        "       is no archive raises FileExistsError and is left alone.\n"
        "`variant` and `form` (korva.Variant, korva.Form; default BIGF, PLAIN) are those of a new\n"
        "archive, and of the archive \"w\" empties; mode \"r\" takes neither (ValueError). Another\n"
        "mode raises ValueError; a variant without the form NotAnArchiveError. Failures to open\n"
        "are as for Archive.open; `salvage` as there, with mode \"r\" only (ValueError).")
      .def_static("open", &open_archive, py::arg("path"), py::kw_only(), py::arg("salvage") = false,
                  "open(path, *, salvage=False) -> Archive\n\n"
                  "Opens the archive at `path` and reads its directory. An archive whose only fault is its\n"
                  "size field opens (header.size_ok is False then). When the system refuses the file:\n"
                  "FileNotFoundError, PermissionError, IsADirectoryError or another OSError, with errno and\n"
                  "filename, each also a korva.FileError; NotAnArchiveError for a file that is no archive\n"
                  "of a known variant or whose directory is cut short; FileError when it cannot be read.\n"
                  "salvage=True reads a damaged archive for what it holds: the directory as far as the file\n"
                  "holds its records whole, and only the members whose bytes lie whole inside the file and\n"
                  "whose names extraction may write; `left_out` tells the others. Such an archive is only\n"
                  "read: every change, save() and write() raise korva.Error.")
      .def_static("create", &create_archive, py::arg("path"), py::arg("variant") = ArchiveVariant::Bigf,
                  py::arg("form") = ArchiveForm::Plain,
                  "create(path, variant=Variant.BIGF, form=Form.PLAIN) -> Archive\n\n"
                  "Makes a new, empty archive file at `path` (which must not exist) and opens it; `form` is\n"
                  "the form save() writes. FileExistsError when the file exists, another OSError (each also\n"
                  "a korva.FileError) when it cannot be made, NotAnArchiveError for a form the variant\n"
                  "does not have.")
      .def(
          "close", [](PyArchive& self) { close_archive(self, "close()"); },
          "close()\n\n"
          "Closes the archive; changes not saved are dropped. Closing twice is harmless; from inside\n"
          "the archive's own progress callback it raises korva.Error and the archive stays open.")
      .def(
          "__enter__", [](py::object self) { return self; }, "__enter__() -> Archive\n\nThe archive itself.")
      .def(
          "__exit__", [](PyArchive& self, py::args) { close_archive(self, "closing at the end of `with`"); },
          "__exit__(*exc_info)\n\n"
          "Closes the archive (without saving).");
}

}  // namespace korva::python

namespace korva::python {

void init_archive(py::module_& m) {
  // The class must exist before anything is bound to it. Its default holder is a std::unique_ptr,
  // the type that construct(), open and create return, so Python takes over their object without a
  // copy.
  ArchiveClass c(m, "Archive", R"(A BIG archive: Archive(path, mode), or Archive.open and Archive.create.

Changes (add, replace, remove, form and variant) stay in memory until save()
or write(). Use it as a context manager to close it at the end of a block.
Members are found by name (str or bytes) or by index; a name need not be
unique, and a name lookup finds the first.

Failures raise korva.Error or one of its subclasses, some of which are also
the builtin kinds Python code catches: a file the system refuses is
FileNotFoundError, PermissionError, FileExistsError, IsADirectoryError or
another OSError (korva.FileError, with errno and filename); an index past the
end MemberIndexError (an IndexError); a name no member has NotFoundError (a
LookupError); a call on a closed archive ClosedArchiveError (a ValueError).
Arguments of the wrong type or value raise TypeError or ValueError.

The methods that only read may run from several threads at once, and while a
progress callback of save() or write() runs; a change waits until no other
call runs. From inside its own progress callback the archive may be read but
not changed (korva.Error, ERR_FAILURE, says so); a call from a callback that
would wait for a call that waits for it is refused the same way, as is any
call from the outputs of extract_to() and read_into() into their archive.)");
  // Each function adds its group of methods to the same class object; a group not called here
  // would be absent from Python without any error at import.
  define_archive_making(c);
  define_archive_state(c);
  define_archive_lookups(c);
  define_archive_reads(c);
  define_archive_streams(c);
  define_archive_adds(c);
  define_archive_removals(c);
  define_archive_writes(c);
}

}  // namespace korva::python
