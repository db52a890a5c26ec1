// --stack: archives merged in load order, listed, extracted and written as
// one; and the library's merge underneath, through the public header.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korva/archive.h"
#include "korva/errors.h"
#include "support/archive_builder.h"
#include "support/e2e.h"

namespace korva::test {
namespace {

// Ten bytes 'a' as a RefPack stream.
const std::string kTenA = bytes({0x10, 0xFB, 0, 0, 10, 0x19, 0, 'a', 0xFC});

// Last line on the error stream whenever a stack fails. It is kept apart so that the failure test
// can append it both to what --test prints and to the text written out in its cases.
const char kNotMerged[] = "korva: the stack is not merged, as an archive in it could not be read whole\n";

/// Three archives as a game loads them: a base, a patch that overrides one
/// member and holds a name twice, and a mod that overrides again, adds a
/// name, and holds one that differs from the base's only in case.
void write_stack(const TempDir& dir) {
  // The base alone is Aligned; the other two are Plain. That lets the --into test tell a form
  // taken from the first archive from one that is simply the default. Member numbers count from 0
  // in the order given, so data/car.fsh is member 1 and Art/Logo.fsh member 3; the JSON and
  // library tests rely on these numbers, so a new member belongs at the end.
  dir.write("base.big", build_archive(Form::Aligned, {{"data/weapon.ini", "base-w"},
                                                      {"data/car.fsh", kTenA},
                                                      {"readme.txt", "base readme"},
                                                      {"Art/Logo.fsh", "logo1"}}));
  // The two copies of 'old file.txt' are members 1 and 2. The later one, holding "two", has to
  // win, which makes patch.big override itself.
  dir.write("patch.big",
            build_archive(Form::Plain,
                          {{"data/weapon.ini", "patch-w"}, {"old file.txt", "one"}, {"old file.txt", "two"}}));
  // art/logo.fsh is a name of its own in an exact merge, and a third-archive override of
  // Art/Logo.fsh under --ignore-case.
  dir.write("mod.big",
            build_archive(Form::Plain,
                          {{"data/new.fsh", "new"}, {"data/weapon.ini", "mod-w"}, {"art/logo.fsh", "logo2"}}));
}

// The order is the load order: the place in this list, counted from 1, is the position the tool
// prints, and a later archive wins over an earlier one.
const std::vector<std::string> kArchives = {"base.big", "patch.big", "mod.big"};

// Puts the options in front of --stack and the archives behind it. The vector is taken by value,
// so a caller's list, such as the options of a test case, stays unchanged.
std::vector<std::string> stack_args(std::vector<std::string> options) {
  options.push_back("--stack");
  options.insert(options.end(), kArchives.begin(), kArchives.end());
  return options;
}

// The counts are those of each archive before the merge, so patch.big has 3 although two of its
// members share a name. Together they make 10 copies, from which the totals in the tests below
// follow.
const char kHeading[] =
    "archive 1: base.big, 4 members\n"
    "archive 2: patch.big, 3 members\n"
    "archive 3: mod.big, 3 members\n";

TEST(Stack, lists_each_name_once_with_the_copy_that_wins_and_those_it_overrides) {
  struct Case {
    std::vector<std::string> options;
    std::string out;
  };
  // Rows stand in the order in which a name first turns up, not in that of the winners:
  // data/weapon.ini is first because base.big has it, though mod.big wins. For the same reason
  // art/logo.fsh takes the row of Art/Logo.fsh under --ignore-case. The row "2  2" is an archive
  // overriding its own earlier copy.
  const std::vector<Case> cases = {
      {{},
       std::string(kHeading) + "names: 7, overridden copies: 3\n"
                               "wins  overrides  name\n"
                               "   3  1,2        data/weapon.ini\n"
                               "   1  -          data/car.fsh\n"
                               "   1  -          readme.txt\n"
                               "   1  -          Art/Logo.fsh\n"
                               "   2  2          old file.txt\n"
                               "   3  -          data/new.fsh\n"
                               "   3  -          art/logo.fsh\n"},
      // Names that differ in case only are one: the later copy's spelling is
      // the name's, and the copy spelt otherwise is shown below it.
      {{"--ignore-case"},
       std::string(kHeading) + "names: 6, overridden copies: 4\n"
                               "wins  overrides  name\n"
                               "   3  1,2        data/weapon.ini\n"
                               "   1  -          data/car.fsh\n"
                               "   1  -          readme.txt\n"
                               "   3  1          art/logo.fsh\n"
                               "                   1 as 'Art/Logo.fsh'\n"
                               "   2  2          old file.txt\n"
                               "   3  -          data/new.fsh\n"},
  };
  TempDir dir;
  write_stack(dir);
  for (const Case& c : cases) {
    // The exact case has no options, and element 0 of an empty vector must not be read.
    SCOPED_TRACE(c.options.empty() ? "exact names" : c.options[0]);
    const RunResult r = run_korva(dir, stack_args(c.options));
    EXPECT_EQ(r.out, nl(c.out));
    EXPECT_EQ(r.err, expected_banner());
    EXPECT_EQ(r.code, 0);
    // Listing leaves the folder as it was: just the three archives.
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"base.big", "mod.big", "patch.big"}));
  }
}

TEST(Stack, the_load_order_decides_the_winner) {
  TempDir dir;
  write_stack(dir);
  // mod.big now comes first, so patch.big wins data/weapon.ini and the rows begin with mod.big's
  // names. Six copies under four names leave two overridden. With --no-banner the error stream has
  // to be empty.
  const RunResult r = run_korva(dir, {"--no-banner", "--stack", "mod.big", "patch.big"});
  EXPECT_EQ(r.out, nl("archive 1: mod.big, 3 members\n"
                      "archive 2: patch.big, 3 members\n"
                      "names: 4, overridden copies: 2\n"
                      "wins  overrides  name\n"
                      "   1  -          data/new.fsh\n"
                      "   2  1          data/weapon.ini\n"
                      "   1  -          art/logo.fsh\n"
                      "   2  2          old file.txt\n"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.code, 0);
}

// Two ways of counting meet in the document: "position" is the archive's place from 1, as in the
// listing, while "index" is the member's place in its archive from 0. The winner old file.txt is
// thus position 2, index 2.
TEST(Stack, json_is_one_document_of_the_same_view) {
  TempDir dir;
  write_stack(dir);
  // --ignore-case is given so that the spellings can differ: the entry and its winner say
  // art/logo.fsh, while the overridden copy keeps its own Art/Logo.fsh.
  const RunResult r = run_korva(dir, stack_args({"--json", "--ignore-case"}));
  EXPECT_EQ(r.out,
            nl("{\"archives\": [\n"
               "  {\"position\": 1, \"archive\": \"base.big\", \"variant\": \"BIGF\", \"form\": \"aligned\", "
               "\"members\": 4},\n"
               "  {\"position\": 2, \"archive\": \"patch.big\", \"variant\": \"BIGF\", \"form\": \"plain\", "
               "\"members\": 3},\n"
               "  {\"position\": 3, \"archive\": \"mod.big\", \"variant\": \"BIGF\", \"form\": \"plain\", "
               "\"members\": 3}\n"
               "], \"merged\": true, \"ignore_case\": true, \"overridden\": 4, \"names\": [\n"
               "  {\"name\": \"data/weapon.ini\", \"winner\": {\"position\": 3, \"index\": 1, \"name\": "
               "\"data/weapon.ini\"}, \"overridden\": [{\"position\": 1, \"index\": 0, \"name\": "
               "\"data/weapon.ini\"}, {\"position\": 2, \"index\": 0, \"name\": \"data/weapon.ini\"}]},\n"
               "  {\"name\": \"data/car.fsh\", \"winner\": {\"position\": 1, \"index\": 1, \"name\": "
               "\"data/car.fsh\"}, \"overridden\": []},\n"
               "  {\"name\": \"readme.txt\", \"winner\": {\"position\": 1, \"index\": 2, \"name\": \"readme.txt\"}, "
               "\"overridden\": []},\n"
               "  {\"name\": \"art/logo.fsh\", \"winner\": {\"position\": 3, \"index\": 2, \"name\": "
               "\"art/logo.fsh\"}, \"overridden\": [{\"position\": 1, \"index\": 3, \"name\": \"Art/Logo.fsh\"}]},\n"
               "  {\"name\": \"old file.txt\", \"winner\": {\"position\": 2, \"index\": 2, \"name\": "
               "\"old file.txt\"}, \"overridden\": [{\"position\": 2, \"index\": 1, \"name\": \"old file.txt\"}]},\n"
               "  {\"name\": \"data/new.fsh\", \"winner\": {\"position\": 3, \"index\": 0, \"name\": "
               "\"data/new.fsh\"}, \"overridden\": []}\n"
               "]}\n"));
  EXPECT_EQ(r.err, expected_banner());
  EXPECT_EQ(r.code, 0);
}

TEST(Stack, output_dir_extracts_each_winning_copy_decoded) {
  TempDir dir;
  write_stack(dir);
  // --ignore-case: where names differ in case only, a case-blind file system
  // would hold one file for both.
  const RunResult r = run_korva(dir, stack_args({"--ignore-case", "--output-dir=out"}));
  // Only the separator behind the output folder is the platform's; the slashes inside member names
  // are printed as they are stored.
  const std::string o = "out" + sep();
  // Extraction goes archive by archive in load order, and within one in member order, not in the
  // order of the listing. So data/weapon.ini, first in the view, is printed under mod.big behind
  // data/new.fsh. Overridden copies are not mentioned.
  EXPECT_EQ(r.out, nl("Extracting * from 'base.big'\n" + o + "data/car.fsh\n" + o + "readme.txt\n" +
                      "Extracting * from 'patch.big'\n" + o + "old file.txt\n" + "Extracting * from 'mod.big'\n" + o +
                      "data/new.fsh\n" + o + "data/weapon.ini\n" + o + "art/logo.fsh\n"));
  EXPECT_EQ(r.err, expected_banner());
  EXPECT_EQ(r.code, 0);
  // The three archives and six files, one for each name of the case-blind view.
  EXPECT_EQ(dir.files(),
            (std::vector<std::string>{"base.big", "mod.big", "out/art/logo.fsh", "out/data/car.fsh", "out/data/new.fsh",
                                      "out/data/weapon.ini", "out/old file.txt", "out/readme.txt", "patch.big"}));
  // The nine stored bytes come out as ten, which shows the member was decoded. The --into test
  // expects the same member still packed.
  EXPECT_EQ(dir.read("out/data/car.fsh"), "aaaaaaaaaa");
  EXPECT_EQ(dir.read("out/data/weapon.ini"), "mod-w");
  EXPECT_EQ(dir.read("out/art/logo.fsh"), "logo2");
  // The second copy in patch.big. The first, "one", must be neither left in the file nor printed
  // as extracted.
  EXPECT_EQ(dir.read("out/old file.txt"), "two");
  EXPECT_EQ(dir.read("out/readme.txt"), "base readme");
  EXPECT_EQ(dir.read("out/data/new.fsh"), "new");
}

TEST(Stack, extraction_keeps_the_safety_rules) {
  TempDir dir;
  dir.write("a.big", build_archive(Form::Plain, {{"ok.txt", "a"}}));
  dir.write("b.big", build_archive(Form::Plain, {{"../escape.txt", "b"}}));
  // a.big comes first so that the run has already written a file when it meets the refused name.
  const RunResult r = run_korva(dir, {"--output-dir=out", "--stack", "a.big", "b.big"});
  EXPECT_EQ(r.out,
            nl("Extracting * from 'a.big'\nout" + sep() + "ok.txt\nExtracting * from 'b.big'\nerr = ERR_WRITE\n"));
  EXPECT_EQ(r.err, expected_banner() + nl("Not written '../escape.txt': unsafe name\n"));
  // The refusal decides the exit code even though ok.txt was extracted and stays.
  EXPECT_EQ(r.code, 12);
  // From "out", the name ../escape.txt would land beside a.big, where this listing would show it.
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"a.big", "b.big", "out/ok.txt"}));
}

TEST(Stack, into_writes_the_merged_view_as_one_archive_of_the_first_ones_form) {
  TempDir dir;
  write_stack(dir);
  // A file already at the target must neither stop the run nor leave any of its bytes in the
  // result.
  dir.write("merged.big", "an older file, replaced whole");
  const RunResult r = run_korva(dir, stack_args({"--into=merged.big"}));
  EXPECT_EQ(r.out, nl("Writing 'merged.big': 7 members from 3 archives\n"));
  EXPECT_EQ(r.err, expected_banner());
  EXPECT_EQ(r.code, 0);
  // No other file, such as a half-made one, may remain beside the result.
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"base.big", "merged.big", "mod.big", "patch.big"}));

  Archive merged;
  ASSERT_EQ(merged.open((dir / "merged.big").string()), Error::Ok);
  EXPECT_EQ(merged.variant(), ArchiveVariant::Bigf);
  EXPECT_EQ(merged.form(), ArchiveForm::Aligned);
  // Name and stored bytes of each winner, in the order of the listing. Names are compared exactly
  // here, so both spellings of the logo are members of the result.
  const std::vector<std::pair<std::string, std::string>> expected =
      {{"data/weapon.ini", "mod-w"}, {"data/car.fsh", kTenA}, {"readme.txt", "base readme"}, {"Art/Logo.fsh", "logo1"},
       {"old file.txt", "two"},      {"data/new.fsh", "new"}, {"art/logo.fsh", "logo2"}};
  // Must stop the test on a mismatch, as the loop below reads members by the expected count.
  ASSERT_EQ(merged.member_count(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(merged.member_name(i), expected[i].first);
    std::vector<uint8_t> stored;
    ASSERT_EQ(merged.read_member(i, &stored, false), Error::Ok);
    // Copied as stored: a RefPack member stays the same stream.
    EXPECT_EQ(std::string(stored.begin(), stored.end()), expected[i].second);
  }
  std::vector<ArchiveProblem> problems;
  ASSERT_EQ(merged.check(&problems), Error::Ok);
  EXPECT_TRUE(problems.empty());
}

TEST(Stack, into_keeps_the_first_archives_variant) {
  TempDir dir;
  write_stack(dir);
  dir.write("loose/x.txt", "loose x");
  // build_archive writes nothing but BIGF, so the tool itself makes the BIG4 archive: first empty,
  // then with one member.
  ASSERT_EQ(run_korva(dir, {"--variant=BIG4", "-n", "first.big"}).code, 0);
  // Run from inside "loose", so the member is named x.txt, without the folder; the check of member
  // 0 below depends on it.
  ASSERT_EQ(run_korva_in(dir / "loose", {"-a", "../first.big", "x.txt"}).code, 0);
  const RunResult r = run_korva(dir, {"--no-banner", "--into=m.big", "--stack", "first.big", "mod.big"});
  EXPECT_EQ(r.out, nl("Writing 'm.big': 4 members from 2 archives\n"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.code, 0);
  Archive merged;
  ASSERT_EQ(merged.open((dir / "m.big").string()), Error::Ok);
  // mod.big is BIGF, so Big4 can only have come from the first archive.
  EXPECT_EQ(merged.variant(), ArchiveVariant::Big4);
  EXPECT_EQ(merged.form(), ArchiveForm::Plain);
  ASSERT_EQ(merged.member_count(), 4u);
  EXPECT_EQ(merged.member_name(0), "x.txt");
  EXPECT_EQ(merged.member_name(3), "art/logo.fsh");
}

TEST(Stack, an_archive_that_cannot_be_read_whole_stops_the_stack_with_the_code_of_test) {
  // z.txt is last and the form is Plain, which has no padding at the end. Cutting two bytes
  // therefore takes half of "zzzz" and leaves the header and directory complete.
  const std::string patch =
      build_archive(Form::Plain, {{"data/weapon.ini", "patch-w"}, {"old file.txt", "one"}, {"z.txt", "zzzz"}});
  struct Case {
    const char* what;
    std::string bytes;  ///< of patch.big; none: no such file
    std::string err;    ///< its lines before the last; empty: those --test gives
    int code;
  };
  // The code is the exit code of both runs. For 3 and 5 it is also the value of the library's
  // Error, which the JSON check below uses to look up the message; 15 has its own text there.
  const std::vector<Case> cases = {
      {"missing", "",
       "korva: cannot open 'patch.big': No such file or directory\n"
       "korva: patch.big: the file could not be opened (ERR_OPEN)\n",
       3},
      {"not an archive", "not an archive at all",
       "korva: patch.big: " + std::string(error_message(Error::Viv)) + " (ERR_VIV)\n", 5},
      // Cut inside the last member's bytes.
      {"cut short", patch.substr(0, patch.size() - 2), "", 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // "list" is no option, just a label for the run without one; it is turned into an empty option
    // list below.
    for (const char* mode : {"list", "--json", "--into=merged.big", "--output-dir=out"}) {
      SCOPED_TRACE(mode);
      // A fresh folder for each mode, so that a file left by one cannot hide in the listing of the
      // next.
      TempDir dir;
      write_stack(dir);
      if (c.bytes.empty()) {
        std::filesystem::remove(dir / "patch.big");
      } else {
        dir.write("patch.big", c.bytes);
      }
      // Taken after patch.big is removed or replaced, so any difference later is the work of the
      // runs.
      const std::vector<std::string> before = dir.files();
      const std::string m = mode;
      const RunResult r = run_korva(dir, stack_args(m == "list" ? std::vector<std::string>{} : std::vector{m}));
      // Told as --test tells it, with the same code; but for the pointer to
      // --salvage, which a stack does not take.
      const RunResult test = run_korva(dir, {"--test", "patch.big"});
      std::string told = test.err;
      const std::string hint = nl("korva: patch.big: --salvage with -l, -L, -e or -E gets the members it holds whole\n");
      // Only taken out where it is present; otherwise the text of --test is compared unchanged.
      if (const size_t at = told.find(hint); at != std::string::npos) told.erase(at, hint.size());
      EXPECT_EQ(r.err, told + nl(kNotMerged));
      // The first two cases also pin the exact words. The cut archive is held only to whatever
      // --test says, so its wording is not repeated here.
      if (!c.err.empty()) {
        EXPECT_EQ(r.err, expected_banner() + nl(c.err + kNotMerged));
      }
      EXPECT_EQ(r.code, c.code);
      EXPECT_EQ(test.code, c.code);
      // Neither merged.big nor the folder "out" may have been made: the stack is found unreadable
      // before anything is written.
      EXPECT_EQ(dir.files(), before);
      // JSON alone still prints to standard output when the stack fails, so the other modes end
      // here.
      if (m != "--json") {
        EXPECT_EQ(r.out, "");
        continue;
      }
      const std::string why = c.code == 15 ? "the archive is cut short or its header is wrong"
                                           : error_message(static_cast<Error>(c.code));
      const std::string name = c.code == 15 ? "ERR_FORMAT" : c.code == 3 ? "ERR_OPEN" : "ERR_VIV";
      // mod.big is listed although the archive before it failed: each one is reported, not just
      // those up to the first error. With "merged" false, the document ends without names.
      EXPECT_EQ(r.out, nl("{\"archives\": [\n"
                          "  {\"position\": 1, \"archive\": \"base.big\", \"variant\": \"BIGF\", \"form\": "
                          "\"aligned\", \"members\": 4},\n"
                          "  {\"position\": 2, \"archive\": \"patch.big\", \"error\": \"" +
                          name + "\", \"message\": \"" + why +
                          "\"},\n"
                          "  {\"position\": 3, \"archive\": \"mod.big\", \"variant\": \"BIGF\", \"form\": \"plain\", "
                          "\"members\": 3}\n"
                          "], \"merged\": false}\n"));
    }
  }
}

TEST(Stack, options_that_do_not_fit_end_the_run_before_anything_is_read) {
  struct Case {
    std::vector<std::string> args;
    std::string err;  ///< after the banner
    std::string out;
  };
  // Each case breaks one rule and has its own message, while the exit code is 13 for all of them.
  const std::vector<Case> cases = {
      {{"--into=m.big", "--output-dir=out", "--stack", "base.big"},
       "korva: --into and --output-dir exclude each other\n",
       ""},
      {{"--json", "--into=m.big", "--stack", "base.big"},
       "korva: --json lists a stack; it goes with neither --into nor --output-dir\n",
       ""},
      {{"--ignore-case", "-l", "base.big"}, "korva: --ignore-case goes with --stack, not with '-l'\n", ""},
      {{"--into=m.big", "-L", "base.big"}, "korva: --into goes with --stack, not with '-L'\n", ""},
      {{"--into=", "--stack", "base.big"}, "korva: --into cannot take ''\n", ""},
  };
  // One folder serves all cases, as no run may change it; the listing in the loop checks that.
  TempDir dir;
  write_stack(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const RunResult r = run_korva(dir, c.args);
    EXPECT_EQ(r.out, nl(c.out));
    EXPECT_EQ(r.err, expected_banner() + nl(c.err));
    EXPECT_EQ(r.code, 13);
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"base.big", "mod.big", "patch.big"}));
  }
  // Without an archive the word shows the usage, as --test does.
  const RunResult bare = run_korva(dir, {"--stack"});
  // Compared with what -h prints, so the usage text need not be copied here. The exit code is
  // still that of a wrong call.
  EXPECT_EQ(bare.out, run_korva(dir, {"-h"}).out);
  EXPECT_EQ(bare.code, 13);
}

TEST(StackLibrary, the_merge_names_each_winner_and_what_it_overrides) {
  TempDir dir;
  write_stack(dir);
  // The merge is given pointers, so these archives have to stay alive and open while a view of
  // them is made or written.
  Archive base, patch, mod;
  ASSERT_EQ(base.open((dir / "base.big").string()), Error::Ok);
  ASSERT_EQ(patch.open((dir / "patch.big").string()), Error::Ok);
  ASSERT_EQ(mod.open((dir / "mod.big").string()), Error::Ok);
  // Gives each copy as archive:member, both counted from 0, unlike the tool's positions. A space
  // follows each copy, so a name that overrides nothing ends in "over " and an empty list.
  const auto copies = [](const std::vector<StackCopy>& list) {
    std::string text;
    for (const StackCopy& c : list) text += std::to_string(c.archive) + ":" + std::to_string(c.member) + " ";
    return text;
  };
  const auto shown = [&copies](const std::vector<StackEntry>& view) {
    std::string text;
    for (const StackEntry& e : view) {
      text += e.name + " = " + std::to_string(e.winner.archive) + ":" + std::to_string(e.winner.member) + " over " +
              copies(e.overridden) + "\n";
    }
    return text;
  };
  // Reused by each merge below, which must replace the earlier entries: the second result has 5
  // rows where the first had 7.
  std::vector<StackEntry> view;
  ASSERT_EQ(merge_stack({&base, &patch, &mod}, &view), Error::Ok);
  EXPECT_EQ(shown(view),
            "data/weapon.ini = 2:1 over 0:0 1:0 \n"
            "data/car.fsh = 0:1 over \n"
            "readme.txt = 0:2 over \n"
            "Art/Logo.fsh = 0:3 over \n"
            "old file.txt = 1:2 over 1:1 \n"
            "data/new.fsh = 2:0 over \n"
            "art/logo.fsh = 2:2 over \n");
  StackOptions blind;
  blind.ignore_case = true;
  // With mod.big first, the base wins the shared names: 1:3 over 0:2 is Art/Logo.fsh over
  // art/logo.fsh, and the name takes the later spelling while keeping the earlier place.
  ASSERT_EQ(merge_stack({&mod, &base}, &view, blind), Error::Ok);
  EXPECT_EQ(shown(view),
            "data/new.fsh = 0:0 over \n"
            "data/weapon.ini = 1:0 over 0:1 \n"
            "Art/Logo.fsh = 1:3 over 0:2 \n"
            "data/car.fsh = 1:1 over \n"
            "readme.txt = 1:2 over \n");
  // An archive that is not open has no place in a stack.
  Archive closed;
  // The view still holds five entries at this point, so finding it empty shows that a failed merge
  // clears it.
  EXPECT_EQ(merge_stack({&base, &closed}, &view), Error::Failure);
  EXPECT_TRUE(view.empty());

  // Written in the first archive's variant and form; the file named is made
  // whole, and a failure leaves nothing behind.
  ASSERT_EQ(merge_stack({&mod, &base}, &view, blind), Error::Ok);
  const std::string out = (dir / "m.big").string();
  // The archives must be in the order they were merged in, since the view refers to them by
  // number. The test helper of the same name hides the library's function from ordinary lookup;
  // the call finds it through the namespace of the view's element type.
  ASSERT_EQ(write_stack({&mod, &base}, view, out), Error::Ok);
  Archive merged;
  ASSERT_EQ(merged.open(out), Error::Ok);
  // mod.big is Plain and base.big Aligned, so the form follows the first archive here too.
  EXPECT_EQ(merged.form(), ArchiveForm::Plain);
  ASSERT_EQ(merged.member_count(), 5u);
  EXPECT_EQ(merged.member_name(2), "Art/Logo.fsh");
  ErrorDetail detail;
  EXPECT_EQ(write_stack({&mod, &base}, view, (dir / "no/such/folder/m.big").string(), &detail), Error::Write);
  EXPECT_EQ(detail.code, Error::Write);
  // The missing folders on the way to the target are not created.
  EXPECT_FALSE(dir.exists("no"));
}

}  // namespace
}  // namespace korva::test
