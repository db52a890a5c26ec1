#pragma once
// What the parts of the module share: text and bytes between Python and the
// library, the exceptions, and the Python enum classes that stand for the
// library's enums. Each part (errors.cc, codec.cc, archive*.cc) defines its
// calls in an init_* function that module.cc calls in order.
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <vector>

#include "korva/archive.h"
#include "korva/errors.h"
#include "korva/refpack.h"

namespace py = pybind11;

namespace korva::python {

// ---- text and bytes (convert.cc) ------------------------------------------

// Names are bytes in the format: they reach Python as UTF-8 with the bytes
// that are not UTF-8 kept as lone surrogates, and go back the same way, so
// that every name survives a round trip through str.
py::str name_to_str(const std::string& name);
// A bytes object of the data; a large copy runs without the GIL.
py::bytes to_bytes(const uint8_t* data, size_t size);
inline py::bytes to_bytes(const std::vector<uint8_t>& data) { return to_bytes(data.data(), data.size()); }
// A member name or mask from str or bytes; TypeError for anything else,
// ValueError for one that holds a NUL (a name ends at a NUL in the format).
std::string name_from(py::handle value, const char* what);
// The name of a member to be added: not empty either.
std::string new_name_from(py::handle value);
// A path as os.fsencode gives it (str, bytes or os.PathLike), and back.
std::string path_from(py::handle value);
py::object path_to_object(const std::string& path);
// A name or path for a message: quoted, bytes that are not UTF-8 as \xNN.
std::string quoted(const std::string& name);

// A read-only view of any object with the buffer protocol (bytes, bytearray,
// memoryview, array, ...), contiguous, without a copy.
class InputBuffer {
 public:
  explicit InputBuffer(py::handle value);
  ~InputBuffer() { PyBuffer_Release(&view_); }
  InputBuffer(const InputBuffer&) = delete;
  InputBuffer& operator=(const InputBuffer&) = delete;
  const uint8_t* data() const { return static_cast<const uint8_t*>(view_.buf); }
  size_t size() const { return static_cast<size_t>(view_.len); }

 private:
  Py_buffer view_{};
};

// ---- exceptions (errors.cc) -------------------------------------------------

// Raises the korva.Error subclass for the code (korva/_errors.py picks it)
// with this text.
[[noreturn]] void raise_text(Error code, const std::string& text);
// The same with the code's sentence after what the call was about, and what
// the library told in warnings below.
[[noreturn]] void raise_error(Error code, const std::string& about, const std::string& told = std::string());
// A failed call of an archive: when the system gave a reason (`system_error`)
// the exception is the OSError of its errno, with the path as its filename,
// and also a korva.Error; else as raise_error.
[[noreturn]] void raise_failure(Error code, const ErrorDetail& detail, const std::string& about,
                                const std::string& told = std::string());
inline void check(Error code, const std::string& about, const std::string& told = std::string()) {
  if (code != Error::Ok) raise_error(code, about, told);
}
// A korva.Error that is also the builtin kind Python code catches for it:
// the archive is closed (ValueError), an index is past the end (IndexError).
[[noreturn]] void raise_closed();
[[noreturn]] void raise_index(const std::string& text);

// ---- enums ----------------------------------------------------------------

// The Python enum.Enum class that stands for a C++ enum, made with the module
// and kept for the life of the process.
template <typename E>
struct EnumClass {
  static inline PyObject* type = nullptr;
};

// Makes the class, with a member for each (name, value) pair, as an attribute of `m`.
void define_enum(py::module_& m, const char* name, const std::string& doc,
                 const std::vector<std::pair<std::string, int>>& members, PyObject** type);

// The compression level of a korva.Level or its name in any case ("best");
// None gives `otherwise`.
CompressionLevel level_from(py::handle value, CompressionLevel otherwise);

// ---- the parts ------------------------------------------------------------

void init_errors(py::module_& m);
void init_codec(py::module_& m);
void init_types(py::module_& m);
void init_archive(py::module_& m);

}  // namespace korva::python

// Variant, Form and Level reach Python as members of real enum.Enum classes,
// which iterate, pickle and compare as Python's own enums do.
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
template <>
struct korva_enum_name<korva::CompressionLevel> {
  static constexpr auto value = const_name("korva.Level");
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
template <>
struct type_caster<korva::CompressionLevel> : korva_enum_caster<korva::CompressionLevel> {};
}  // namespace pybind11::detail
