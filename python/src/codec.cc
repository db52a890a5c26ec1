// RefPack on any buffer: compress at a level, decompress within a bound, and
// the header test. The work runs without the GIL.
#include <optional>
#include <string>

#include "common.h"

namespace korva::python {
namespace {

// The levels of korva/refpack.h by the library's names in capitals, fastest first.
const std::vector<std::pair<std::string, int>>& level_names() {
  // Built once, on the first call, and kept for the life of the process, so the returned reference
  // stays valid. The order of this loop is the order in which the members are handed to
  // define_enum.
  static const std::vector<std::pair<std::string, int>> names = [] {
    std::vector<std::pair<std::string, int>> list;
    for (const CompressionLevel level : {CompressionLevel::Fast, CompressionLevel::Standard, CompressionLevel::Best}) {
      std::string name = level_name(level);
      // Only a to z are changed, by arithmetic and not by toupper, so the locale has no say: 'f'
      // is 5 past 'a' and becomes 'F', 5 past 'A'.
      for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
      list.emplace_back(name, static_cast<int>(level));
    }
    return list;
  }();
  return names;
}

py::bytes compress(py::handle data, py::handle level_or_name) {
  const CompressionLevel level = level_from(level_or_name, CompressionLevel::Standard);
  // Holds the buffer until the function ends. This matters because the encoder runs without the
  // GIL: while the view is held, a bytearray refuses to be resized by another thread.
  InputBuffer input(data);
  std::vector<uint8_t> out;
  bool ok;
  {
    // The inner block ends before the error or the result is made, since both create Python
    // objects and need the GIL back.
    py::gil_scoped_release no_gil;
    ok = refpack_encode(input.data(), input.size(), &out, level);
  }
  if (!ok)
    raise_error(Error::Size, "compress: the input is " + std::to_string(input.size()) +
                                 " bytes; RefPack holds at most " + std::to_string(kRefpackMaxInput));
  return to_bytes(out);
}

// The bound of a decode: max_size, or what a bytes object can hold.
uint64_t decode_bound(const py::object& max_size) {
  uint64_t bound = static_cast<uint64_t>(PY_SSIZE_T_MAX);
  if (max_size.is_none()) return bound;
  const long long asked = max_size.cast<long long>();
  // Tested while the number is still signed. Cast to unsigned, -1 would become the largest value
  // and pass as no bound at all.
  if (asked < 0) throw py::value_error("decompress: max_size must not be negative");
  // The bound can only be lowered: 100 gives 100, 0 gives 0, and a number above what a bytes
  // object can hold leaves that limit in place.
  if (static_cast<unsigned long long>(asked) < bound) bound = static_cast<uint64_t>(asked);
  return bound;
}

// Shared by both decode paths. The order counts: a short stream is an error only when strict, and
// otherwise is left to decoded(); lack of memory is tested before decoded(), so that it is not
// reported as damage.
void check_decode(const RefpackResult& r, bool strict) {
  if (r.end == RefpackEnd::Short && strict) {
    raise_error(Error::Format, "decompress: the stream stops short: it makes " + std::to_string(r.produced) +
                                   " of the " + std::to_string(r.declared) + " bytes it declares");
  }
  if (r.end == RefpackEnd::NoMemory) raise_error(Error::Failure, "decompress: not enough memory");
  if (!r.decoded()) raise_error(Error::Format, "decompress: the stream is damaged");
}

py::object decompress(py::handle data, const py::object& max_size, bool strict) {
  InputBuffer input(data);
  // The tests run from cheap to costly: the header, then max_size, then the declared size against
  // the bound. All of them come before the output is allocated.
  if (!is_refpack(input.data(), input.size())) raise_error(Error::Format, "decompress: not a RefPack stream");
  const uint64_t bound = decode_bound(max_size);
  size_t declared = 0;
  if (!refpack_decoded_size(input.data(), input.size(), &declared))
    raise_error(Error::Format, "decompress: the stream is damaged");
  if (declared > bound) {
    raise_error(Error::Size, "decompress: the stream declares " + std::to_string(declared) + " bytes, more than " +
                                 (max_size.is_none() ? std::string("a bytes object holds")
                                                     : "max_size (" + std::to_string(bound) + ")"));
  }
  // Where the header's size is believable for the stream's length, the
  // stream is decoded straight into the bytes object; beyond that the
  // output grows as the stream makes it, so that a header alone never
  // has memory taken for it.
  const uint64_t believable = uint64_t{input.size()} * 8 + (uint64_t{1} << 20);
  RefpackResult r;
  // A stream of 1000 bytes is believed up to 1000 * 8 + 1048576 = 1056576 bytes. If it declares
  // 1000000 it is decoded in place; if it declares 10000000 it takes the growing path below.
  if (declared <= believable) {
    // With a null source the object has its full length but its content is not set. Writing into
    // it is allowed only because nothing else refers to it yet. The cast cannot overflow, as
    // `declared` is at most the bound, which is at most PY_SSIZE_T_MAX.
    py::object out =
        py::reinterpret_steal<py::object>(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(declared)));
    if (!out) throw py::error_already_set();
    uint8_t* into = reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(out.ptr()));
    {
      py::gil_scoped_release no_gil;
      r = refpack_decode_to(input.data(), input.size(), into, declared, bound);
    }
    // Has to come before the return, so that a buffer the decoder gave up on is dropped with the
    // exception and does not reach Python.
    check_decode(r, strict);
    return out;
  }
  std::vector<uint8_t> grown;
  {
    py::gil_scoped_release no_gil;
    // Strict: a stream that stops short is told from a decode into
    // nothing first, before its zeros could take any memory.
    if (strict) r = refpack_decode_stream(input.data(), input.size(), nullptr, bound);
    // When strict, this runs only if the dry pass found the stream complete, so such a stream is
    // decoded twice. Otherwise `r` still holds the dry pass's result for check_decode. Without
    // strict this is the only pass.
    if (!strict || r.end == RefpackEnd::Complete) r = refpack_decode(input.data(), input.size(), &grown, bound);
  }
  check_decode(r, strict);
  return py::object(to_bytes(grown));
}

}  // namespace

CompressionLevel level_from(py::handle value, CompressionLevel otherwise) {
  // None is tested first, then a str, then the enum class, so each kind of argument gets its own
  // error: ValueError for an unknown name, TypeError for an object of another kind.
  if (value.is_none()) return otherwise;
  if (PyUnicode_Check(value.ptr())) {
    if (const std::optional<CompressionLevel> level = parse_level(value.cast<std::string>())) return *level;
    throw py::value_error("level must be 'fast', 'standard' or 'best', not " +
                          std::string(py::repr(value).cast<std::string>()));
  }
  const int is = PyObject_IsInstance(value.ptr(), EnumClass<CompressionLevel>::type);
  // -1 means the isinstance test itself raised, and that exception is passed on as it is.
  if (is < 0) throw py::error_already_set();
  if (is == 0) throw py::type_error("level must be a korva.Level or its name");
  // Undoes what level_names did: the Python member's value is the integer of the C++ level.
  return static_cast<CompressionLevel>(value.attr("value").cast<int>());
}

void init_codec(py::module_& m) {
  // Fills EnumClass<CompressionLevel>::type, which level_from and the type caster in common.h
  // read. It must therefore run before any level crosses between Python and C++.
  define_enum(m, "Level",
              "How hard compression works for a smaller stream; every level writes streams any\n"
              "decoder reads back exactly.\n\n"
              "FAST: several times faster than STANDARD, its streams a few percent longer\n"
              "STANDARD: the greedy rule, byte for byte what `korva -c` writes (the default)\n"
              "BEST: the shortest stream the encoder finds (never longer than STANDARD's), slower",
              level_names(), &EnumClass<CompressionLevel>::type);

  // The default is None and not a Level object; level_from turns it into Standard.
  m.def("compress", &compress, py::arg("data"), py::arg("level") = py::none(),
        "compress(data: buffer, level: Level | str = Level.STANDARD) -> bytes\n\n"
        "The RefPack stream of `data` (any buffer; not copied). `level` is a korva.Level or its\n"
        "name in any case (\"best\"); at STANDARD it is byte for byte what `korva -c` writes.\n"
        "korva.Error (ERR_SIZE) for 16 MiB or more; ValueError or TypeError for another level.\n"
        "Other threads run while it works.");

  m.def("decompress", &decompress, py::arg("data"), py::arg("max_size") = py::none(), py::arg("strict") = true,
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
        // Looks only at how the data begins, so True does not promise that the stream decodes;
        // decompress makes the same test first and then goes on to its own checks.
        InputBuffer input(data);
        return is_refpack(input.data(), input.size());
      },
      py::arg("data"), "is_refpack(data: buffer) -> bool\n\nTrue when `data` (any buffer) begins as a RefPack stream.");

  // The same constant that compress names in its error, so callers can test a size beforehand.
  m.attr("MAX_COMPRESS_INPUT") = py::int_(kRefpackMaxInput);
}

}  // namespace korva::python
