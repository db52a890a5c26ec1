// A name that a listing shows is a name before it is masks: an argument or a
// list line that is exactly a member's name acts on the members of that name
// alone, for -d, -e, -E, --stdout and -f, end to end; and a file added under
// a name replaces the member of exactly that name before any its masks fit.
#include <gtest/gtest.h>

#include "support/archive_builder.h"
#include "support/e2e.h"

namespace korva::test {
namespace {

// "a", "b" and "a b" make a name that is also a valid pair of masks; the
// others hold one and two spaces, and one is what the masks of another fit.
const std::vector<Member> kMembers = {
    {"a", "A"},
    {"b", "B"},
    {"a b", "AB"},
    {"data/old file.ini", "OLD"},
    {"file.ini", "INI"},
    {"README mod.txt", "README"},
    {"my old mod.txt", "MINE"},
};

// What -L prints for kMembers untouched, in the same order. The two must change together, since
// cases that must leave the archive alone expect this text.
const char kAllNames[] = "a\nb\na b\ndata/old file.ini\nfile.ini\nREADME mod.txt\nmy old mod.txt\n";

struct NameCase {
  const char* what;
  std::vector<std::string> args;
  // Compared exactly as given, because --stdout cases expect bare member bytes. Rows of printed
  // text therefore apply nl() themselves, while expect_name_cases applies it to err and
  // names_left.
  std::string out;
  int code;
  std::string err;                 ///< after the banner
  // In the order dir.files() gives, which need not be the order of extraction: "README mod.txt"
  // comes before "data/old file.ini".
  std::vector<std::string> files;  ///< besides a.viv, a.viv.bak and the list
  std::string names_left;          ///< the archive's -L afterwards
  // The default lets rows without a list leave it out; when it is empty, no names.lst is written.
  std::string list = std::string();  ///< names.lst, when the case has one
};

void expect_name_cases(const std::vector<NameCase>& cases) {
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("a.viv", build_archive(Form::Plain, kMembers));
    if (!c.list.empty()) dir.write("names.lst", c.list);
    const RunResult r = run_korva(dir, c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, expected_banner() + nl(c.err));
    EXPECT_EQ(r.code, c.code);
    std::vector<std::string> files;
    for (const std::string& f : dir.files()) {
      // Whether a command left a backup is not judged here.
      if (f != "a.viv" && f != "a.viv.bak" && f != "names.lst") files.push_back(f);
    }
    EXPECT_EQ(files, c.files);
    // A second run reads the archive back, so a case also fails when the output was right but the
    // wrong members were removed. Only names are compared, not contents.
    const RunResult left = run_korva(dir, {"--no-banner", "-L", "a.viv"});
    EXPECT_EQ(left.out, nl(c.names_left));
  }
}

// "a b" names a member, so "a" and "b" stay. "b a" names none and is split into two masks, whose
// members are deleted in archive order, "a" first. In the list, "b c" names none either, so its
// mask "b" deletes the "b" that the line "a b" had spared.
TEST(NamesFirst, delete_acts_on_the_member_named_exactly_and_on_masks_otherwise) {
  // In the case of a name given twice, the first "a b" removes the member, but the second does not
  // fall back to masks, though "a" and "b" are still there to fit. It reports ERR_FILE_NAME, and
  // the exit code stays 0.
  expect_name_cases({
      {"one space", {"-d", "a.viv", "data/old file.ini"}, nl("Deleting data/old file.ini\n"), 0, "", {},
       "a\nb\na b\nfile.ini\nREADME mod.txt\nmy old mod.txt\n"},
      {"two spaces", {"-d", "a.viv", "my old mod.txt"}, nl("Deleting my old mod.txt\n"), 0, "", {},
       "a\nb\na b\ndata/old file.ini\nfile.ini\nREADME mod.txt\n"},
      {"a name that is also two masks: only the name", {"-d", "a.viv", "a b"}, nl("Deleting a b\n"), 0, "", {},
       "a\nb\ndata/old file.ini\nfile.ini\nREADME mod.txt\nmy old mod.txt\n"},
      // Masks that name no member are split as ever.
      {"two masks", {"-d", "a.viv", "b a"}, nl("Deleting a\nDeleting b\n"), 0, "", {},
       "a b\ndata/old file.ini\nfile.ini\nREADME mod.txt\nmy old mod.txt\n"},
      {"wildcards with a space", {"-d", "a.viv", "a* b"}, nl("Deleting a\nDeleting b\nDeleting a b\n"), 0, "", {},
       "data/old file.ini\nfile.ini\nREADME mod.txt\nmy old mod.txt\n"},
      {"a name given twice: the second fits nothing left",
       {"-d", "a.viv", "a b", "a b"},
       nl("Deleting a b\nerr = ERR_FILE_NAME\n"),
       0,
       "",
       {},
       "a\nb\ndata/old file.ini\nfile.ini\nREADME mod.txt\nmy old mod.txt\n"},
      {"list lines are names first",
       {"-d", "a.viv", "@names.lst"},
       nl("Deleting 'a b'\nDeleting a b\nDeleting 'README mod.txt'\nDeleting README mod.txt\nDeleting 'b c'\n"
          "Deleting b\n"),
       0,
       "",
       {},
       "a\ndata/old file.ini\nfile.ini\nmy old mod.txt\n",
       "a b\nREADME mod.txt\nb c\n"},
  });
}

// Extraction leaves the archive as it was, so the rows expect kAllNames. "old file.ini" names no
// member and becomes the masks "old" and "file.ini"; a mask must fit a whole name, so "file.ini"
// is written and "data/old file.ini" is not. When no mask fits, nothing is written and the exit
// code is shown_exit(-1).
TEST(NamesFirst, extract_writes_the_member_named_exactly_and_fits_masks_otherwise) {
  expect_name_cases({
      {"-e, one space",
       {"-e", "a.viv", "data/old file.ini"},
       nl("Extracting   'data/old file.ini'\n" "data/old file.ini\n"),
       0,
       "",
       {"data/old file.ini"},
       kAllNames},
      {"-E, one space, the name of the issue's archive",
       {"-E", "a.viv", "README mod.txt"},
       nl("Extracting * 'README mod.txt'\nREADME mod.txt\n"),
       0,
       "",
       {"README mod.txt"},
       kAllNames},
      {"-E, two spaces",
       {"-E", "a.viv", "my old mod.txt"},
       nl("Extracting * 'my old mod.txt'\nmy old mod.txt\n"),
       0,
       "",
       {"my old mod.txt"},
       kAllNames},
      {"-e, a name that is also two masks: only the name",
       {"-e", "a.viv", "a b"},
       nl("Extracting   'a b'\na b\n"),
       0,
       "",
       {"a b"},
       kAllNames},
      {"-e, two masks that name no member", {"-e", "a.viv", "b a"}, nl("Extracting   'b a'\na\nb\n"), 0, "",
       {"a", "b"}, kAllNames},
      {"-E, wildcards with a space",
       {"-E", "a.viv", "*.ini *.txt"},
       nl("Extracting * '*.ini *.txt'\ndata/old file.ini\nfile.ini\nREADME mod.txt\nmy old mod.txt\n"),
       0,
       "",
       {"README mod.txt", "data/old file.ini", "file.ini", "my old mod.txt"},
       kAllNames},
      // No member is named so: its masks fit what they fit today.
      {"-e, a name with a space that no member has", {"-e", "a.viv", "old file.ini"},
       nl("Extracting   'old file.ini'\nfile.ini\n"), 0, "", {"file.ini"}, kAllNames},
      {"-e, masks that fit nothing", {"-e", "a.viv", "old.ini new.ini"}, nl("Not Found 'old.ini new.ini'\n"),
       shown_exit(-1), "", {}, kAllNames},
      {"-E, list lines are names first",
       {"-E", "a.viv", "@names.lst"},
       nl("Extracting * 'a b'\na b\nExtracting * 'my old mod.txt'\nmy old mod.txt\n"),
       0,
       "",
       {"a b", "my old mod.txt"},
       kAllNames,
       "a b\nmy old mod.txt\n"},
  });
}

// --stdout puts out the member's bytes alone, hence "AB" with no line end. "b a" fits two members,
// so nothing goes to standard output, the reason goes to standard error and the exit code is 2.
TEST(NamesFirst, find_and_stdout_take_the_member_named_exactly) {
  // The offset 139 in the JSON row follows from kMembers: a 16-byte header, then seven entries of
  // 8 bytes plus the name and its closing zero, 56 + 58 + 7 = 121, so the data starts at 137. "A"
  // and "B" take a byte each before "a b". Any change to the names or to those two contents moves
  // it.
  expect_name_cases({
      {"-f, a name that is also two masks", {"-f", "a.viv", "a b"}, nl("a b\n"), 0, "", {}, kAllNames},
      {"-f, two spaces", {"-f", "a.viv", "my old mod.txt"}, nl("my old mod.txt\n"), 0, "", {}, kAllNames},
      {"-f, two masks", {"-f", "a.viv", "b a"}, nl("a\nb\n"), 0, "", {}, kAllNames},
      {"-f, wildcards with a space", {"-f", "a.viv", "a* *.ini"}, nl("a\na b\ndata/old file.ini\nfile.ini\n"), 0,
       "", {}, kAllNames},
      {"-f --json, a name that is also two masks",
       {"--json", "-f", "a.viv", "a b"},
       nl("{\"archive\": \"a.viv\", \"masks\": [\"a b\"], \"matches\": [\n"
          "  {\"index\": 2, \"name\": \"a b\", \"offset\": 139, \"size\": 2, \"compressed\": false, "
          "\"decoded_size\": 0}\n"
          "]}\n"),
       0,
       "",
       {},
       kAllNames},
      {"--stdout -e, a name that is also two masks", {"--stdout", "-e", "a.viv", "a b"}, "AB", 0, "", {},
       kAllNames},
      {"--stdout -E, one space", {"--stdout", "-E", "a.viv", "data/old file.ini"}, "OLD", 0, "", {}, kAllNames},
      {"--stdout, two masks fit two members",
       {"--stdout", "-e", "a.viv", "b a"},
       "",
       2,
       "korva: --stdout writes exactly one member, and 2 fit\n",
       {},
       kAllNames},
  });
}

// Two members share the name "x y", and both are found and deleted, while "x" and "y", which its
// masks would fit, are left alone. The delete runs last because the steps before it need both
// members in place.
TEST(NamesFirst, every_member_of_the_name_in_order) {
  TempDir dir;
  dir.write("a.viv", build_archive(Form::Plain, {{"x y", "first"}, {"x", "X"}, {"x y", "second"}, {"y", "Y"}}));
  RunResult found = run_korva(dir, {"-f", "a.viv", "x y"});
  EXPECT_EQ(found.out, nl("x y\nx y\n"));
  EXPECT_EQ(found.code, 0);
  // An exact name does not settle which of two members is meant, so --stdout refuses here as it
  // does for masks.
  RunResult one = run_korva(dir, {"--stdout", "-e", "a.viv", "x y"});
  EXPECT_EQ(one.err, expected_banner() + nl("korva: --stdout writes exactly one member, and 2 fit\n"));
  EXPECT_EQ(one.code, 2);
  RunResult both = run_korva(dir, {"-d", "a.viv", "x y"});
  EXPECT_EQ(both.out, nl("Deleting x y\nDeleting x y\n"));
  EXPECT_EQ(both.code, 0);
  // Comparing with a freshly built archive checks the contents and layout as well as the names.
  EXPECT_EQ(dir.read("a.viv"), build_archive(Form::Plain, {{"x", "X"}, {"y", "Y"}}));
}

// Each case adds one file holding "new" to a fresh archive. With members "a" and "a b", the file
// "a b" replaces the second, though its mask "a" would fit the first. With only "a" and "b", the
// masks decide: the first member they fit, "a", takes the new bytes and keeps its own name and
// place, and "b" is untouched. Where nothing fits, the file is appended under its full name.
TEST(NamesFirst, adding_a_file_replaces_the_member_of_its_exact_name_and_fits_masks_otherwise) {
  struct AddCase {
    const char* what;
    std::vector<Member> members;
    const char* file;
    std::string out;
    std::vector<Member> after;
  };
  const AddCase cases[] = {
      {"the member of that exact name is replaced, not the first its masks fit", {{"a", "A"}, {"a b", "AB"}}, "a b",
       "Adding 'a b' - replacing\n", {{"a", "A"}, {"a b", "new"}}},
      {"a plain name replaces its member", {{"x.ini", "X"}}, "x.ini", "Adding 'x.ini' - replacing\n",
       {{"x.ini", "new"}}},
      // With no member of its own name, its masks fit as they always did.
      {"no member of that name", {{"a", "A"}, {"b", "B"}}, "a b", "Adding 'a b' - replacing\n",
       {{"a", "new"}, {"b", "B"}}},
      {"no member at all", {{"c", "C"}}, "a b", "Adding 'a b' \n", {{"c", "C"}, {"a b", "new"}}},
  };
  for (const AddCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("a.viv", build_archive(Form::Plain, c.members));
    dir.write(c.file, "new");
    // Without the banner, standard error must be empty.
    const RunResult r = run_korva(dir, {"--no-banner", "-a", "a.viv", c.file});
    EXPECT_EQ(r.out, nl(c.out));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(dir.read("a.viv"), build_archive(Form::Plain, c.after));
  }
}

}  // namespace
}  // namespace korva::test
