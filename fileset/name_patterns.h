#pragma once
#include <string_view>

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

}  // namespace korva
