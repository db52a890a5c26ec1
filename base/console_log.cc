#include "base/console_log.h"

#include <cstdio>
#include <vector>

namespace korva {

namespace {

struct NamedCode {
  const char* name;
  int32_t code;
};

// Order matters to nobody but a reader: the lookup is by code.
constexpr NamedCode kNames[] = {
    {"ERR_TRUE", ERR_TRUE},       {"ERR_FAILURE", ERR_FAILURE},     {"ERR_OPEN", ERR_OPEN},
    {"ERR_READ", ERR_READ},       {"ERR_VIV", ERR_VIV},             {"ERR_NFILES", ERR_NFILES},
    {"ERR_DOFF", ERR_DOFF},       {"ERR_FILE_DOFF", ERR_FILE_DOFF}, {"ERR_FILE_SIZE", ERR_FILE_SIZE},
    {"ERR_FILE_NAME", ERR_FILE_NAME}, {"ERR_BOUNDS", ERR_BOUNDS},   {"ERR_WRITE", ERR_WRITE},
    {"ERR_HELP", ERR_HELP},       {"ERR_SIZE", ERR_SIZE},           {"ERR_FORMAT", ERR_FORMAT},
    {"ERR_LAST", ERR_LAST},
};

}  // namespace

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

const char* ConsoleLog::error_name(int32_t code) {
  for (const NamedCode& entry : kNames) {
    if (entry.code == code) return entry.name;
  }
  return "UNKNOWN_ERROR";
}

}  // namespace korva
