#pragma once
// Paths arrive as bytes in the ANSI code page, as the ...A functions take them.
// The ...A functions stop at MAX_PATH, though, so every call goes through the
// ...W function with the same conversion the ...A function would make, and a
// path too long for the plain form is handed over in the "\\?\" form.

#include <string>

namespace korva::platform {

std::wstring widen(const std::string& text);
std::string narrow(const wchar_t* text, size_t length);
std::string narrow(const std::wstring& text);
/// The path for a ...W call. Short paths go as typed, so that Windows' own
/// reading of them (trailing dots, device names, "/") is unchanged; longer
/// ones become absolute and take the "\\?\" prefix, which lifts MAX_PATH.
std::wstring system_path(const std::string& path);

}  // namespace korva::platform
