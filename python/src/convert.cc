// Text, bytes and paths between Python and the library.
#include <cstring>

#include "common.h"

namespace korva::python {

// Carries names, paths, byte blocks and enum definitions between Python objects and the library's
// C++ values. Names use surrogateescape in both directions, so a byte that is not UTF-8 comes back
// unchanged; paths leave the encoding to Python's os module. A failed C API call leaves its Python
// error set, which is rethrown as error_already_set. The caller must hold the GIL.
py::str name_to_str(const std::string& name) {
  PyObject* text = PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()), "surrogateescape");
  if (!text) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
}

// The bytes object is made with the GIL held; a large copy into it runs
// without, so that the copy of one thread's result does not hold up the others.
py::bytes to_bytes(const uint8_t* data, size_t size) {
  PyObject* out = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size));
  if (!out) throw py::error_already_set();
  // 65,535 bytes are copied under the GIL, 65,536 without it; `data` must then stay valid and
  // unchanged while other Python threads run.
  if (size < (size_t{1} << 16)) {
    // An empty input may come with a null pointer, which memcpy must not be given.
    if (size != 0) std::memcpy(PyBytes_AS_STRING(out), data, size);
  } else {
    py::gil_scoped_release no_gil;
    std::memcpy(PyBytes_AS_STRING(out), data, size);
  }
  return py::reinterpret_steal<py::bytes>(out);
}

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
  // Checked behind both branches, since str and bytes alike can carry a NUL.
  if (out.find('\0') != std::string::npos) throw py::value_error(std::string(what) + " must not hold a NUL byte");
  return out;
}

std::string new_name_from(py::handle value) {
  std::string out = name_from(value, "a member name");
  if (out.empty()) throw py::value_error("a member name must not be empty");
  return out;
}

std::string path_from(py::handle value) {
  py::object encoded = py::module_::import("os").attr("fsencode")(value);
  std::string out = encoded.cast<std::string>();
  if (out.find('\0') != std::string::npos) throw py::value_error("a path must not hold a NUL byte");
  return out;
}

py::object path_to_object(const std::string& path) {
  return py::module_::import("os").attr("fsdecode")(py::bytes(path));
}

std::string quoted(const std::string& name) {
  // A byte that is not UTF-8 is spelled out, 0xFF as \xff, so the result is valid UTF-8.
  PyObject* text = PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()), "backslashreplace");
  if (!text) throw py::error_already_set();
  std::string out(1, '\'');
  out += py::reinterpret_steal<py::str>(text).cast<std::string>();
  out += '\'';
  return out;
}

InputBuffer::InputBuffer(py::handle value) {
  // On failure the constructor does not finish, so no destructor runs on a view that was never
  // filled.
  if (PyObject_GetBuffer(value.ptr(), &view_, PyBUF_SIMPLE) != 0) throw py::error_already_set();
}

// `*type` receives an owned reference that is not dropped here, so the class lives on even if the
// module's attribute is deleted.
void define_enum(py::module_& m, const char* name, const std::string& doc,
                 const std::vector<std::pair<std::string, int>>& members, PyObject** type) {
  py::list pairs;
  for (const auto& [member, value] : members) pairs.append(py::make_tuple(member, value));
  py::object made = py::module_::import("enum").attr("Enum")(name, pairs, py::arg("module") = "korva");
  made.attr("__doc__") = doc;
  m.attr(name) = made;
  *type = made.release().ptr();
}

}  // namespace korva::python
