#pragma once
// The text sink of KORVA: the command line prints through it, and the
// encoder's progress dots (`refpack_encode`) go to one a program gives. The
// archive prints nothing: it reports through values and callbacks.

#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

#include "korva/api.h"
#include "korva/errors.h"

#if defined(__GNUC__) || defined(__clang__)
#define KORVA_PRINTF_FORMAT(format_index, first_value) __attribute__((format(printf, format_index, first_value)))
#else
#define KORVA_PRINTF_FORMAT(format_index, first_value)
#endif

namespace korva {

/// Where every text goes. `message` carries diagnostics and `output` ordinary
/// output, both to the output sink in call order; `warning` carries what a user
/// must learn whatever else is shown (what was not done and why), to the
/// warning sink when there is one, else to the output sink. A log without sinks
/// prints nothing: a library's default. Where the output sink holds texts back,
/// the warning sink is expected to hand them on before its own.
class KORVA_API ConsoleLog {
 public:
  /// Receives each formatted text, in order.
  using Sink = std::function<void(std::string_view text)>;

  /// Hands on whatever the output sink holds back (a sink may gather texts
  /// into large writes).
  using Flush = std::function<void()>;

  ConsoleLog() = default;
  explicit ConsoleLog(Sink output, Sink warnings = nullptr, Flush flush = nullptr)
      : output_(std::move(output)), warnings_(std::move(warnings)), flush_(std::move(flush)) {}

  void message(const char* format, ...) KORVA_PRINTF_FORMAT(2, 3);
  void output(const char* format, ...) KORVA_PRINTF_FORMAT(2, 3);
  void warning(const char* format, ...) KORVA_PRINTF_FORMAT(2, 3);

  /// Before anything else may show on the same screen or file: another
  /// program started, or a wait for input.
  void flush() {
    if (flush_) flush_();
  }

  /// The constant name of a code, as korva::error_name gives it: what the
  /// command line prints after "err = ".
  static const char* error_name(Error code);

 private:
  Sink output_;
  Sink warnings_;
  Flush flush_;
};

/// A log that prints nothing: what library objects use unless given one.
KORVA_API ConsoleLog& quiet_log();

}  // namespace korva
