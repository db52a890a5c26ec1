// korva._korva: the public C++ API (korva/archive.h, korva/refpack.h,
// korva/errors.h, korva/log.h) as a Python module. The Python package korva
// re-exports it with the exception classes of korva/_errors.py.
//
// What the layer adds is only what Python needs: results become exceptions,
// names become str (bytes in the format, decoded without loss) and bytes,
// and the GIL is let go for the long work. An archive's calls are admitted by
// a gate of the binding's own, as the C++ class asks its callers to (a change
// alone, reads together), and only ever wait for it without the GIL, so that a
// progress callback, which takes the GIL, cannot wait on a thread that waits
// on it. While a save's or write's callback runs, other threads may read that
// archive; a call that would wait in a circle (two saves whose callbacks each
// change the other's archive) is refused instead of hanging.
#include <pybind11/pybind11.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "korva/archive.h"
#include "korva/errors.h"
#include "korva/log.h"
#include "korva/refpack.h"
#include "korva/version.h"

namespace py = pybind11;

namespace korva::python {
namespace {

// ---- text and bytes ------------------------------------------------------

// Names are bytes in the format: they reach Python as UTF-8 with the bytes
// that are not UTF-8 kept as lone surrogates, and go back the same way, so
// that every name survives a round trip through str.
py::str name_to_str(const std::string& name) {
  PyObject* text = PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()), "surrogateescape");
  if (!text) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
}

// The bytes object is made with the GIL held; a large copy into it runs
// without, so that the copy of one thread's result does not hold up the others.
py::bytes to_bytes(const std::vector<uint8_t>& data) {
  PyObject* out = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(data.size()));
  if (!out) throw py::error_already_set();
  if (data.size() < (size_t{1} << 16)) {
    std::memcpy(PyBytes_AS_STRING(out), data.data(), data.size());
  } else {
    py::gil_scoped_release no_gil;
    std::memcpy(PyBytes_AS_STRING(out), data.data(), data.size());
  }
  return py::reinterpret_steal<py::bytes>(out);
}

// A member name or mask from str or bytes. A name ends at a NUL in the
// format, so a NUL inside one would quietly cut it: refused instead.
std::string name_from(py::handle value, const char* what) {
  std::string out;
  if (PyBytes_Check(value.ptr())) {
    out = value.cast<std::string>();
  } else if (PyUnicode_Check(value.ptr())) {
    PyObject* encoded = PyUnicode_AsEncodedString(value.ptr(), "utf-8", "surrogateescape");
    if (!encoded) throw py::error_already_set();
    out = py::reinterpret_steal<py::bytes>(encoded).cast<std::string>();
  } else {
    throw py::type_error(std::string(what) + " must be str or bytes, not " +
                         std::string(py::str(py::type::handle_of(value).attr("__name__"))));
  }
  if (out.find('\0') != std::string::npos) throw py::value_error(std::string(what) + " must not hold a NUL byte");
  return out;
}

// The name of a member to be added: the format has no member without one.
std::string new_name_from(py::handle value) {
  std::string out = name_from(value, "a member name");
  if (out.empty()) throw py::value_error("a member name must not be empty");
  return out;
}

// A path as os.fsencode gives it: str, bytes or os.PathLike.
std::string path_from(py::handle value) {
  py::object encoded = py::module_::import("os").attr("fsencode")(value);
  std::string out = encoded.cast<std::string>();
  if (out.find('\0') != std::string::npos) throw py::value_error("a path must not hold a NUL byte");
  return out;
}

py::object path_to_object(const std::string& path) {
  return py::module_::import("os").attr("fsdecode")(py::bytes(path));
}

// A read-only view of any object with the buffer protocol (bytes, bytearray,
// memoryview, array, ...), contiguous, without a copy.
class InputBuffer {
 public:
  explicit InputBuffer(py::handle value) {
    if (PyObject_GetBuffer(value.ptr(), &view_, PyBUF_SIMPLE) != 0) throw py::error_already_set();
  }
  ~InputBuffer() { PyBuffer_Release(&view_); }
  InputBuffer(const InputBuffer&) = delete;
  InputBuffer& operator=(const InputBuffer&) = delete;
  const uint8_t* data() const { return static_cast<const uint8_t*>(view_.buf); }
  size_t size() const { return static_cast<size_t>(view_.len); }

 private:
  Py_buffer view_{};
};

// ---- errors --------------------------------------------------------------

// Raises the korva.Error subclass for the code (korva/_errors.py picks it)
// with this text.
[[noreturn]] void raise_text(Error code, const std::string& text) {
  py::object error =
      py::module_::import("korva._errors").attr("_error_for")(static_cast<int>(code), error_name(code), text);
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
}

// The same with the code's sentence after what the call was about, and what
// the library told in warnings below.
[[noreturn]] void raise_error(Error code, const std::string& about, const std::string& told = std::string()) {
  std::string text = about.empty() ? std::string(error_message(code)) : about + ": " + error_message(code);
  if (!told.empty()) text += "\n" + told;
  raise_text(code, text);
}

void check(Error code, const std::string& about, const std::string& told = std::string()) {
  if (code != Error::Ok) raise_error(code, about, told);
}

// A name or path for a message: bytes that are not UTF-8 shown as \xNN.
std::string quoted(const std::string& name) {
  PyObject* text = PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()), "backslashreplace");
  if (!text) throw py::error_already_set();
  std::string out(1, '\'');
  out += py::reinterpret_steal<py::str>(text).cast<std::string>();
  out += '\'';
  return out;
}

// ---- admission of an archive's calls ---------------------------------------

// Who may call into an archive now. One mutex keeps the gates of every
// archive, so that a thread about to wait can see the whole chain of waits it
// would join.
struct Gate {
  std::thread::id writer;  // the thread whose change runs; none: no change runs
  int callbacks = 0;       // above 0: the writer is inside the archive's callbacks, and others may read
  size_t readers = 0;      // reads running on other threads than the writer's
};

struct Wait {
  const Gate* gate;
  bool change;
};

std::mutex gates_mutex;
std::condition_variable gates_changed;
// What each waiting thread waits for; under gates_mutex.
std::unordered_map<std::thread::id, Wait> waits;

// The writer's own calls come from its callbacks: they go straight to the
// archive, which refuses changes by itself then.
bool admissible(const Gate& gate, std::thread::id who, bool change) {
  if (gate.writer == who) return true;
  if (change) return gate.writer == std::thread::id() && gate.readers == 0;
  return gate.writer == std::thread::id() || gate.callbacks > 0;
}

// Whether waiting for `gate` would close a circle: its writer waits, in
// a callback, for an archive whose writer waits ... for one that `me` holds.
// Readers are left out: a read never waits while it holds its archive.
bool wait_closes_a_circle(const Gate& gate, std::thread::id me) {
  std::thread::id next = gate.writer;
  for (size_t steps = 0; next != std::thread::id() && steps <= waits.size(); ++steps) {
    if (next == me) return true;
    const auto found = waits.find(next);
    if (found == waits.end() || admissible(*found->second.gate, next, found->second.change)) return false;
    next = found->second.gate->writer;
  }
  return false;
}

enum class Entry { Own, Shared, Alone, Refused };

Entry enter(Gate& gate, bool change) {
  const std::thread::id me = std::this_thread::get_id();
  std::unique_lock lock(gates_mutex);
  for (;;) {
    if (gate.writer == me) return Entry::Own;
    if (admissible(gate, me, change)) {
      if (change) {
        gate.writer = me;
        return Entry::Alone;
      }
      ++gate.readers;
      return Entry::Shared;
    }
    if (wait_closes_a_circle(gate, me)) return Entry::Refused;
    waits[me] = Wait{&gate, change};
    gates_changed.wait(lock);
    waits.erase(me);
  }
}

// Leaves the gate as the call entered it, when the call's work is done.
class Pass {
 public:
  Pass(Gate& gate, Entry entry) : gate_(gate), entry_(entry) {}
  ~Pass() {
    if (entry_ == Entry::Own) return;
    {
      std::lock_guard lock(gates_mutex);
      if (entry_ == Entry::Shared) --gate_.readers;
      if (entry_ == Entry::Alone) gate_.writer = std::thread::id();
    }
    gates_changed.notify_all();
  }
  Pass(const Pass&) = delete;
  Pass& operator=(const Pass&) = delete;

 private:
  Gate& gate_;
  Entry entry_;
};

// While a callback of the archive's runs its change is paused: other threads
// may read. Before the change goes on, their reads are done.
class CallbackWindow {
 public:
  explicit CallbackWindow(Gate& gate) : gate_(gate) {
    {
      std::lock_guard lock(gates_mutex);
      ++gate_.callbacks;
    }
    gates_changed.notify_all();
  }
  ~CallbackWindow() {
    std::unique_lock lock(gates_mutex);
    if (--gate_.callbacks == 0) gates_changed.wait(lock, [this] { return gate_.readers == 0; });
  }
  CallbackWindow(const CallbackWindow&) = delete;
  CallbackWindow& operator=(const CallbackWindow&) = delete;

 private:
  Gate& gate_;
};

[[noreturn]] void raise_circle() {
  raise_text(Error::Failure,
             "refused: the call came from inside a progress callback and would wait for a save or write whose "
             "callback waits for this one");
}

// ---- the archive ---------------------------------------------------------

class PyArchive {
 public:
  PyArchive() : log_(nullptr, [this](std::string_view text) { keep_warning(text); }), archive_(&log_) {}

  // Runs `work` without the GIL, once the gate lets it in: with other reads,
  // or alone for changes. The gate is left before the GIL is taken back.
  template <typename Work>
  auto reading(Work&& work) const -> decltype(work()) {
    return admitted(false, std::forward<Work>(work));
  }
  template <typename Work>
  auto changing(Work&& work) -> decltype(work()) {
    return admitted(true, std::forward<Work>(work));
  }

  // The call runs inside a callback of this archive's, on its thread.
  bool in_callback() const {
    std::lock_guard lock(gates_mutex);
    return gate_.writer == std::this_thread::get_id() && gate_.callbacks > 0;
  }

  // As check(), but a change that the archive refused because it came from
  // inside one of its callbacks says so, naming the `call`.
  void check_change(Error code, const std::string& call, const std::string& about,
                    const std::string& told = std::string()) {
    if (code == Error::Failure && in_callback()) {
      take_warnings();
      raise_text(code, call +
                           ": refused: the call came from inside a progress callback of this archive, "
                           "which holds still until its save() or write() returns");
    }
    check(code, about, told);
  }

  // The GIL is held: the state read here is a hint for the message only, the
  // calls themselves find a closed archive again under the lock.
  void require_open() const {
    if (!reading([this] { return archive_.is_open(); })) throw py::value_error("the archive is closed");
  }

  // The warnings the library gave since the last call, for an exception's text.
  std::string take_warnings() {
    std::lock_guard lock(warnings_mutex_);
    std::string out;
    out.swap(warnings_);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // The index of the first member of exactly this name. A name with no mask
  // characters is looked up by `find` without a scan; one with a space, `*`
  // or `?` would be read as masks there, so it is compared member by member.
  std::optional<size_t> index_of(const std::string& name) const {
    return reading([&]() -> std::optional<size_t> {
      if (name.find_first_of(" *?") == std::string::npos) {
        for (size_t index : archive_.find(name)) {
          if (archive_.member_name(index) == name) return index;
        }
        return std::nullopt;
      }
      const size_t count = archive_.member_count();
      for (size_t index = 0; index < count; ++index) {
        if (archive_.member_name(index) == name) return index;
      }
      return std::nullopt;
    });
  }

  // An index from an int (negative counts from the end) or the first member
  // of a name; NotFoundError / IndexError when there is none.
  size_t resolve(py::handle key) {
    if (PyLong_Check(key.ptr())) {
      const Py_ssize_t count = static_cast<Py_ssize_t>(reading([this] { return archive_.member_count(); }));
      Py_ssize_t index = key.cast<Py_ssize_t>();
      if (index < 0) index += count;
      if (index < 0 || index >= count) throw py::index_error("member index out of range");
      return static_cast<size_t>(index);
    }
    const std::string name = name_from(key, "a member name");
    std::optional<size_t> index = index_of(name);
    if (!index) raise_error(Error::FileName, "no member is named " + quoted(name));
    return *index;
  }

  // A progress callback for the C++ call: the GIL is taken for each call of
  // the Python one. An exception it raises cancels the work and is raised
  // again when the call returns; a return value of False cancels.
  // The callback is held as a plain pointer: the library may copy the
  // function without the GIL, and the caller's reference keeps it alive for
  // the length of the call.
  Progress progress_for(py::handle callback, std::optional<py::error_already_set>* raised) {
    if (callback.is_none()) return nullptr;
    PyObject* function = callback.ptr();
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
          const int truth = PyObject_IsTrue(answer.ptr());
          if (truth < 0) throw py::error_already_set();
          go_on = truth != 0;
        }
      } catch (py::error_already_set& e) {
        if (!*raised) raised->emplace(std::move(e));
        go_on = false;
      }
      return go_on;
    };
  }

  ConsoleLog log_;
  Archive archive_;
  std::string path_;

 private:
  void keep_warning(std::string_view text) {
    std::lock_guard lock(warnings_mutex_);
    warnings_.append(text);
  }

  template <typename Work>
  auto admitted(bool change, Work&& work) const -> decltype(work()) {
    {
      py::gil_scoped_release no_gil;
      const Entry entry = enter(gate_, change);
      if (entry != Entry::Refused) {
        const Pass pass(gate_, entry);
        return work();
      }
    }
    raise_circle();
  }

  mutable Gate gate_;
  std::mutex warnings_mutex_;
  std::string warnings_;
};

Storage storage_for(bool compress) { return compress ? Storage::Compressed : Storage::Stored; }

py::list member_list(const std::vector<ArchiveMember>& members) {
  py::list out(members.size());
  for (size_t i = 0; i < members.size(); ++i) out[i] = py::cast(members[i]);
  return out;
}

// The Python enum.Enum class that stands for a C++ enum, made with the module
// and kept for the life of the process.
template <typename E>
struct EnumClass {
  static inline PyObject* type = nullptr;
};

// Makes the class, a member for each (name, value) pair, as an attribute of `m`.
template <typename E>
void define_enum(py::module_& m, const char* name, const std::string& doc,
                 std::initializer_list<std::pair<const char*, E>> members) {
  py::list pairs;
  for (const auto& [member, value] : members) pairs.append(py::make_tuple(member, static_cast<int>(value)));
  py::object type = py::module_::import("enum").attr("Enum")(name, pairs, py::arg("module") = "korva");
  type.attr("__doc__") = doc;
  m.attr(name) = type;
  EnumClass<E>::type = type.release().ptr();
}

}  // namespace
}  // namespace korva::python

// Variant and Form reach Python as members of real enum.Enum classes, which
// iterate, pickle and compare as Python's own enums do.
namespace pybind11::detail {
template <typename E>
struct korva_enum_name;
template <>
struct korva_enum_name<korva::ArchiveVariant> {
  static constexpr auto value = const_name("korva.Variant");
};
template <>
struct korva_enum_name<korva::ArchiveForm> {
  static constexpr auto value = const_name("korva.Form");
};

template <typename E>
struct korva_enum_caster {
  PYBIND11_TYPE_CASTER(E, korva_enum_name<E>::value);
  bool load(handle source, bool) {
    PyObject* type = korva::python::EnumClass<E>::type;
    const int is = PyObject_IsInstance(source.ptr(), type);
    if (is < 0) throw error_already_set();
    if (is == 0) return false;
    value = static_cast<E>(source.attr("value").cast<int>());
    return true;
  }
  static handle cast(E value, return_value_policy, handle) {
    return handle(korva::python::EnumClass<E>::type)(static_cast<int>(value)).release();
  }
};
template <>
struct type_caster<korva::ArchiveVariant> : korva_enum_caster<korva::ArchiveVariant> {};
template <>
struct type_caster<korva::ArchiveForm> : korva_enum_caster<korva::ArchiveForm> {};
}  // namespace pybind11::detail

PYBIND11_MODULE(_korva, m) {
  using namespace korva;
  using namespace korva::python;
  // Each docstring opens with the call's signature in Python's terms, which
  // pybind11's own (py::handle, korva._korva.Archive) would not give.
  py::options options;
  options.disable_function_signatures();
  m.doc() =
      "The compiled part of korva: BIG archives (BIGF, BIG4, BIGH, C0FB) and RefPack compression.\n"
      "Import it as `korva`.";

  define_enum<ArchiveVariant>(m, "Variant",
                              "The kinds of BIG archive.\n\n"
                              "BIGF: \"BIGF\", a 16-byte header and 32-bit fields, in the three forms\n"
                              "BIG4: \"BIG4\", the BIGF layout, its size field in either byte order\n"
                              "BIGH: \"BIGH\", as BIG4\n"
                              "C0FB: C0 FB, 24-bit fields, below 16 MiB and 65,536 members, plain form only",
                              {{"BIGF", ArchiveVariant::Bigf},
                               {"BIG4", ArchiveVariant::Big4},
                               {"BIGH", ArchiveVariant::Bigh},
                               {"C0FB", ArchiveVariant::C0fb}});
  define_enum<ArchiveForm>(m, "Form",
                           "How the members lie in the file.\n\n"
                           "PLAIN: members back to back; the size field is the file length\n"
                           "ALIGNED: members at multiples of 16\n"
                           "BIGVIV: BIGF only, aligned, an \"L222\" record behind the directory",
                           {{"PLAIN", ArchiveForm::Plain},
                            {"ALIGNED", ArchiveForm::Aligned},
                            {"BIGVIV", ArchiveForm::Bigviv}});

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
      .def("__repr__", [](const ArchiveMember& member) {
        return py::str("Member(name={!r}, offset={}, size={}, compressed={}, decoded_size={})")
            .format(name_to_str(member.name), member.offset, member.size, member.compressed, member.decoded_size);
      });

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
        return py::str("Header(variant={}, form={}, count={}, data_offset={}, size_field={:#010x}, size_ok={})")
            .format(variant_name(header.variant), py::cast(header.form).attr("name"), header.count, header.data_offset,
                    header.size_field, header.size_ok);
      });

  py::class_<PyArchive>(m, "Archive", R"(A BIG archive, opened or made with Archive.open or Archive.create.

Changes (add, replace, remove, form and variant) stay in memory until save()
or write(). Use it as a context manager to close it at the end of a block.
Members are found by name (str or bytes) or by index; a name need not be
unique, and a name lookup finds the first. Failures raise korva.Error or one
of its subclasses. The methods that only read may run from several threads at
once, and while a progress callback of save() or write() runs; a change waits
until no other call runs. From inside its own progress callback the archive
may be read but not changed (korva.Error, ERR_FAILURE, says so); a call from a
callback that would wait for a call that waits for it is refused the same way.)")
      .def_static(
          "open",
          [](py::object path) {
            auto archive = std::make_unique<PyArchive>();
            archive->path_ = path_from(path);
            const Error e = archive->changing([&] { return archive->archive_.open(archive->path_); });
            // Only a wrong size in the header leaves the archive open: its
            // members are known, and header().size_ok tells.
            if (e != Error::Ok && !archive->archive_.is_open()) check(e, quoted(archive->path_));
            archive->take_warnings();
            return archive;
          },
          py::arg("path"),
          "open(path) -> Archive\n\n"
          "Opens the archive at `path` and reads its directory. An archive whose only fault is its\n"
          "size field opens (header.size_ok is False then). NotAnArchiveError for a file that is\n"
          "no archive of a known variant or whose directory is cut short, FileError when it cannot be read.")
      .def_static(
          "create",
          [](py::object path, ArchiveVariant variant, ArchiveForm form) {
            auto archive = std::make_unique<PyArchive>();
            archive->path_ = path_from(path);
            const Error e = archive->changing([&] { return archive->archive_.create(archive->path_, variant, form); });
            // The library's code for a file that must be new and exists is ERR_READ.
            if (e == Error::Read) raise_text(e, quoted(archive->path_) + " already exists");
            check(e, quoted(archive->path_), archive->take_warnings());
            return archive;
          },
          py::arg("path"), py::arg("variant") = ArchiveVariant::Bigf, py::arg("form") = ArchiveForm::Plain,
          "create(path, variant=Variant.BIGF, form=Form.PLAIN) -> Archive\n\n"
          "Makes a new, empty archive file at `path` (which must not exist) and opens it; `form` is\n"
          "the form save() writes. FileError when the file exists or cannot be made, NotAnArchiveError\n"
          "for a form the variant does not have.")
      .def(
          "close",
          [](PyArchive& self) {
            self.check_change(self.changing([&] { return self.archive_.close(); }), "close()", quoted(self.path_));
          },
          "close()\n\n"
          "Closes the archive; changes not saved are dropped. Closing twice is harmless; from inside\n"
          "the archive's own progress callback it raises korva.Error and the archive stays open.")
      .def_property_readonly(
          "closed", [](const PyArchive& self) { return !self.reading([&] { return self.archive_.is_open(); }); },
          "True once the archive is closed.")
      .def_property_readonly(
          "path", [](const PyArchive& self) { return path_to_object(self.path_); }, "The path it was opened at.")
      .def(
          "__enter__", [](py::object self) { return self; }, "__enter__() -> Archive\n\nThe archive itself.")
      .def(
          "__exit__",
          [](PyArchive& self, py::args) {
            self.check_change(self.changing([&] { return self.archive_.close(); }), "closing at the end of `with`",
                              quoted(self.path_));
          },
          "__exit__(*exc_info)\n\n"
          "Closes the archive (without saving).")
      .def_property_readonly(
          "header",
          [](const PyArchive& self) {
            self.require_open();
            return self.reading([&] { return self.archive_.header(); });
          },
          "The Header as read: variant, form, size field, data offset, count, ...")
      .def_property(
          "variant",
          [](const PyArchive& self) {
            self.require_open();
            return self.reading([&] { return self.archive_.variant(); });
          },
          [](PyArchive& self, ArchiveVariant variant) {
            self.require_open();
            self.check_change(self.changing([&] { return self.archive_.set_variant(variant); }),
                              std::string("setting the variant to ") + variant_name(variant),
                              std::string("the form has no ") + variant_name(variant) + " variant");
          },
          "The Variant the next save() or write() gives the archive. Setting one whose forms do not\n"
          "include the current form raises NotAnArchiveError and changes nothing.")
      .def_property(
          "form",
          [](const PyArchive& self) {
            self.require_open();
            return self.reading([&] { return self.archive_.form(); });
          },
          [](PyArchive& self, ArchiveForm form) {
            self.require_open();
            const Error e = self.changing([&] { return self.archive_.set_form(form); });
            self.check_change(e, "setting the form",
                              std::string(variant_name(self.reading([&] { return self.archive_.variant(); }))) +
                                  " has no such form");
          },
          "The Form the next save() writes (a conversion). A form the variant does not have raises\n"
          "NotAnArchiveError and changes nothing.")
      .def_property_readonly(
          "members",
          [](const PyArchive& self) {
            self.require_open();
            return member_list(self.reading([&] { return self.archive_.members(); }));
          },
          "A list of every Member, in directory order.")
      .def(
          "__len__",
          [](const PyArchive& self) {
            self.require_open();
            return self.reading([&] { return self.archive_.member_count(); });
          },
          "__len__() -> int\n\n"
          "The number of members.")
      .def(
          "__iter__",
          [](const PyArchive& self) {
            self.require_open();
            return py::iter(member_list(self.reading([&] { return self.archive_.members(); })));
          },
          "__iter__() -> Iterator[Member]\n\n"
          "The members, in directory order (as they are when the iteration starts).")
      .def(
          "__contains__",
          [](const PyArchive& self, py::handle name) {
            self.require_open();
            if (!PyUnicode_Check(name.ptr()) && !PyBytes_Check(name.ptr())) return false;
            return self.index_of(name_from(name, "a member name")).has_value();
          },
          "__contains__(name: str | bytes) -> bool\n\n"
          "True when a member has exactly this name (str or bytes).")
      .def(
          "__getitem__",
          [](PyArchive& self, py::handle key) -> py::object {
            self.require_open();
            if (PySlice_Check(key.ptr())) {
              const size_t count = self.reading([&] { return self.archive_.member_count(); });
              size_t start = 0, stop = 0, step = 0, length = 0;
              if (!py::reinterpret_borrow<py::slice>(key).compute(count, &start, &stop, &step, &length))
                throw py::error_already_set();
              if (step == 1) {
                return member_list(self.reading([&] { return self.archive_.members(start, length); }));
              }
              return member_list(self.reading([&] { return self.archive_.members(); }))[key];
            }
            const size_t index = self.resolve(key);
            std::vector<ArchiveMember> one = self.reading([&] { return self.archive_.members(index, 1); });
            if (one.empty()) throw py::index_error("member index out of range");
            return py::cast(one.front());
          },
          py::arg("key"),
          "__getitem__(key: int | str | bytes | slice) -> Member | list[Member]\n\n"
          "The Member at an index (negative from the end), the first of a name (str or bytes),\n"
          "or a list for a slice. IndexError / NotFoundError when there is none.")
      .def(
          "find",
          [](const PyArchive& self, py::handle mask) {
            self.require_open();
            const std::string masks = name_from(mask, "a mask");
            const std::vector<size_t> found = self.reading([&] { return self.archive_.find(masks); });
            py::list out(found.size());
            for (size_t i = 0; i < found.size(); ++i) out[i] = py::int_(found[i]);
            return out;
          },
          py::arg("mask"),
          "find(mask: str | bytes) -> list[int]\n\n"
          "The indices of the members that fit the masks, in directory order: one or more masks\n"
          "separated by spaces, `*` for any run of bytes and `?` for one, case counts.")
      .def(
          "check",
          [](const PyArchive& self, unsigned threads) {
            self.require_open();
            std::vector<ArchiveProblem> problems;
            CheckOptions options;
            options.threads = threads;
            const Error e = self.reading([&] { return self.archive_.check(&problems, options); });
            check(e, "the check", std::string());
            py::list out;
            for (const ArchiveProblem& p : problems) {
              py::dict problem;
              problem["kind"] = problem_kind_name(p.kind);
              const bool about_member = p.member != ArchiveProblem::kNoMember;
              problem["member"] = about_member ? py::object(py::int_(p.member)) : py::object(py::none());
              problem["name"] = about_member ? py::object(name_to_str(p.name)) : py::object(py::none());
              problem["other"] = p.other != ArchiveProblem::kNoMember ? py::object(py::int_(p.other)) : py::object(py::none());
              problem["text"] = p.text;
              out.append(problem);
            }
            return out;
          },
          py::arg("threads") = 0,
          "check(threads=0) -> list[dict]\n\n"
          "Checks the archive as its file holds it, as `korva --test` does: the size field, every\n"
          "member inside the file and clear of the directory and of the others, no name twice, and\n"
          "every RefPack member decoded to its declared size (on `threads` threads; 0: every core).\n"
          "Each problem is a dict of kind (\"size-field\", \"out-of-file\", \"overlap\",\n"
          "\"duplicate-name\", \"damaged-stream\", \"unreadable\"), member and name (None for the\n"
          "header), other (the earlier member of an overlap or a repeated name, else None) and text;\n"
          "the list is empty for a sound archive.")
      .def(
          "read",
          [](PyArchive& self, py::handle key, bool decompress) {
            self.require_open();
            const size_t index = self.resolve(key);
            std::vector<uint8_t> bytes;
            std::string name;
            bool in_file = true;
            const Error e = self.reading([&] {
              const Error read = self.archive_.read_member(index, &bytes, decompress);
              if (read != Error::Ok) {
                name = self.archive_.member_name(index);
                const std::vector<ArchiveMember> one = self.archive_.members(index, 1);
                in_file = !one.empty() && one.front().offset != 0;
              }
              return read;
            });
            if (e == Error::Failure && !in_file)
              raise_error(e, "member " + quoted(name) + " has no bytes in the file yet: save the archive first");
            check(e, "member " + quoted(name));
            return to_bytes(bytes);
          },
          py::arg("key"), py::arg("decompress") = true,
          "read(key: int | str | bytes, decompress=True) -> bytes\n\n"
          "The bytes of a member (by name or index) as stored, or decoded when `decompress` is set\n"
          "and they are a RefPack stream. Only members in the file have bytes: one added since the\n"
          "last save raises korva.Error. FileError when the bytes cannot be read or decoded.")
      .def(
          "add",
          [](PyArchive& self, py::handle name, py::handle data, bool compress) {
            self.require_open();
            const std::string member = new_name_from(name);
            std::vector<uint8_t> bytes;
            {
              InputBuffer input(data);
              bytes.assign(input.data(), input.data() + input.size());
            }
            const Error e =
                self.changing([&] { return self.archive_.add(member, std::move(bytes), storage_for(compress)); });
            self.check_change(e, "adding " + quoted(member), "adding " + quoted(member), self.take_warnings());
          },
          py::arg("name"), py::arg("data"), py::arg("compress") = true,
          "add(name: str | bytes, data: buffer, compress=True)\n\n"
          "Adds a member from bytes (any buffer), or replaces the first of the same name. Names keep\n"
          "their folders (\"art/cars/b.fsh\"). With `compress`, save() writes it as a RefPack stream\n"
          "(bytes that already are one, or cannot be compressed, are stored as they are).")
      .def(
          "add_file",
          [](PyArchive& self, py::handle name, py::object path, bool compress) {
            self.require_open();
            const std::string member = new_name_from(name);
            const std::string file = path_from(path);
            const Error e = self.changing([&] { return self.archive_.add_file(member, file, storage_for(compress)); });
            self.check_change(e, "adding " + quoted(member), quoted(file), self.take_warnings());
          },
          py::arg("name"), py::arg("path"), py::arg("compress") = true,
          "add_file(name: str | bytes, path, compress=True)\n\n"
          "As add(), from a file, which is read when the archive is saved or written.")
      .def(
          "append_file",
          [](PyArchive& self, py::handle name, py::object path, bool compress) {
            self.require_open();
            const std::string member = new_name_from(name);
            const std::string file = path_from(path);
            const Error e =
                self.changing([&] { return self.archive_.append_file(member, file, storage_for(compress)); });
            self.check_change(e, "adding " + quoted(member), quoted(file), self.take_warnings());
          },
          py::arg("name"), py::arg("path"), py::arg("compress") = true,
          "append_file(name: str | bytes, path, compress=True)\n\n"
          "Adds a member at the end from a file even when one of that name exists.")
      .def(
          "replace",
          [](PyArchive& self, py::handle key, py::object path, bool compress) {
            self.require_open();
            const size_t index = self.resolve(key);
            const std::string file = path_from(path);
            const Error e =
                self.changing([&] { return self.archive_.replace_file(index, file, storage_for(compress)); });
            self.check_change(e, "replacing a member by " + quoted(file), quoted(file), self.take_warnings());
          },
          py::arg("key"), py::arg("path"), py::arg("compress") = true,
          "replace(key: int | str | bytes, path, compress=True)\n\n"
          "Gives the member at an index, or the first of a name, the bytes of a file, keeping its\n"
          "name and place. (To replace a member from bytes, add() it under its name.)")
      .def(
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
            size_t removed = 0;
            self.check_change(self.changing([&] { return self.archive_.remove_matching(masks, &removed); }),
                              "removing what fits " + quoted(masks), "no member fits " + quoted(masks));
            return removed;
          },
          py::arg("mask"),
          "remove_matching(mask: str | bytes) -> int\n\n"
          "Deletes every member that fits the masks (as for find) and returns how many;\n"
          "NotFoundError when none fits.")
      .def(
          "extract",
          [](PyArchive& self, py::handle mask, py::object folder, bool decompress) {
            self.require_open();
            const std::string masks = name_from(mask, "a mask");
            const std::string into = path_from(folder);
            std::vector<SkippedMember> skipped;
            ExtractOptions options;
            options.decode = decompress;
            options.on_skipped = [&skipped](const SkippedMember& member) { skipped.push_back(member); };
            // Written, but not as asked: the caller hears of these too.
            std::vector<SkippedMember> noticed;
            options.on_undecoded = [&noticed](const std::string& name) {
              noticed.push_back({name, "its RefPack stream is damaged, so it is written as stored"});
            };
            options.on_short = [&noticed](const std::string& name, const RefpackResult& decoded) {
              noticed.push_back({name, "its RefPack stream stops short: it makes " + std::to_string(decoded.produced) +
                                           " of the " + std::to_string(decoded.declared) +
                                           " bytes it declares, and the rest is written as zeros"});
            };
            const Error e = self.changing([&] { return self.archive_.extract(masks, into, options); });
            // Members that were not written come back with their reasons;
            // only a failure that names none is raised.
            if (e != Error::Ok && !(e == Error::Write && !skipped.empty())) {
              self.check_change(e, "extracting " + quoted(masks),
                                e == Error::FileName ? "no member fits " + quoted(masks) : quoted(into),
                                self.take_warnings());
            }
            self.take_warnings();
            py::list out;
            for (const SkippedMember& s : skipped) out.append(py::make_tuple(name_to_str(s.name), py::str(s.reason)));
            for (const SkippedMember& s : noticed) out.append(py::make_tuple(name_to_str(s.name), py::str(s.reason)));
            return out;
          },
          py::arg("mask") = "*", py::arg("folder") = ".", py::arg("decompress") = true,
          "extract(mask=\"*\", folder=\".\", decompress=True) -> list[tuple[str, str]]\n\n"
          "Writes each member that fits the masks to a file of its own below `folder` (made when\n"
          "missing), decoded when `decompress` is set. A member whose name is absolute or holds\n"
          "\"..\", whose way passes a symbolic link, whose file would be the archive itself, or that\n"
          "was added since the last save is not written, nor one that cannot be: the list returned\n"
          "names each with its reason, as\n"
          "(name, reason) pairs; it is empty when all were written. A member written otherwise than\n"
          "asked comes after those: one whose RefPack stream is damaged (written as stored) or stops\n"
          "short (written at its declared size, the rest zeros). NotFoundError when none fits.")
      .def(
          "save",
          [](PyArchive& self, bool backup, py::object progress, py::object staging) {
            self.require_open();
            std::optional<py::error_already_set> raised;
            SaveOptions options;
            options.keep_backup = backup;
            options.progress = self.progress_for(progress, &raised);
            if (!staging.is_none()) options.staging = path_from(staging);
            const Error e = self.changing([&] { return self.archive_.save(options); });
            if (raised) {
              self.take_warnings();
              throw std::move(*raised);
            }
            self.check_change(e, "saving " + quoted(self.path_), quoted(self.path_), self.take_warnings());
          },
          py::arg("backup") = true, py::arg("progress") = py::none(), py::arg("staging") = py::none(),
          "save(backup=True, progress=None, staging=None)\n\n"
          "Writes the archive anew in its own place: the new file is complete before it replaces\n"
          "the old one, with the old one's owner and mode; `backup` keeps the old file as\n"
          "\"<file>.bak\" unless one exists. `progress(done, total)` is called with the bytes done\n"
          "and in all; returning False cancels (CancelledError), as does an exception it raises\n"
          "(raised again here); the disk is then as it was. `staging` names a new file to write\n"
          "through instead of one beside the archive. When saving fails the changes stay, to be\n"
          "saved again (after a complete staged file could not take the archive's place, that\n"
          "file holds them and the archive is closed).")
      .def(
          "write",
          [](PyArchive& self, py::object path, py::object form_or_none, py::object progress) {
            self.require_open();
            const std::string target = path_from(path);
            std::optional<ArchiveForm> form;
            if (!form_or_none.is_none()) {
              if (!py::isinstance(form_or_none, py::handle(EnumClass<ArchiveForm>::type)))
                throw py::type_error("form must be a korva.Form or None");
              form = form_or_none.cast<ArchiveForm>();
            }
            std::optional<py::error_already_set> raised;
            Progress callback = self.progress_for(progress, &raised);
            const Error e = self.changing(
                [&] { return self.archive_.write(target, form.value_or(self.archive_.form()), callback); });
            if (raised) {
              self.take_warnings();
              throw std::move(*raised);
            }
            self.check_change(e, "writing " + quoted(target), quoted(target), self.take_warnings());
          },
          py::arg("path"), py::arg("form") = py::none(), py::arg("progress") = py::none(),
          "write(path, form=None, progress=None)\n\n"
          "Writes a complete copy with the same members to `path`, in `form` (default: the\n"
          "archive's own), whole or not at all. The open archive is not changed. `progress` as\n"
          "for save().")
      .def("__repr__", [](const PyArchive& self) {
        const bool open = self.reading([&] { return self.archive_.is_open(); });
        if (!open) return py::str("<korva.Archive {!r} closed>").format(path_to_object(self.path_));
        const ArchiveHeader header = self.reading([&] { return self.archive_.header(); });
        const size_t count = self.reading([&] { return self.archive_.member_count(); });
        return py::str("<korva.Archive {!r} {} {}, {} members>")
            .format(path_to_object(self.path_), variant_name(header.variant),
                    py::str(py::cast(header.form).attr("name")).attr("lower")(), count);
      });

  m.def(
      "compress",
      [](py::handle data) {
        InputBuffer input(data);
        std::vector<uint8_t> out;
        bool ok;
        {
          py::gil_scoped_release no_gil;
          ok = refpack_encode(input.data(), input.size(), &out);
        }
        if (!ok)
          raise_error(Error::Size, "compress: the input is " + std::to_string(input.size()) +
                                       " bytes; RefPack holds at most " + std::to_string(kRefpackMaxInput));
        return to_bytes(out);
      },
      py::arg("data"),
      "compress(data: buffer) -> bytes\n\n"
      "The RefPack stream of `data` (any buffer; not copied), byte for byte what `korva -c` writes.\n"
      "korva.Error (ERR_SIZE) for 16 MiB or more. Other threads run while it works.");

  m.def(
      "decompress",
      [](py::handle data, py::object max_size, bool strict) {
        InputBuffer input(data);
        if (!is_refpack(input.data(), input.size())) raise_error(Error::Format, "decompress: not a RefPack stream");
        uint64_t bound = static_cast<uint64_t>(PY_SSIZE_T_MAX);
        if (!max_size.is_none()) {
          const long long asked = max_size.cast<long long>();
          if (asked < 0) throw py::value_error("decompress: max_size must not be negative");
          if (static_cast<unsigned long long>(asked) < bound) bound = static_cast<uint64_t>(asked);
        }
        size_t declared = 0;
        if (!refpack_decoded_size(input.data(), input.size(), &declared))
          raise_error(Error::Format, "decompress: the stream is damaged");
        if (declared > bound) {
          raise_error(Error::Size, "decompress: the stream declares " + std::to_string(declared) + " bytes, more than " +
                                       (max_size.is_none() ? std::string("a bytes object holds")
                                                           : "max_size (" + std::to_string(bound) + ")"));
        }
        auto stops_short = [strict](const RefpackResult& r) {
          if (r.end == RefpackEnd::Short && strict) {
            raise_error(Error::Format, "decompress: the stream stops short: it makes " + std::to_string(r.produced) +
                                           " of the " + std::to_string(r.declared) + " bytes it declares");
          }
          if (r.end == RefpackEnd::NoMemory) raise_error(Error::Failure, "decompress: not enough memory");
          if (!r.decoded()) raise_error(Error::Format, "decompress: the stream is damaged");
        };
        // Where the header's size is believable for the stream's length, the
        // stream is decoded straight into the bytes object; beyond that the
        // output grows as the stream makes it, so that a header alone never
        // has memory taken for it.
        const uint64_t believable = uint64_t{input.size()} * 8 + (uint64_t{1} << 20);
        if (declared <= believable) {
          py::object out =
              py::reinterpret_steal<py::object>(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(declared)));
          if (!out) throw py::error_already_set();
          uint8_t* into = reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(out.ptr()));
          RefpackResult r;
          {
            py::gil_scoped_release no_gil;
            r = refpack_decode_to(input.data(), input.size(), into, declared, bound);
          }
          stops_short(r);
          return out;
        }
        std::vector<uint8_t> grown;
        RefpackResult r;
        {
          py::gil_scoped_release no_gil;
          // Strict: a stream that stops short is told from a decode into
          // nothing first, before its zeros could take any memory.
          if (strict) r = refpack_decode_stream(input.data(), input.size(), nullptr, bound);
          if (!strict || r.end == RefpackEnd::Complete) r = refpack_decode(input.data(), input.size(), &grown, bound);
        }
        stops_short(r);
        return py::object(to_bytes(grown));
      },
      py::arg("data"), py::arg("max_size") = py::none(), py::arg("strict") = true,
      "decompress(data: buffer, max_size: int | None = None, strict: bool = True) -> bytes\n\n"
      "The bytes a RefPack stream (any buffer; not copied) decodes to. korva.Error (ERR_FORMAT)\n"
      "for bytes that are not one, a stream that is damaged, or (with `strict`) one that stops\n"
      "short of the size it declares; with strict=False such a stream gives its declared size,\n"
      "the rest zeros. korva.Error (ERR_SIZE) when it declares more than `max_size` bytes, before\n"
      "anything is allocated; memory otherwise follows what the stream makes, not what it\n"
      "declares. Other threads run while it works.");

  m.def(
      "is_refpack",
      [](py::handle data) {
        InputBuffer input(data);
        return is_refpack(input.data(), input.size());
      },
      py::arg("data"), "is_refpack(data: buffer) -> bool\n\nTrue when `data` (any buffer) begins as a RefPack stream.");

  m.def(
      "error_name", [](int code) { return error_name(static_cast<Error>(code)); }, py::arg("code"),
      "error_name(code: int) -> str\n\n"
      "The name the command line prints for an error code: error_name(3) == 'ERR_OPEN'.");
  m.def(
      "error_message", [](int code) { return error_message(static_cast<Error>(code)); }, py::arg("code"),
      "error_message(code: int) -> str\n\n"
      "A sentence for people about an error code.");
  m.def(
      "version", [] { return version(); },
      "version() -> str\n\nThe version of the KORVA library linked, \"major.minor.patch\".");
  m.attr("MAX_COMPRESS_INPUT") = py::int_(kRefpackMaxInput);
}
