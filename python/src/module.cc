// korva._korva: the public C++ API (korva/archive.h, korva/refpack.h,
// korva/errors.h, korva/log.h) as a Python module. The Python package korva
// re-exports it with the exception classes of korva/_errors.py.
//
// What the layer adds is only what Python needs: results become exceptions,
// names become str (bytes in the format, decoded without loss) and bytes,
// and the GIL is let go for the long work. Each subject has a file of its
// own: errors.cc, codec.cc, types.cc (the values), archive*.cc (the archive),
// gate.cc (the admission of an archive's calls).
#include "common.h"
#include "korva/version.h"

PYBIND11_MODULE(_korva, m) {
  using namespace korva::python;
  // Each docstring opens with the call's signature in Python's terms, which
  // pybind11's own (py::handle, korva._korva.Archive) would not give.
  py::options options;
  options.disable_function_signatures();
  m.doc() =
      "The compiled part of korva: BIG archives (BIGF, BIG4, BIGH, C0FB) and RefPack compression.\n"
      "Import it as `korva`.";
  init_errors(m);
  init_codec(m);
  init_types(m);
  init_archive(m);
  m.def(
      "version", [] { return korva::version(); },
      "version() -> str\n\nThe version of the KORVA library linked, \"major.minor.patch\".");
}
