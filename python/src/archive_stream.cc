// Members handed out in pieces to Python: read_into (one member to a file
// object or callable) and extract_to (each member that fits the masks to an
// output the caller opens for it). Memory stays at a piece of a few MB.
#include "archive.h"

namespace korva::python {
namespace {

// Where an output's pieces go: its write() for a file object, else the
// callable itself.
py::object writer_for(const py::object& output) {
  // write() is looked for first, so an object that has one and is also callable is treated as a
  // file. The bound method keeps the file object alive. A BytesIO gives its write, while the
  // append of a list is taken as it is.
  if (py::hasattr(output, "write")) return output.attr("write");
  if (PyCallable_Check(output.ptr())) return output;
  throw py::type_error("an output must have a write() method or be callable, not " +
                       std::string(py::str(py::type::handle_of(output).attr("__name__"))));
}

// The Python side of one library call that hands out pieces: the first
// exception a callback raised stops it, and is raised again after it.
struct Outlet {
  // Changes during extract_to, where each member gets its own output, and stays the same in
  // read_into.
  py::object write;
  std::optional<py::error_already_set> raised;
  uint64_t written = 0;

  // Runs with the GIL taken, from the library's thread.
  template <typename Call>
  bool guarded(Call&& call) {
    // The GIL is taken before anything else and held until the callback is over, since the fields
    // here hold Python objects whose reference counts may only change under it.
    py::gil_scoped_acquire gil;
    // Once a callback has raised, later ones return false without running any Python, so the first
    // exception is the one that is kept.
    if (raised) return false;
    try {
      return call();
    } catch (py::error_already_set& e) {
      // The exception is stored here and not thrown through the library's own frames; the false
      // tells the library to stop. The caller of the library raises it again once the call has
      // returned.
      raised.emplace(std::move(e));
      return false;
    }
  }
  RefpackWriter writer() {
    // Captures the Outlet by pointer and looks up `write` at each call. One writer thus serves a
    // series of outputs, but the Outlet must stay in place and outlive it.
    return [this](const uint8_t* bytes, size_t n) {
      return guarded([&] {
        // The piece is copied into a bytes object of its own, so Python may keep it after the
        // library is done with its buffer. The count grows only after the call returned, so a
        // piece that raised is not counted.
        write(to_bytes(bytes, n));
        written += n;
        return true;
      });
    };
  }
};

py::int_ read_into(const PyArchive& self, py::handle key, py::object output, bool decompress) {
  self.require_open();
  const size_t index = self.resolve(key);
  Outlet outlet;
  // Settled before the library starts, so an object that cannot be an output raises before any
  // byte is read.
  outlet.write = writer_for(output);
  std::string name;
  bool in_file = true;
  const Error e = self.reading([&] {
    // Lives exactly as long as the streaming call, on success and failure alike, and marks the
    // time in which the output must not call this archive.
    const PyArchive::Streaming streaming(&self);
    const Error read = self.archive_.stream_member(index, decompress, outlet.writer());
    if (read != Error::Ok) {
      name = self.archive_.member_name(index);
      if (read == Error::Failure) in_file = self.in_file(index);
    }
    return read;
  });
  // Tested before `e`: when a callback raised, the library's code only reflects that it was
  // stopped, and the caller should see their own exception.
  if (outlet.raised) throw std::move(*outlet.raised);
  if (!in_file) raise_text(e, "member " + quoted(name) + " has no bytes in the file yet: save the archive first");
  self.check(e, "member " + quoted(name));
  return py::int_(outlet.written);
}

// What the caller hears of the members: passed over, or written otherwise than asked.
struct Notices {
  // Kept apart from `noticed` because extract_to decides by this list alone whether a write error
  // is to be raised.
  std::vector<SkippedMember> skipped;
  std::vector<SkippedMember> noticed;
  // The callbacks hold a pointer to this object, so it must live until the library call that uses
  // the options is over.
  void listen(ExtractOptions* options) {
    options->on_skipped = [this](const SkippedMember& member) { skipped.push_back(member); };
    options->on_undecoded = [this](const std::string& name) {
      noticed.push_back({name, "its RefPack stream is damaged, so it is written as stored"});
    };
    options->on_short = [this](const std::string& name, const RefpackResult& decoded) {
      // For a stream that declares 1000 bytes and makes 600, the text reads "it makes 600 of the
      // 1000 bytes it declares".
      noticed.push_back({name, "its RefPack stream stops short: it makes " + std::to_string(decoded.produced) +
                                   " of the " + std::to_string(decoded.declared) +
                                   " bytes it declares, and the rest is written as zeros"});
    };
  }
  py::list pairs() const {
    py::list out;
    // All members passed over come first, then those written otherwise than asked, so directory
    // order holds within each group but not across the whole list.
    for (const SkippedMember& s : skipped) out.append(py::make_tuple(name_to_str(s.name), py::str(s.reason)));
    for (const SkippedMember& s : noticed) out.append(py::make_tuple(name_to_str(s.name), py::str(s.reason)));
    return out;
  }
};

py::list extract_to(const PyArchive& self, py::handle mask, py::object open, bool decompress) {
  self.require_open();
  const std::string masks = name_from(mask, "a mask");
  if (!PyCallable_Check(open.ptr())) throw py::type_error("extract_to() needs a callable that opens each output");
  Outlet outlet;
  ExtractSink sink;
  // Called for each member before its bytes. False means either that `open` returned None or that
  // it raised; only the latter leaves an exception in the Outlet, which is tested after the call.
  sink.start = [&](size_t index, std::string_view name) {
    return outlet.guarded([&] {
      py::object output = open(index, name_to_str(std::string(name)));
      if (output.is_none()) return false;
      // Replacing the writer lets go of the previous output's, which is allowed here because
      // guarded() holds the GIL.
      outlet.write = writer_for(output);
      return true;
    });
  };
  sink.write = outlet.writer();
  ExtractOptions options;
  options.decode = decompress;
  Notices notices;
  notices.listen(&options);
  const Error e = self.reading([&] {
    const PyArchive::Streaming streaming(&self);
    return self.archive_.extract(masks, sink, options);
  });
  {
    // The last output's writer goes with the GIL held.
    py::object last = std::move(outlet.write);
  }
  if (outlet.raised) throw std::move(*outlet.raised);
  // A write error with members in `skipped` is not raised, since the returned pairs already name
  // them: if one of three members was added since the last save, the caller gets its pair in the
  // list. Any other error raises, and Error::FileName gets the text that no member fits.
  if (e != Error::Ok && !(e == Error::Write && !notices.skipped.empty()))
    self.check(e, "extracting " + quoted(masks), e == Error::FileName ? "no member fits " + quoted(masks) : "");
  return notices.pairs();
}

}  // namespace

void define_archive_streams(ArchiveClass& c) {
  c.def("read_into", &read_into, py::arg("key"), py::arg("output"), py::arg("decompress") = true,
        "read_into(key: int | str | bytes, output, decompress=True) -> int\n\n"
        "Hands the bytes read() would give to `output` in pieces of at most a few MB, and returns\n"
        "how many: `output` is a file object opened for writing bytes (its write() is called) or a\n"
        "callable that takes each piece. Memory stays bounded whatever the member's size. A\n"
        "RefPack member whose stream does not decode goes out as stored, one that stops short at\n"
        "its declared size, the rest zeros. An exception the output raises stops it and is raised\n"
        "here. The output must not call this archive (korva.Error, ERR_FAILURE, says so).\n"
        "Failures as for read().")
      .def("extract_to", &extract_to, py::arg("mask"), py::arg("open"), py::arg("decompress") = true,
           "extract_to(mask, open, decompress=True) -> list[tuple[str, str]]\n\n"
           "For each member that fits the masks, in directory order, calls `open(index, name)`: it\n"
           "returns where the member's bytes go (a file object opened for writing bytes, or a\n"
           "callable taking each piece), or None to pass the member over; korva does not close it.\n"
           "The bytes go out in pieces of at most a few MB, decoded when `decompress` is set, and\n"
           "nothing is written to the disk by korva. Returns (name, reason) pairs as extract()\n"
           "does: members added since the last save are passed over, and those written otherwise\n"
           "than asked are named. NotFoundError when none fits. An exception from `open` or an\n"
           "output stops it and is raised here; neither may call this archive.");
}

}  // namespace korva::python
