/*
 * Checks the two name matchers, glob_match and wildcard_match, and pattern_list_match, which tries
 * a name against patterns separated by spaces. The first table gives a verdict for each matcher on
 * the same pattern and name, which shows where the two part. Random short strings are then
 * compared with the reference matchers, from a fixed seed, so that a failure comes back on the
 * next run. The last test sets many stars against long names, where a matcher that went back to
 * every earlier star would take far too long.
 */
#include <gtest/gtest.h>

#include <random>

#include "fileset/name_patterns.h"
#include "support/reference_matchers.h"

namespace korva {
namespace {

struct MatchCase {
  const char* pattern;
  const char* name;
  bool glob;
  bool wildcard;  // case folded
};

// The matchers part on case ("*.fsh" with "A.FSH") and on names that themselves hold a star:
// glob_match refuses "*" for "*x" and "*a" for "*ba". Bytes 0xE4 and 0xC4 lie 0x20 apart, as ASCII
// letter pairs do, yet are not folded. A star also takes '/' and a leading dot.
const MatchCase kTable[] = {
    {"*.fsh", "a.fsh", true, true},   {"*.fsh", "A.FSH", false, true},
    {"x", "X", false, true},          {"a?c", "abc", true, true},
    {"a?c", "ac", false, false},      {"", "", true, true},
    {"", "a", false, false},          {"*", "", true, true},
    {"?", "", false, false},          {"a*", "a", true, true},
    {"**", "ab", true, true},         {"*ab", "aab", true, true},
    {"*a*b", "xaxxb", true, true},    {"*a*b", "xaxxbx", false, false},
    {"a*b*c", "abbc", true, true},    {"*.fsh*", "x.fsh.bak", true, true},
    {"*.*", "readme", false, false},  {"*/", "data/", true, true},
    {"*", "*x", false, true},         {"*a", "*ba", false, true},
    {"a**", "a", true, true},         {"*.FSH", "a.fsh", false, true},
    {"\xE4*", "\xC4x", false, false}, {"\xE4*", "\xE4x", true, true},
    {"?", "a", true, true},           {"*", ".hidden", true, true},
    {"a/*", "a/b/c", true, true},
};

TEST(NamePatterns, worked_examples_for_both_matchers) {
  for (const MatchCase& c : kTable) {
    EXPECT_EQ(glob_match(c.pattern, c.name), c.glob) << "'" << c.pattern << "' '" << c.name << "'";
    EXPECT_EQ(wildcard_match(c.pattern, c.name, false), c.wildcard) << "'" << c.pattern << "' '" << c.name << "'";
  }
}

TEST(NamePatterns, exact_wildcard_match_keeps_case) {
  // The table has this pair and "x" with "X" fit when the last argument is false, so that argument
  // alone decides here.
  EXPECT_FALSE(wildcard_match("*.FSH", "a.fsh", true));
  EXPECT_TRUE(wildcard_match("*.fsh", "a.fsh", true));
  EXPECT_FALSE(wildcard_match("x", "X", true));
}

TEST(NamePatterns, pattern_lists_split_at_single_spaces_only) {
  struct ListCase {
    const char* list;
    const char* name;
    bool match;
  };
  // Each space ends a pattern, so "a  b" is "a", "" and "b", and "a " is "a" and "". An empty
  // pattern fits just the empty name. A tab is an ordinary character.
  const ListCase cases[] = {
      {"  a*.fsh b*.fsh", "a1.fsh", true},
      {"  a*.fsh b*.fsh", "b1.fsh", true},
      {"  a*.fsh b*.fsh", "c1.fsh", false},
      {"a.fsh b.fsh", "a.fsh", true},
      {"a.fsh b.fsh", "b.fsh", true},
      {"a  b", "a", true},
      {"a  b", "b", true},
      {"a  b", "", true},
      {"a  b", "c", false},
      {"a ", "a", true},
      {"a ", "", true},
      {"a ", "b", false},
      {"", "", true},
      {"", "a", false},
      {"   ", "", true},
      {"   ", "a", false},
      {"a\tb", "a\tb", true},
      {"a\tb", "a", false},
      {"*.fsh *.txt", "x.txt", true},
      {"*.fsh *.txt", "x.doc", false},
  };
  for (const ListCase& c : cases) {
    EXPECT_EQ(pattern_list_match(c.list, c.name), c.match) << "'" << c.list << "' '" << c.name << "'";
  }
}

// Both matchers must give what their rules, transcribed literally, give.
TEST(NamePatterns, agree_with_literal_transcriptions_on_random_short_strings) {
  std::mt19937 rng(20261216);
  // Few characters make matches frequent, 'a' and 'A' test folding, and the wildcards also turn up
  // in names.
  const char alphabet[] = {'a', 'b', 'A', '*', '?', '.'};
  auto random_text = [&](size_t max_len) {
    std::string s;
    size_t len = rng() % (max_len + 1);
    for (size_t i = 0; i < len; ++i) s.push_back(alphabet[rng() % sizeof alphabet]);
    return s;
  };
  for (int round = 0; round < 200000; ++round) {
    std::string pattern = random_text(7);
    std::string name = random_text(8);
    ASSERT_EQ(glob_match(pattern, name), test::reference_glob_match(pattern.c_str(), name.c_str()))
        << "'" << pattern << "' '" << name << "'";
    ASSERT_EQ(wildcard_match(pattern, name, false), test::reference_wildcard_match(pattern.c_str(), name.c_str(), false))
        << "'" << pattern << "' '" << name << "'";
    ASSERT_EQ(wildcard_match(pattern, name, true), test::reference_wildcard_match(pattern.c_str(), name.c_str(), true))
        << "'" << pattern << "' '" << name << "'";
  }
}

TEST(NamePatterns, many_stars_against_a_long_name_finish) {
  const std::string pattern = std::string(30, '*') + "b";
  std::string name(10000, 'a');
  EXPECT_FALSE(glob_match(pattern, name));
  EXPECT_FALSE(wildcard_match(pattern, name));
  name.back() = 'b';
  EXPECT_TRUE(glob_match(pattern, name));
  EXPECT_TRUE(wildcard_match(pattern, name));
  // Each "*a" can be met in thousands of places and the pattern fails only at its final "c", the
  // worst case for going back.
  std::string alternating;
  for (int i = 0; i < 30; ++i) alternating += "*a";
  EXPECT_FALSE(glob_match(alternating + "c", std::string(10000, 'a')));
}

}  // namespace
}  // namespace korva
