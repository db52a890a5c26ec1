// The page's way into the library: one open archive per worker, its calls
// handed to JavaScript with embind. Only the public headers are used, as any
// program would. Member names cross as bytes (Uint8Array), never as text, so
// that a name that is not UTF-8 comes back to the library exactly as it was
// read. Variants and forms cross by the library's names for them.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "korva/archive.h"
#include "korva/errors.h"
#include "korva/version.h"

namespace {

using emscripten::val;

/// A copy the caller owns: a view into the module's memory would change
/// under it at the next allocation.
val bytes_of(const void* data, size_t size) {
  return val::global("Uint8Array").new_(emscripten::typed_memory_view(size, static_cast<const uint8_t*>(data)));
}
val bytes_of(std::string_view text) { return bytes_of(text.data(), text.size()); }

val numbers_of(const std::vector<uint32_t>& numbers) {
  return val::global("Uint32Array").new_(emscripten::typed_memory_view(numbers.size(), numbers.data()));
}

korva::Storage storage_of(bool compress) { return compress ? korva::Storage::Compressed : korva::Storage::Stored; }

int code_of(korva::Error e) { return static_cast<int>(e); }

class Session {
 public:
  /// A new archive of the variant and form of those names; `Error::Viv` for
  /// a name the library does not know.
  int create(const std::string& path, const std::string& variant, const std::string& form) {
    const std::optional<korva::ArchiveVariant> v = korva::parse_variant(variant);
    const std::optional<korva::ArchiveForm> f = korva::parse_form(form);
    if (!v || !f) return code_of(korva::Error::Viv);
    return code_of(archive_.create(path, *v, *f));
  }
  int open(const std::string& path) { return code_of(archive_.open(path)); }
  bool is_open() const { return archive_.is_open(); }
  size_t member_count() const { return archive_.member_count(); }

  val header() const {
    const korva::ArchiveHeader h = archive_.header();
    val out = val::object();
    out.set("variant", std::string(korva::variant_name(h.variant)));
    out.set("form", std::string(korva::form_name(archive_.form())));
    out.set("readForm", std::string(korva::form_name(h.form)));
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
    out.set("numbers", numbers_of(numbers));
    out.set("names", bytes_of(names));
    return out;
  }

  /// The indices of the members that fit the masks, as the command line matches them.
  val find(const std::string& mask) const {
    std::vector<uint32_t> found;
    for (size_t i : archive_.find(mask)) found.push_back(static_cast<uint32_t>(i));
    return numbers_of(found);
  }

  /// `{error}`, or where the archive's bytes lie: the header's fields, the
  /// file's length now, the members (offset, size, compressed, name length:
  /// four a member, names back to back) and the sums. The page prints it.
  val layout() const {
    korva::ArchiveLayout layout;
    val out = val::object();
    const korva::Error e = archive_.layout(&layout);
    out.set("error", code_of(e));
    if (e != korva::Error::Ok) return out;
    const korva::ArchiveHeader& h = layout.header;
    out.set("variant", std::string(korva::variant_name(h.variant)));
    out.set("readForm", std::string(korva::form_name(h.form)));
    out.set("archiveSize", h.archive_size);
    out.set("sizeLittleEndian", h.size_little_endian);
    out.set("dataOffset", h.data_offset);
    out.set("count", h.count);
    out.set("directoryEnd", h.directory_end);
    out.set("trailer", bytes_of(h.trailer.data(), h.trailer.size()));
    out.set("fileLength", static_cast<double>(layout.file_length));
    out.set("start", layout.start);
    out.set("headerPad", layout.header_pad);
    out.set("dataBytes", layout.data_bytes);
    out.set("dataPad", layout.data_pad);
    out.set("sum", layout.sum);
    std::vector<uint32_t> numbers;
    numbers.reserve(layout.members.size() * 4);
    std::string names;
    for (const korva::ArchiveMember& m : layout.members) {
      numbers.insert(numbers.end(), {m.offset, m.size, m.compressed ? 1u : 0u, static_cast<uint32_t>(m.name.size())});
      names += m.name;
    }
    out.set("numbers", numbers_of(numbers));
    out.set("names", bytes_of(names));
    return out;
  }

  /// `{error, problems}`: what the library's check finds wrong in the file as
  /// opened, each problem `{kind, member, other, name, text}` (-1 for no member).
  val check() const {
    std::vector<korva::ArchiveProblem> problems;
    korva::CheckOptions options;
    // The module has no threads of its own: the worker decodes.
    options.threads = 1;
    const korva::Error e = archive_.check(&problems, options);
    val list = val::array();
    for (const korva::ArchiveProblem& p : problems) {
      val one = val::object();
      one.set("kind", std::string(korva::problem_kind_name(p.kind)));
      one.set("member", p.member == korva::ArchiveProblem::kNoMember ? -1.0 : static_cast<double>(p.member));
      one.set("other", p.other == korva::ArchiveProblem::kNoMember ? -1.0 : static_cast<double>(p.other));
      one.set("name", bytes_of(p.name));
      one.set("text", p.text);
      list.call<void>("push", one);
    }
    val out = val::object();
    out.set("error", code_of(e));
    out.set("problems", list);
    return out;
  }

  /// `{error, bytes}`: at most `limit` of the member's bytes, as stored or decoded.
  val read(size_t index, bool decode, size_t limit) const {
    std::vector<uint8_t> bytes;
    const korva::Error e = archive_.read_member(index, &bytes, decode);
    val out = val::object();
    out.set("error", code_of(e));
    out.set("size", static_cast<double>(bytes.size()));
    if (e == korva::Error::Ok) out.set("bytes", bytes_of(bytes.data(), std::min(limit, bytes.size())));
    return out;
  }

  int add_file(const std::string& name, const std::string& path, bool compress) {
    return code_of(archive_.add_file(name, path, storage_of(compress)));
  }
  int append_file(const std::string& name, const std::string& path, bool compress) {
    return code_of(archive_.append_file(name, path, storage_of(compress)));
  }
  int replace_file(size_t index, const std::string& path, bool compress) {
    return code_of(archive_.replace_file(index, path, storage_of(compress)));
  }
  int remove_at(size_t index) { return code_of(archive_.remove_at(index)); }
  int set_form(const std::string& name) {
    const std::optional<korva::ArchiveForm> form = korva::parse_form(name);
    return code_of(form ? archive_.set_form(*form) : korva::Error::Viv);
  }
  int set_variant(const std::string& name) {
    const std::optional<korva::ArchiveVariant> variant = korva::parse_variant(name);
    return code_of(variant ? archive_.set_variant(*variant) : korva::Error::Viv);
  }

  /// Hands the members that fit `mask` to the page, nothing written to any
  /// file system: `on_start(index, name)` for each, then its bytes in pieces
  /// to `on_piece(bytes)`. `wanted` (an array of indices, or null for all)
  /// leaves out the other members the mask fits. Each wanted member passed
  /// over, by the library or for its name, goes to `on_skipped(name, reason)`.
  int extract(const std::string& mask, bool decode, val wanted, val on_start, val on_piece, val on_skipped) const {
    const bool all = wanted.isNull() || wanted.isUndefined();
    std::unordered_set<size_t> indices;
    std::unordered_set<std::string> names;
    if (!all) {
      for (double i : emscripten::vecFromJSArray<double>(wanted)) {
        indices.insert(static_cast<size_t>(i));
        names.insert(archive_.member_name(static_cast<size_t>(i)));
      }
    }
    korva::ExtractOptions options;
    options.decode = decode;
    // The library passes over a member before it is offered: only its name tells.
    options.on_skipped = [&](const korva::SkippedMember& s) {
      if (all || names.count(s.name)) on_skipped(bytes_of(s.name), s.reason);
    };
    bool refused = false;
    korva::ExtractSink sink;
    sink.start = [&](size_t index, std::string_view name) {
      if (!all && !indices.count(index)) return false;
      // A .zip of the page's is unpacked into a folder: its names keep the
      // rules of extraction into one.
      if (const char* reason = korva::refused_member_name(name)) {
        on_skipped(bytes_of(name), std::string(reason));
        refused = true;
        return false;
      }
      on_start(static_cast<double>(index), bytes_of(name));
      return true;
    };
    sink.write = [&on_piece](const uint8_t* bytes, size_t n) {
      on_piece(bytes_of(bytes, n));
      return true;
    };
    const korva::Error e = archive_.extract(mask, sink, options);
    // As extraction into a folder: a member not written makes it a failure.
    if (e == korva::Error::Ok && refused) return code_of(korva::Error::Write);
    return code_of(e);
  }

  /// Writes the whole archive to `path` in the form of that name;
  /// `on_progress(done, total)` is told as it goes and cancels the write by
  /// returning false.
  int write(const std::string& path, const std::string& form_name, val on_progress) {
    const std::optional<korva::ArchiveForm> form = korva::parse_form(form_name);
    if (!form) return code_of(korva::Error::Viv);
    korva::Progress progress = nullptr;
    if (!on_progress.isUndefined() && !on_progress.isNull()) {
      progress = [&on_progress](uint64_t done, uint64_t total) {
        return on_progress(static_cast<double>(done), static_cast<double>(total)).as<bool>();
      };
    }
    return code_of(archive_.write(path, *form, progress));
  }

  /// What the last call that failed was about: `{code, step, path,
  /// systemError, reason}`.
  val last_error() const {
    const korva::ErrorDetail d = archive_.last_error();
    val out = val::object();
    out.set("code", code_of(d.code));
    out.set("step", d.step);
    out.set("path", d.path);
    out.set("systemError", d.system_error);
    out.set("reason", d.reason);
    return out;
  }

 private:
  korva::Archive archive_;
};

/// The variants and forms the library knows, by name, in its order:
/// `{variants: [{name, forms: [...]}], forms: [...]}`, the forms of each
/// variant those it can be written in.
val kinds() {
  val forms = val::array();
  for (korva::ArchiveForm f : korva::archive_forms()) forms.call<void>("push", std::string(korva::form_name(f)));
  val variants = val::array();
  for (korva::ArchiveVariant v : korva::archive_variants()) {
    val its_forms = val::array();
    for (korva::ArchiveForm f : korva::archive_forms()) {
      if (korva::variant_has_form(v, f)) its_forms.call<void>("push", std::string(korva::form_name(f)));
    }
    val one = val::object();
    one.set("name", std::string(korva::variant_name(v)));
    one.set("forms", its_forms);
    variants.call<void>("push", one);
  }
  val out = val::object();
  out.set("variants", variants);
  out.set("forms", forms);
  return out;
}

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
      .function("layout", &Session::layout)
      .function("check", &Session::check)
      .function("read", &Session::read)
      .function("addFile", &Session::add_file)
      .function("appendFile", &Session::append_file)
      .function("replaceFile", &Session::replace_file)
      .function("removeAt", &Session::remove_at)
      .function("setForm", &Session::set_form)
      .function("setVariant", &Session::set_variant)
      .function("extract", &Session::extract)
      .function("write", &Session::write)
      .function("lastError", &Session::last_error);
  emscripten::function("kinds", &kinds);
  emscripten::function("errorName", &error_name);
  emscripten::function("errorMessage", &error_message);
  emscripten::function("version", &library_version);
}
