// The result codes as a program or a binding sees them: through the public
// headers only, the list of codes, their names and their sentences.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "korva/errors.h"
#include "korva/log.h"

namespace korva {
namespace {

std::vector<Error> listed_codes() {
  size_t count = 0;
  const Error* codes = error_codes(&count);
  return std::vector<Error>(codes, codes + count);
}

int number(Error code) { return static_cast<int>(code); }

TEST(ErrorCodes, the_list_holds_each_enumerator_once_ok_first_and_not_found_last) {
  std::vector<int> numbers;
  for (Error code : listed_codes()) numbers.push_back(number(code));
  // The numbers are the command line's exit codes: a code that is added must
  // be added here with its number, and none may move.
  const std::vector<int> expected = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 17, 18, -1};
  EXPECT_EQ(numbers, expected);
}

TEST(ErrorCodes, the_list_stays_where_it_is_and_its_count_may_be_left_out) {
  size_t first_count = 0;
  size_t second_count = 0;
  const Error* first = error_codes(&first_count);
  const Error* second = error_codes(&second_count);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first_count, second_count);
  EXPECT_GT(first_count, 0u);
  EXPECT_EQ(error_codes(nullptr), first);
}

TEST(ErrorCodes, every_listed_code_has_a_name_of_its_own_and_a_sentence) {
  std::set<std::string> names;
  for (Error code : listed_codes()) {
    const std::string name = error_name(code);
    const std::string message = error_message(code);
    EXPECT_FALSE(message.empty()) << number(code);
    EXPECT_NE(message, "unknown error") << number(code);
    if (code == Error::NotFound) {
      // A name that fits no member is no failure of an archive: it has no constant.
      EXPECT_EQ(name, "UNKNOWN_ERROR");
      continue;
    }
    EXPECT_EQ(name.rfind("ERR_", 0), 0u) << number(code) << ": " << name;
    EXPECT_GT(name.size(), 4u) << number(code);
    EXPECT_TRUE(names.insert(name).second) << name << " names two codes";
  }
  EXPECT_EQ(names.count("UNKNOWN_ERROR"), 0u);
}

TEST(ErrorCodes, a_file_that_exists_already_has_its_own_code) {
  EXPECT_EQ(number(Error::Exists), 18);
  EXPECT_STREQ(error_name(Error::Exists), "ERR_EXISTS");
  EXPECT_STREQ(error_message(Error::Exists), "a file that must be new exists already");
}

TEST(ErrorCodes, values_outside_the_enumeration_are_unknown) {
  const int32_t outside[] = {16, 19, 20, 99, -2, std::numeric_limits<int32_t>::max(),
                             std::numeric_limits<int32_t>::min()};
  const std::vector<Error> listed = listed_codes();
  for (int32_t value : outside) {
    const Error code = static_cast<Error>(value);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), code), 0) << value;
    EXPECT_STREQ(error_name(code), "UNKNOWN_ERROR") << value;
    EXPECT_STREQ(error_message(code), "unknown error") << value;
  }
}

TEST(ErrorCodes, the_log_names_every_value_as_the_library_does) {
  std::vector<Error> values = listed_codes();
  for (int32_t value = -3; value <= 40; ++value) values.push_back(static_cast<Error>(value));
  for (Error code : values) {
    EXPECT_STREQ(ConsoleLog::error_name(code), error_name(code)) << number(code);
  }
}

}  // namespace
}  // namespace korva
