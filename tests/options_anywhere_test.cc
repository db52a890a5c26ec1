// Long options after the command word count as before it, a bare "--" ends
// them, and an option that is not one of ours is named with the nearest that
// is: end to end.
#include <gtest/gtest.h>

#include "support/archive_builder.h"
#include "support/e2e.h"

namespace korva::test {
namespace {

namespace fs = std::filesystem;

// Each argument is quoted and followed by a blank, so an empty argument or one with a blank in it
// can be told apart in a failure trace: {"-l", "a b"} gives '-l' 'a b'.
std::string shown_args(const std::vector<std::string>& args) {
  std::string shown;
  for (const std::string& a : args) shown += "'" + a + "' ";
  return shown;
}

/// A folder with an archive, a loose file and a small tree: every option has
/// something to work on.
void fill(const TempDir& dir) {
  dir.write("mod.big", build_archive(Form::Plain, {{"data/text/a.txt", "text a"},
                                                   {"data/text/b.txt", "text b"},
                                                   {"c.dat", "sea"},
                                                   {"data/old.ini", "x=1"}}));
  std::string text;
  // The number runs from 0 to 6 and starts again, so the text repeats every seven lines and the
  // compression options have something to find.
  for (int i = 0; i < 400; ++i) text += "a line that repeats, " + std::to_string(i % 7) + "\n";
  dir.write("loose.txt", text);
  dir.write("tree/art/car.fsh", "car");
  dir.write("tree/notes.txt", "notes");
  // This stands where extracting data/text/a.txt to "out" would write. Its bytes differ from the
  // member's "text a", so the comparison of files shows whether a run replaced it or, with
  // --no-clobber, left it.
  dir.write("out/data/text/a.txt", "already here");
}

/// Everything a run leaves: what it printed, its code, and every file below
/// its folder with its bytes.
struct Outcome {
  RunResult run;
  // Compared pair by pair, so a file that is missing, added, changed or listed in another order
  // makes two outcomes differ.
  std::vector<std::pair<std::string, std::string>> files;
};

// A new folder is filled for each call, so nothing one run writes can change what the next one
// finds. The files are read back before the folder goes out of scope.
Outcome run_fresh(const std::vector<std::string>& args) {
  TempDir dir;
  fill(dir);
  Outcome outcome;
  outcome.run = run_korva(dir, args);
  for (const std::string& f : dir.files()) outcome.files.emplace_back(f, dir.read(f));
  return outcome;
}

// The run with the options first is the measure for the others. This shows that the places agree,
// not that the result is right; the tests below pin the texts themselves.
TEST(OptionsAnywhere, each_long_option_after_the_word_gives_what_it_gives_before_it) {
  // The args of a row must hold at least one entry: the "between" order keeps the first beside the
  // word and starts copying at the second.
  struct Row {
    std::vector<std::string> options;
    std::string word;
    std::vector<std::string> args;
  };
  const Row rows[] = {
      {{"--json"}, "-l", {"mod.big"}},
      {{"--json"}, "-L", {"mod.big"}},
      {{"--json"}, "+l", {"mod.big"}},
      {{"--json"}, "-f", {"mod.big", "*.txt", "c.*"}},
      {{"--json"}, "--test", {"mod.big", "loose.txt"}},
      {{"--output-dir=out"}, "-E", {"mod.big", "data/text/*"}},
      {{"--output-dir=out", "--no-clobber"}, "-e", {"mod.big", "*.txt", "c.dat"}},
      {{"--stdout"}, "-E", {"mod.big", "c.dat"}},
      {{"-r", "--output-dir=out"}, "-E", {"mod.big", "*"}},
      {{"--keep-paths", "--strip=1", "--separator=\\"}, "-a", {"mod.big", "tree/**"}},
      {{"--keep-paths"}, "+a", {"mod.big", "tree/**", "loose.txt"}},
      {{"--best"}, "-c", {"loose.txt"}},
      {{"--fast"}, "+a", {"mod.big", "loose.txt"}},
      {{"--variant=BIG4"}, "-n", {"new.big"}},
      {{"--variant=c0fb"}, "-v", {"mod.big"}},
      {{"--no-banner"}, "-L", {"mod.big"}},
      {{"--no-banner", "--json"}, "--test", {"mod.big"}},
      {{"--help"}, "-l", {"mod.big"}},
      {{"--version"}, "-E", {"mod.big", "*"}},
      // Given wrongly, or with a word they do not go with: refused alike.
      {{"--json"}, "-d", {"mod.big", "c.dat"}},
      {{"--stdout", "--output-dir=o"}, "-e", {"mod.big", "c.dat"}},
      {{"--output-dir"}, "-E", {"mod.big", "*"}},
      {{"--variant=BIG5"}, "-n", {"new.big"}},
      {{"--strip=1"}, "-a", {"mod.big", "loose.txt"}},
      {{"--jsn"}, "-l", {"mod.big"}},
      // Taken out, they leave too few arguments, as before the word.
      {{"--output-dir=out"}, "-E", {"mod.big"}},
  };
  for (const Row& row : rows) {
    // The order for comparison is options, word, arguments: the row with -r gives -r
    // --output-dir=out -E mod.big *.
    std::vector<std::string> before = row.options;
    before.push_back(row.word);
    before.insert(before.end(), row.args.begin(), row.args.end());
    // The options the word's own prefix options stand before stay there.
    const size_t prefix = row.options.front() == "-r" ? 1 : 0;
    // What is left here is what moves. For the row with -r the prefix is 1 and only
    // --output-dir=out moves; for the others it is 0 and the whole list does.
    const std::vector<std::string> options(row.options.begin() + static_cast<std::ptrdiff_t>(prefix),
                                           row.options.end());
    // The same row becomes -r -E mod.big * --output-dir=out, with -r still before the word.
    std::vector<std::string> after(row.options.begin(), row.options.begin() + static_cast<std::ptrdiff_t>(prefix));
    after.push_back(row.word);
    after.insert(after.end(), row.args.begin(), row.args.end());
    after.insert(after.end(), options.begin(), options.end());
    // Between the archive and the names as well.
    std::vector<std::string> between(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(prefix + 2));
    // The first prefix + 2 entries are kept: the prefix option if there is one, the word and the
    // first argument. The row with -r becomes -r -E mod.big --output-dir=out *. With a single
    // argument this order equals "after".
    between.insert(between.end(), options.begin(), options.end());
    between.insert(between.end(), row.args.begin() + 1, row.args.end());
    const Outcome expected = run_fresh(before);
    for (const std::vector<std::string>& args : {after, between}) {
      SCOPED_TRACE(shown_args(args) + " as " + shown_args(before));
      const Outcome got = run_fresh(args);
      EXPECT_EQ(got.run.out, expected.run.out);
      EXPECT_EQ(got.run.err, expected.run.err);
      EXPECT_EQ(got.run.code, expected.run.code);
      // Refused rows are held to this too: a refusal must leave the same files wherever the option
      // stands.
      EXPECT_EQ(got.files, expected.files);
    }
  }
}

// The expected results are written out here, which catches a mistake that would be the same in
// both places of an option and so pass the comparison above.
TEST(OptionsAnywhere, the_runs_of_the_issue_do_what_the_option_says) {
  {
    SCOPED_TRACE("--output-dir after the masks");
    TempDir dir;
    fill(dir);
    const RunResult r = run_korva(dir, {"-E", "mod.big", "data/text/*", "--output-dir=new"});
    // The separator of the platform joins the given folder to the name, while the slashes inside
    // the member's name are printed as they are stored.
    const std::string at = "new" + sep() + "data/text/";
    EXPECT_EQ(r.out, nl("Extracting * 'data/text/*'\n" + at + "a.txt\n" + at + "b.txt\n"));
    EXPECT_EQ(r.err, expected_banner());
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(dir.read("new/data/text/a.txt"), "text a");
    EXPECT_EQ(dir.read("new/data/text/b.txt"), "text b");
    // Had the option been ignored, the member would have landed here, below the working folder
    // itself.
    EXPECT_FALSE(dir.exists("data/text/a.txt"));
  }
  {
    SCOPED_TRACE("--json after the archive");
    TempDir dir;
    fill(dir);
    const RunResult r = run_korva(dir, {"-L", "mod.big", "--json"});
    // Searching backwards from position 0 can match at the very start alone, so this asks whether
    // the output begins with the text and leaves the rest open.
    EXPECT_EQ(r.out.rfind("{\"archive\": \"mod.big\", \"variant\": \"BIGF\"", 0), 0u) << r.out;
    EXPECT_EQ(r.code, 0);
  }
  {
    SCOPED_TRACE("--no-banner after the word");
    TempDir dir;
    fill(dir);
    const RunResult r = run_korva(dir, {"-f", "mod.big", "c.*", "--no-banner"});
    EXPECT_EQ(r.out, nl("c.dat\n"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.code, 0);
  }
}

// The cases share one folder and run in order. The deletion of --best has to come last, since
// earlier cases list that member and print it.
TEST(OptionsAnywhere, after_a_bare_double_dash_every_argument_is_a_name) {
  TempDir dir;
  // Two members are named like real options, so an argument taken for an option gives a visibly
  // different result from one taken for a name.
  dir.write("a.viv", build_archive(Form::Plain, {{"--json", "J"}, {"--best", "B"}, {"x", "X"}}));
  dir.write("b.viv", build_archive(Form::Plain, {{"x", "X"}}));
  struct Case {
    std::vector<std::string> args;
    // Not compared when the code is 13; the usage text is then checked by its beginning.
    std::string out;
    int code;
  };
  const Case cases[] = {
      {{"-E", "b.viv", "--", "--json"}, "Not Found '--json'\n", shown_exit(-1)},
      {{"-f", "a.viv", "--", "--json", "--best"}, "--json\n--best\n", 0},
      {{"-f", "--", "a.viv", "--best"}, "--best\n", 0},
      // Only the first ends the options; a second is a mask, which fits nothing here.
      {{"-f", "a.viv", "--", "--", "x"}, "x\n", 0},
      {{"-f", "a.viv", "--", "--"}, "", 10},
      // "--" itself is no mask: too few arguments are left.
      {{"-f", "a.viv", "--"}, "", 13},
      {{"--stdout", "-e", "a.viv", "--", "--best"}, "B", 0},
      {{"-e", "a.viv", "x", "--", "--json"}, "Extracting   'x'\nx\nExtracting   '--json'\n--json\n", 0},
      {{"-d", "a.viv", "--", "--best"}, "Deleting --best\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(shown_args(c.args));
    const RunResult r = run_korva(dir, c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.err, expected_banner());
    if (c.code == 13) {
      EXPECT_EQ(r.out.rfind("Version 1.10b ", 0), 0u) << r.out;
    } else {
      // "B" is the member's own content from --stdout and is compared as it is; the other texts
      // are lines the program prints and go through nl first.
      EXPECT_EQ(r.out, c.out == "B" ? c.out : nl(c.out));
    }
  }
  // Extracted by the case that names it after "--", and still here after the later deletion, which
  // touches the archive.
  EXPECT_EQ(dir.read("--json"), "J");
  EXPECT_EQ(dir.read("x"), "X");
  // There is no file --best: one case sent it to standard output and another deleted it from the
  // archive. The .bak is there after the deletion, the one case that changes an archive.
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"--json", "a.viv", "a.viv.bak", "b.viv", "x"}));
  EXPECT_EQ(dir.read("a.viv"), build_archive(Form::Plain, {{"--json", "J"}, {"x", "X"}}));
}

// One folder serves all cases because none may change it. The checks at the end therefore cover
// every run at once.
TEST(UnknownOptions, are_named_with_the_nearest_known_one_and_nothing_is_done) {
  TempDir dir;
  dir.write("a.viv", build_archive(Form::Plain, {{"a.txt", "abc"}}));
  const std::string before = dir.read("a.viv");
  // Follows the message about an unknown option. A wrong value, or a known option used wrongly, is
  // answered without it.
  const std::string hint = "korva --help lists the options\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;  ///< after the banner
  };
  // The message names the option without its value: --outputdir=x is reported as --outputdir.
  // Option names are read by case, so --JSON is unknown, with --json as the nearest.
  const Case cases[] = {
      {{"--jsn", "-l", "a.viv"}, "korva: unknown option '--jsn'; did you mean --json?\n" + hint},
      {{"-l", "a.viv", "--jsn"}, "korva: unknown option '--jsn'; did you mean --json?\n" + hint},
      {{"-E", "a.viv", "*", "--outputdir=x"}, "korva: unknown option '--outputdir'; did you mean --output-dir?\n" + hint},
      {{"--verison"}, "korva: unknown option '--verison'; did you mean --version?\n" + hint},
      {{"--JSON", "-l", "a.viv"}, "korva: unknown option '--JSON'; did you mean --json?\n" + hint},
      {{"-c", "a.viv", "--fats"}, "korva: unknown option '--fats'; did you mean --fast?\n" + hint},
      {{"-d", "a.viv", "--no-baner", "a.txt"}, "korva: unknown option '--no-baner'; did you mean --no-banner?\n" + hint},
      // Nothing near: no guess.
      {{"--frobnicate", "-l", "a.viv"}, "korva: unknown option '--frobnicate'\n" + hint},
      {{"-L", "a.viv", "--x=1"}, "korva: unknown option '--x'\n" + hint},
      // The first wrong word ends the run, wherever it stands.
      {{"--jsn", "--frobnicate", "-l", "a.viv"}, "korva: unknown option '--jsn'; did you mean --json?\n" + hint},
      {{"--variant=BIG5", "-n", "b.viv"}, "korva: --variant cannot take 'BIG5'; it takes BIGF, BIG4, BIGH or C0FB\n"},
      {{"-v", "a.viv", "--variant=zip"}, "korva: --variant cannot take 'zip'; it takes BIGF, BIG4, BIGH or C0FB\n"},
      {{"-l", "a.viv", "--test"}, "korva: --test is a command word, and comes first\n"},
      {{"--test", "a.viv", "--test=1"}, "korva: --test takes no value\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(shown_args(c.args));
    const RunResult r = run_korva(dir, c.args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, expected_banner() + nl(c.err));
    EXPECT_EQ(r.code, 13);
  }
  // After "--" the same word is a name.
  const RunResult named = run_korva(dir, {"-f", "a.viv", "--", "--jsn"});
  EXPECT_EQ(named.out, "");
  EXPECT_EQ(named.err, expected_banner());
  // A name that fits no member ends with 10, where the same word read as an option ended with 13.
  EXPECT_EQ(named.code, 10);
  EXPECT_EQ(dir.read("a.viv"), before);
  // The refused -n made no b.viv, and the refused -c and -d left no new file or backup.
  EXPECT_EQ(dir.files(), std::vector<std::string>{"a.viv"});
}

}  // namespace
}  // namespace korva::test
