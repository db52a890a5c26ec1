// How a member's or a file's stream ends reaches the user: a stream that stops
// short of what it declares is told by each command that decodes it, one that
// cannot be decoded is told by -u as by -E, and bytes that merely begin like a
// stream are never stored as one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/e2e.h"

namespace korva::test {
namespace {

// Streams of 4,096 declared bytes whose stored bytes were cut: the first two
// make four bytes, the last nothing.
const std::string kCutWithStop("\x10\xFB\x00\x10\x00\xE0" "ABCD\xFC", 11);
const std::string kCutWithoutStop("\x10\xFB\x00\x10\x00\xE0" "ABCD", 10);
const std::string kHeaderAlone("\x10\xFB\x00\x10\x00", 5);
// A copy from before the output: no decode at all.
const std::string kDamaged("\x10\xFB\x00\x00\x0A\x19\x05\x61\xFC", 9);

std::string cut_archive() {
  return build_archive(Form::Plain, {{"c1", kCutWithStop}, {"c2", kCutWithoutStop}, {"c3", kHeaderAlone}});
}

std::string zero_filled(const std::string& made) { return made + std::string(4096 - made.size(), '\0'); }

TEST(StreamEnds, test_reports_each_stream_that_stops_short) {
  TempDir dir;
  dir.write("c.big", cut_archive());
  const RunResult r = run_korva(dir, {"--test", "c.big"});
  EXPECT_EQ(r.out, nl("c.big: 3 problems in 3 members\n"));
  EXPECT_EQ(r.err, expected_banner() +
                       nl("korva: c.big: member 0 'c1': its RefPack stream stops short: it makes 4 of the 4096 bytes "
                          "it declares\n"
                          "korva: c.big: member 1 'c2': its RefPack stream stops short: it makes 4 of the 4096 bytes "
                          "it declares\n"
                          "korva: c.big: member 2 'c3': its RefPack stream stops short: it makes 0 of the 4096 bytes "
                          "it declares\n"));
  EXPECT_EQ(r.code, 15);
}

TEST(StreamEnds, extraction_writes_the_declared_size_and_says_by_how_much_a_stream_stopped_short) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::string told =
      "Stops short 'c1': its RefPack stream makes 4 of the 4096 bytes it declares; the last 4092 are written as zeros\n"
      "Stops short 'c2': its RefPack stream makes 4 of the 4096 bytes it declares; the last 4092 are written as zeros\n"
      "Stops short 'c3': its RefPack stream makes 0 of the 4096 bytes it declares; the last 4096 are written as zeros\n";
  TempDir dir;
  dir.write("c.big", cut_archive());
  const RunResult r = run_korva(dir, {"-E", "c.big", "*"});
  EXPECT_EQ(r.out, nl("Extracting * '*'\nc1\nc2\nc3\n"));
  EXPECT_EQ(r.err, expected_banner() + nl(told));
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(dir.read("c1") == zero_filled("ABCD"));
  EXPECT_TRUE(dir.read("c2") == zero_filled("ABCD"));
  EXPECT_TRUE(dir.read("c3") == zero_filled(""));
  // -e copies them as stored, and says nothing.
  const RunResult stored = run_korva(dir, {"-e", "c.big", "c1"});
  EXPECT_EQ(stored.err, expected_banner());
  EXPECT_TRUE(dir.read("c1") == kCutWithStop);
  // One to standard output: the same bytes and the same word.
  const RunResult piped = run_korva(dir, {"--stdout", "-E", "c.big", "c2"});
  EXPECT_TRUE(piped.out == zero_filled("ABCD"));
  EXPECT_EQ(piped.err, expected_banner() + nl("Stops short 'c2': its RefPack stream makes 4 of the 4096 bytes it "
                                              "declares; the last 4092 are written as zeros\n"));
  EXPECT_EQ(piped.code, 0);
}

TEST(StreamEnds, uncompress_tells_a_short_stream_and_one_it_cannot_decode) {
  struct Case {
    const char* what;
    std::string content;
    std::string after;
    std::string err;
  };
  const Case cases[] = {
      {"a short stream gets its declared size", kCutWithStop, zero_filled("ABCD"),
       "Stops short 'f.fsh': its RefPack stream makes 4 of the 4096 bytes it declares; the last 4092 are written as "
       "zeros\n"},
      {"a damaged stream is left as it is", kDamaged, kDamaged,
       "Not decoded 'f.fsh': its RefPack stream is damaged, so the file is left as it is\n"},
      {"a complete stream says nothing", std::string("\x10\xFB\x00\x00\x04\xE0" "abcd\xFC", 11), "abcd", ""},
  };
  for (const Case& c : cases) {
    for (const char* via : {"argument", "list"}) {
      TempDir dir;
      dir.write("f.fsh", c.content);
      dir.write("l.lst", "f.fsh\n");
      const bool list = std::string(via) == "list";
      const RunResult r = run_korva(dir, {"-u", list ? "@l.lst" : "f.fsh"});
      EXPECT_EQ(r.out, nl(list ? "UnCompressing 'f.fsh'\n" : "UnCompressing 'f.fsh' \n")) << c.what << " " << via;
      EXPECT_EQ(r.err, expected_banner() + nl(c.err)) << c.what << " " << via;
      EXPECT_EQ(r.code, 0) << c.what << " " << via;
      EXPECT_TRUE(dir.read("f.fsh") == c.after) << c.what << " " << via;
    }
  }
}

TEST(StreamEnds, bytes_that_only_begin_like_a_stream_come_back_whole) {
  struct Case {
    const char* what;
    std::string content;
  };
  const Case cases[] = {
      {"a stop with three literals, then data", std::string("\x10\xFB\x00\x00\x03\xFF" "abc and the rest of a data file",
                                                            37)},
      {"a wide size field, then data", std::string("\x90\xFB\x00\x00\x00\x03\xFF" "abc and more data", 24)},
      {"a stream cut short", kCutWithStop},
      {"a damaged stream", kDamaged},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("b.dat", c.content);
    ASSERT_EQ(run_korva(dir, {"-n", "m.big"}).code, 0);
    RunResult r = run_korva(dir, {"+a", "m.big", "b.dat"});
    EXPECT_EQ(r.code, 0) << c.what;
    r = run_korva(dir, {"--output-dir=out", "-E", "m.big", "b.dat"});
    EXPECT_EQ(r.code, 0) << c.what;
    EXPECT_EQ(r.err, expected_banner()) << c.what;
    EXPECT_TRUE(dir.read("out/b.dat") == c.content) << c.what;
    EXPECT_EQ(run_korva(dir, {"--test", "m.big"}).code, 0) << c.what;
    // -c compresses it like any data, and -u gives it back.
    ASSERT_EQ(run_korva(dir, {"-c", "b.dat"}).code, 0) << c.what;
    EXPECT_FALSE(dir.read("b.dat") == c.content) << c.what;
    ASSERT_EQ(run_korva(dir, {"-u", "b.dat"}).code, 0) << c.what;
    EXPECT_TRUE(dir.read("b.dat") == c.content) << c.what;
  }
  // A whole stream is still stored as it is, and -c leaves it alone.
  TempDir dir;
  const std::string stream("\x10\xFB\x00\x00\x04\xE0" "abcd\xFC", 11);
  dir.write("s.fsh", stream);
  ASSERT_EQ(run_korva(dir, {"-c", "s.fsh"}).code, 0);
  EXPECT_TRUE(dir.read("s.fsh") == stream);
}

TEST(StreamEnds, an_empty_member_goes_to_standard_output_as_nothing) {
  TempDir dir;
  dir.write("e.big", build_archive(Form::Plain, {{"empty", ""}}));
  for (const char* word : {"-e", "-E"}) {
    const RunResult r = run_korva(dir, {"--stdout", word, "e.big", "empty"});
    EXPECT_EQ(r.out, "") << word;
    EXPECT_EQ(r.err, expected_banner()) << word;
    EXPECT_EQ(r.code, 0) << word;
  }
}

}  // namespace
}  // namespace korva::test
