#pragma once
// The text sink of KORVA: the command line prints through it, and a program that
// uses the library gives its own (or none, and nothing is printed).

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace korva {

/// Where extraction writes its files; chosen by the prefix options -r and +r.
enum ExtractMode : int {
  ExtractFlat = 0,
  ExtractToFolder = 1,
  ExtractToFolderRunTool = 2,
};

/// The one sink for every text but the banner. `message` carries diagnostics,
/// `output` ordinary output; both print at once unless `silent` is set, in which
/// case the text is dropped (nothing ever prints it later). `warning` carries
/// what a user must learn even from a silent run: the process console prints it
/// on standard error, whatever `silent` says; a log with a sink passes it on
/// like any other text, and a log without one drops it.
class ConsoleLog {
 public:
  /// Receives every printed text, in order.
  using Sink = std::function<void(std::string_view text)>;

  /// Prints to standard output.
  ConsoleLog() = default;
  /// Prints to `sink`; an empty sink prints nothing at all (a library's default).
  explicit ConsoleLog(Sink sink) : sink_(std::move(sink)), to_stdout_(false) {}

  int silent = 0;
  int extract_mode = ExtractFlat;

  void message(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void output(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void warning(const char* format, ...) __attribute__((format(printf, 2, 3)));

  /// The constant name of a code, or "UNKNOWN_ERROR" for anything outside 1..16.
  static const char* error_name(int32_t code);

  /// Tests redirect the console into a string; null restores standard output.
  void capture_into(std::string* sink) { capture_ = sink; }

 private:
  void emit(const char* format, va_list args);
  std::string* capture_ = nullptr;
  Sink sink_;
  bool to_stdout_ = true;
};

/// The process-wide console.
ConsoleLog& console();

/// A log that prints nothing: what library objects use unless given one.
ConsoleLog& quiet_log();

}  // namespace korva
