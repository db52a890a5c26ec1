// The page's way into the library: one open archive per worker, its calls
// handed to JavaScript with embind. Member names cross as bytes (Uint8Array),
// never as text, so that a name that is not UTF-8 comes back to the library
// exactly as it was read.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/listings.h"
#include "korva/archive.h"
#include "korva/errors.h"
#include "korva/log.h"
#include "korva/version.h"

namespace {

using emscripten::val;

/// A copy the caller owns: a view into the module's memory would change
/// under it at the next allocation.
val bytes_of(const void* data, size_t size) {
  return val::global("Uint8Array").new_(emscripten::typed_memory_view(size, static_cast<const uint8_t*>(data)));
}
val bytes_of(const std::string& text) { return bytes_of(text.data(), text.size()); }

korva::Storage storage_of(bool compress) { return compress ? korva::Storage::Compressed : korva::Storage::Stored; }

/// A member's bytes are read to the page a piece at a time; this keeps the
/// module's copy and the page's copy of a large member from doubling up.
constexpr size_t kReadPiece = 1 << 20;

class Session {
 public:
  int create(const std::string& path, int variant, int form) {
    return static_cast<int>(
        archive_.create(path, static_cast<korva::ArchiveVariant>(variant), static_cast<korva::ArchiveForm>(form)));
  }
  int open(const std::string& path) { return static_cast<int>(archive_.open(path)); }
  bool is_open() const { return archive_.is_open(); }
  size_t member_count() const { return archive_.member_count(); }

  val header() const {
    const korva::ArchiveHeader h = archive_.header();
    val out = val::object();
    out.set("variant", static_cast<int>(h.variant));
    out.set("variantName", std::string(korva::variant_name(h.variant)));
    out.set("form", static_cast<int>(archive_.form()));
    out.set("readForm", static_cast<int>(h.form));
    out.set("sizeField", h.size_field);
    out.set("sizeLittleEndian", h.size_little_endian);
    out.set("archiveSize", h.archive_size);
    out.set("sizeOk", h.size_ok);
    out.set("dataOffset", h.data_offset);
    out.set("count", h.count);
    out.set("fileLength", static_cast<double>(h.file_length));
    out.set("directoryEnd", h.directory_end);
    out.set("trailer", bytes_of(h.trailer.data(), h.trailer.size()));
    return out;
  }

  /// `count` members from `first`: their numbers in one Uint32Array (offset,
  /// size, compressed, decoded size, name length: five a member) and their
  /// names back to back in one Uint8Array.
  val members(size_t first, size_t count) const {
    const std::vector<korva::ArchiveMember> piece = archive_.members(first, count);
    std::vector<uint32_t> numbers;
    numbers.reserve(piece.size() * 5);
    std::string names;
    for (const korva::ArchiveMember& m : piece) {
      numbers.insert(numbers.end(),
                     {m.offset, m.size, m.compressed ? 1u : 0u, m.decoded_size, static_cast<uint32_t>(m.name.size())});
      names += m.name;
    }
    val out = val::object();
    out.set("numbers", val::global("Uint32Array").new_(emscripten::typed_memory_view(numbers.size(), numbers.data())));
    out.set("names", bytes_of(names));
    return out;
  }

  /// The indices of the members that fit the masks, as the command line matches them.
  val find(const std::string& mask) const {
    std::vector<uint32_t> found;
    for (size_t i : archive_.find(mask)) found.push_back(static_cast<uint32_t>(i));
    return val::global("Uint32Array").new_(emscripten::typed_memory_view(found.size(), found.data()));
  }

  /// The layout as the command line's `+l` prints it, for the page to show.
  std::string layout_text(const std::string& path) const {
    std::string text;
    korva::ConsoleLog log([&text](std::string_view piece) { text.append(piece); });
    korva::list_layout(archive_, path, log);
    return text;
  }

  /// `{error, bytes}`: at most `limit` of the member's bytes, as stored or decoded.
  val read(size_t index, bool decode, size_t limit) const {
    std::vector<uint8_t> bytes;
    const korva::Error e = archive_.read_member(index, &bytes, decode);
    val out = val::object();
    out.set("error", static_cast<int>(e));
    out.set("size", static_cast<double>(bytes.size()));
    if (e == korva::Error::Ok) out.set("bytes", bytes_of(bytes.data(), std::min(limit, bytes.size())));
    return out;
  }

  int add_file(const std::string& name, const std::string& path, bool compress) {
    return static_cast<int>(archive_.add_file(name, path, storage_of(compress)));
  }
  int append_file(const std::string& name, const std::string& path, bool compress) {
    return static_cast<int>(archive_.append_file(name, path, storage_of(compress)));
  }
  int replace_file(size_t index, const std::string& path, bool compress) {
    return static_cast<int>(archive_.replace_file(index, path, storage_of(compress)));
  }
  int remove(const std::string& name) { return static_cast<int>(archive_.remove(name)); }
  int set_form(int form) { return static_cast<int>(archive_.set_form(static_cast<korva::ArchiveForm>(form))); }
  int set_variant(int variant) {
    return static_cast<int>(archive_.set_variant(static_cast<korva::ArchiveVariant>(variant)));
  }

  /// Extracts the members that fit `mask` into `folder` with the library's
  /// safety rules. Each file written is handed to `on_file(name, bytes)` at
  /// once and removed, so that the module never holds more than one member;
  /// each member passed over goes to `on_skipped(name, reason)`.
  int extract(const std::string& mask, const std::string& folder, bool decode, val on_file, val on_skipped) {
    korva::ExtractOptions options;
    options.decode = decode;
    const std::string prefix = folder + "/";
    options.on_skipped = [&on_skipped](const korva::SkippedMember& s) { on_skipped(bytes_of(s.name), s.reason); };
    bool read_failed = false;
    options.on_written = [&](const std::string& path) {
      std::vector<uint8_t> bytes;
      if (!read_whole(path, &bytes)) read_failed = true;
      std::remove(path.c_str());
      const std::string name = path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : path;
      on_file(bytes_of(name), bytes_of(bytes.data(), bytes.size()));
    };
    const korva::Error e = archive_.extract(mask, folder, options);
    if (e == korva::Error::Ok && read_failed) return static_cast<int>(korva::Error::Read);
    return static_cast<int>(e);
  }

  /// Writes the whole archive to `path` in `form`; `on_progress(done, total)`
  /// is told as it goes and cancels the write by returning false.
  int write(const std::string& path, int form, val on_progress) {
    korva::Progress progress = nullptr;
    if (!on_progress.isUndefined() && !on_progress.isNull()) {
      progress = [&on_progress](uint64_t done, uint64_t total) {
        return on_progress(static_cast<double>(done), static_cast<double>(total)).as<bool>();
      };
    }
    return static_cast<int>(archive_.write(path, static_cast<korva::ArchiveForm>(form), progress));
  }

 private:
  static bool read_whole(const std::string& path, std::vector<uint8_t>* bytes) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    bool ok = true;
    std::vector<uint8_t> piece(kReadPiece);
    for (;;) {
      const size_t got = std::fread(piece.data(), 1, piece.size(), file);
      bytes->insert(bytes->end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got));
      if (got < piece.size()) {
        ok = std::ferror(file) == 0;
        break;
      }
    }
    std::fclose(file);
    return ok;
  }

  korva::Archive archive_;
};

std::string error_name(int code) { return korva::error_name(static_cast<korva::Error>(code)); }
std::string error_message(int code) { return korva::error_message(static_cast<korva::Error>(code)); }
std::string library_version() { return korva::version(); }

}  // namespace

EMSCRIPTEN_BINDINGS(korva_web) {
  emscripten::class_<Session>("Session")
      .constructor<>()
      .function("create", &Session::create)
      .function("open", &Session::open)
      .function("isOpen", &Session::is_open)
      .function("memberCount", &Session::member_count)
      .function("header", &Session::header)
      .function("members", &Session::members)
      .function("find", &Session::find)
      .function("layoutText", &Session::layout_text)
      .function("read", &Session::read)
      .function("addFile", &Session::add_file)
      .function("appendFile", &Session::append_file)
      .function("replaceFile", &Session::replace_file)
      .function("remove", &Session::remove)
      .function("setForm", &Session::set_form)
      .function("setVariant", &Session::set_variant)
      .function("extract", &Session::extract)
      .function("write", &Session::write);
  emscripten::function("errorName", &error_name);
  emscripten::function("errorMessage", &error_message);
  emscripten::function("version", &library_version);
}
