#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace korva {

/// True when the whole name fits the whole pattern ("*" any run, "?" one byte),
/// with case. A pattern byte equal to the name byte is always taken literally
/// first, so a "*" meeting a "*" in the name does not stand for a longer run.
/// Runs in (pattern length x name length) steps and constant stack.
bool glob_match(std::string_view pattern, std::string_view name);

/// True when the name fits one of the patterns of a space-separated list.
bool pattern_list_match(std::string_view list, std::string_view name);

/// Whole-string wildcard match; ASCII letters compare without case unless `exact`.
bool wildcard_match(std::string_view pattern, std::string_view name, bool exact = false);

/// Whether an exclusion mask leaves out the file or member at `path`. A mask
/// with no folder separator meets the last part of the path (its base name),
/// so "*.ini" leaves out such files in every folder; one with a separator
/// meets the whole path, its "*" reaching across folders. "\\" and "/" are
/// alike, ASCII letters compare without case.
bool exclusion_fits(std::string_view mask, std::string_view path);
/// Whether any of the masks leaves `path` out.
bool any_exclusion_fits(const std::vector<std::string>& masks, std::string_view path);

}  // namespace korva
