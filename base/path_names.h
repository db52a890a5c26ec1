#pragma once
// The file name within a path as the command line takes it: archives and
// loose files are named by paths typed with either separator.

#include <string>

namespace korva {

/// After the last "\\", or without any "\\" after the last "/", or else the
/// whole path: "a\\b/c.viv" gives "b/c.viv".
inline std::string base_name_of(const std::string& path) {
  size_t cut = path.rfind('\\');
  if (cut == std::string::npos) cut = path.rfind('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace korva
