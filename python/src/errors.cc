// The module's exceptions: each failure becomes the korva.Error subclass that
// korva/_errors.py picks for it, and a failure the system caused also the
// builtin OSError of its errno, as Python's own calls raise them.
#include <string>

#include "common.h"

namespace korva::python {
namespace {

py::object errors_module() { return py::module_::import("korva._errors"); }

[[noreturn]] void raise_object(const py::object& error) {
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
}

}  // namespace

void raise_text(Error code, const std::string& text) {
  raise_object(errors_module().attr("_error_for")(static_cast<int>(code), error_name(code), text));
}

void raise_error(Error code, const std::string& about, const std::string& told) {
  std::string text = about.empty() ? std::string(error_message(code)) : about + ": " + error_message(code);
  if (!told.empty()) text += "\n" + told;
  raise_text(code, text);
}

void raise_failure(Error code, const ErrorDetail& detail, const std::string& about, const std::string& told) {
  // The detail is the archive's last failure: it tells of this one only when
  // its code is this call's.
  if (detail.code != code || detail.system_error == 0) raise_error(code, about, told);
  py::object filename = detail.path.empty() ? py::object(py::none()) : path_to_object(detail.path);
  raise_object(errors_module().attr("_os_error_for")(static_cast<int>(code), error_name(code), detail.system_error,
                                                     detail.reason, filename, told));
}

void raise_closed() {
  raise_object(errors_module().attr("ClosedArchiveError")(static_cast<int>(Error::Failure),
                                                          error_name(Error::Failure), "the archive is closed"));
}

void raise_index(const std::string& text) {
  raise_object(
      errors_module().attr("MemberIndexError")(static_cast<int>(Error::Bounds), error_name(Error::Bounds), text));
}

void init_errors(py::module_& m) {
  m.def(
      "error_name", [](int code) { return error_name(static_cast<Error>(code)); }, py::arg("code"),
      "error_name(code: int) -> str\n\n"
      "The name the command line prints for an error code: error_name(3) == 'ERR_OPEN'.");
  m.def(
      "error_message", [](int code) { return error_message(static_cast<Error>(code)); }, py::arg("code"),
      "error_message(code: int) -> str\n\n"
      "A sentence for people about an error code.");
  m.def(
      "error_codes",
      [] {
        py::dict out;
        size_t count = 0;
        const Error* codes = error_codes(&count);
        for (size_t i = 0; i < count; ++i) out[error_name(codes[i])] = py::int_(static_cast<int>(codes[i]));
        return out;
      },
      "error_codes() -> dict[str, int]\n\n"
      "Every code of the library by its name, in the library's order: {'ERR_OK': 0,\n"
      "'ERR_TRUE': 1, ...}, 'UNKNOWN_ERROR': -1 last. korva.ErrorCode is made from it.");
}

}  // namespace korva::python
