/*
 * Turns archive listings, layouts, search results, failed opens and check results into JSON text.
 * Every name, path and message passes through json_string, which rests on utf8_sequence, so odd
 * bytes can't break a document. The listing functions write to the log as they go and hold one
 * piece of the member table at a time, while json_test_result returns its object for the caller to
 * place in an array. The helpers that build fields leave out the outer braces, so a caller must
 * supply those and the commas between groups.
 */
#include "app/json_output.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>

#include "app/listings.h"

namespace korva {

namespace {

/// The length of the UTF-8 sequence at `at`, or 0 where the bytes are not
/// one (overlong forms, surrogates and values past U+10FFFF included).
size_t utf8_sequence(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  size_t length = 0;
  uint32_t value = 0;
  // C0 and C1 are left out because they could only begin overlong forms of values below 0x80. That
  // is why the range check at the end needs no case for length 2.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
  } else {
    return 0;
  }
  // `at` is below the size here, so the subtraction can't wrap. This has to come before the loop,
  // which would otherwise read past the end of a sequence that is cut short.
  if (text.size() - at < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    // Each further byte adds six bits: E2 82 AC starts as 0x02, becomes 0x82 and ends as 0x20AC.
    value = value << 6 | (byte(at + i) & 0x3F);
  }
  // The lead byte alone can't rule these out: E0 80 80 gives 0 (overlong), ED A0 80 gives 0xD800
  // (a surrogate) and F4 90 80 80 gives 0x110000 (too large).
  if ((length == 3 && value < 0x800) || (length == 4 && value < 0x10000) || value > 0x10FFFF ||
      (value >= 0xD800 && value <= 0xDFFF))
    return 0;
  return length;
}

bool is_utf8(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    const size_t length = utf8_sequence(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

/// `"key": text`, and where the text's bytes are not UTF-8 also
/// `"key_bytes": hex`, so that a reader gets them back whole.
std::string text_fields(const char* key, std::string_view text) {
  std::string out = std::string("\"") + key + "\": " + json_string(text);
  if (is_utf8(text)) return out;
  static const char kHex[] = "0123456789abcdef";
  // The hex covers the whole text, not just the bad bytes. A name of the two bytes 41 E9 gives
  // "name_bytes": "41e9".
  out += std::string(", \"") + key + "_bytes\": \"";
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 15]);
  }
  return out + "\"";
}

/// An archive path is bytes as much as a member name is.
std::string archive_fields(std::string_view path) { return text_fields("archive", path); }

std::string number(uint64_t value) { return std::to_string(value); }
const char* boolean(bool value) { return value ? "true" : "false"; }

/// The fields every document about an open archive begins with.
std::string header_fields(const std::string& path, const ArchiveHeader& h) {
  return archive_fields(path) + ", \"variant\": \"" + variant_name(h.variant) + "\", \"form\": \"" +
         form_name(h.form) + "\", \"size_field\": " + number(h.size_field) +
         ", \"size_little_endian\": " + boolean(h.size_little_endian) +
         ", \"archive_size\": " + number(h.archive_size) + ", \"size_ok\": " + boolean(h.size_ok) +
         ", \"data_offset\": " + number(h.data_offset) + ", \"count\": " + number(h.count) +
         ", \"file_length\": " + number(h.file_length);
}

std::string member_object(size_t index, const ArchiveMember& m) {
  return "{\"index\": " + number(index) + ", " + json_name_fields(m.name) + ", \"offset\": " + number(m.offset) +
         ", \"size\": " + number(m.size) + ", \"compressed\": " + boolean(m.compressed) +
         ", \"decoded_size\": " + number(m.decoded_size) + "}";
}

/// Members are asked for a piece at a time: an archive of millions is
/// printed without a second table.
constexpr size_t kPiece = 4096;

/// Prints the "members" array, each member as `object` makes it.
template <typename Object>
void members_array(const Archive& archive, ConsoleLog& log, Object object) {
  const size_t n = archive.member_count();
  log.output("\"members\": [");
  for (size_t first = 0; first < n; first += kPiece) {
    const std::vector<ArchiveMember> piece = archive.members(first, kPiece);
    for (size_t k = 0; k < piece.size(); ++k) {
      // The index counts through the whole archive, not the piece: the first member of the second
      // piece is 4096. The comma test needs this, as only member 0 goes without one.
      const size_t i = first + k;
      // The object is passed as an argument and never as the format, since a member name may hold
      // a '%'.
      log.output("%s\n  %s", i == 0 ? "" : ",", object(i, piece[k]).c_str());
    }
  }
  log.output("%s]", n == 0 ? "" : "\n");
}

/// Prints ", "left_out": [...]": the members an open to salvage left out,
/// in directory order, by their records' places.
void left_out_array(const Archive& archive, ConsoleLog& log) {
  const std::vector<LeftOutMember> left_out = archive.left_out();
  log.output(", \"left_out\": [");
  for (size_t i = 0; i < left_out.size(); ++i) {
    const LeftOutMember& m = left_out[i];
    std::string object = std::string("{\"kind\": \"") + left_out_kind_name(m.kind) + "\", \"record\": " +
                         number(m.record) + ", \"last\": " + number(m.last);
    // A Cut entry has no name field, so a reader must go by "kind" before looking for one.
    if (m.kind != LeftOutMember::Kind::Cut) object += ", " + json_name_fields(m.name);
    object += ", \"reason\": " + json_string(m.reason) + "}";
    log.output("%s\n  %s", i == 0 ? "" : ",", object.c_str());
  }
  log.output("%s]", left_out.empty() ? "" : "\n");
}

}  // namespace

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (size_t at = 0; at < text.size();) {
    const size_t length = utf8_sequence(text, at);
    if (length == 0) {
      // One bad byte becomes one U+FFFD and the scan moves on by a single byte, so valid text
      // right after it is kept.
      out += "\xEF\xBF\xBD";
      ++at;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c == 0x7F) {
      // The escape takes six characters and the closing zero, so eight bytes are enough.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out.append(text.substr(at, length));
    }
    at += length;
  }
  return out + "\"";
}

std::string json_name_fields(std::string_view name) { return text_fields("name", name); }

std::string json_archive_fields(std::string_view path) { return archive_fields(path); }

void json_contents(const Archive& archive, const std::string& path, ConsoleLog& log, bool names_only) {
  log.output("{%s, ", header_fields(path, archive.header()).c_str());
  if (names_only) {
    members_array(archive, log, [](size_t i, const ArchiveMember& m) {
      return "{\"index\": " + number(i) + ", " + json_name_fields(m.name) + "}";
    });
  } else {
    members_array(archive, log, member_object);
  }
  if (archive.salvaged()) left_out_array(archive, log);
  log.output("}\n");
}

void json_layout(const Archive& archive, const std::string& path, ConsoleLog& log) {
  const ArchiveHeader header = archive.header();
  const uint64_t file_length = file_length_now(path);
  const size_t n = archive.member_count();
  const std::vector<ArchiveMember> first = archive.members(0, 1);
  const uint64_t start = first.empty() ? 0 : first[0].offset;
  // The subtraction is unsigned, so a first member that starts before data_offset counts as 0
  // instead of wrapping to a huge number. With data_offset 100 and a start of 112 the padding is
  // 12.
  const uint64_t header_padding = first.empty() || start < header.data_offset ? 0 : start - header.data_offset;
  log.output("{%s, \"file_length_now\": %s, \"directory_end\": %s, \"trailer_bytes\": %s, \"header_padding\": %s, ",
             header_fields(path, header).c_str(), number(file_length).c_str(), number(header.directory_end).c_str(),
             number(header.trailer.size()).c_str(), number(header_padding).c_str());
  // Each member's gap: the bytes between its end and the next one's start
  // (the last: the file's end); negative where they overlap. A member is
  // printed once the next one is known.
  uint64_t data_bytes = 0;
  int64_t data_padding = 0;
  ArchiveMember held;
  auto print_held = [&](size_t i, uint64_t next) {
    // A member at 112 with size 20 ends at 132: a next start of 144 gives a gap of 12, and one of
    // 128 gives -4. The offset is widened before the addition so that the end is summed in 64
    // bits.
    const int64_t gap = static_cast<int64_t>(next) - static_cast<int64_t>(uint64_t{held.offset} + held.size);
    data_bytes += held.size;
    data_padding += gap;
    std::string object = member_object(i, held);
    // Takes off the closing brace that member_object wrote, so that two more fields fit in the
    // same object. It relies on that brace being the last character.
    object.pop_back();
    log.output("%s\n  %s, \"aligned\": %s, \"gap_after\": %s}", i == 0 ? "" : ",", object.c_str(),
               boolean(held.offset % 16 == 0), std::to_string(gap).c_str());
  };
  log.output("\"members\": [");
  size_t index = 0;
  for (size_t first = 0; first < n; first += kPiece) {
    for (ArchiveMember& m : archive.members(first, kPiece)) {
      if (index > 0) print_held(index - 1, m.offset);
      held = std::move(m);
      ++index;
    }
  }
  // The loop leaves the last member held, as no later one came to set its gap. The file's present
  // length stands in for the next start.
  if (index > 0) print_held(index - 1, file_length);
  // Both sums grow as members are printed, so they can only follow the array. Overlaps count as
  // negative gaps and lower data_padding.
  log.output("%s], \"data_bytes\": %s, \"data_padding\": %s}\n", index == 0 ? "" : "\n", number(data_bytes).c_str(),
             std::to_string(data_padding).c_str());
}

void json_found(const Archive& archive, const std::string& path, const std::vector<std::string>& masks,
                ConsoleLog& log) {
  log.output("{%s, \"masks\": [", archive_fields(path).c_str());
  for (size_t i = 0; i < masks.size(); ++i) log.output("%s%s", i ? ", " : "", json_string(masks[i]).c_str());
  log.output("], \"matches\": [");
  bool any = false;
  for (const std::string& mask : masks) {
    // Masks are taken in the order given and matches aren't merged, so a member that fits two
    // masks appears twice.
    for (size_t index : archive.find(mask, MaskReading::NameFirst)) {
      const std::vector<ArchiveMember> m = archive.members(index, 1);
      if (m.empty()) continue;
      log.output("%s\n  %s", any ? "," : "", member_object(index, m[0]).c_str());
      any = true;
    }
  }
  log.output("%s]}\n", any ? "\n" : "");
}

void json_open_failure(const std::string& path, Error error, ConsoleLog& log) {
  log.output("{%s, \"error\": \"%s\", \"message\": %s}\n", archive_fields(path).c_str(),
             ConsoleLog::error_name(error), json_string(error_message(error)).c_str());
}

// The result has no line end or comma after it, as the caller sets it into its own array. An
// archive that isn't open gets a shorter object with the error and no header fields, since there
// is no header to show.
std::string json_test_result(const std::string& path, Error opened, const Archive& archive,
                             const std::vector<ArchiveProblem>& problems) {
  if (!archive.is_open()) {
    std::string failed = "{";
    failed += archive_fields(path);
    failed += std::string(", \"sound\": false, \"error\": \"") + ConsoleLog::error_name(opened) +
              "\", \"message\": " + json_string(error_message(opened)) + "}";
    return failed;
  }
  std::string out = "{";
  out += header_fields(path, archive.header()) + ", \"members\": " + number(archive.member_count()) +
         ", \"sound\": " + boolean(problems.empty()) + ", \"problems\": [";
  for (size_t i = 0; i < problems.size(); ++i) {
    const ArchiveProblem& p = problems[i];
    out += i ? ",\n    " : "\n    ";
    out += "{\"kind\": \"";
    out += problem_kind_name(p.kind);
    out += "\", \"member\": ";
    // A problem of the archive as a whole has null here and no name fields. "other" is written
    // either way, as null when no second member is involved.
    out += p.member == ArchiveProblem::kNoMember ? std::string("null") : number(p.member);
    if (p.member != ArchiveProblem::kNoMember) out += ", " + json_name_fields(p.name);
    out += ", \"other\": " + (p.other == ArchiveProblem::kNoMember ? std::string("null") : number(p.other)) +
           ", \"text\": " + json_string(p.text) + "}";
  }
  return out + (problems.empty() ? "]}" : "\n  ]}");
}

}  // namespace korva
