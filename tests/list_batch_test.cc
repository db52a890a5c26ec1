// An "@list" batch of an edit changes the run's archive in memory only: its
// command writes the archive, once for the run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/list_file.h"
#include "app/run_state.h"
#include "support/archive_builder.h"
#include "support/captured_log.h"
#include "support/e2e.h"

namespace korva::test {
namespace {

std::vector<std::string> names_of(const Archive& archive) {
  std::vector<std::string> names;
  for (const ArchiveMember& m : archive.members()) names.push_back(m.name);
  return names;
}

TEST(ListBatch, an_edit_list_changes_the_archive_in_memory_and_leaves_its_file_alone) {
  struct Case {
    const char* what;
    BatchKind kind;
    std::vector<std::string> lines;  ///< "<dir>/" stands for the folder of the files
    Error result;
    bool edited;
    std::vector<std::string> names;  ///< the archive's members after the batch
  };
  const Case cases[] = {
      {"two additions", BatchAdd, {"<dir>/new.dat", "<dir>/a.fsh"}, Error::Ok, true, {"a.fsh", "b.txt", "new.dat"}},
      {"an addition of a missing file",
       BatchAdd,
       {"<dir>/new.dat", "<dir>/gone.dat"},
       Error::FileName,
       false,
       {"a.fsh", "b.txt", "new.dat"}},
      {"a deletion", BatchDelete, {"a.fsh"}, Error::Ok, true, {"b.txt"}},
      {"a deletion that fits nothing", BatchDelete, {"zz.fsh"}, Error::FileName, false, {"a.fsh", "b.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string original = build_archive(Form::Plain, {{"a.fsh", "1111"}, {"b.txt", "2222"}});
    dir.write("a.viv", original);
    dir.write("a.fsh", "a loose file");
    dir.write("new.dat", "a new member");
    std::string list;
    for (std::string line : c.lines) {
      if (line.rfind("<dir>/", 0) == 0) line = (dir / line.substr(6)).string();
      list += line + "\n";
    }
    dir.write("list.txt", list);

    CapturedLog out;
    RunState run(out.log);
    ASSERT_EQ(run.open_archive((dir / "a.viv").string()), Error::Ok);
    bool edited = !c.edited;
    EXPECT_EQ(run_list_file(run, (dir / "list.txt").string(), Batch{c.kind}, &edited), c.result);
    EXPECT_EQ(edited, c.edited);
    EXPECT_EQ(names_of(run.archive), c.names);
    // Nothing was written: neither the archive, nor a backup beside it.
    EXPECT_TRUE(dir.read("a.viv") == original);
    EXPECT_FALSE(dir.exists("a.viv.bak"));
  }
}

}  // namespace
}  // namespace korva::test
