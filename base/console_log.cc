#include "base/console_log.h"

#include <cstdio>
#include <vector>

#include "korva/errors.h"

namespace korva {

ConsoleLog& quiet_log() {
  static ConsoleLog log;
  return log;
}

std::string format_text_v(const char* format, va_list args) {
  va_list probe;
  va_copy(probe, args);
  char small[512];
  int needed = std::vsnprintf(small, sizeof small, format, probe);
  va_end(probe);
  if (needed < 0) return std::string();
  if (static_cast<size_t>(needed) < sizeof small) return std::string(small, static_cast<size_t>(needed));
  std::string text(static_cast<size_t>(needed), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

std::string format_text(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = format_text_v(format, args);
  va_end(args);
  return text;
}

namespace {

// Texts are formatted only when someone will see them.
void send(const ConsoleLog::Sink& sink, const char* format, va_list args) {
  if (format[0] == '\0' || !sink) return;
  // Most texts are a line: formatted on the stack, with no string to allocate.
  va_list probe;
  va_copy(probe, args);
  char small[512];
  const int needed = std::vsnprintf(small, sizeof small, format, probe);
  va_end(probe);
  if (needed < 0) {
    sink(std::string_view());
    return;
  }
  if (static_cast<size_t>(needed) < sizeof small) {
    sink(std::string_view(small, static_cast<size_t>(needed)));
    return;
  }
  const std::string text = format_text_v(format, args);
  sink(text);
}

}  // namespace

void ConsoleLog::message(const char* format, ...) {
  va_list args;
  va_start(args, format);
  send(output_, format, args);
  va_end(args);
}

void ConsoleLog::output(const char* format, ...) {
  va_list args;
  va_start(args, format);
  send(output_, format, args);
  va_end(args);
}

void ConsoleLog::warning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  send(warnings_ ? warnings_ : output_, format, args);
  va_end(args);
}

const char* ConsoleLog::error_name(Error code) {
  // One table names the codes, for the command line and the library alike.
  return korva::error_name(code);
}

}  // namespace korva
