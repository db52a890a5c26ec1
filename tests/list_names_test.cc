// Names that a list or a pattern gives: a name ends at its first NUL, a path
// that names a folder is never a member's file, and a tmp.viv in the way is
// told once per run, as complete or as incomplete.
#include <gtest/gtest.h>

#include "korva/archive.h"
#include "support/archive_builder.h"
#include "support/command_cases.h"
#include "support/e2e.h"

namespace korva::test {
namespace {

// The tests reach these by position: index 0 is the member that a batch on c.fsh leaves alone,
// index 1 the one it replaces, deletes or extracts. Swapping the two would break the expected
// archives and the comparison with kMembers[1].data below.
const std::vector<Member> kMembers = {{"a.fsh", "first member"}, {"c.fsh", "the member called c"}};

TEST(ListNames, a_list_line_holding_a_nul_names_what_comes_before_it_in_every_batch) {
  // Differs from the bytes of the member c.fsh, so that the content of the file tells whether an
  // extraction took place. The run of c's gives the compression at the end of the test something
  // to shrink.
  const std::string loose = "the loose file c.fsh, long enough to be worth compressing: cccccccccccccccccccccccc";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string out;
    std::vector<Member> members;  ///< of t.viv afterwards
    bool extracted;               ///< c.fsh holds the member's bytes afterwards
  };
  // The NUL and the junk behind it show up in none of the expected texts. The -u row expects both
  // sides unchanged: the loose c.fsh is plain text and not a packed stream, so the command names
  // it, leaves its bytes alone and still ends with 0.
  const Case cases[] = {
      {"-a", {"-a", "t.viv", "@n.lst"}, "Adding   'c.fsh'\n- replacing", {kMembers[0], {"c.fsh", loose}}, false},
      {"-d", {"-d", "t.viv", "@n.lst"}, "Deleting 'c.fsh'\nDeleting c.fsh\n", {kMembers[0]}, false},
      {"-e", {"-e", "t.viv", "@n.lst"}, "Extracting   'c.fsh'\nc.fsh\n", kMembers, true},
      {"-u", {"-u", "@n.lst"}, "UnCompressing 'c.fsh'\n", kMembers, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("t.viv", build_archive(Form::Plain, kMembers));
    dir.write("c.fsh", loose);
    // The length is given because a std::string built from the bare literal would stop at the NUL
    // and lose what the test is about: 5 bytes of name, the NUL, 4 of junk and the line end make
    // 11.
    dir.write("n.lst", std::string("c.fsh\0junk\n", 11));
    RunResult r = run_korva(dir, c.args);
    EXPECT_EQ(r.out, nl(c.out));
    EXPECT_EQ(r.err, expected_banner());
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(dir.read("t.viv") == build_archive(Form::Plain, c.members));
    EXPECT_EQ(dir.read("c.fsh"), c.extracted ? kMembers[1].data : loose);
    // The whole line with its NUL spelled out as text would be the file name if the line were
    // escaped instead of cut at the NUL.
    EXPECT_FALSE(dir.exists("c.fsh\\x00junk"));
  }
  // Compressing acts on c.fsh: it then holds a RefPack stream.
  TempDir dir;
  dir.write("c.fsh", loose);
  dir.write("n.lst", std::string("c.fsh\0junk\n", 11));
  RunResult r = run_korva(dir, {"-c", "@n.lst"});
  EXPECT_EQ(r.out.rfind(nl("Compressing 'c.fsh'\n"), 0), 0u) << r.out;
  EXPECT_EQ(r.code, 0);
  EXPECT_LT(dir.read("c.fsh").size(), loose.size());
}

TEST(ListNames, a_path_that_names_a_folder_never_replaces_a_member) {
  // A member without a name is what a folder's empty name would have fitted;
  // such an archive cannot be written again, so its file stays as it was.
  const std::vector<Member> nameless = {{"", "a member without a name"}, {"a.fsh", "first member"}};
  const std::string refused = "write_hdr: err_read\nerror write_hdr 0\n";
  // In the rows on e.viv the command goes on to write after refusing the name, and that write
  // fails because of the nameless member, hence exit code 4. The last row meets the same refusal
  // on an archive that can be written, and ends with 0. One folder serves all rows, since none of
  // them may change an archive.
  const std::vector<CommandCase> cases = {
      {"a folder with its separator", {"-a", "e.viv", "sub/"}, "Adding 'sub/' err = ERR_FILE_NAME\n\n" + refused, 4},
      {"every folder", {"-a", "e.viv", "*/"}, "Adding 'sub/' err = ERR_FILE_NAME\n\n" + refused, 4},
      {"every folder below", {"+a", "e.viv", "**/"}, "Adding * 'sub/' err = ERR_FILE_NAME\n\n" + refused, 4},
      {"a list line", {"-a", "e.viv", "@list.txt"}, "Adding   'sub/'\nerr code = ERR_FILE_NAME\n" + refused, 4},
      {"a missing folder",
       {"-a", "e.viv", "none/"},
       "Adding 'none/' Error: none/ not found\nerr = ERR_FILE_NAME\n\n" + refused,
       4},
      {"a folder, into a writable archive", {"-a", "a.viv", "sub/"}, "Adding 'sub/' err = ERR_FILE_NAME\n\n", 0},
  };
  TempDir dir;
  const std::string with_nameless = build_archive(Form::Plain, nameless);
  dir.write("e.viv", with_nameless);
  dir.write("a.viv", build_archive(Form::Plain, kMembers));
  dir.write("sub/x.fsh", "inside the folder");
  dir.write("list.txt", "sub/\n");
  expect_runs(dir, cases);
  EXPECT_TRUE(dir.read("e.viv") == with_nameless);
  EXPECT_TRUE(dir.read("a.viv") == build_archive(Form::Plain, kMembers));

  // The library refuses such a path for any member, as the command line does.
  Archive viv;
  ASSERT_EQ(viv.open((dir / "a.viv").string()), Error::Ok);
  // Index 0 exists and "x.fsh" is a usable member name, so the error can only come from the path
  // with its closing separator.
  EXPECT_EQ(viv.replace_file(0, (dir / "sub").string() + "/", Storage::Stored), Error::FileName);
  EXPECT_EQ(viv.add_file("x.fsh", (dir / "sub").string() + "/", Storage::Stored), Error::FileName);
  EXPECT_EQ(viv.members().size(), kMembers.size());
}

TEST(ListNames, a_tmp_viv_in_the_way_is_told_once_as_complete_or_incomplete) {
  const std::string original = build_archive(Form::Plain, kMembers);
  // The incomplete variants below are cut from this one: a byte less or 64 zeros more puts the
  // file length at odds with the size in the header, and 4096 zeros have no header at all.
  const std::string complete = build_archive(Form::Aligned, {{"other.dat", "from an earlier run"}});
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string tmp;
    std::string out;
    const char* note;
  };
  // A list batch reports the failed open twice on standard output, a conversion once. The note
  // about tmp.viv must still come a single time.
  const std::string twice = "Unable to open tmp file\nUnable to open tmp file\n";
  const Case cases[] = {
      {"an add list, complete tmp.viv",
       {"-a", "a.viv", "@list.txt"},
       complete,
       "Adding   'new.dat'\n" + twice,
       kTmpInTheWay},
      {"a delete list, complete tmp.viv",
       {"-d", "a.viv", "@del.txt"},
       complete,
       "Deleting 'a.fsh'\nDeleting a.fsh\n" + twice,
       kTmpInTheWay},
      {"an add list, zeros",
       {"-a", "a.viv", "@list.txt"},
       std::string(4096, '\0'),
       "Adding   'new.dat'\n" + twice,
       kIncompleteTmpInTheWay},
      {"a conversion, archive cut short",
       {"+v", "a.viv"},
       complete.substr(0, complete.size() - 1),
       "Unable to open tmp file\nerr = ERR_FAILURE\n",
       kIncompleteTmpInTheWay},
      {"a conversion, header of another size",
       {"+v", "a.viv"},
       complete + std::string(64, '\0'),
       "Unable to open tmp file\nerr = ERR_FAILURE\n",
       kIncompleteTmpInTheWay},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("a.viv", original);
    dir.write("new.dat", "a new member");
    dir.write("list.txt", "new.dat\n");
    dir.write("del.txt", "a.fsh\n");
    dir.write("tmp.viv", c.tmp);
    RunResult r = run_korva(dir, c.args);
    EXPECT_EQ(r.out, nl(c.out));
    // Compared whole and not searched, so a second copy of the note would fail here.
    EXPECT_EQ(r.err, expected_banner() + nl(c.note));
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(dir.read("tmp.viv") == c.tmp);
    EXPECT_TRUE(dir.read("a.viv") == original);
  }
}

}  // namespace
}  // namespace korva::test
