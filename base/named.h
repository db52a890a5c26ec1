#pragma once
// Values that have names for people and programs ("bigviv", "best"): one
// table per kind, looked up both ways, names in any case.

#include <cstddef>
#include <optional>
#include <string_view>

#include "base/ascii.h"

namespace korva {

template <typename T>
struct Named {
  T value;
  const char* name;
};

/// The value's name in the table; "" for one it does not hold.
template <typename T, size_t N>
const char* name_in(const Named<T> (&table)[N], T value) {
  for (const Named<T>& row : table) {
    if (row.value == value) return row.name;
  }
  return "";
}

/// The value of that name, in any case; none for any other text.
template <typename T, size_t N>
std::optional<T> value_named(const Named<T> (&table)[N], std::string_view name) {
  for (const Named<T>& row : table) {
    if (equal_ignoring_ascii_case(name, row.name)) return row.value;
  }
  return std::nullopt;
}

}  // namespace korva
