// A random walk through the real commands against a small model of what the
// archive, its backup and the loose files must hold after every step.
//
// The model is kept from the documented rules alone: members in directory
// order with their stored bytes, the form the archive reads as, the backup, and
// the loose files. After each step the archive must be byte for byte the file
// that the form's layout gives for the model's members, and the listings and
// extractions must say the same.
//
// `make test` runs a fixed seed and a modest number of steps; KORVA_SOAK_STEPS
// asks for a longer walk, with the seed from KORVA_SOAK_SEED or a random one
// (printed either way, so that a failing walk can be repeated).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <unordered_map>

#include "support/archive_builder.h"
#include "support/archive_layout.h"
#include "support/e2e.h"
#include "support/refpack_reference.h"

namespace korva::test {
namespace {

namespace fs = std::filesystem;

constexpr char kTmp[] = "tmp.viv";
constexpr char kListFile[] = "list.txt";
constexpr int kDefaultSteps = 120;
// A walk that keeps the archive in a folder of its own, spelled with "/" and "\\".
constexpr uint32_t kDefaultSeed = 2;

std::string format(const char* pattern, ...) {
  va_list args;
  va_start(args, pattern);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, pattern, args);
  va_end(args);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  std::vsnprintf(text.data(), text.size() + 1, pattern, again);
  va_end(again);
  return text;
}

std::string as_text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string encoded(const std::string& plain) {
  auto stream = reference_encode(reinterpret_cast<const uint8_t*>(plain.data()), plain.size());
  return stream ? as_text(*stream) : std::string();
}

/// What -E gives for stored bytes: RefPack streams decoded, anything else as it is.
std::string decoded(const std::string& stored) {
  if (!is_refpack_bytes(stored)) return stored;
  // The same members are decoded after every step.
  static std::unordered_map<std::string, std::string> known;
  if (auto hit = known.find(stored); hit != known.end()) return hit->second;
  if (known.size() > 4096) known.clear();
  auto plain = reference_decode(reinterpret_cast<const uint8_t*>(stored.data()), stored.size());
  EXPECT_TRUE(plain.has_value()) << "a stored stream does not decode";
  if (!plain) return stored;
  return known[stored] = as_text(*plain);
}

/// The encoder's progress: one dot for every started block of 16,384 input bytes.
std::string dots(size_t input) { return std::string((input + 16383) / 16384, '.'); }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

/// "*" any run, "?" one byte; `fold` ignores ASCII case. The names and masks
/// of this walk never hold a literal "*" or "?".
bool glob(const std::string& pattern, const std::string& name, bool fold, size_t p = 0, size_t n = 0) {
  while (p < pattern.size()) {
    if (pattern[p] == '*') {
      for (size_t k = n; k <= name.size(); ++k) {
        if (glob(pattern, name, fold, p + 1, k)) return true;
      }
      return false;
    }
    if (n >= name.size()) return false;
    const bool same = fold ? lower(pattern[p]) == lower(name[n]) : pattern[p] == name[n];
    if (pattern[p] != '?' && !same) return false;
    ++p;
    ++n;
  }
  return n == name.size();
}

/// A member name fits a list of masks separated by spaces (exact case).
bool fits_list(const std::string& list, const std::string& name) {
  size_t start = 0;
  while (start <= list.size()) {
    size_t space = list.find(' ', start);
    if (space == std::string::npos) space = list.size();
    const std::string piece = list.substr(start, space - start);
    if (!piece.empty() && glob(piece, name, false)) return true;
    start = space + 1;
  }
  return false;
}

/// A member argument of -d, -e, -E or -f picks `name`: a text that is the
/// name of a member (`named`: of one there was when the command began) picks
/// the members of that name alone; any other is a list of masks.
bool picks(const std::string& argument, const std::string& name, bool named) {
  return named ? argument == name : fits_list(argument, name);
}

/// The member name of a loose path: after its last "\", or without one after its last "/".
std::string base_name(const std::string& path) {
  size_t cut = path.rfind('\\');
  if (cut == std::string::npos) cut = path.rfind('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string with_slashes(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

/// What -l prints for archive bytes found at `path`.
std::string expected_contents(const std::string& bytes, const std::string& path) {
  const ArchiveLayout a = parse_archive(bytes);
  const Form form = detected_form(bytes);
  const uint32_t vivsize = form == Form::Bigviv ? byte_reversed(a.size_field) : a.size_field;
  const size_t n = a.records.size();
  std::string out = format("%s\nvivsize=%lu\n", path.c_str(), static_cast<unsigned long>(vivsize));
  if (form == Form::Bigviv) out += "BIGVIV format detected.\n";
  if (form != Form::Plain) {
    out += format("hidden=%ld\n", n ? static_cast<long>(static_cast<int32_t>(a.records[0].offset - a.dataoff)) : 0L);
  }
  out += format("nfiles=%lu\n", static_cast<unsigned long>(a.nfiles));
  uint32_t sizes = 0, names = 0;
  for (size_t i = 0; i < n; ++i) {
    const RecordLayout& r = a.records[i];
    sizes += r.size;
    names += static_cast<uint32_t>(r.name.size() + 1);
    const uint32_t end = r.offset + r.size;
    std::string end_column = i + 1 == n ? "EOF"
                             : end == a.records[i + 1].offset
                                 ? "KOK"
                                 : format("%9d", static_cast<int>(static_cast<int32_t>(end)));
    const bool star = is_refpack_bytes(bytes.substr(r.offset, 2));
    out += format("%s %3d) %9lu Bytes %9s %s \n", star ? "*" : " ", static_cast<int>(i),
                  static_cast<unsigned long>(r.size), end_column.c_str(), r.name.c_str());
  }
  if (n) {
    const uint32_t hidden = vivsize - 16 - 8 * static_cast<uint32_t>(n) - names - sizes;
    out += format("       %9lu Bytes %9lu hidden bytes\n", static_cast<unsigned long>(sizes),
                  static_cast<unsigned long>(hidden));
  }
  return out;
}

/// What +l prints for archive bytes found at `path`.
std::string expected_layout(const std::string& bytes, const std::string& path) {
  const ArchiveLayout a = parse_archive(bytes);
  const Form form = detected_form(bytes);
  const uint32_t vivsize = form == Form::Bigviv ? byte_reversed(a.size_field) : a.size_field;
  const uint32_t file_length = static_cast<uint32_t>(bytes.size());
  const size_t n = a.records.size();
  std::string out;
  if (form == Form::Bigviv) out += "BIGVIV format detected.\n";
  if (form != Form::Plain) out += "HdrPad detected.\n";
  out += format("%s\nvivsize=%lu, filesize = %lu diff=%d\n", path.c_str(), static_cast<unsigned long>(vivsize),
                static_cast<unsigned long>(file_length), static_cast<int>(static_cast<int32_t>(file_length - vivsize)));
  const uint32_t start = n ? a.records[0].offset : 0;
  const uint32_t header_pad = n ? start - a.dataoff : 0;
  out += format("dataoff=%lu, start=%lu, pad=%ld be=%d\n", static_cast<unsigned long>(a.dataoff),
                static_cast<unsigned long>(start), static_cast<long>(static_cast<int32_t>(header_pad)),
                form == Form::Bigviv ? 1 : 0);
  out += format("nfiles=%lu\n", static_cast<unsigned long>(a.nfiles));
  uint32_t data_bytes = 0, data_pad = 0, names = 0;
  for (size_t i = 0; i < n; ++i) {
    const RecordLayout& r = a.records[i];
    data_bytes += r.size;
    names += static_cast<uint32_t>(r.name.size() + 1);
    const uint32_t end = r.offset + r.size;
    std::string end_column, pad_column;
    if (i + 1 < n) {
      const uint32_t next = a.records[i + 1].offset;
      if (end == next) {
        end_column = "KOK";
      } else {
        end_column = format("%9d", static_cast<int>(static_cast<int32_t>(end)));
        pad_column = format("+%-3lu", static_cast<unsigned long>(next - end));
        data_pad += next - end;
      }
    } else {
      end_column = format("EOF-%9d", static_cast<int>(static_cast<int32_t>(end)));
      pad_column = format("+%-3lu", static_cast<unsigned long>(vivsize - end));
      data_pad += file_length - end;
    }
    const bool star = is_refpack_bytes(bytes.substr(r.offset, 2));
    out += format("%s %3d) %9lu Bytes %16s %9lu %sOffset %9s %3s\n", star ? "*" : " ", static_cast<int>(i),
                  static_cast<unsigned long>(r.size), r.name.c_str(), static_cast<unsigned long>(r.offset),
                  r.offset % 16 ? "^" : " ", end_column.c_str(), pad_column.c_str());
  }
  if (n) {
    const uint32_t sum = 16 + 8 * static_cast<uint32_t>(n) + names + (form == Form::Bigviv ? 8 : 0) + header_pad +
                         data_bytes + data_pad;
    out += format("       %9lu Data Bytes %9lu Data Pad %3u Hdr Pad %u calc\n", static_cast<unsigned long>(data_bytes),
                  static_cast<unsigned long>(data_pad), static_cast<unsigned>(header_pad),
                  static_cast<unsigned>(header_pad + data_pad));
    out += format("Sum %ld, Diff %ld, vsize %ld, fsize %ld\n", static_cast<long>(static_cast<int32_t>(sum)),
                  static_cast<long>(static_cast<int32_t>(vivsize - sum)),
                  static_cast<long>(static_cast<int32_t>(vivsize)),
                  static_cast<long>(static_cast<int32_t>(file_length)));
  }
  return out;
}

/// The number that follows `key` in a listing, or nullopt.
std::optional<long long> number_after(const std::string& text, const std::string& key) {
  const size_t at = text.find(key);
  if (at == std::string::npos) return std::nullopt;
  return std::strtoll(text.c_str() + at + key.size(), nullptr, 10);
}

/// One row of the table while a command changes it: a member read from the
/// archive, or one whose bytes the rebuild takes from a loose file.
struct Entry {
  std::string name;
  std::string stored;  ///< for members from the archive
  bool from_archive = true;
  std::string path;  ///< the loose file, as the command named it
  bool keep = true;  ///< stored as it is (added with -a)
};

struct Expected {
  std::string out;
  int code = 0;
};

class SoakWalk {
 public:
  explicit SoakWalk(uint32_t seed) : rng_(seed) {
    for (const char* folder : {"src/d1/d2", "short", "box"}) fs::create_directories(dir_ / folder);
    folders_ = {"src", "src/d1", "src/d1/d2"};
    // Some walks keep the archive in a folder of its own: tmp.viv stays in the
    // current directory, and -r still extracts into "arc" there.
    if (chance(50)) archive_file_ = "box/arc.viv";
  }

  const std::string& archive_file() const { return archive_file_; }

  void run(int steps) {
    for (int step = 0; step < steps; ++step) {
      description_.clear();
      ran_korva_ = false;
      one_step();
      SCOPED_TRACE("step " + std::to_string(step) + ": " + description_);
      check_state();
      if (::testing::Test::HasFailure()) {
        ADD_FAILURE() << "the walk stopped at step " << step << " (" << description_ << ")";
        return;
      }
    }
  }

 private:
  // ---- randomness -----------------------------------------------------------------

  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  bool chance(int percent) { return static_cast<int>(pick(100)) < percent; }
  template <typename T>
  const T& one_of(const std::vector<T>& items) {
    return items[pick(items.size())];
  }

  size_t random_size() {
    const size_t r = pick(100);
    if (r < 12) return 4;
    if (r < 40) return 5 + pick(60);
    if (r < 75) return 65 + pick(4000);
    if (r < 95) return 4096 + pick(60000);
    return 65536 + pick(200000);
  }

  std::string random_content(size_t n) {
    const uint32_t seed = static_cast<uint32_t>(rng_());
    std::vector<uint8_t> bytes;
    switch (pick(4)) {
      case 0:
        bytes = text_like(n, seed);
        break;
      case 1:
        bytes = runs(n, seed, 1 + pick(400));
        break;
      case 2:
        bytes = repetitive(n, seed, 1 + pick(300));
        break;
      default:
        bytes = random_bytes(n, seed);
        break;
    }
    bytes.resize(n, 'x');
    // Plain content must not pass for a RefPack stream.
    if (n >= 2 && (bytes[0] & 0xFE) == 0x10 && bytes[1] == 0xFB) bytes[1] = 'p';
    return as_text(bytes);
  }

  /// The archive's path as one command types it: "\\" or "/" before its name.
  std::string spelled() {
    if (archive_file_.find('/') == std::string::npos) return archive_file_;
    return chance(50) ? archive_file_ : "box\\arc.viv";
  }

  std::string backup_file() const { return archive_file_ + ".bak"; }

  // ---- the loose files ------------------------------------------------------------

  std::vector<std::string> loose_paths(const std::string& folder_prefix = "src/") const {
    std::vector<std::string> paths;
    for (const auto& [path, bytes] : loose_) {
      if (path.rfind(folder_prefix, 0) == 0) paths.push_back(path);
    }
    return paths;
  }

  void write_loose(const std::string& path, const std::string& bytes) {
    loose_[path] = bytes;
    write_file(dir_ / path, bytes);
  }

  std::string new_file_name() {
    const int id = next_file_++;
    std::string name;
    const size_t kind = pick(10);
    if (kind < 4) {
      name = "f" + std::to_string(id) + ".dat";
    } else if (kind < 6) {
      name = "f" + std::to_string(id) + ".bin";
    } else if (kind < 8 && !members_.empty()) {
      // A name with a space is a mask list when the table is searched: its
      // second mask names a member that may well be there.
      name = "g" + std::to_string(id) + " " + one_of(members_).name;
      if (name.find('/') != std::string::npos) name = "g" + std::to_string(id) + " x.dat";
    } else if (kind < 9 && !loose_.empty()) {
      // The same name in another folder replaces the member of that name.
      name = base_name(one_of(loose_paths()));
    } else {
      name = "h" + std::to_string(id) + " w.dat";
    }
    return name;
  }

  void op_new_file() {
    const std::string path = one_of(folders_) + "/" + new_file_name();
    write_loose(path, random_content(random_size()));
    description_ = "new loose file '" + path + "'";
  }

  void op_rewrite_file() {
    if (loose_.empty()) return op_new_file();
    const std::string path = one_of(loose_paths());
    write_loose(path, random_content(random_size()));
    description_ = "rewrote '" + path + "'";
  }

  void op_remove_file() {
    if (loose_.empty()) return op_new_file();
    std::vector<std::string> all;
    for (const auto& [path, bytes] : loose_) all.push_back(path);
    const std::string path = one_of(all);
    description_ = "removed loose file '" + path + "'";
    fs::remove(dir_ / path);
    loose_.erase(path);
  }

  void op_short_file() {
    const std::string path = "short/s" + std::to_string(next_file_++) + ".dat";
    write_loose(path, random_content(3));
    description_ = "three-byte file '" + path + "'";
  }

  /// A RefPack stream, made the way a user makes one: -c on a copy.
  void op_stream_file() {
    std::vector<std::string> plain;
    for (const std::string& p : loose_paths()) {
      if (!is_refpack_bytes(loose_[p])) plain.push_back(p);
    }
    if (plain.empty()) return op_new_file();
    const std::string from = one_of(plain);
    const std::string to = one_of(folders_) + "/r" + std::to_string(next_file_++) + ".rp";
    description_ = "compressed copy of '" + from + "' as '" + to + "'";
    write_loose(to, loose_[from]);
    loose_command(false, false, {to});
  }

  /// What a path pattern collects, in the order the expansion reports it.
  std::vector<std::string> collect(const std::string& pattern) const {
    if (pattern.find_first_of("*?") == std::string::npos) return {pattern};
    const size_t slash = pattern.rfind('/');
    const std::string folder = pattern.substr(0, slash);
    const std::string mask = pattern.substr(slash + 1);
    std::vector<std::string> found;
    if (mask == "**") {
      collect_below(folder, &found);
      return found;
    }
    for (const std::string& path : loose_paths(folder + "/")) {
      const std::string rest = path.substr(folder.size() + 1);
      if (rest.find('/') == std::string::npos && glob(mask, rest, true)) found.push_back(path);
    }
    return found;  // the map's order is the byte order of the names
  }

  void collect_below(const std::string& folder, std::vector<std::string>* found) const {
    for (const std::string& path : loose_paths(folder + "/")) {
      if (path.find('/', folder.size() + 1) == std::string::npos) found->push_back(path);
    }
    std::vector<std::string> subfolders;
    for (const std::string& f : folders_) {
      if (f.rfind(folder + "/", 0) == 0 && f.find('/', folder.size() + 1) == std::string::npos) subfolders.push_back(f);
    }
    std::sort(subfolders.begin(), subfolders.end());
    for (const std::string& f : subfolders) collect_below(f, found);
  }

  std::string random_path_pattern() {
    const size_t r = pick(12);
    if (r < 6 && !loose_.empty()) return one_of(loose_paths());
    static const std::vector<std::string> wild = {"src/*.dat", "src/*.bin",  "src/d1/*",       "src/f*",
                                                  "src/**",    "src/*.none", "src/d1/d2/*.DAT"};
    if (r < 10) return one_of(wild);
    if (r < 11) return "src/missing" + std::to_string(pick(5)) + ".dat";
    const std::vector<std::string> shorts = loose_paths("short/");
    return shorts.empty() ? "src/*.rp" : one_of(shorts);
  }

  /// A path as a list-file line may write it: with "\" for some separators.
  std::string list_spelling(const std::string& path) {
    if (!chance(30)) return path;
    std::string spelled = path;
    const size_t last = spelled.rfind('/');
    for (size_t i = 0; i < spelled.size(); ++i) {
      // Keeping the last "/" after a "\" makes a member name with a folder.
      if (spelled[i] == '/' && (i != last || chance(50))) spelled[i] = '\\';
    }
    return spelled;
  }

  void write_list(const std::vector<std::string>& lines) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
      text += lines[i];
      // A last line without a line end must not be an empty one, which would vanish.
      if (i + 1 < lines.size() || lines[i].empty() || chance(70)) text += chance(20) ? "\r\n" : "\n";
    }
    write_file(dir_ / kListFile, text);
  }

  // ---- the model's archive operations ------------------------------------------------

  std::vector<Entry> table() const {
    std::vector<Entry> rows;
    for (const Member& m : members_) rows.push_back(Entry{m.name, m.data, true, "", true});
    return rows;
  }

  /// The table operation of an add; returns the code and appends its text.
  int model_add(std::vector<Entry>& rows, const std::string& path, bool keep, std::string* out) {
    if (!loose_.count(with_slashes(path))) {
      *out += "Error: " + path + " not found\n";
      return 10;
    }
    const std::string name = base_name(path);
    // The member of exactly that name, else the first its masks fit.
    const bool named = std::any_of(rows.begin(), rows.end(), [&](const Entry& row) { return row.name == name; });
    for (Entry& row : rows) {
      if (named ? row.name == name : fits_list(name, row.name)) {
        row.from_archive = false;
        row.path = path;
        row.keep = keep;
        *out += "- replacing";
        return 0;
      }
    }
    rows.push_back(Entry{name, "", false, path, keep});
    return 0;
  }

  /// `names`: the members' names when the command began.
  int model_delete(std::vector<Entry>& rows, const std::string& masks, const std::set<std::string>& names,
                   std::string* out) {
    if (rows.empty()) return 10;
    const bool named = names.count(masks) != 0;
    std::vector<Entry> kept;
    for (Entry& row : rows) {
      if (picks(masks, row.name, named)) {
        *out += "Deleting " + row.name + "\n";
      } else {
        kept.push_back(std::move(row));
      }
    }
    const bool deleted = kept.size() != rows.size();
    rows = std::move(kept);
    return deleted ? 0 : 10;
  }

  /// Writes the table in the archive's form; on success the archive becomes it.
  int model_rebuild(std::vector<Entry>& rows, Form form, std::string* out) {
    std::vector<Member> written;
    for (const Entry& row : rows) {
      std::string stored = row.stored;
      if (!row.from_archive) {
        const std::string& content = loose_.at(with_slashes(row.path));
        // Members of 0 to 3 bytes are stored as they are.
        if (row.keep || is_refpack_bytes(content) || content.size() < 4) {
          stored = content;
        } else {
          stored = encoded(content);
          *out += dots(content.size());
        }
      }
      written.push_back(Member{row.name, stored});
    }
    if (!backup_) backup_ = archive_;
    archive_ = build_archive(form, written);
    form_ = detected_form(archive_);
    members_ = written;
    rows = table();
    tmp_may_exist_ = false;
    return 0;
  }

  // ---- running a command against the model ------------------------------------------

  void expect_run(const std::vector<std::string>& args, const Expected& expected) {
    std::string line;
    for (const std::string& a : args) line += " '" + a + "'";
    description_ += " |" + line;
    RunResult r = run_korva(dir_, args);
    ran_korva_ = true;
    EXPECT_EQ(r.out, nl(expected.out)) << line;
    EXPECT_EQ(r.code, shown_exit(expected.code)) << line;
    EXPECT_FALSE(r.killed) << line;
  }

  void op_create() {
    description_ = "create";
    const std::string typed = spelled();
    Expected e;
    if (exists_) {
      e = {"'" + typed + "' already exists\nerr = ERR_READ\n", 4};
    } else {
      exists_ = true;
      archive_ = build_archive(Form::Plain, {});
      form_ = Form::Plain;
      members_.clear();
    }
    expect_run({"-n", typed}, e);
  }

  void op_start_over() {
    description_ = "removed the archive, kept its backup";
    fs::remove(dir_ / archive_file_);
    exists_ = false;
    op_create();
  }

  void op_drop_backup() {
    description_ = "removed the backup";
    fs::remove(dir_ / backup_file());
    backup_.reset();
  }

  void op_add(bool plus) {
    const bool keep = !plus;
    std::vector<Entry> rows = table();
    Expected e;
    if (chance(35)) {
      // A list: one loose path per line, used as written.
      std::vector<std::string> lines;
      const size_t count = pick(5);
      for (size_t i = 0; i < count; ++i) {
        std::string path = random_path_pattern();
        if (path.find_first_of("*?") != std::string::npos) {
          const std::vector<std::string> all = loose_paths();
          path = all.empty() ? "src/none.dat" : one_of(all);
        }
        if (chance(4)) path.clear();  // a blank line names no file
        lines.push_back(list_spelling(path));
      }
      write_list(lines);
      bool failed = false;
      for (const std::string& line : lines) {
        e.out += std::string("Adding ") + (keep ? " " : "*") + " '" + line + "'\n";
        if (model_add(rows, line, keep, &e.out) != 0) {
          e.out += "err code = ERR_FILE_NAME\n";
          failed = true;
          break;
        }
      }
      // The list's own rebuild, then the command's.
      if (!failed && !lines.empty()) e.code = model_rebuild(rows, form_, &e.out);
      e.code = model_rebuild(rows, form_, &e.out);
      expect_run({plus ? "+a" : "-a", spelled(), std::string("@") + kListFile}, e);
      fs::remove(dir_ / kListFile);
      return;
    }
    std::vector<std::string> patterns;
    const size_t count = 1 + pick(3);
    for (size_t i = 0; i < count; ++i) patterns.push_back(random_path_pattern());
    if (chance(10)) patterns.push_back(patterns.front());  // the same file twice
    std::vector<std::string> args = {plus ? "+a" : "-a", spelled()};
    for (const std::string& p : patterns) {
      args.push_back(p);
      for (const std::string& path : collect(p)) {
        e.out += (keep ? "Adding '" : "Adding * '") + path + "' ";
        if (model_add(rows, path, keep, &e.out) != 0) e.out += "err = ERR_FILE_NAME\n";
        e.out += "\n";
      }
    }
    e.code = model_rebuild(rows, form_, &e.out);
    expect_run(args, e);
  }

  std::string random_member_mask() {
    const size_t r = pick(14);
    if (r < 5 && !members_.empty()) return one_of(members_).name;
    static const std::vector<std::string> masks = {"*.dat",       "*.bin",       "f1*",  "g*", "h* r*",
                                                   "*.rp f?.dat", "nomatch.xyz", "d2/*", "*"};
    return one_of(masks);
  }

  void op_delete() {
    std::vector<Entry> rows = table();
    std::set<std::string> names;
    for (const Entry& row : rows) names.insert(row.name);
    Expected e;
    if (chance(30)) {
      std::vector<std::string> lines;
      const size_t count = pick(4);
      for (size_t i = 0; i < count; ++i) lines.push_back(random_member_mask());
      write_list(lines);
      bool failed = false;
      for (const std::string& line : lines) {
        e.out += "Deleting '" + line + "'\n";
        if (model_delete(rows, line, names, &e.out) != 0) {
          e.out += "err code = ERR_FILE_NAME\n";
          failed = true;
          break;
        }
      }
      if (!failed && !lines.empty()) model_rebuild(rows, form_, &e.out);
      e.code = model_rebuild(rows, form_, &e.out);
      expect_run({"-d", spelled(), std::string("@") + kListFile}, e);
      fs::remove(dir_ / kListFile);
      return;
    }
    std::vector<std::string> args = {"-d", spelled()};
    const size_t count = 1 + pick(2);
    for (size_t i = 0; i < count; ++i) {
      args.push_back(random_member_mask());
      if (model_delete(rows, args.back(), names, &e.out) != 0) e.out += "err = ERR_FILE_NAME\n";
    }
    e.code = model_rebuild(rows, form_, &e.out);
    expect_run(args, e);
  }

  void op_convert() {
    static const std::vector<std::string> words = {"-V", "-v", "+v"};
    // -V on a BIGVIV archive has an answer of its own.
    const std::string word = form_ == Form::Bigviv && chance(40) ? "-V" : one_of(words);
    std::vector<Entry> rows = table();
    Expected e;
    if (word == "-V" && form_ == Form::Bigviv) {
      e.out = "Already BIGVIV";
    } else {
      const Form to = word == "-V" ? Form::Bigviv : word == "-v" ? Form::Plain : Form::Aligned;
      e.code = model_rebuild(rows, to, &e.out);
    }
    expect_run({word, spelled()}, e);
  }

  bool names_a_member(const std::string& text) const {
    return std::any_of(members_.begin(), members_.end(), [&text](const Member& m) { return m.name == text; });
  }

  void op_find() {
    std::vector<std::string> args = {"-f", spelled()};
    Expected e{"", 10};
    const size_t count = 1 + pick(2);
    for (size_t i = 0; i < count; ++i) {
      args.push_back(random_member_mask());
      const bool named = names_a_member(args.back());
      for (const Member& m : members_) {
        if (picks(args.back(), m.name, named)) {
          e.out += m.name + "\n";
          e.code = 0;
        }
      }
    }
    expect_run(args, e);
  }

  /// Every path below the folder, files and folders, relative and with "/".
  std::set<std::string> everything() const {
    std::set<std::string> found;
    for (auto& entry : fs::recursive_directory_iterator(dir_.path())) {
      found.insert(fs::relative(entry.path(), dir_.path()).generic_string());
    }
    return found;
  }

  /// Runs an extraction and checks exactly which files it wrote with which
  /// bytes; then removes them again.
  void run_extraction(bool decode, bool to_folder, const std::vector<std::string>& masks, bool as_list) {
    const std::set<std::string> before = everything();
    std::map<std::string, std::string> written;  // path -> bytes, later writes win
    Expected e;
    const std::string prefix = to_folder ? "arc" + sep() : "";
    auto extract = [&](const std::string& mask) {
      const bool named = names_a_member(mask);
      for (const Member& m : members_) {
        if (!picks(mask, m.name, named)) continue;
        written[with_slashes(prefix + m.name)] = decode ? decoded(m.data) : m.data;
        e.out += prefix + m.name + "\n";
      }
    };
    std::vector<std::string> args;
    if (to_folder) args.push_back("-r");
    args.push_back(decode ? "-E" : "-e");
    args.push_back(spelled());
    if (as_list) {
      write_list(masks);
      args.push_back(std::string("@") + kListFile);
      for (const std::string& mask : masks) {
        bool any = false;
        for (const Member& m : members_) any = any || picks(mask, m.name, names_a_member(mask));
        if (!any) {
          e.out += "Not Found '" + mask + "'\nerr code = UNKNOWN_ERROR\nerr = UNKNOWN_ERROR\n";
          e.code = -1;
          break;
        }
        e.out += std::string("Extracting ") + (decode ? "*" : " ") + " '" + mask + "'\n";
        extract(mask);
      }
    } else {
      for (const std::string& mask : masks) {
        args.push_back(mask);
        bool any = false;
        for (const Member& m : members_) any = any || picks(mask, m.name, names_a_member(mask));
        if (!any) {
          e.out += "Not Found '" + mask + "'\n";
          e.code = -1;
          continue;
        }
        e.code = 0;
        e.out += std::string("Extracting ") + (decode ? "*" : " ") + " '" + mask + "'\n";
        extract(mask);
      }
    }
    expect_run(args, e);
    if (as_list) fs::remove(dir_ / kListFile);
    std::set<std::string> after = everything();
    after.erase(kListFile);
    std::set<std::string> new_files;
    for (const std::string& p : after) {
      if (!before.count(p) && fs::is_regular_file(dir_ / p)) new_files.insert(p);
    }
    std::set<std::string> expected_files;
    for (const auto& [path, bytes] : written) {
      expected_files.insert(path);
      EXPECT_EQ(read_file(dir_ / path), bytes) << "extracted '" << path << "'";
    }
    for (const std::string& p : new_files) EXPECT_TRUE(expected_files.count(p)) << "unexpected file '" << p << "'";
    // Back to the folder as it was.
    for (auto it = after.rbegin(); it != after.rend(); ++it) {
      if (!before.count(*it)) fs::remove(dir_ / *it);
    }
  }

  void op_extract() {
    const bool decode = chance(50);
    const bool to_folder = chance(60);
    const bool as_list = chance(30);
    std::vector<std::string> masks;
    const size_t count = 1 + pick(3);
    for (size_t i = 0; i < count; ++i) masks.push_back(random_member_mask());
    description_ = "extract";
    run_extraction(decode, to_folder, masks, as_list);
  }

  /// -c or -u of loose paths; `record` names the paths for the description.
  void loose_command(bool uncompress, bool as_list, const std::vector<std::string>& patterns) {
    Expected e;
    std::vector<std::string> args = {uncompress ? "-u" : "-c"};
    std::vector<std::string> paths;
    if (as_list) {
      paths = patterns;
      write_list(paths);
      args.push_back(std::string("@") + kListFile);
    } else {
      for (const std::string& p : patterns) {
        args.push_back(p);
        for (const std::string& path : collect(p)) paths.push_back(path);
      }
    }
    for (const std::string& path : paths) {
      e.out += std::string(uncompress ? "UnCompressing '" : "Compressing '") + path + (as_list ? "'\n" : "' ");
      auto found = loose_.find(with_slashes(path));
      int code = 0;
      if (found == loose_.end() || found->second.size() < 4) {
        code = 4;
      } else if (uncompress) {
        found->second = decoded(found->second);
      } else if (!is_refpack_bytes(found->second)) {
        e.out += dots(found->second.size());
        found->second = encoded(found->second);
      }
      if (!as_list) {
        e.code = code;
        if (code) e.out += "err = ERR_READ\n";
        e.out += "\n";
      }
    }
    expect_run(args, e);
    if (as_list) fs::remove(dir_ / kListFile);
  }

  void op_loose_command() {
    const bool uncompress = chance(50);
    const bool as_list = chance(25);
    std::vector<std::string> patterns;
    const size_t count = 1 + pick(2);
    for (size_t i = 0; i < count; ++i) {
      std::string p = random_path_pattern();
      if (as_list && p.find_first_of("*?") != std::string::npos) p = "src/f" + std::to_string(pick(40)) + ".dat";
      patterns.push_back(as_list ? list_spelling(p) : p);
    }
    description_ = uncompress ? "uncompress" : "compress";
    loose_command(uncompress, as_list, patterns);
  }

  void one_step() {
    if (!exists_) return op_create();
    // Archive and folder stay small enough for every step to check everything.
    const bool crowded = loose_.size() > 50;
    const bool full = members_.size() > 40;
    const size_t r = pick(100);
    if (r < 12) return crowded ? op_remove_file() : op_new_file();
    if (r < 16) return op_rewrite_file();
    if (r < 19) return op_stream_file();
    if (r < 20) return loose_paths("short/").size() > 2 ? op_remove_file() : op_short_file();
    if (r < 34) return full ? op_delete() : op_add(false);
    if (r < 48) return full ? op_delete() : op_add(true);
    if (r < 60) return op_delete();
    if (r < 70) return op_convert();
    if (r < 78) return op_extract();
    if (r < 85) return op_loose_command();
    if (r < 89) return op_find();
    if (r < 91) return op_create();
    if (r < 93) return op_drop_backup();
    if (r < 94) return op_start_over();
    return op_remove_file();
  }

  // ---- the checks after every step ------------------------------------------------

  void check_state() {
    // The archive, its backup and tmp.viv.
    EXPECT_EQ(fs::exists(dir_ / archive_file_), exists_);
    if (exists_) {
      EXPECT_TRUE(read_file(dir_ / archive_file_) == archive_) << "the archive differs from the model";
    }
    EXPECT_EQ(fs::exists(dir_ / backup_file()), backup_.has_value());
    if (backup_) {
      EXPECT_TRUE(read_file(dir_ / backup_file()) == *backup_) << "the backup differs from the model";
    }
    if (!tmp_may_exist_) {
      EXPECT_FALSE(fs::exists(dir_ / kTmp));
    }

    // Every loose file as the model has it, and nothing else anywhere.
    std::set<std::string> files;
    for (auto& entry : fs::recursive_directory_iterator(dir_.path())) {
      if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), dir_.path()).generic_string());
    }
    for (const auto& [path, bytes] : loose_) {
      EXPECT_TRUE(files.count(path)) << "loose file '" << path << "' is gone";
      EXPECT_TRUE(read_file(dir_ / path) == bytes) << "loose file '" << path << "' changed";
      files.erase(path);
    }
    files.erase(archive_file_);
    files.erase(backup_file());
    files.erase(kTmp);
    EXPECT_TRUE(files.empty()) << "unexpected file '" << (files.empty() ? "" : *files.begin()) << "'";
    // A step that ran no command left the archive as the last full check saw it
    // (its bytes were compared above).
    if (!exists_ || !ran_korva_ || ::testing::Test::HasFailure()) return;

    // The listings, byte for byte, and the facts they must show for a rebuilt archive.
    std::string names;
    for (const Member& m : members_) names += m.name + "\n";
    RunResult quick = run_korva(dir_, {"-L", spelled()});
    EXPECT_EQ(quick.out, nl(names));
    const std::string typed = spelled();
    RunResult contents = run_korva(dir_, {"-l", typed});
    EXPECT_EQ(contents.code, 0);
    EXPECT_EQ(contents.out, nl(expected_contents(archive_, typed)));
    RunResult layout = run_korva(dir_, {"+l", typed});
    EXPECT_EQ(layout.code, 0);
    EXPECT_EQ(layout.out, nl(expected_layout(archive_, typed)));
    if (!members_.empty()) {
      const long long length = static_cast<long long>(archive_.size());
      const ArchiveLayout a = parse_archive(archive_);
      long long padding = length - static_cast<long long>(a.directory_end) - (form_ == Form::Bigviv ? 8 : 0);
      for (const Member& m : members_) padding -= static_cast<long long>(m.data.size());
      EXPECT_EQ(number_after(layout.out, "Sum "), length);
      EXPECT_EQ(number_after(layout.out, "Diff "), form_ == Form::Aligned ? -padding : 0);
      unsigned long total = 0, hidden = 0;
      const size_t last_line = contents.out.rfind('\n', contents.out.size() - 2);
      EXPECT_EQ(std::sscanf(contents.out.c_str() + last_line + 1, " %lu Bytes %lu hidden bytes", &total, &hidden), 2);
      EXPECT_EQ(static_cast<long long>(hidden), form_ == Form::Bigviv ? 8 + padding : 0) << "hidden bytes";
    }

    // Every member's bytes: decoded, and as stored.
    run_extraction(true, true, {"*"}, false);
    run_extraction(false, true, {"*"}, false);
  }

  TempDir dir_;
  std::mt19937 rng_;
  std::map<std::string, std::string> loose_;  ///< every file below src/ and short/
  std::vector<std::string> folders_;
  int next_file_ = 0;
  bool exists_ = false;
  std::string archive_;          ///< the archive's bytes
  Form form_ = Form::Plain;      ///< the form it reads as
  std::vector<Member> members_;  ///< name and stored bytes, in directory order
  std::optional<std::string> backup_;
  bool tmp_may_exist_ = false;  ///< after a failed rebuild, tmp.viv is left incomplete
  std::string description_;
  bool ran_korva_ = false;
  std::string archive_file_ = "arc.viv";  ///< where the archive lies, relative, with "/"
};

uint32_t walk_seed(bool* from_environment) {
  const char* text = std::getenv("KORVA_SOAK_SEED");
  *from_environment = text && *text;
  if (*from_environment) return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
  if (const char* steps = std::getenv("KORVA_SOAK_STEPS"); steps && *steps) return std::random_device{}();
  return kDefaultSeed;
}

int walk_steps() {
  const char* text = std::getenv("KORVA_SOAK_STEPS");
  if (!text || !*text) return kDefaultSteps;
  return static_cast<int>(std::strtol(text, nullptr, 10));
}

TEST(Soak, random_commands_keep_archive_backup_and_loose_files_as_the_model_says) {
  bool seed_given = false;
  const uint32_t seed = walk_seed(&seed_given);
  const int steps = walk_steps();
  SoakWalk walk(seed);
  std::cout << "soak: seed " << seed << ", " << steps << " steps, archive " << walk.archive_file()
            << " (repeat with KORVA_SOAK_SEED=" << seed << " KORVA_SOAK_STEPS=" << steps << ")\n";
  SCOPED_TRACE("seed " + std::to_string(seed));
  walk.run(steps);
}

}  // namespace
}  // namespace korva::test
