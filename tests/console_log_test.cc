/*
 * Checks how console text is routed and made fit to show. The log tests hand ConsoleLog lambdas
 * that append to local strings, so that the order and the destination of the text can be compared
 * exactly. Messages and output share the first sink, warnings go to the second or, without one, to
 * the first, and a flush hook passes on text that the first sink holds back. The last test feeds
 * raw bytes to printable and compares the escaped result.
 */
#include <gtest/gtest.h>

#include "base/console_log.h"
#include "base/printable.h"

namespace korva {
namespace {

// The commands use these numbers as exit codes, so a changed value would break scripts as well as
// texts. The gap at 16 and values outside the list, such as 19 and -2, must give UNKNOWN_ERROR.
TEST(ConsoleLog, error_names_are_the_library_names_of_the_codes) {
  const std::pair<int, const char*> cases[] = {
      {0, "ERR_OK"},         {-1, "UNKNOWN_ERROR"}, {1, "ERR_TRUE"},       {2, "ERR_FAILURE"},
      {3, "ERR_OPEN"},       {4, "ERR_READ"},       {5, "ERR_VIV"},        {6, "ERR_NFILES"},
      {7, "ERR_DOFF"},       {8, "ERR_FILE_DOFF"},  {9, "ERR_FILE_SIZE"},  {10, "ERR_FILE_NAME"},
      {11, "ERR_BOUNDS"},    {12, "ERR_WRITE"},     {13, "ERR_HELP"},      {14, "ERR_SIZE"},
      {15, "ERR_FORMAT"},    {16, "UNKNOWN_ERROR"}, {17, "ERR_CANCELLED"}, {18, "ERR_EXISTS"},
      {19, "UNKNOWN_ERROR"}, {-2, "UNKNOWN_ERROR"},
  };
  for (auto [code, name] : cases) EXPECT_STREQ(ConsoleLog::error_name(static_cast<Error>(code)), name) << code;
}

TEST(ConsoleLog, prints_in_call_order_to_its_sinks) {
  std::string out, warnings;
  ConsoleLog log([&out](std::string_view text) { out.append(text); },
                 [&warnings](std::string_view text) { warnings.append(text); });
  log.message("err = %s\n", ConsoleLog::error_name(Error::Open));
  log.output("Adding '%s' ", "a.fsh");
  log.message("ERR_OPEN");
  // An empty format must add nothing to the output, even with an argument to spare.
  const char* empty = "";
  log.output(empty, 0);
  log.output("\n");
  log.warning("Not written '%s': %s\n", "x", "unsafe name");
  EXPECT_EQ(out, "err = ERR_OPEN\nAdding 'a.fsh' ERR_OPEN\n");
  EXPECT_EQ(warnings, "Not written 'x': unsafe name\n");
}

TEST(ConsoleLog, flush_hands_on_what_the_output_sink_holds_back) {
  std::string held, shown;
  ConsoleLog log([&held](std::string_view text) { held.append(text); }, nullptr,
                 [&held, &shown] {
                   shown += held;
                   held.clear();
                 });
  log.output("Adding '%s' ", "a.fsh");
  // The sink already has the text in held at this point; it counts as shown once the hook has
  // moved it over.
  EXPECT_EQ(shown, "");
  log.flush();
  EXPECT_EQ(shown, "Adding 'a.fsh' ");
  EXPECT_EQ(held, "");
  // Without a hook there is nothing to hand on.
  ConsoleLog plain([&held](std::string_view text) { held.append(text); });
  plain.output("x");
  plain.flush();
  EXPECT_EQ(held, "x");
}

TEST(ConsoleLog, formats_texts_of_any_length) {
  std::string sink;
  ConsoleLog log([&sink](std::string_view text) { sink.append(text); });
  // The name is far longer than a usual fixed formatting buffer, so a cut at some buffer size
  // would show as a shorter result.
  const std::string name(100000, 'n');
  log.output("%s\n", name.c_str());
  EXPECT_EQ(sink, name + "\n");
}

TEST(ConsoleLog, warnings_go_with_the_output_without_a_sink_of_their_own_and_a_quiet_log_drops_all) {
  std::string received;
  ConsoleLog log{ConsoleLog::Sink([&](std::string_view text) { received.append(text); })};
  log.output("out ");
  log.warning("Not written '%s': %s\n", "x", "unsafe name");
  EXPECT_EQ(received, "out Not written 'x': unsafe name\n");
  // Nothing to observe but that it neither prints nor fails.
  quiet_log().warning("nobody hears %s\n", "this");
  quiet_log().output("nor %s\n", "this");
}

TEST(Printable, control_characters_are_shown_as_hex_and_all_others_stay) {
  // Each pair is the raw text and its shown form. The NUL case needs an explicit length, since a
  // plain C string would end before it. Some literals are split after an escape because \x takes
  // in all hex digits that follow: "\x9B" directly before "2J" would be read as \x9B2.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain name.fsh", "plain name.fsh"},
      {"art\\deep/a.fsh", "art\\deep/a.fsh"},
      {std::string("\x00", 1), "\\x00"},
      {"\x01\x1F", "\\x01\\x1F"},
      {"\x1B[2J\r\n\t", "\\x1B[2J\\x0D\\x0A\\x09"},
      {"del\x7F", "del\\x7F"},
      {" ~", " ~"},
      // C1 controls: a single byte, or UTF-8 C2 80 to C2 9F escaped byte by byte.
      {"caf\xC3\xA9 \x80\xFF", "caf\xC3\xA9 \\x80\xFF"},
      {"\x9B"
       "2J\xA0",
       "\\x9B"
       "2J\xA0"},
      {"a\xC2\x85"
       "b\xC2\x9F\xC2\xA0",
       "a\\xC2\\x85"
       "b\\xC2\\x9F\xC2\xA0"},
      // Bytes 0x80-0x9F inside other characters are no controls.
      {"\xC4\x81 \xE2\x82\xAC \xF0\x9F\x98\x80", "\xC4\x81 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      // Bidirectional controls U+202A-U+202E and U+2066-U+2069; their neighbours stay.
      {"\xE2\x80\xAE"
       "gpj.exe",
       "\\xE2\\x80\\xAE"
       "gpj.exe"},
      {"\xE2\x80\xAA\xE2\x81\xA6\xE2\x81\xA9", "\\xE2\\x80\\xAA\\xE2\\x81\\xA6\\xE2\\x81\\xA9"},
      {"\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA", "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
      // Not UTF-8 (cut short, overlong, a surrogate): each byte on its own.
      {"\xE2\x80", "\xE2\\x80"},
      {"\xC0\x80", "\xC0\\x80"},
      {"\xED\x9F\xBF\xED\xA0\x80", "\xED\x9F\xBF\xED\xA0\\x80"},
  };
  // The failure message uses the escaped form, so a failing case does not send raw control bytes
  // to the terminal.
  for (const auto& [text, shown] : cases) EXPECT_EQ(printable(text), shown) << shown;
}

}  // namespace
}  // namespace korva
