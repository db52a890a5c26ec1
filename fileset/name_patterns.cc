/*
 * Tells whether a name or path fits wildcard patterns, keeping nothing between calls. Two matchers
 * do the work: glob_match fills a table row by row and compares case exactly, while wildcard_match
 * scans forward with backtracking and ignores ASCII case unless `exact` is set. pattern_list_match
 * splits a list at spaces and hands the pieces to the first until one fits; the exclusion
 * functions turn '\\' into '/' on both sides and use the second.
 */
#include "fileset/name_patterns.h"

#include <vector>

#include "base/ascii.h"

namespace korva {

bool glob_match(std::string_view pattern_in, std::string_view name_in) {
  const std::string_view pattern = up_to_nul(pattern_in);
  const std::string_view name = up_to_nul(name_in);
  const size_t plen = pattern.size();
  const size_t nlen = name.size();
  // fits[j] answers "does the pattern from i fit the name from j", built from
  // the last pattern position backwards; each row needs only the one after it.
  std::vector<char> next(nlen + 1, 0), cur(nlen + 1, 0);
  next[nlen] = 1;  // the empty pattern fits only the empty rest
  for (size_t i = plen; i-- > 0;) {
    const char p = pattern[i];
    const bool star_is_last = (i + 1 == plen);
    bool any_from_here = false;  // some next[k] with j <= k < nlen
    for (size_t j = nlen + 1; j-- > 0;) {
      if (j < nlen && next[j]) any_from_here = true;
      bool fit;
      if (j < nlen && p == name[j]) {
        fit = next[j + 1];  // literal first, also for "*" and "?"
      } else if (j == nlen) {
        fit = (p == '*') && next[j];
      } else if (p == '?') {
        fit = next[j + 1];
      } else if (p != '*') {
        fit = false;
      } else {
        // A star with more pattern after it needs a start at or after j where the rest fits: for
        // "*b" on "ab" the row of "b" is {0, 1, 0}, so any_from_here turns true at j = 1 and stays
        // true at j = 0.
        fit = star_is_last || any_from_here;
      }
      cur[j] = fit;
    }
    next.swap(cur);
  }
  return next[0] != 0;
}

bool pattern_list_match(std::string_view list_in, std::string_view name) {
  std::string_view list = up_to_nul(list_in);
  size_t start = 0;
  while (start < list.size() && list[start] == ' ') ++start;
  for (;;) {
    size_t space = list.find(' ', start);
    // Two spaces in a row, or one at the end, give an empty piece, which fits only an empty name.
    std::string_view piece =
        list.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start);
    if (glob_match(piece, name)) return true;
    if (space == std::string_view::npos) return false;
    start = space + 1;
  }
}

bool wildcard_match(std::string_view pattern_in, std::string_view name_in, bool exact) {
  const std::string_view pattern = up_to_nul(pattern_in);
  const std::string_view name = up_to_nul(name_in);
  auto agree = [exact](char a, char b) { return exact ? a == b : ascii_upper(a) == ascii_upper(b); };
  size_t p = 0, n = 0;
  while (n < name.size() && (p >= pattern.size() || pattern[p] != '*')) {
    if (p >= pattern.size()) return false;
    if (pattern[p] != '?' && !agree(pattern[p], name[n])) return false;
    ++p;
    ++n;
  }
  // The loop above leaves name unread only at a '*', so both backups are set before a mismatch can
  // use them. Only the latest star is retried: "*ab" on "aab" fails at n = 1, restarts "ab" there
  // and fits.
  size_t p_backup = 0, n_backup = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      ++p;
      if (p == pattern.size()) return true;
      p_backup = p;
      n_backup = n + 1;
    } else if (p < pattern.size() && (pattern[p] == '?' || agree(pattern[p], name[n]))) {
      ++p;
      ++n;
    } else {
      p = p_backup;
      n = n_backup;
      ++n_backup;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

namespace {

std::string with_slashes(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

}  // namespace

bool exclusion_fits(std::string_view mask_in, std::string_view path_in) {
  const std::string mask = with_slashes(up_to_nul(mask_in));
  const std::string path = with_slashes(up_to_nul(path_in));
  if (mask.find('/') != std::string::npos) return wildcard_match(mask, path);
  const size_t last = path.find_last_of('/');
  return wildcard_match(mask, last == std::string::npos ? std::string_view(path) : std::string_view(path).substr(last + 1));
}

bool any_exclusion_fits(const std::vector<std::string>& masks, std::string_view path) {
  for (const std::string& mask : masks) {
    if (exclusion_fits(mask, path)) return true;
  }
  return false;
}

}  // namespace korva
