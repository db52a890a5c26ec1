/*
 * Lays out an archive in one growing string: header, directory, then the members' data. Sizes and
 * offsets not yet known are first appended as zeros with put_be32. They are overwritten in place
 * once the layout is fixed, so nothing may be inserted before bytes already written.
 */
#pragma once
// Builds archive bytes in the test itself, independently of the writer under
// test, so that a reader test and a writer test cannot share one mistake.

#include <cstdint>
#include <string>
#include <vector>

namespace korva::test {

enum class Form { Plain, Aligned, Bigviv };

struct Member {
  std::string name;
  std::string data;
};

inline void put_be32(std::string* out, uint32_t v) {
  out->push_back(static_cast<char>(v >> 24));
  out->push_back(static_cast<char>(v >> 16));
  out->push_back(static_cast<char>(v >> 8));
  out->push_back(static_cast<char>(v));
}

inline void set_be32(std::string* out, size_t at, uint32_t v) {
  (*out)[at] = static_cast<char>(v >> 24);
  (*out)[at + 1] = static_cast<char>(v >> 16);
  (*out)[at + 2] = static_cast<char>(v >> 8);
  (*out)[at + 3] = static_cast<char>(v);
}

/// An archive laid out exactly as the format's three forms prescribe.
inline std::string build_archive(Form form, const std::vector<Member>& members) {
  const bool padded = form != Form::Plain;
  std::string out = "BIGF";
  put_be32(&out, 0);
  put_be32(&out, static_cast<uint32_t>(members.size()));
  put_be32(&out, 0);
  // Where each record starts, which is also where its data offset goes later.
  std::vector<size_t> record_at;
  for (const Member& m : members) {
    record_at.push_back(out.size());
    put_be32(&out, 0);
    put_be32(&out, static_cast<uint32_t>(m.data.size()));
    out += m.name;
    out.push_back('\0');
  }
  if (form == Form::Bigviv) out += std::string("L222\0\0\0\2", 8);
  // Taken before padding, so it marks the directory's end and not the first member's data.
  const uint32_t dataoff = static_cast<uint32_t>(out.size());
  uint32_t padding = 0;
  auto pad = [&]() {
    while (padded && out.size() % 16) {
      out.push_back('\0');
      ++padding;
    }
  };
  pad();
  for (size_t i = 0; i < members.size(); ++i) {
    set_be32(&out, record_at[i], static_cast<uint32_t>(out.size()));
    out += members[i].data;
    pad();
  }
  set_be32(&out, 12, dataoff);
  const uint32_t length = static_cast<uint32_t>(out.size());
  // BIGVIV stores the length low byte first, unlike the other fields.
  if (form == Form::Bigviv) {
    out[4] = static_cast<char>(length);
    out[5] = static_cast<char>(length >> 8);
    out[6] = static_cast<char>(length >> 16);
    out[7] = static_cast<char>(length >> 24);
  } else {
    // Aligned leaves the padding out: member "a" holding one byte gives 48 bytes with 21 of
    // padding, so 27 is stored.
    set_be32(&out, 4, form == Form::Aligned ? length - padding : length);
  }
  return out;
}

}  // namespace korva::test
