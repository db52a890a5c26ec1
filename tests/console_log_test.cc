#include <gtest/gtest.h>

#include "base/console_log.h"

namespace korva {
namespace {

TEST(ConsoleLog, error_names_cover_the_named_codes_and_nothing_else) {
  const std::pair<int, const char*> cases[] = {
      {0, "UNKNOWN_ERROR"},  {-1, "UNKNOWN_ERROR"},    {1, "ERR_TRUE"},       {2, "ERR_FAILURE"},
      {3, "ERR_OPEN"},       {4, "ERR_READ"},          {5, "ERR_VIV"},        {6, "ERR_NFILES"},
      {7, "ERR_DOFF"},       {8, "ERR_FILE_DOFF"},     {9, "ERR_FILE_SIZE"},  {10, "ERR_FILE_NAME"},
      {11, "ERR_BOUNDS"},    {12, "ERR_WRITE"},        {13, "ERR_HELP"},      {14, "ERR_SIZE"},
      {15, "ERR_FORMAT"},    {16, "ERR_LAST"},         {17, "UNKNOWN_ERROR"},
  };
  for (auto [code, name] : cases) EXPECT_STREQ(ConsoleLog::error_name(code), name) << code;
}

TEST(ConsoleLog, prints_in_call_order_and_drops_everything_while_silent) {
  ConsoleLog log;
  std::string sink;
  log.capture_into(&sink);
  log.message("err = %s\n", ConsoleLog::error_name(3));
  log.output("Adding '%s' ", "a.fsh");
  log.message("ERR_OPEN");
  const char* empty = "";
  log.output(empty, 0);
  log.output("\n");
  EXPECT_EQ(sink, "err = ERR_OPEN\nAdding 'a.fsh' ERR_OPEN\n");
  log.silent = 1;
  log.message("err = %s\n", "x");
  log.output("%s", "y");
  EXPECT_EQ(sink, "err = ERR_OPEN\nAdding 'a.fsh' ERR_OPEN\n");
}

TEST(ConsoleLog, formats_texts_of_any_length) {
  ConsoleLog log;
  std::string sink;
  log.capture_into(&sink);
  const std::string name(100000, 'n');
  log.output("%s\n", name.c_str());
  EXPECT_EQ(sink, name + "\n");
}

}  // namespace
}  // namespace korva
