#pragma once
// A log that keeps everything it is given, for code that prints through one.

#include <string>
#include <string_view>

#include "base/console_log.h"

namespace korva::test {

class CapturedLog {
 public:
  CapturedLog() = default;
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  std::string text;  ///< every text, warnings included, in order
  ConsoleLog log{[this](std::string_view t) { text.append(t); }};
};

}  // namespace korva::test
