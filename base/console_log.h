#pragma once
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "korva/errors.h"
#include "korva/log.h"

namespace korva {

/// printf into a std::string, at any length.
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string format_text_v(const char* format, va_list args);

}  // namespace korva
