/*
 * Converts path text between UTF-16 and the narrow code page of the file calls, and reshapes long
 * paths for wide calls. system_path() widens before it measures, so its limit counts UTF-16 units,
 * not bytes. If a long path cannot be expanded, it comes back merely widened.
 */
#include "platform/windows/windows_api.h"

#include "platform/windows/wide_paths.h"

namespace korva::platform {

namespace {

// Asked each time because SetFileApisToOEM can switch it.
UINT file_code_page() { return AreFileApisANSI() ? CP_ACP : CP_OEMCP; }

}  // namespace

std::wstring widen(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int n = MultiByteToWideChar(file_code_page(), 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  if (n > 0) MultiByteToWideChar(file_code_page(), 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::string narrow(const wchar_t* text, size_t length) {
  if (length == 0) return std::string();
  const int n = WideCharToMultiByte(file_code_page(), 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(n), '\0');
  if (n > 0)
    WideCharToMultiByte(file_code_page(), 0, text, static_cast<int>(length), bytes.data(), n, nullptr, nullptr);
  return bytes;
}

std::string narrow(const std::wstring& text) { return narrow(text.data(), text.size()); }

std::wstring system_path(const std::string& path) {
  std::wstring wide = widen(path);
  // CreateDirectory leaves room for an 8.3 name: 12 characters less.
  const bool prefixed = wide.rfind(L"\\\\?\\", 0) == 0 || wide.rfind(L"\\\\.\\", 0) == 0;
  // MAX_PATH is 260, so 247 units pass unchanged and 248 are expanded.
  if (wide.size() < MAX_PATH - 12 || prefixed) return wide;
  // The prefix turns off normalisation, so relative parts and forward slashes must be resolved
  // first.
  const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return wide;
  std::wstring full(needed, L'\0');
  const DWORD n = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (n == 0 || n >= needed) return wide;
  full.resize(n);
  // \\server\share\x becomes \\?\UNC\server\share\x.
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::string working_directory() {
  const DWORD needed = GetCurrentDirectoryW(0, nullptr);
  if (needed == 0) return std::string();
  std::wstring dir(needed, L'\0');
  const DWORD n = GetCurrentDirectoryW(needed, dir.data());
  // On success n leaves out the terminator that needed counts; n reaches needed only if the
  // directory changed between the calls.
  if (n == 0 || n >= needed) return std::string();
  dir.resize(n);
  return narrow(dir);
}

}  // namespace korva::platform
