// What a program needs of the archive beyond reading and writing it: names
// looked up exactly, variants and forms by name, the layout as data, one
// member deleted by its place, members handed to the caller instead of a
// folder, and the reason behind a failure.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "korva/archive.h"
#include "korva/errors.h"
#include "korva/refpack.h"
#include "support/archive_builder.h"
#include "support/e2e.h"

namespace korva::test {
namespace {

// Nine bytes stored for ten decoded, so the length alone tells which of the two forms a test was
// given.
const std::string kStream = bytes({0x10, 0xFB, 0, 0, 10, 0x19, 0, 'a', 0xFC});  // ten 'a'

// Names come in table order with duplicates kept, so a place in the result is the member's index.
std::vector<std::string> names_of(const Archive& archive) {
  std::vector<std::string> names;
  for (const ArchiveMember& m : archive.members()) names.push_back(m.name);
  return names;
}

// The same archive is asked both ways: by exact name, where blanks and stars are plain characters,
// and by mask, where a blank parts two masks and a star stands for other text.
TEST(PublicApi, exact_lookup_takes_spaces_and_wildcards_as_part_of_the_name) {
  TempDir dir;
  // One name occurs twice, at 0 and 2, and "data/old" is the beginning of that name, so a lookup
  // that stopped at a prefix or at the first hit would show.
  dir.write("a.viv", build_archive(Form::Plain, {{"data/old file.ini", "one"},
                                                  {"data/*.ini", "two"},
                                                  {"data/old file.ini", "three"},
                                                  {"data/old", "four"}}));
  Archive archive;
  ASSERT_EQ(archive.open((dir / "a.viv").string()), Error::Ok);
  struct Case {
    std::string name;
    // Ascending, and empty when no member has the name. A difference in case or a missing last
    // letter is enough for that.
    std::vector<size_t> indices;
  };
  const Case cases[] = {
      {"data/old file.ini", {0, 2}}, {"data/*.ini", {1}}, {"data/old", {3}},
      {"data/OLD", {}},              {"", {}},            {"data/old file.in", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(archive.find_exact(c.name), c.indices) << c.name;
    const std::optional<size_t> first = archive.find_first(c.name);
    if (c.indices.empty()) {
      EXPECT_FALSE(first.has_value()) << c.name;
    } else {
      // An optional without a value equals no index, so this fails as well when nothing was found.
      EXPECT_EQ(first, c.indices[0]) << c.name;
    }
  }
  // As a mask the same text means two names, and "*" fits several.
  EXPECT_EQ(archive.find("data/old file.ini"), (std::vector<size_t>{3}));
  // The mask fits both members named "data/old file.ini" and the one whose name really holds a
  // star.
  EXPECT_EQ(archive.find("data/*.ini").size(), 3u);
}

TEST(PublicApi, read_name_first_a_text_that_names_members_picks_them_alone) {
  TempDir dir;
  // The indices below follow this order: "a" 0, "b" 1, "a b" 2 and 4, "a*" 3.
  const std::vector<Member> members = {{"a", "A"}, {"b", "B"}, {"a b", "first"}, {"a*", "star"}, {"a b", "second"}};
  dir.write("a.viv", build_archive(Form::Plain, members));
  Archive archive;
  ASSERT_EQ(archive.open((dir / "a.viv").string()), Error::Ok);
  struct Case {
    std::string text;
    std::vector<size_t> as_masks;
    std::vector<size_t> name_first;
  };
  // As masks "a b" means "a" and "b", hence 0 and 1; as a name it means both members called so, 2
  // and 4. In the same way "a*" fits four names as a mask and is the name of member 3 alone.
  const Case cases[] = {
      {"a b", {0, 1}, {2, 4}},
      {"a*", {0, 2, 3, 4}, {3}},
      // No member is named so: masks, as ever.
      {"b a", {0, 1}, {0, 1}},
      {"a* b", {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}},
      {"a", {0}, {0}},
      {"c d", {}, {}},
  };
  for (const Case& c : cases) {
    // Without a reading given, find must do what MaskReading::Masks does.
    EXPECT_EQ(archive.find(c.text), c.as_masks) << c.text;
    EXPECT_EQ(archive.find(c.text, MaskReading::Masks), c.as_masks) << c.text;
    EXPECT_EQ(archive.find(c.text, MaskReading::NameFirst), c.name_first) << c.text;
  }

  // Extraction to a folder and to a sink pick the same members.
  ExtractOptions options;
  options.reading = MaskReading::NameFirst;
  ASSERT_EQ(archive.extract("a b", (dir / "out").string(), options), Error::Ok);
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"a.viv", "out/a b"}));
  // Both members called "a b" are written to the same path in table order, so the content of the
  // later one remains.
  EXPECT_EQ(dir.read("out/a b"), "second");
  std::vector<size_t> handed;
  ExtractSink sink;
  // Returning true accepts the member. The index is recorded because two members here share a
  // name, which could not tell them apart.
  sink.start = [&handed](size_t index, std::string_view) {
    handed.push_back(index);
    return true;
  };
  sink.write = [](const uint8_t*, size_t) { return true; };
  ASSERT_EQ(archive.extract("a*", sink, options), Error::Ok);
  EXPECT_EQ(handed, (std::vector<size_t>{3}));
  options.reading = MaskReading::Masks;
  // The callback adds to this list through a reference, so the indices of the previous extraction
  // must go first.
  handed.clear();
  ASSERT_EQ(archive.extract("a*", sink, options), Error::Ok);
  EXPECT_EQ(handed, (std::vector<size_t>{0, 2, 3, 4}));

  // A removal picks both of the name, and then the name fits nothing more,
  // even though its members are still in the table until the next look.
  size_t removed = 0;
  std::vector<std::string> told;
  EXPECT_EQ(archive.remove_matching("a b", MaskReading::NameFirst, {}, &removed,
                                    [&told](std::string_view name) { told.emplace_back(name); }),
            Error::Ok);
  EXPECT_EQ(removed, 2u);
  // Told once for each member removed, so a name held by two members comes twice.
  EXPECT_EQ(told, (std::vector<std::string>{"a b", "a b"}));
  // The text must not fall back to masks now that no member has the name: "a b" would then mean
  // "a" and "b" and delete two members nobody named.
  EXPECT_EQ(archive.remove_matching("a b", MaskReading::NameFirst, {}, &removed), Error::FileName);
  // The count is set even when the call fails, rather than keeping the 2 of the call before.
  EXPECT_EQ(removed, 0u);
  EXPECT_EQ(names_of(archive), (std::vector<std::string>{"a", "b", "a*"}));
}

// Names go out and come back in: what variant_name or form_name gives must be read again as the
// same value.
TEST(PublicApi, variants_and_forms_are_listed_and_read_by_name) {
  std::vector<std::string> names;
  for (ArchiveVariant v : archive_variants()) {
    names.push_back(variant_name(v));
    EXPECT_EQ(parse_variant(variant_name(v)), v);
    EXPECT_TRUE(variant_has_form(v, ArchiveForm::Plain)) << variant_name(v);
  }
  // The order counts as well as the names, and the completion is held to the same order below.
  EXPECT_EQ(names, (std::vector<std::string>{"BIGF", "BIG4", "BIGH", "C0FB"}));
  // Upper and lower case are read alike.
  EXPECT_EQ(parse_variant("big4"), ArchiveVariant::Big4);
  EXPECT_EQ(parse_variant("c0fb"), ArchiveVariant::C0fb);
  // The whole name must fit: neither a beginning of one nor a name with a blank after it is
  // accepted.
  EXPECT_FALSE(parse_variant("BIG").has_value());
  EXPECT_FALSE(parse_variant("BIGF ").has_value());

  std::vector<std::string> forms;
  for (ArchiveForm f : archive_forms()) {
    forms.push_back(form_name(f));
    EXPECT_EQ(parse_form(form_name(f)), f);
  }
  EXPECT_EQ(forms, (std::vector<std::string>{"plain", "aligned", "bigviv"}));
  EXPECT_EQ(parse_form("BIGVIV"), ArchiveForm::Bigviv);
  EXPECT_FALSE(parse_form("tight").has_value());
  // Plain goes with every variant listed, as the loop above checks; the other forms depend on the
  // variant.
  EXPECT_TRUE(variant_has_form(ArchiveVariant::Bigf, ArchiveForm::Bigviv));
  EXPECT_FALSE(variant_has_form(ArchiveVariant::Big4, ArchiveForm::Bigviv));
  EXPECT_FALSE(variant_has_form(ArchiveVariant::C0fb, ArchiveForm::Aligned));
}

// The bash completion cannot ask the library: it spells the variants out, and
// must offer exactly the library's, in its order.
TEST(PublicApi, the_completion_offers_the_librarys_variants) {
  // Read from the source tree, which must therefore be present where the test runs.
  std::ifstream in(std::string(KORVA_SOURCE_DIR) + "/completion/korva.bash");
  ASSERT_TRUE(in) << "completion/korva.bash";
  std::string line, offered;
  // If several lines fit, the last one counts. If none does, the text stays empty, no variant is
  // collected and the comparison at the end fails.
  while (std::getline(in, line)) {
    const size_t at = line.find("--variant=*) word_list='");
    if (at != std::string::npos) offered = line.substr(at);
  }
  std::vector<std::string> listed;
  // Each round starts at the one character before an option, a quote or a blank, and skips 11
  // characters to the value. For '--variant=BIGF --variant=BIG4' the first value runs from 11 to
  // the blank at 15, the second from 26 to the quote at 30, which ends the loop. The words must be
  // parted by single blanks, with the closing quote on the same line.
  for (size_t at = offered.find("'--variant="); at != std::string::npos;) {
    const size_t from = at + std::string_view(" --variant=").size();
    const size_t end = offered.find_first_of(" '", from);
    listed.push_back(offered.substr(from, end - from));
    at = offered[end] == ' ' ? end : std::string::npos;
  }
  std::vector<std::string> library;
  for (ArchiveVariant v : archive_variants()) library.push_back(variant_name(v));
  EXPECT_EQ(listed, library);
}

TEST(PublicApi, levels_are_read_by_name) {
  // The levels are listed by hand, so a new one has to be added here to be covered.
  for (CompressionLevel level : {CompressionLevel::Standard, CompressionLevel::Best, CompressionLevel::Fast}) {
    EXPECT_EQ(parse_level(level_name(level)), level) << level_name(level);
  }
  EXPECT_STREQ(level_name(CompressionLevel::Best), "best");
  EXPECT_EQ(parse_level("FAST"), CompressionLevel::Fast);
  EXPECT_FALSE(parse_level("quick").has_value());
}

// An added file stands in the member table at once, but its bytes reach the archive's file with
// the save. Until then listing works, while reading the member and asking for the layout do not.
TEST(PublicApi, a_member_not_saved_yet_says_so) {
  TempDir dir;
  dir.write("a.viv", build_archive(Form::Plain, {{"x", "1"}}));
  dir.write("loose.txt", "loose");
  Archive archive;
  ASSERT_EQ(archive.open((dir / "a.viv").string()), Error::Ok);
  ASSERT_EQ(archive.append_file("y", (dir / "loose.txt").string()), Error::Ok);
  const std::vector<ArchiveMember> list = archive.members();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(list[0].in_file);
  EXPECT_FALSE(list[1].in_file);
  std::vector<uint8_t> bytes_read;
  EXPECT_EQ(archive.read_member(1, &bytes_read), Error::Failure);
  EXPECT_EQ(archive.last_error().reason, "it is not in the archive's file until the archive is saved");
  ArchiveLayout layout;
  // One unsaved member is enough to refuse the layout of the whole archive.
  EXPECT_EQ(archive.layout(&layout), Error::Failure);
  ASSERT_EQ(archive.save(), Error::Ok);
  // The same object is used on after the save, without being opened again.
  EXPECT_TRUE(archive.members()[1].in_file);
  ASSERT_EQ(archive.layout(&layout), Error::Ok);
  EXPECT_EQ(layout.members.size(), 2u);
}

TEST(PublicApi, the_layout_tells_padding_gaps_and_sums) {
  TempDir dir;
  // Aligned: the members at 16-byte places, with padding between them.
  const std::vector<Member> members = {{"a.fsh", kStream}, {"b.txt", "plain bytes"}};
  const std::string file = build_archive(Form::Aligned, members);
  dir.write("a.viv", file);
  Archive archive;
  ASSERT_EQ(archive.open((dir / "a.viv").string()), Error::Ok);
  ArchiveLayout layout;
  ASSERT_EQ(archive.layout(&layout), Error::Ok);
  ASSERT_EQ(layout.members.size(), 2u);
  EXPECT_EQ(layout.file_length, file.size());
  EXPECT_EQ(layout.members[0].name, "a.fsh");
  EXPECT_TRUE(layout.members[0].compressed);
  EXPECT_FALSE(layout.members[1].compressed);
  EXPECT_EQ(layout.members[0].offset % 16, 0u);
  EXPECT_EQ(layout.members[1].offset % 16, 0u);
  // The data starts where the first member does; whatever lies between the header's data offset
  // and that place is header padding.
  EXPECT_EQ(layout.start, layout.members[0].offset);
  EXPECT_EQ(layout.header_pad, layout.start - layout.header.data_offset);
  // Members count with the bytes they take in the file: 9 for the compressed one, not the 10 it
  // decodes to, and 11 for the plain one, 20 in all.
  EXPECT_EQ(layout.data_bytes, kStream.size() + 11);
  // Unsigned arithmetic, which relies on the first member lying before the second in the file.
  const uint32_t gap = layout.members[1].offset - (layout.members[0].offset + layout.members[0].size);
  const uint32_t tail = static_cast<uint32_t>(file.size()) - (layout.members[1].offset + layout.members[1].size);
  // Padding of the data is both the space between the members and what follows the last one up to
  // the end of the file.
  EXPECT_EQ(layout.data_pad, gap + tail);
  // Every byte of the file is counted once.
  EXPECT_EQ(layout.sum, file.size());

  // The length is asked again: a file grown since shows.
  dir.write("a.viv", file + "xyz");
  ASSERT_EQ(archive.layout(&layout), Error::Ok);
  EXPECT_EQ(layout.file_length, file.size() + 3);

  Archive closed;
  // An archive that was never opened has no layout, and the call fails with a code.
  EXPECT_EQ(closed.layout(&layout), Error::Failure);
}

TEST(PublicApi, remove_at_deletes_one_of_several_of_a_name) {
  TempDir dir;
  dir.write("a.viv", build_archive(Form::Plain, {{"x", "1"}, {"y", "2"}, {"x", "3"}}));
  Archive archive;
  ASSERT_EQ(archive.open((dir / "a.viv").string()), Error::Ok);
  // With three members the indices end at 2, so 3 is the first one out of range.
  EXPECT_EQ(archive.remove_at(3), Error::Bounds);
  ASSERT_EQ(archive.remove_at(2), Error::Ok);
  EXPECT_EQ(names_of(archive), (std::vector<std::string>{"x", "y"}));
  // The other member of the same name stays and keeps its index, since what was removed stood
  // behind it.
  EXPECT_EQ(archive.find_exact("x"), (std::vector<size_t>{0}));
  ASSERT_EQ(archive.save(), Error::Ok);
  // A second object reads the file anew, which proves that the deletion reached the disk and not
  // just the table in memory.
  Archive again;
  ASSERT_EQ(again.open((dir / "a.viv").string()), Error::Ok);
  std::vector<uint8_t> bytes_read;
  ASSERT_EQ(again.read_member(0, &bytes_read), Error::Ok);
  // The content tells which "x" survived; the names alone would look the same if the first had
  // been deleted.
  EXPECT_EQ(std::string(bytes_read.begin(), bytes_read.end()), "1");
  EXPECT_EQ(names_of(again), (std::vector<std::string>{"x", "y"}));
}

TEST(PublicApi, a_file_looked_at_once_is_added_from_that_look) {
  TempDir dir;
  dir.write("a.viv", build_archive(Form::Plain, {{"x", "1"}}));
  dir.write("loose.txt", "loose");
  // A missing file is no failure here: the look returns a record that says so, and the error comes
  // when that record is to be added.
  const LooseFile missing = look_at_file((dir / "gone.txt").string());
  EXPECT_FALSE(missing.exists);
  const LooseFile file = look_at_file((dir / "loose.txt").string());
  ASSERT_TRUE(file.exists);
  EXPECT_TRUE(file.regular);
  EXPECT_EQ(file.length, 5u);
  // Another spelling of the same path names the same file; another file does not.
  EXPECT_TRUE(file.same_file(look_at_file((dir / "." / "loose.txt").string())));
  EXPECT_FALSE(file.same_file(look_at_file((dir / "a.viv").string())));
  EXPECT_FALSE(file.same_file(missing));
  Archive archive;
  ASSERT_EQ(archive.open((dir / "a.viv").string()), Error::Ok);
  EXPECT_EQ(archive.append_file("gone", missing, Storage::Stored, CompressionLevel::Standard), Error::FileName);
  ASSERT_EQ(archive.append_file("y", file, Storage::Stored, CompressionLevel::Standard), Error::Ok);
  // Replacing changes the content and keeps the member's name and place: index 0 is still "x"
  // afterwards.
  ASSERT_EQ(archive.replace_file(0, file, Storage::Stored, CompressionLevel::Standard), Error::Ok);
  // The archive has two members by now, "x" and the appended "y", so 2 is out of range.
  EXPECT_EQ(archive.replace_file(2, file, Storage::Stored, CompressionLevel::Standard), Error::Bounds);
  ASSERT_EQ(archive.save(), Error::Ok);
  // Comparing the whole file also shows that the two refused calls left no trace in it.
  EXPECT_EQ(dir.read("a.viv"), build_archive(Form::Plain, {{"x", "loose"}, {"y", "loose"}}));
}

TEST(PublicApi, a_save_without_read_back_closes_the_archive) {
  TempDir dir;
  dir.write("a.viv", build_archive(Form::Plain, {{"x", "1"}}));
  Archive archive;
  ASSERT_EQ(archive.open((dir / "a.viv").string()), Error::Ok);
  ASSERT_EQ(archive.add("y", {'2'}), Error::Ok);
  SaveOptions options;
  // The save then does not load the archive again from the new file, and the object ends up
  // closed; a caller who wants to go on must open it once more.
  options.read_back = false;
  ASSERT_EQ(archive.save(options), Error::Ok);
  EXPECT_FALSE(archive.is_open());
  EXPECT_EQ(archive.member_count(), 0u);
  // The file is complete all the same: closing the object costs none of the changes.
  EXPECT_EQ(dir.read("a.viv"), build_archive(Form::Plain, {{"x", "1"}, {"y", "2"}}));
}

TEST(PublicApi, extraction_to_a_sink_writes_nothing_to_the_disk) {
  TempDir dir;
  dir.write("a.viv", build_archive(Form::Plain, {{"a.fsh", kStream}, {"b.txt", "plain"}, {"c.txt", "more"}}));
  Archive archive;
  ASSERT_EQ(archive.open((dir / "a.viv").string()), Error::Ok);
  std::vector<std::pair<std::string, std::string>> got;
  ExtractSink sink;
  // Returning false passes over this member alone and the extraction goes on. No entry is made for
  // it, so if its bytes were written after all they would end up in the entry of "b.txt" and show.
  sink.start = [&got](size_t, std::string_view name) {
    if (name == "c.txt") return false;
    got.emplace_back(std::string(name), std::string());
    return true;
  };
  sink.write = [&got](const uint8_t* data, size_t n) {
    // The data may come in pieces, so it is appended. The last entry is the right one because
    // start made it before the first piece of that member.
    got.back().second.append(reinterpret_cast<const char*>(data), n);
    return true;
  };
  ExtractOptions options;
  // A member the sink declined does not make the extraction fail.
  ASSERT_EQ(archive.extract("*", sink, options), Error::Ok);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"a.fsh", std::string(10, 'a')}, {"b.txt", "plain"}}));
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"a.viv"}));

  got.clear();
  // The stored bytes are handed over unchanged, which is why the stream itself is expected next.
  // The setting stays off for the rest of the test.
  options.decode = false;
  ASSERT_EQ(archive.extract("a.fsh", sink, options), Error::Ok);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"a.fsh", kStream}}));
  // A mask that fits no member is an error of its own, different from a sink that refuses.
  EXPECT_EQ(archive.extract("nothing*", sink, options), Error::FileName);

  // A sink that refuses stops the extraction.
  sink.write = [](const uint8_t*, size_t) { return false; };
  EXPECT_EQ(archive.extract("b.txt", sink, options), Error::Write);

  // A member added since has no bytes in the file yet: passed over, told.
  ASSERT_EQ(archive.add("new.txt", {'n'}), Error::Ok);
  std::vector<std::string> skipped;
  // Called for a member that was picked but could not be handed over, unlike one that start
  // declines.
  options.on_skipped = [&skipped](const SkippedMember& m) { skipped.push_back(m.name); };
  sink.write = [](const uint8_t*, size_t) { return true; };
  // The call reports a failure even though the sink accepts everything, so a caller cannot take a
  // skipped member for an extracted one.
  EXPECT_EQ(archive.extract("new.txt", sink, options), Error::Write);
  EXPECT_EQ(skipped, (std::vector<std::string>{"new.txt"}));
}

TEST(PublicApi, names_that_extraction_refuses_are_told_with_the_reason) {
  struct Case {
    const char* name;
    const char* reason;  // null: written
  };
  // Two dots count when they are a whole part of the path, so "..a/b..c" passes while "a/../../b"
  // does not. Backslashes part a path as slashes do, and "c:x" is refused for its drive. A name
  // whose last part is empty or a single dot leaves no file to write.
  const Case cases[] = {
      {"a.txt", nullptr},
      {"art/cars/b.fsh", nullptr},
      {"..a/b..c", nullptr},
      {"/etc/passwd", "unsafe name"},
      {"\\server\\x", "unsafe name"},
      {"c:x", "unsafe name"},
      {"a/../../b", "unsafe name"},
      {"a\\..\\b", "unsafe name"},
      {"..", "unsafe name"},
      {"d/", "its name names no file"},
      {"d/.", "its name names no file"},
      {"", "its name names no file"},
  };
  for (const Case& c : cases) {
    // Null means that the name may be written; otherwise the text says why not.
    const char* reason = refused_member_name(c.name);
    if (c.reason == nullptr) {
      EXPECT_EQ(reason, nullptr) << c.name;
    } else {
      // Ends the test at the first name that should have been refused and was not, before its
      // reason is compared.
      ASSERT_NE(reason, nullptr) << c.name;
      EXPECT_STREQ(reason, c.reason) << c.name;
    }
  }
}

TEST(PublicApi, a_failure_carries_its_step_path_and_the_systems_reason) {
  TempDir dir;
  Archive archive;
  const std::string missing = (dir / "nope.big").string();
  ASSERT_EQ(archive.open(missing), Error::Open);
  // A copy, so it keeps these values until it is assigned again, whatever the archive does in
  // between.
  ErrorDetail detail = archive.last_error();
  EXPECT_EQ(detail.code, Error::Open);
  EXPECT_EQ(detail.step, "open");
  EXPECT_EQ(detail.path, missing);
  EXPECT_EQ(detail.system_error, ENOENT);
  EXPECT_EQ(detail.reason, "No such file or directory");

  // A success leaves the last failure's detail.
  dir.write("a.viv", build_archive(Form::Plain, {{"x", "1"}}));
  ASSERT_EQ(archive.open((dir / "a.viv").string()), Error::Ok);
  EXPECT_EQ(archive.last_error().code, Error::Open);

  // Not an archive: the file's fault, no system error.
  dir.write("text.viv", "just some text, long enough");
  EXPECT_EQ(archive.open((dir / "text.viv").string()), Error::Viv);
  detail = archive.last_error();
  EXPECT_EQ(detail.code, Error::Viv);
  // Zero tells a caller that the system reported nothing; the reason is then the general message
  // for the code.
  EXPECT_EQ(detail.system_error, 0);
  EXPECT_EQ(detail.reason, error_message(Error::Viv));

  // create on a file that exists says so.
  Archive made;
  // The exact code is left open. What is pinned is the step and the system's EEXIST, by which a
  // caller can recognise the case.
  EXPECT_NE(made.create((dir / "a.viv").string()), Error::Ok);
  detail = made.last_error();
  EXPECT_EQ(detail.step, "create");
  EXPECT_EQ(detail.system_error, EEXIST);
}

TEST(PublicApi, a_failed_write_save_or_extraction_carries_the_systems_reason) {
  TempDir dir;
  // The member lies in a folder, so extracting it has to make "sub" first, and that is what is
  // blocked further down.
  dir.write("a.viv", build_archive(Form::Plain, {{"sub/x", "1"}}));
  Archive archive;
  ASSERT_EQ(archive.open((dir / "a.viv").string()), Error::Ok);

  // The folder is missing, not just the file, so the new archive cannot be created there.
  const std::string nowhere = (dir / "no-folder" / "copy.viv").string();
  EXPECT_EQ(archive.write(nowhere, ArchiveForm::Plain), Error::Write);
  ErrorDetail detail = archive.last_error();
  EXPECT_EQ(detail.step, "write");
  EXPECT_EQ(detail.path, nowhere);
  EXPECT_EQ(detail.system_error, ENOENT);
  EXPECT_EQ(detail.reason, "No such file or directory");

  // A file where the member's folder would go.
  dir.write("out/sub", "in the way");
  const std::string out = (dir / "out").string();
  EXPECT_EQ(archive.extract("*", out, ExtractOptions()), Error::Write);
  detail = archive.last_error();
  EXPECT_EQ(detail.step, "extract");
  // The path is the folder the caller gave, while the other path leads to the place below it that
  // caused the failure.
  EXPECT_EQ(detail.path, out);
  EXPECT_EQ(detail.system_error, ENOTDIR);
  EXPECT_NE(detail.other_path.find("sub"), std::string::npos) << detail.other_path;
  // What stood in the way must survive the failed extraction unchanged.
  EXPECT_EQ(dir.read("out/sub"), "in the way");

  // The archive's folder gone while it is open: no new file can be made beside it.
  dir.write("gone/b.viv", build_archive(Form::Plain, {{"x", "1"}}));
  Archive orphan;
  ASSERT_EQ(orphan.open((dir / "gone" / "b.viv").string()), Error::Ok);
  // Gives the save a change to write.
  ASSERT_EQ(orphan.add("y", {'2'}), Error::Ok);
  std::error_code removed;
  // With the error code passed in, a failed removal is reported there instead of being thrown.
  std::filesystem::remove_all(dir / "gone", removed);
  // Some systems do not let go of a folder while a file in it is open. This part stands last, so
  // the skip leaves out none of the checks above.
  if (removed || std::filesystem::exists(dir / "gone")) GTEST_SKIP() << "an open file's folder cannot be removed here";
  EXPECT_EQ(orphan.save(), Error::Write);
  detail = orphan.last_error();
  EXPECT_EQ(detail.step, "beside");
  EXPECT_EQ(detail.system_error, ENOENT);
}

}  // namespace
}  // namespace korva::test
