#pragma once
// Literal transcriptions of the matching rules, exponential and recursive as
// written: the yardstick for the real matchers on short strings (tests and fuzzing).

namespace korva::test {

inline bool reference_glob_match(const char* p, const char* n) {
  for (;;) {
    if (*p == *n) {
      if (*p == '\0') return true;
      return reference_glob_match(p + 1, n + 1);
    }
    if (*n == '\0') return *p == '*' && reference_glob_match(p + 1, n);
    if (*p == '?') {
      ++p;
      ++n;
      continue;
    }
    if (*p != '*') return false;
    if (p[1] == '\0') return true;
    for (const char* rest = n; *rest; ++rest) {
      if (reference_glob_match(p + 1, rest)) return true;
    }
    return false;
  }
}

inline bool reference_wildcard_match(const char* p, const char* n, bool exact) {
  auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
  auto agree = [&](char a, char b) { return exact ? a == b : up(a) == up(b); };
  // Plain backtracking over every star: the textbook whole-string wildcard.
  if (*p == '\0') return *n == '\0';
  if (*p == '*') {
    for (const char* rest = n;; ++rest) {
      if (reference_wildcard_match(p + 1, rest, exact)) return true;
      if (*rest == '\0') return false;
    }
  }
  if (*n == '\0') return false;
  if (*p == '?' || agree(*p, *n)) return reference_wildcard_match(p + 1, n + 1, exact);
  return false;
}

}  // namespace korva::test
