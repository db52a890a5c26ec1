// The library as another program uses it: through the public headers only.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <thread>

#include "korva/archive.h"
#include "korva/errors.h"
#include "korva/log.h"
#include "korva/refpack.h"
#include "korva/version.h"
#include "support/archive_builder.h"
#include "support/e2e.h"
#include "support/refpack_reference.h"

namespace korva::test {
namespace {

// Nine bytes that decode to ten: a stored read and a decoded read of this member differ in both
// length and contents.
const std::string kStream = bytes({0x10, 0xFB, 0, 0, 10, 0x19, 0, 'a', 0xFC});  // ten 'a'

// One open archive is the source of every check: its members are read decoded and as stored, then
// written out in three forms, while its own file has to stay as it was. The expected files come
// from build_archive, the test support's own writer, so the library is not measured against
// itself.
TEST(Library, reads_members_and_writes_every_form_elsewhere) {
  TempDir dir;
  const std::vector<Member> members = {{"a.fsh", kStream}, {"b.txt", "plain bytes"}};
  const std::string original = build_archive(Form::Plain, members);
  dir.write("a.viv", original);
  Archive archive;
  ASSERT_EQ(archive.open((dir / "a.viv").string()), Error::Ok);
  EXPECT_EQ(archive.form(), ArchiveForm::Plain);
  std::vector<ArchiveMember> list = archive.members();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "a.fsh");
  EXPECT_TRUE(list[0].compressed);
  EXPECT_EQ(list[1].size, 11u);
  EXPECT_FALSE(list[1].compressed);
  std::vector<uint8_t> bytes_read;
  ASSERT_EQ(archive.read_member(0, &bytes_read, true), Error::Ok);
  EXPECT_EQ(std::string(bytes_read.begin(), bytes_read.end()), std::string(10, 'a'));
  ASSERT_EQ(archive.read_member(0, &bytes_read, false), Error::Ok);
  EXPECT_EQ(std::string(bytes_read.begin(), bytes_read.end()), kStream);
  EXPECT_NE(archive.read_member(2, &bytes_read), Error::Ok);

  const std::pair<ArchiveForm, Form> forms[] = {{ArchiveForm::Bigviv, Form::Bigviv},
                                                {ArchiveForm::Aligned, Form::Aligned},
                                                {ArchiveForm::Plain, Form::Plain}};
  for (auto [form, expected] : forms) {
    // Three passes over one name: from the second on, write replaces the out.viv it finds, where
    // create would answer Error::Exists.
    ASSERT_EQ(archive.write((dir / "out.viv").string(), form), Error::Ok);
    EXPECT_EQ(dir.read("out.viv"), build_archive(expected, members));
  }
  // The open archive still reads from its own file.
  ASSERT_EQ(archive.read_member(1, &bytes_read), Error::Ok);
  EXPECT_EQ(std::string(bytes_read.begin(), bytes_read.end()), "plain bytes");
  EXPECT_EQ(dir.read("a.viv"), original);
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"a.viv", "out.viv"}));
}

// What went wrong is told by return codes and last_error() alone. The log's two sinks both feed
// `printed`, which must stay empty through a failed open and a failed save. The inner block ends
// the archives and the log before the check, so text printed on destruction would count too.
TEST(Library, prints_nothing_even_given_a_log) {
  TempDir dir;
  std::string printed;
  {
    Archive quiet;
    EXPECT_EQ(quiet.open((dir / "none.viv").string()), Error::Open);
    ConsoleLog log([&printed](std::string_view text) { printed.append(text); },
                   [&printed](std::string_view text) { printed.append(text); });
    Archive told(&log);
    EXPECT_EQ(told.open((dir / "none.viv").string()), Error::Open);
    EXPECT_EQ(told.last_error().step, "open");
    EXPECT_EQ(told.last_error().path, (dir / "none.viv").string());
    // A save whose staged file is in the way prints nothing either.
    dir.write("a.viv", build_archive(Form::Plain, {{"x", "1"}}));
    dir.write("stage.viv", "in the way");
    ASSERT_EQ(told.open((dir / "a.viv").string()), Error::Ok);
    SaveOptions options;
    options.staging = (dir / "stage.viv").string();
    EXPECT_EQ(told.save(options), Error::Failure);
    EXPECT_EQ(told.last_error().step, "staging-incomplete");
  }
  EXPECT_EQ(printed, "");
}

TEST(Library, codec_round_trip_with_and_without_progress) {
  const std::string text(40000, 'x');
  std::vector<uint8_t> packed, unpacked;
  ASSERT_TRUE(refpack_encode(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &packed));
  ASSERT_TRUE(is_refpack(packed.data(), packed.size()));
  ASSERT_TRUE(refpack_decode(packed.data(), packed.size(), &unpacked));
  EXPECT_EQ(std::string(unpacked.begin(), unpacked.end()), text);
  std::string dots;
  ConsoleLog log([&dots](std::string_view t) { dots.append(t); });
  ASSERT_TRUE(refpack_encode(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &packed, &log));
  EXPECT_EQ(dots, "...");
}

// The macros are compiled into the caller and version() into the library, so comparing them
// catches headers of one version used with a library of another.
TEST(Library, tells_its_version_as_the_headers_do) {
  const std::string expected = std::to_string(KORVA_VERSION_MAJOR) + "." + std::to_string(KORVA_VERSION_MINOR) + "." +
                               std::to_string(KORVA_VERSION_PATCH);
  EXPECT_EQ(expected, KORVA_VERSION_STRING);
  EXPECT_STREQ(version(), KORVA_VERSION_STRING);
}

// The numbers are written out instead of being taken from the enum, since they double as the
// tool's exit codes: a new enumerator must not shift the others. NotFound is the odd one, with a
// message of its own but the name that an unknown code gets.
TEST(Library, errors_keep_the_exit_codes_numbers_and_have_names_and_texts) {
  const struct {
    Error code;
    int number;
    const char* name;
  } cases[] = {
      {Error::Ok, 0, "ERR_OK"},
      {Error::Failure, 2, "ERR_FAILURE"},
      {Error::Open, 3, "ERR_OPEN"},
      {Error::Read, 4, "ERR_READ"},
      {Error::Viv, 5, "ERR_VIV"},
      {Error::Nfiles, 6, "ERR_NFILES"},
      {Error::FileSize, 9, "ERR_FILE_SIZE"},
      {Error::FileName, 10, "ERR_FILE_NAME"},
      {Error::Write, 12, "ERR_WRITE"},
      {Error::Help, 13, "ERR_HELP"},
      {Error::Format, 15, "ERR_FORMAT"},
      {Error::Cancelled, 17, "ERR_CANCELLED"},
      {Error::Exists, 18, "ERR_EXISTS"},
      {Error::NotFound, -1, "UNKNOWN_ERROR"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<int>(c.code), c.number);
    EXPECT_STREQ(error_name(c.code), c.name) << c.number;
    EXPECT_STRNE(error_message(c.code), "unknown error") << c.number;
  }
  // 99 is not in the table above. Both functions answer it with a fixed text and not with a null
  // pointer, so a caller can print the result of a cast number directly.
  EXPECT_STREQ(error_message(static_cast<Error>(99)), "unknown error");
  EXPECT_STREQ(error_name(static_cast<Error>(99)), "UNKNOWN_ERROR");
  EXPECT_STREQ(error_message(Error::Open), "the file could not be opened");
}

std::vector<uint8_t> as_bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Encoded by the reference encoder of the test support. Tests that compare a saved file with this
// need the library's encoder to give the very same bytes, not merely a stream that decodes alike.
// The result is dereferenced at once, so `plain` must be something the reference can encode.
std::string stream_of(const std::string& plain) {
  auto s = reference_encode(reinterpret_cast<const uint8_t*>(plain.data()), plain.size());
  return std::string(s->begin(), s->end());
}

// An archive is made empty, opened, filled from memory and from a file, saved once and compared
// byte by byte with the expected file. Five adds succeed but four members result, since the second
// art/b.fsh takes the place of the first at index 1.
TEST(Library, creates_adds_replaces_and_saves_with_folders_in_names) {
  TempDir dir;
  const std::string path = (dir / "new.viv").string();
  const std::string text(3000, 'q');
  dir.write("loose/b.fsh", "from a file");
  {
    Archive archive;
    ASSERT_EQ(archive.create(path, ArchiveForm::Aligned), Error::Ok);
    EXPECT_EQ(archive.create(path), Error::Exists) << "an existing file is never made anew";
    ASSERT_EQ(archive.open(path), Error::Ok);
    // Set again after the open, so that the save is aligned whatever form an empty table is taken
    // for.
    archive.set_form(ArchiveForm::Aligned);
    EXPECT_TRUE(archive.members().empty());
    ASSERT_EQ(archive.add("art/cars/a.fsh", as_bytes(text), Storage::Compressed), Error::Ok);
    ASSERT_EQ(archive.add_file("art/b.fsh", (dir / "loose/b.fsh").string()), Error::Ok);
    ASSERT_EQ(archive.add("empty.txt", {}), Error::Ok);
    // Storage::Compressed is a wish, not an order: these two bytes are expected in the file as a
    // plain "ab".
    ASSERT_EQ(archive.add("tiny", as_bytes("ab"), Storage::Compressed), Error::Ok);
    ASSERT_EQ(archive.add("art/b.fsh", as_bytes("replaced")), Error::Ok);  // same name: replaced in place
    EXPECT_EQ(archive.add("", as_bytes("x")), Error::FileName);
    // A loose file that is not there is refused as it is added, with FileName and not with Open or
    // Read. One that vanishes between the add and the save gives Error::Read at the save.
    EXPECT_EQ(archive.add_file("missing", (dir / "none.txt").string()), Error::FileName);
    ASSERT_EQ(archive.save(), Error::Ok);
    EXPECT_FALSE(dir.exists("new.viv.bak"));
    const std::vector<ArchiveMember> members = archive.members();
    ASSERT_EQ(members.size(), 4u);
    EXPECT_EQ(members[0].name, "art/cars/a.fsh");
    EXPECT_TRUE(members[0].compressed);
    EXPECT_EQ(members[0].decoded_size, 3000u);
    EXPECT_FALSE(members[1].compressed);
    EXPECT_EQ(members[1].decoded_size, 0u);
  }
  EXPECT_EQ(dir.read("new.viv"), build_archive(Form::Aligned, {{"art/cars/a.fsh", stream_of(text)},
                                                               {"art/b.fsh", "replaced"},
                                                               {"empty.txt", ""},
                                                               {"tiny", "ab"}}));
}

// remove takes its text as one exact name. remove_matching takes masks and sets `removed` even
// when nothing fits, as the 0 after *.zip shows. Both change the open archive alone until save
// writes the file.
TEST(Library, removes_by_name_and_by_mask_and_converts_in_place_with_a_backup) {
  TempDir dir;
  const std::vector<Member> members = {{"a b.txt", "aaaa"}, {"b.fsh", "bbbb"}, {"c.fsh", "cccc"}, {"d.txt", "dddd"}};
  const std::string original = build_archive(Form::Plain, members);
  dir.write("a.viv", original);
  Archive archive;
  ASSERT_EQ(archive.open((dir / "a.viv").string()), Error::Ok);
  EXPECT_EQ(archive.remove("a b.txt"), Error::Ok) << "a name with a space is one name";
  EXPECT_EQ(archive.remove("a b.txt"), Error::FileName);
  size_t removed = 0;
  EXPECT_EQ(archive.remove_matching("*.fsh", &removed), Error::Ok);
  EXPECT_EQ(removed, 2u);
  EXPECT_EQ(archive.remove_matching("*.zip", &removed), Error::FileName);
  EXPECT_EQ(removed, 0u);
  EXPECT_EQ(dir.read("a.viv"), original) << "nothing reaches the disk before save";
  archive.set_form(ArchiveForm::Bigviv);
  ASSERT_EQ(archive.save(true), Error::Ok);
  EXPECT_EQ(dir.read("a.viv"), build_archive(Form::Bigviv, {{"d.txt", "dddd"}}));
  EXPECT_EQ(dir.read("a.viv.bak"), original);
  EXPECT_EQ(archive.form(), ArchiveForm::Bigviv);
  std::vector<uint8_t> bytes;
  // After the save the archive reads from the file just written: index 0 is now d.txt, the one
  // member left of four.
  ASSERT_EQ(archive.read_member(0, &bytes), Error::Ok);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "dddd");
  // A later save keeps the first backup.
  ASSERT_EQ(archive.add("e.txt", as_bytes("eeee")), Error::Ok);
  ASSERT_EQ(archive.save(true), Error::Ok);
  // The second save does not refresh the backup: a.viv.bak is still the plain archive of four
  // members, not the Bigviv one that this save replaced.
  EXPECT_EQ(dir.read("a.viv.bak"), original);
}

// Progress is told once per member, with the member bytes written so far; headers are not counted.
// Here the total is 1000 + 1001 + 1002 + 1003 + 1004 + 9 = 5019, and the third call reports 3003.
// A cancel keeps the unsaved changes, so the same archive can be saved later.
TEST(Library, a_cancelled_save_or_write_leaves_everything_as_it_was) {
  TempDir dir;
  std::vector<Member> members;
  for (int i = 0; i < 5; ++i) {
    std::string name = "m";
    name.append(std::to_string(i));
    members.push_back({name, std::string(1000 + i, static_cast<char>('a' + i))});
  }
  const std::string original = build_archive(Form::Plain, members);
  dir.write("a.viv", original);
  Archive archive;
  ASSERT_EQ(archive.open((dir / "a.viv").string()), Error::Ok);
  ASSERT_EQ(archive.add("new", as_bytes("new bytes")), Error::Ok);
  std::vector<std::pair<uint64_t, uint64_t>> seen;
  // Returns false on its third call, when `seen` already holds three entries. Exactly three
  // entries afterwards mean that no further call followed the refusal.
  const Progress stop_at_third = [&seen](uint64_t done, uint64_t total) {
    seen.emplace_back(done, total);
    return seen.size() < 3;
  };
  EXPECT_EQ(archive.save(true, stop_at_third), Error::Cancelled);
  ASSERT_EQ(seen.size(), 3u);
  const uint64_t total = 1000 + 1001 + 1002 + 1003 + 1004 + 9;
  EXPECT_EQ(seen[0], std::make_pair(uint64_t{1000}, total));
  EXPECT_EQ(seen[2], std::make_pair(uint64_t{1000 + 1001 + 1002}, total));
  EXPECT_EQ(dir.read("a.viv"), original);
  EXPECT_EQ(dir.files(), std::vector<std::string>{"a.viv"}) << "no backup, no temporary file left";
  EXPECT_EQ(archive.members().size(), 6u) << "the open archive keeps its changes";
  // Without this, `seen` would hold four entries at the first call of the next run, which would
  // then stop at the first member and not at the third.
  seen.clear();
  EXPECT_EQ(archive.write((dir / "copy.viv").string(), ArchiveForm::Aligned, stop_at_third), Error::Cancelled);
  EXPECT_EQ(dir.files(), std::vector<std::string>{"a.viv"});
  // Allowed to finish, the same calls write everything.
  uint64_t last = 0;
  // The comma expression stores `done` and yields true, the sign to go on. Since `last` must end
  // at the total, the final member is told too.
  ASSERT_EQ(archive.save(false, [&last](uint64_t done, uint64_t) { return (last = done), true; }), Error::Ok);
  EXPECT_EQ(last, total);
  members.push_back({"new", "new bytes"});
  EXPECT_EQ(dir.read("a.viv"), build_archive(Form::Plain, members));
}

// Names that would leave the folder, ../escape.txt and /abs.txt, are passed over and the rest is
// written, but the call still answers Error::Write: a caller has to look at `skipped` to learn
// which members are lacking. Extracting two levels down keeps a name that climbs one level inside
// the temporary folder, where the test can see it.
TEST(Library, extracts_into_a_folder_and_reports_what_it_would_not_write) {
  TempDir dir;
  const std::string text(5000, 'z');
  dir.write("a.viv", build_archive(Form::Plain, {{"art/a.fsh", stream_of(text)},
                                                 {"../escape.txt", "out"},
                                                 {"/abs.txt", "abs"},
                                                 {"plain.txt", "plain"}}));
  Archive archive;
  ASSERT_EQ(archive.open((dir / "a.viv").string()), Error::Ok);
  std::vector<SkippedMember> skipped;
  EXPECT_EQ(archive.extract("*", (dir / "out/deeper").string(), true, &skipped), Error::Write);
  EXPECT_EQ(dir.read("out/deeper/art/a.fsh"), text);
  EXPECT_EQ(dir.read("out/deeper/plain.txt"), "plain");
  EXPECT_FALSE(dir.exists("out/escape.txt"));
  ASSERT_EQ(skipped.size(), 2u);
  EXPECT_EQ(skipped[0].name, "../escape.txt");
  EXPECT_EQ(skipped[0].reason, "unsafe name");
  EXPECT_EQ(skipped[1].name, "/abs.txt");
  // As stored, one mask of several, and nothing that fits.
  EXPECT_EQ(archive.extract("*.fsh plain.txt", (dir / "raw").string(), false), Error::Ok);
  EXPECT_EQ(dir.read("raw/art/a.fsh"), stream_of(text));
  EXPECT_EQ(archive.extract("*.zip", (dir / "raw").string()), Error::FileName);
}

// Members added since the last save have no place in the file yet, so extract refuses them one by
// one, while the saved member beside them is still written. After the save the same mask gives all
// three.
TEST(Library, a_member_not_yet_saved_is_not_extracted_from_bytes_that_are_not_its_own) {
  TempDir dir;
  dir.write("a.viv", build_archive(Form::Plain, {{"old.txt", "old bytes"}}));
  dir.write("loose.txt", "loose bytes");
  Archive archive;
  ASSERT_EQ(archive.open((dir / "a.viv").string()), Error::Ok);
  ASSERT_EQ(archive.add("new.txt", {'a', 'b', 'c'}), Error::Ok);
  ASSERT_EQ(archive.add_file("file.txt", (dir / "loose.txt").string()), Error::Ok);
  std::vector<SkippedMember> skipped;
  EXPECT_EQ(archive.extract("*", (dir / "out").string(), true, &skipped), Error::Write);
  EXPECT_EQ(dir.read("out/old.txt"), "old bytes");
  EXPECT_FALSE(dir.exists("out/new.txt"));
  EXPECT_FALSE(dir.exists("out/file.txt"));
  ASSERT_EQ(skipped.size(), 2u);
  EXPECT_EQ(skipped[0].name, "new.txt");
  EXPECT_EQ(skipped[0].reason, "it is not in the archive's file until the archive is saved");
  // Once saved they are the archive's, and come out as they went in.
  ASSERT_EQ(archive.save(), Error::Ok);
  EXPECT_EQ(archive.extract("*", (dir / "saved").string()), Error::Ok);
  EXPECT_EQ(dir.read("saved/new.txt"), "abc");
  EXPECT_EQ(dir.read("saved/file.txt"), "loose bytes");
}

// Neither refusal is about a name that leaves the folder: `d` collides with a folder that already
// holds a file, and `e/` ends in a slash with nothing after it. `ok`, last in the table, shows
// that the run goes on past both.
TEST(Library, extraction_tells_of_members_the_file_system_refused) {
  TempDir dir;
  dir.write("a.viv", build_archive(Form::Plain, {{"d", "data"}, {"e/", "no file"}, {"ok", "fine"}}));
  dir.write("out/d/inside", "kept");
  Archive archive;
  ASSERT_EQ(archive.open((dir / "a.viv").string()), Error::Ok);
  std::vector<SkippedMember> skipped;
  EXPECT_EQ(archive.extract("*", (dir / "out").string(), true, &skipped), Error::Write);
  ASSERT_EQ(skipped.size(), 2u);
  EXPECT_EQ(skipped[0].name, "d");
  EXPECT_EQ(skipped[0].reason, "a folder of that name is in the way");
  EXPECT_EQ(skipped[1].name, "e/");
  EXPECT_EQ(skipped[1].reason, "its name names no file");
  EXPECT_EQ(dir.read("out/ok"), "fine");
  EXPECT_EQ(dir.read("out/d/inside"), "kept");
  EXPECT_FALSE(dir.exists("out/e"));
}

// With sixteen zero bytes after it the stream is still decoded. With 100000 of them the member is
// far longer than a stream for 40 bytes can be, so what looks like a header is not believed and
// the bytes come back as they are. Decoding is asked for both times, and both times the answer is
// Ok.
TEST(Library, a_member_longer_than_any_stream_it_declares_is_read_as_stored) {
  TempDir dir;
  const std::string text(40, 'w');
  const std::string padded = stream_of(text) + std::string(16, '\0');
  const std::string overlong = stream_of(text) + std::string(100000, '\0');
  dir.write("a.viv", build_archive(Form::Plain, {{"padded", padded}, {"overlong", overlong}}));
  Archive archive;
  ASSERT_EQ(archive.open((dir / "a.viv").string()), Error::Ok);
  std::vector<uint8_t> bytes;
  ASSERT_EQ(archive.read_member(0, &bytes, true), Error::Ok);
  EXPECT_EQ(bytes, as_bytes(text));
  ASSERT_EQ(archive.read_member(1, &bytes, true), Error::Ok);
  EXPECT_EQ(bytes, as_bytes(overlong));
}

// Extraction goes into the archive's own folder, so the member a.viv aims at the very file being
// read. The second member would pass through `in`, a link to elsewhere/, and land outside the
// folder asked for. Both are skipped in table order, each with its own reason.
TEST(Library, extraction_never_writes_over_the_archive_nor_through_a_link) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links: neither std::filesystem on Windows nor Wine can make them";
#endif
  TempDir dir;
  const std::string archive_bytes = build_archive(Form::Plain, {{"a.viv", "not the archive"}, {"in/x.txt", "x"}});
  dir.write("a.viv", archive_bytes);
  dir.write("elsewhere/keep.txt", "kept");
  std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "in");
  Archive archive;
  ASSERT_EQ(archive.open((dir / "a.viv").string()), Error::Ok);
  std::vector<SkippedMember> skipped;
  EXPECT_EQ(archive.extract("*", dir.str(), true, &skipped), Error::Write);
  EXPECT_EQ(dir.read("a.viv"), archive_bytes);
  EXPECT_FALSE(dir.exists("elsewhere/x.txt"));
  ASSERT_EQ(skipped.size(), 2u);
  EXPECT_EQ(skipped[0].reason, "it is the archive being read");
  EXPECT_EQ(skipped[1].reason, "a folder on its path is a link");
}

TEST(Library, extraction_tells_each_file_it_wrote_by_its_path_as_shown) {
  TempDir dir;
  dir.write("a.viv", build_archive(Form::Plain, {{"a.fsh", "A"}, {"../up.txt", "no"}, {"sub/b.txt", "B"}}));
  Archive archive;
  ASSERT_EQ(archive.open((dir / "a.viv").string()), Error::Ok);
  const std::string folder = (dir / "out").string();
  // Only the joint between the folder and the member's name takes the platform's separator; the
  // slashes within the member's name stay. On Windows the second path therefore ends in
  // out\sub/b.txt.
  const char sep = static_cast<char>(std::filesystem::path::preferred_separator);
  std::vector<std::string> events;
  ExtractOptions options;
  options.on_written = [&events](const std::string& path) { events.push_back("wrote " + path); };
  options.on_skipped = [&events](const SkippedMember& m) { events.push_back("skipped " + m.name); };
  EXPECT_EQ(archive.extract("*", folder, options), Error::Write);
  // In table order, each as it happens, and only once its file is complete.
  EXPECT_EQ(events, (std::vector<std::string>{"wrote " + folder + sep + "a.fsh", "skipped ../up.txt",
                                              "wrote " + folder + sep + "sub/b.txt"}));
  EXPECT_EQ(dir.read("out/a.fsh"), "A");
  EXPECT_EQ(dir.read("out/sub/b.txt"), "B");
}

// With own_folder set, the folder comes into being only when there is a file to write, and a link
// in its place is refused. `skipped` gathers across the calls, so index 0 is ../up.txt from the
// first one and index 1 is the x.txt that met the link.
TEST(Library, an_own_folder_is_made_late_and_never_followed_through_a_link) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links: neither std::filesystem on Windows nor Wine can make them";
#endif
  TempDir dir;
  dir.write("a.viv", build_archive(Form::Plain, {{"../up.txt", "no"}, {"x.txt", "x"}}));
  dir.write("elsewhere/keep.txt", "kept");
  std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "linked");
  Archive archive;
  ASSERT_EQ(archive.open((dir / "a.viv").string()), Error::Ok);
  ExtractOptions own;
  own.own_folder = true;
  std::vector<SkippedMember> skipped;
  own.on_skipped = [&skipped](const SkippedMember& m) { skipped.push_back(m); };
  // Nothing to write: the folder is not made at all.
  EXPECT_EQ(archive.extract("../up.txt", (dir / "made").string(), own), Error::Write);
  EXPECT_FALSE(dir.exists("made"));
  EXPECT_EQ(archive.extract("x.txt", (dir / "made").string(), own), Error::Ok);
  EXPECT_EQ(dir.read("made/x.txt"), "x");
  // A link of its name is not followed, where a folder the caller names would be.
  EXPECT_EQ(archive.extract("x.txt", (dir / "linked").string(), own), Error::Write);
  EXPECT_FALSE(dir.exists("elsewhere/x.txt"));
  ASSERT_EQ(skipped.size(), 2u);
  EXPECT_EQ(skipped[1].reason, "a folder on its path is a link");
  EXPECT_EQ(archive.extract("x.txt", (dir / "linked").string(), ExtractOptions()), Error::Ok);
  EXPECT_EQ(dir.read("elsewhere/x.txt"), "x");
}

TEST(Library, extraction_for_the_image_tool_writes_nothing_in_its_name) {
  TempDir dir;
  const std::string tool_name = image_tool_name();
  dir.write("a.viv", build_archive(Form::Plain, {{tool_name, "not a tool"}, {"a.fsh", "A"}}));
  dir.write("bin/" + tool_name, "the tool");
  Archive archive;
  ASSERT_EQ(archive.open((dir / "a.viv").string()), Error::Ok);
  ExtractOptions options;
  options.for_image_tool = true;
  // The tool lies in bin/, but the member is refused in out/ as well: bearing the tool's name is
  // enough.
  options.image_tool = (dir / "bin" / tool_name).string();
  std::vector<SkippedMember> skipped;
  options.on_skipped = [&skipped](const SkippedMember& m) { skipped.push_back(m); };
  EXPECT_EQ(archive.extract("*", (dir / "out").string(), options), Error::Write);
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0].name, tool_name);
  EXPECT_EQ(skipped[0].reason, "it is the image tool");
  EXPECT_EQ(dir.read("out/a.fsh"), "A");
  // Nor over the tool's own file.
  EXPECT_EQ(archive.extract("a.fsh", (dir / "bin").string(), options), Error::Ok);
  EXPECT_EQ(dir.read("bin/" + tool_name), "the tool");
  // Without the tool in view, a member of that name is just a file.
  EXPECT_EQ(archive.extract(tool_name, (dir / "plain").string(), ExtractOptions()), Error::Ok);
  EXPECT_EQ(dir.read("plain/" + tool_name), "not a tool");
}

// The same four members are read as a whole and by ranges. members(first, count) must give what
// the full list has at those places, field by field, so that a listing can be built up piece by
// piece.
TEST(Library, members_come_whole_or_a_piece_at_a_time) {
  TempDir dir;
  // A stream whose header is 8 bytes long (bit 0 of its first byte set).
  const std::string long_header = bytes({0x11, 0xFB, 0, 0, 10, 0, 0, 0, 0x19, 0, 'a', 0xFC});
  dir.write("a.viv", build_archive(Form::Plain, {{"m0", "0"}, {"m1", kStream}, {"m2", long_header}, {"m3", "33"}}));
  Archive archive;
  ASSERT_EQ(archive.open((dir / "a.viv").string()), Error::Ok);
  EXPECT_EQ(archive.member_count(), 4u);
  const std::vector<ArchiveMember> all = archive.members();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_TRUE(all[1].compressed);
  EXPECT_EQ(all[1].decoded_size, 10u);
  EXPECT_TRUE(all[2].compressed);
  EXPECT_EQ(all[2].decoded_size, 10u);
  EXPECT_FALSE(all[3].compressed);
  EXPECT_EQ(all[3].decoded_size, 0u);
  const std::vector<ArchiveMember> middle = archive.members(1, 2);
  ASSERT_EQ(middle.size(), 2u);
  for (size_t i = 0; i < middle.size(); ++i) {
    EXPECT_EQ(middle[i].name, all[1 + i].name);
    EXPECT_EQ(middle[i].offset, all[1 + i].offset);
    EXPECT_EQ(middle[i].size, all[1 + i].size);
    EXPECT_EQ(middle[i].compressed, all[1 + i].compressed);
    EXPECT_EQ(middle[i].decoded_size, all[1 + i].decoded_size);
  }
  // A count that runs past the end is cut: of 100 asked for from index 3, one is there. A start
  // equal to the member count gives an empty list, not an error.
  EXPECT_EQ(archive.members(3, 100).size(), 1u);
  EXPECT_TRUE(archive.members(4, 1).empty());
  // Indices close up after a removal: what was at 1 is now at 0, so an index kept from before no
  // longer fits.
  ASSERT_EQ(archive.remove("m0"), Error::Ok);
  EXPECT_EQ(archive.member_count(), 3u);
  EXPECT_EQ(archive.members(0, 1).at(0).name, "m1");
}

// A closed archive gives an empty list of members and answers the other calls here with Failure.
// The failed open of not.viv leaves it closed, while create leaves it open without a separate call
// to open.
TEST(Library, is_open_from_open_or_create_until_close) {
  TempDir dir;
  dir.write("a.viv", build_archive(Form::Plain, {{"m", "mmmm"}}));
  dir.write("not.viv", "no archive at all");
  Archive archive;
  EXPECT_FALSE(archive.is_open());
  ASSERT_EQ(archive.open((dir / "a.viv").string()), Error::Ok);
  EXPECT_TRUE(archive.is_open());
  archive.close();
  EXPECT_FALSE(archive.is_open());
  EXPECT_TRUE(archive.members().empty());
  std::vector<uint8_t> bytes;
  EXPECT_EQ(archive.read_member(0, &bytes), Error::Failure);
  EXPECT_EQ(archive.save(), Error::Failure);
  EXPECT_EQ(archive.add("x", as_bytes("x")), Error::Failure) << "no archive to add to";
  EXPECT_EQ(archive.remove_matching("*"), Error::Failure);
  EXPECT_NE(archive.open((dir / "not.viv").string()), Error::Ok);
  EXPECT_FALSE(archive.is_open());
  ASSERT_EQ(archive.create((dir / "new.viv").string()), Error::Ok);
  EXPECT_TRUE(archive.is_open());
  archive.close();
  EXPECT_EQ(dir.read("a.viv"), build_archive(Form::Plain, {{"m", "mmmm"}})) << "closing writes nothing";
}

// Indices are needed where a name is not enough: a.fsh is there twice. find gives every index that
// fits in table order, replace_file changes just the one it is given, and append_file adds at the
// end even when the name exists, where add would replace.
TEST(Library, finds_members_by_name_or_mask_replaces_the_one_chosen_and_appends) {
  TempDir dir;
  dir.write("a.viv", build_archive(Form::Plain, {{"a.fsh", "1"}, {"b.fsh", "2"}, {"a.fsh", "3"}}));
  dir.write("new.txt", "new bytes");
  Archive archive;
  ASSERT_EQ(archive.open((dir / "a.viv").string()), Error::Ok);
  // Masks are separated by spaces, and one that fits nothing does no harm: `zz b.fsh` finds index
  // 1. Letters must match in case, and an empty mask finds nothing.
  const struct {
    const char* mask;
    std::vector<size_t> found;
  } cases[] = {
      {"a.fsh", {0, 2}}, {"*.fsh", {0, 1, 2}}, {"zz b.fsh", {1}}, {"A.FSH", {}}, {"", {}}, {"?.fsh", {0, 1, 2}},
  };
  for (const auto& c : cases) EXPECT_EQ(archive.find(c.mask), c.found) << c.mask;
  EXPECT_EQ(archive.member_name(1), "b.fsh");
  EXPECT_EQ(archive.member_name(3), "");
  // Of two members of one name, the second is the one replaced here.
  ASSERT_EQ(archive.replace_file(2, (dir / "new.txt").string()), Error::Ok);
  EXPECT_EQ(archive.replace_file(3, (dir / "new.txt").string()), Error::Bounds);
  EXPECT_EQ(archive.replace_file(0, (dir / "none.txt").string()), Error::FileName);
  // A second member of a name that exists, at the end.
  ASSERT_EQ(archive.append_file("b.fsh", (dir / "new.txt").string()), Error::Ok);
  EXPECT_EQ(archive.find("b.fsh"), (std::vector<size_t>{1, 3}));
  EXPECT_EQ(archive.append_file("c.fsh", (dir / "none.txt").string()), Error::FileName);
  ASSERT_EQ(archive.save(), Error::Ok);
  EXPECT_EQ(dir.read("a.viv"),
            build_archive(Form::Plain,
                          {{"a.fsh", "1"}, {"b.fsh", "2"}, {"a.fsh", "new bytes"}, {"b.fsh", "new bytes"}}));
}

// One path string, two readings. PathForm::Listed takes a\b as a single file name; PathForm::Typed
// takes the backslash for a separator and reaches d/a/b. The contents of the two files tell which
// one was read.
TEST(Library, a_listed_path_names_its_file_by_slashes_alone) {
#ifdef _WIN32
  GTEST_SKIP() << "a name that holds a backslash: Windows names cannot";
#endif
  TempDir dir;
  dir.write("a.viv", build_archive(Form::Plain, {{"x", "old"}}));
  dir.write("d/a\\b", "named with a backslash");
  dir.write("d/a/b", "below the folder a");
  Archive archive;
  ASSERT_EQ(archive.open((dir / "a.viv").string()), Error::Ok);
  const std::string path = (dir / "d").string() + "/a\\b";
  const CompressionLevel level = CompressionLevel::Standard;
  ASSERT_EQ(archive.append_file("listed", path, Storage::Stored, level, PathForm::Listed), Error::Ok);
  ASSERT_EQ(archive.append_file("typed", path, Storage::Stored, level, PathForm::Typed), Error::Ok);
  ASSERT_EQ(archive.replace_file(0, path, Storage::Stored, level, PathForm::Listed), Error::Ok);
  EXPECT_EQ(archive.append_file("none", path + "x", Storage::Stored, level, PathForm::Listed), Error::FileName);
  ASSERT_EQ(archive.save(), Error::Ok);
  EXPECT_EQ(dir.read("a.viv"), build_archive(Form::Plain, {{"x", "named with a backslash"},
                                                           {"listed", "named with a backslash"},
                                                           {"typed", "below the folder a"}}));
}

// Each removal works on what the earlier ones left, though nothing is saved in between. `a1` was
// picked by `a*`, so asking for it again finds nothing, and the `*` after it picks just b and c.
TEST(Library, removals_in_a_row_tell_each_name_and_pass_over_what_they_picked) {
  TempDir dir;
  dir.write("a.viv", build_archive(Form::Plain, {{"a1", "1"}, {"b", "2"}, {"a2", "3"}, {"c", "4"}}));
  Archive archive;
  ASSERT_EQ(archive.open((dir / "a.viv").string()), Error::Ok);
  std::string told;
  const auto tell = [&told](std::string_view name) { told.append(name).push_back(';'); };
  size_t removed = 0;
  ASSERT_EQ(archive.remove_matching("a*", &removed, tell), Error::Ok);
  EXPECT_EQ(removed, 2u);
  EXPECT_EQ(archive.remove_matching("a1", &removed, tell), Error::FileName) << "picked already";
  EXPECT_EQ(removed, 0u);
  ASSERT_EQ(archive.remove_matching("*", &removed, tell), Error::Ok);
  EXPECT_EQ(removed, 2u);
  EXPECT_EQ(told, "a1;a2;b;c;");
  EXPECT_EQ(archive.remove_matching("*"), Error::FileName);
  EXPECT_TRUE(archive.members().empty());
  ASSERT_EQ(archive.add("d", as_bytes("dd")), Error::Ok);
  EXPECT_EQ(archive.find("d"), std::vector<size_t>{0});
  ASSERT_EQ(archive.save(), Error::Ok);
  EXPECT_EQ(dir.read("a.viv"), build_archive(Form::Plain, {{"d", "dd"}}));
}

TEST(Library, extraction_tells_each_member_it_passes_over_as_it_goes) {
  TempDir dir;
  const std::string text(3000, 'k');
  dir.write("a.viv", build_archive(Form::Plain, {{"../up.txt", "u"}, {"k.fsh", stream_of(text)}, {"/abs", "a"}}));
  Archive archive;
  ASSERT_EQ(archive.open((dir / "a.viv").string()), Error::Ok);
  std::vector<std::string> told;
  ExtractOptions options;
  options.decode = false;
  // The file out/k.fsh serves as a clock: it is not there yet when ../up.txt is passed over and it
  // is there when /abs is, which places both calls around the write in table order.
  options.on_skipped = [&told, &dir](const SkippedMember& member) {
    // Told before the members after it are written.
    told.push_back(member.name + (dir.exists("out/k.fsh") ? " after k" : " before k"));
  };
  EXPECT_EQ(archive.extract("*", (dir / "out").string(), options), Error::Write);
  EXPECT_EQ(told, (std::vector<std::string>{"../up.txt before k", "/abs after k"}));
  EXPECT_EQ(dir.read("out/k.fsh"), stream_of(text)) << "written as stored";
  EXPECT_EQ(archive.extract("k.fsh", (dir / "out").string(), ExtractOptions{}), Error::Ok);
  EXPECT_EQ(dir.read("out/k.fsh"), text);
}

// Each failure leaves the archive open with its changes, so one archive goes through all of them.
// In last_error(), `step` is a short fixed word, `path` the file the call meant to write, and
// `other_path` the one that stood in the way or could not be read.
TEST(Library, a_failed_save_tells_its_step_and_what_it_concerns) {
  TempDir dir;
  const std::string original = build_archive(Form::Plain, {{"m", "mmmm"}});
  dir.write("a.viv", original);
  dir.write("complete.viv", original);
  dir.write("partial.viv", std::string(40, '\0'));
  dir.write("loose.txt", "loose");
  const std::string archive_path = (dir / "a.viv").string();
  Archive archive;
  ASSERT_EQ(archive.open(archive_path), Error::Ok);
  ASSERT_EQ(archive.add("n", as_bytes("nn")), Error::Ok);
  // What is in the staged file's way: the archive itself, a complete
  // archive, or anything else.
  const struct {
    const char* staging;
    const char* step;
  } in_the_way[] = {{"a.viv", "staging-is-archive"},
                    {"complete.viv", "staging-complete"},
                    {"partial.viv", "staging-incomplete"}};
  for (const auto& c : in_the_way) {
    SCOPED_TRACE(c.staging);
    SaveOptions options;
    options.staging = (dir / c.staging).string();
    EXPECT_EQ(archive.save(options), Error::Failure);
    const ErrorDetail detail = archive.last_error();
    EXPECT_EQ(detail.code, Error::Failure);
    EXPECT_EQ(detail.step, c.step);
    EXPECT_EQ(detail.path, archive_path);
    EXPECT_EQ(detail.other_path, options.staging);
    // The staged file has to be made afresh, so even a complete archive in its place gives EEXIST;
    // only the step tells the three cases apart.
    EXPECT_EQ(detail.system_error, EEXIST);
    EXPECT_TRUE(archive.is_open());
  }
  // A loose file that is gone by the save: the member by its index, and the file.
  const std::string loose = (dir / "loose.txt").string();
  ASSERT_EQ(archive.add_file("l", loose), Error::Ok);
  // The bytes of a file given to add_file are read at the save, so one deleted in between fails
  // there. Its index is 2, after m and n.
  std::filesystem::remove(loose);
  EXPECT_EQ(archive.save(), Error::Read);
  ErrorDetail detail = archive.last_error();
  EXPECT_EQ(detail.step, "load");
  EXPECT_EQ(detail.member, 2u);
  EXPECT_EQ(detail.other_path, loose);
  EXPECT_EQ(detail.path, archive_path);
  // The same failure of `write` concerns the file being written.
  EXPECT_EQ(archive.write((dir / "out.viv").string(), ArchiveForm::Plain), Error::Read);
  detail = archive.last_error();
  EXPECT_EQ(detail.step, "load");
  EXPECT_EQ(detail.path, (dir / "out.viv").string());
  EXPECT_EQ(dir.read("a.viv"), original);
}

// Two bounds of one variant are met in turn: 1 << 24 = 16777216 for the size and 0xFFFF = 65535
// for the members. `number` carries the bound itself, not the count of 65536 that went past it.
// After both refusals the file is still the empty archive that create made.
TEST(Library, a_save_past_what_the_variant_holds_tells_the_bound) {
  TempDir dir;
  Archive archive;
  ASSERT_EQ(archive.create((dir / "c.viv").string(), ArchiveVariant::C0fb), Error::Ok);
  // One member too large for a 24-bit archive.
  ASSERT_EQ(archive.add("big", std::vector<uint8_t>(size_t{1} << 24, 'b')), Error::Ok);
  EXPECT_EQ(archive.save(), Error::Size);
  ErrorDetail detail = archive.last_error();
  EXPECT_EQ(detail.step, "limit");
  EXPECT_EQ(detail.number, uint64_t{1} << 24);
  // Taken out so that the size no longer stands in the way and the count is what fails next.
  ASSERT_EQ(archive.remove("big"), Error::Ok);
  // One member more than its count can say.
  for (size_t i = 0; i <= 0xFFFF; ++i) ASSERT_EQ(archive.add(std::to_string(i), {}), Error::Ok);
  EXPECT_EQ(archive.save(), Error::Size);
  detail = archive.last_error();
  EXPECT_EQ(detail.step, "count");
  EXPECT_EQ(detail.number, 0xFFFFu);
  EXPECT_EQ(dir.read("c.viv"), bytes({0xC0, 0xFB, 0, 0x80, 0, 0}));
}

// on_encoding gets the index of the member being packed and a number of steps. `kept` at 0 and
// `plain` at 2 are not packed, so neither appears. x and y appear at 1 and 3, with as many steps
// in all as the encoder logs dots when it is run by itself on the same text.
TEST(Library, a_save_tells_the_encoders_progress_member_by_member) {
  TempDir dir;
  dir.write("a.viv", build_archive(Form::Plain, {{"kept", "as it is"}}));
  const std::string x(40000, 'x');
  std::string y;
  for (int i = 0; i < 9000; ++i) y += std::to_string(i * 7);
  // The dots the encoder gives for each member's bytes on its own.
  auto dots_of = [](const std::string& text) {
    std::string dots;
    ConsoleLog log([&dots](std::string_view t) { dots.append(t); });
    std::vector<uint8_t> packed;
    EXPECT_TRUE(refpack_encode(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &packed, &log));
    return dots.size();
  };
  Archive archive;
  ASSERT_EQ(archive.open((dir / "a.viv").string()), Error::Ok);
  ASSERT_EQ(archive.add("x", as_bytes(x), Storage::Compressed), Error::Ok);
  ASSERT_EQ(archive.add("plain", as_bytes(x), Storage::Stored), Error::Ok);
  ASSERT_EQ(archive.add("y", as_bytes(y), Storage::Compressed), Error::Ok);
  std::vector<std::pair<size_t, size_t>> told;
  SaveOptions options;
  options.on_encoding = [&told](size_t member, size_t steps) {
    // Calls for one member come in a row and are summed into one entry. A member that came back
    // later would start a second entry and fail the comparison.
    if (!told.empty() && told.back().first == member) {
      told.back().second += steps;
    } else {
      told.emplace_back(member, steps);
    }
  };
  ASSERT_EQ(archive.save(options), Error::Ok);
  ASSERT_GT(dots_of(x), 0u);
  EXPECT_EQ(told, (std::vector<std::pair<size_t, size_t>>{{1, dots_of(x)}, {3, dots_of(y)}}));
  // Without a callback the save is the same.
  ASSERT_EQ(archive.add("z", as_bytes(x), Storage::Compressed), Error::Ok);
  EXPECT_EQ(archive.save(), Error::Ok);
}

// Three of the four members meet trouble: d finds a folder in its place, e/ names no file, and
// `last` has two of its four bytes. A failed write or read is told through on_failed and then
// again through on_skipped; a name that cannot be a file goes to on_skipped alone. For an
// unreadable member `path` is empty.
TEST(Library, extraction_tells_the_members_it_could_not_write_and_the_files_it_wrote) {
  TempDir dir;
  std::string cut = build_archive(Form::Plain, {{"d", "data"}, {"e/", "no file"}, {"ok", "fine"}, {"last", "1234"}});
  cut.resize(cut.size() - 2);  // the last member's bytes stop short
  dir.write("a.viv", cut);
  dir.write("out/d/inside", "kept");
  dir.write("file.txt", "a file, not a folder");
  Archive archive;
  // The file is now two bytes shorter than its size field says. The code is an error, yet the
  // archive is open and its members can be extracted.
  ASSERT_EQ(archive.open((dir / "a.viv").string()), Error::Viv) << "only the size is wrong";
  std::vector<std::string> told;
  ExtractOptions options;
  options.on_failed = [&told](const FailedMember& m) {
    told.push_back("failed " + std::to_string(static_cast<int>(m.kind)) + " " + m.name + " " + m.path);
  };
  options.on_skipped = [&told](const SkippedMember& m) { told.push_back("skipped " + m.name); };
  options.on_written = [&told](const std::string& path) { told.push_back("written " + path); };
  const std::string out = (dir / "out").string();
  const std::string sep(1, static_cast<char>(std::filesystem::path::preferred_separator));
  EXPECT_EQ(archive.extract("*", out, options), Error::Read);
  const std::vector<std::string> expected = {
      "failed " + std::to_string(static_cast<int>(FailedMember::Kind::NotWritten)) + " d " + out + sep + "d",
      "skipped d",
      "skipped e/",
      "written " + out + sep + "ok",
      "failed " + std::to_string(static_cast<int>(FailedMember::Kind::Unreadable)) + " last ",
      "skipped last",
  };
  EXPECT_EQ(told, expected);
  // A folder that cannot be made: below a file.
  told.clear();
  const std::string below_a_file = (dir / "file.txt" / "sub").string();
  // file.txt is a plain file, so no folder can be made below it. `path` is then the folder that
  // failed, not the file the member would have had.
  EXPECT_EQ(archive.extract("ok", below_a_file, options), Error::Write);
  EXPECT_EQ(told, (std::vector<std::string>{
                      "failed " + std::to_string(static_cast<int>(FailedMember::Kind::FolderNotMade)) + " ok " +
                          below_a_file,
                      "skipped ok"}));
}

// The staged name is first taken, then free. The refused save must keep both files and the pending
// `n`, as the second save writes that same change. Once that succeeds, the staged file is gone and
// the backup holds the original.
TEST(Library, a_staged_save_goes_through_the_file_named_and_never_over_one_that_exists) {
  TempDir dir;
  const std::string original = build_archive(Form::Plain, {{"m", "mmmm"}});
  dir.write("a.viv", original);
  dir.write("stage/keep.viv", "somebody's file");
  Archive archive;
  ASSERT_EQ(archive.open((dir / "a.viv").string()), Error::Ok);
  ASSERT_EQ(archive.add("n", as_bytes("nn")), Error::Ok);
  SaveOptions options;
  options.keep_backup = true;
  options.staging = (dir / "stage/keep.viv").string();
  EXPECT_EQ(archive.save(options), Error::Failure);
  EXPECT_EQ(dir.read("stage/keep.viv"), "somebody's file");
  EXPECT_EQ(dir.read("a.viv"), original);
  EXPECT_TRUE(archive.is_open()) << "nothing was written: the changes are still there";
  options.staging = (dir / "stage/new.viv").string();
  ASSERT_EQ(archive.save(options), Error::Ok);
  const std::string saved = build_archive(Form::Plain, {{"m", "mmmm"}, {"n", "nn"}});
  EXPECT_EQ(dir.read("a.viv"), saved);
  EXPECT_EQ(dir.read("a.viv.bak"), original);
  EXPECT_FALSE(dir.exists("stage/new.viv"));
  EXPECT_TRUE(archive.is_open());
  EXPECT_EQ(archive.members().size(), 2u);
}

TEST(Library, an_open_that_fails_leaves_no_archive_open_unless_only_the_size_is_wrong) {
  TempDir dir;
  // Two members announced, the second record cut short before its offset.
  const std::string whole = build_archive(Form::Plain, {{"a", "1"}, {"b", "2"}});
  // The 16 bytes of the header, the first record of 10 (offset, size, "a" and its zero) and 2
  // bytes of the second offset: 28 in all, so the table ends inside an offset.
  const std::string cut = whole.substr(0, 16 + 4 + 4 + 2 + 2);
  std::string wrong_size = build_archive(Form::Bigviv, {{"a.fsh", "12345"}});
  // Byte 4 is the first after the four-letter mark, where the size field starts; the table and the
  // members' bytes stay as they were.
  wrong_size[4] = 65;
  dir.write("cut.viv", cut);
  dir.write("size.viv", wrong_size);
  dir.write("n.txt", "nn");
  Archive archive;
  EXPECT_EQ(archive.open((dir / "cut.viv").string()), Error::FileDoff);
  EXPECT_FALSE(archive.is_open());
  EXPECT_TRUE(archive.members().empty());
  EXPECT_EQ(archive.add("n", as_bytes("nn")), Error::Failure);
  EXPECT_EQ(archive.add_file("n", (dir / "n.txt").string()), Error::Failure);
  EXPECT_EQ(archive.save(), Error::Failure);
  EXPECT_EQ(dir.read("cut.viv"), cut) << "a half-read table is never written over the file";
  // A size field that does not fit the file: every member is known, and
  // writing the archive anew is how it is mended.
  EXPECT_EQ(archive.open((dir / "size.viv").string()), Error::Viv);
  EXPECT_TRUE(archive.is_open());
  ASSERT_EQ(archive.members().size(), 1u);
  ASSERT_EQ(archive.save(), Error::Ok);
  EXPECT_EQ(dir.read("size.viv"), build_archive(Form::Bigviv, {{"a.fsh", "12345"}}));
}

// Each row is tried on an archive that was opened and closed again. n.txt is really there, so
// Failure comes from the archive being closed; an absent file would give FileName. Opening again
// must show one member: nothing of the refused change is carried over.
TEST(Library, a_closed_archive_refuses_every_change) {
  TempDir dir;
  const std::string original = build_archive(Form::Plain, {{"m", "mmmm"}});
  dir.write("a.viv", original);
  dir.write("n.txt", "nn");
  const std::string loose = (dir / "n.txt").string();
  const struct {
    const char* what;
    std::function<Error(Archive&)> call;
  } cases[] = {
      {"add", [](Archive& a) { return a.add("n", as_bytes("nn")); }},
      {"add_file", [&](Archive& a) { return a.add_file("n", loose); }},
      {"append_file", [&](Archive& a) { return a.append_file("m", loose); }},
      {"replace_file", [&](Archive& a) { return a.replace_file(0, loose); }},
      {"remove", [](Archive& a) { return a.remove("m"); }},
      {"remove_matching", [](Archive& a) { return a.remove_matching("*"); }},
      {"save", [](Archive& a) { return a.save(true); }},
      {"extract", [&](Archive& a) { return a.extract("*", (dir / "out").string()); }},
  };
  for (const auto& c : cases) {
    Archive archive;
    ASSERT_EQ(archive.open((dir / "a.viv").string()), Error::Ok);
    archive.close();
    EXPECT_EQ(c.call(archive), Error::Failure) << c.what;
    ASSERT_EQ(archive.open((dir / "a.viv").string()), Error::Ok);
    EXPECT_EQ(archive.members().size(), 1u) << c.what;
  }
  EXPECT_EQ(dir.read("a.viv"), original);
  EXPECT_FALSE(dir.exists("a.viv.bak"));
  EXPECT_FALSE(dir.exists("out"));
}

// Each row makes its call first after a fresh open and one removal, so that none can lean on an
// earlier call having settled the table.
TEST(Library, every_call_after_a_removal_sees_the_member_gone) {
  TempDir dir;
  dir.write("a.viv", build_archive(Form::Plain, {{"gone", "gggg"}, {"kept", "kkkk"}}));
  dir.write("n.txt", "nn");
  const std::string loose = (dir / "n.txt").string();
  // Each call must find "kept" at index 0, and a name that was removed free.
  const struct {
    const char* what;
    // These return void because the ASSERT macros need it. A failed ASSERT leaves the lambda only,
    // and the loop goes on to the next row.
    std::function<void(Archive&)> check;
  } cases[] = {
      {"member_name", [](Archive& a) { EXPECT_EQ(a.member_name(0), "kept"); }},
      {"find", [](Archive& a) { EXPECT_EQ(a.find("*"), std::vector<size_t>{0}); }},
      {"read_member",
       [](Archive& a) {
         std::vector<uint8_t> bytes;
         ASSERT_EQ(a.read_member(0, &bytes), Error::Ok);
         EXPECT_EQ(bytes, as_bytes("kkkk"));
       }},
      {"add",
       [](Archive& a) {
         ASSERT_EQ(a.add("gone", as_bytes("back")), Error::Ok);
         EXPECT_EQ(a.find("gone"), std::vector<size_t>{1}) << "a new member, not the removed one";
       }},
      {"add_file",
       [&](Archive& a) {
         ASSERT_EQ(a.add_file("gone", loose), Error::Ok);
         EXPECT_EQ(a.find("gone"), std::vector<size_t>{1});
       }},
      {"replace_file",
       [&](Archive& a) {
         ASSERT_EQ(a.replace_file(0, loose), Error::Ok);
         ASSERT_EQ(a.members().size(), 1u);
         EXPECT_EQ(a.members()[0].size, 2u);
       }},
      {"remove", [](Archive& a) { EXPECT_EQ(a.remove("gone"), Error::FileName); }},
      {"extract",
       [&](Archive& a) {
         ASSERT_EQ(a.extract("*", (dir / "out").string()), Error::Ok);
         EXPECT_EQ(dir.read("out/kept"), "kkkk");
         EXPECT_FALSE(dir.exists("out/gone"));
       }},
      {"write",
       [&](Archive& a) {
         ASSERT_EQ(a.write((dir / "copy.viv").string(), ArchiveForm::Plain), Error::Ok);
         EXPECT_EQ(dir.read("copy.viv"), build_archive(Form::Plain, {{"kept", "kkkk"}}));
       }},
      {"save",
       [&](Archive& a) {
         ASSERT_EQ(a.save(), Error::Ok);
         EXPECT_EQ(dir.read("a.viv"), build_archive(Form::Plain, {{"kept", "kkkk"}}));
         // The rows share one file and this one has rewritten it. Putting the removed member back
         // keeps the rows independent of their order.
         dir.write("a.viv", build_archive(Form::Plain, {{"gone", "gggg"}, {"kept", "kkkk"}}));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Archive archive;
    ASSERT_EQ(archive.open((dir / "a.viv").string()), Error::Ok);
    size_t removed = 0;
    ASSERT_EQ(archive.remove_matching("gone", &removed), Error::Ok);
    ASSERT_EQ(removed, 1u);
    c.check(archive);
  }
}

// b is removed before the removal under test starts, and still counts inside its callback: four
// members, with a2 at index 2, where it would be at 1 had the table closed up. Afterwards b, a1
// and a2 are gone together and c is at 0.
TEST(Library, during_its_callbacks_the_archive_holds_still_and_refuses_changes) {
  TempDir dir;
  dir.write("a.viv", build_archive(Form::Plain, {{"a1", "1"}, {"b", "2"}, {"a2", "3"}, {"c", "4"}}));
  Archive archive;
  ASSERT_EQ(archive.open((dir / "a.viv").string()), Error::Ok);
  ASSERT_EQ(archive.remove_matching("b"), Error::Ok);
  std::vector<std::string> told;
  size_t removed = 0;
  ASSERT_EQ(archive.remove_matching("a*", &removed,
                                    [&](std::string_view name) {
                                      // Reading from here must not move the
                                      // members the removal is picking.
                                      EXPECT_EQ(archive.members().size(), 4u);
                                      EXPECT_EQ(archive.member_name(2), "a2");
                                      EXPECT_EQ(archive.add("x", as_bytes("x")), Error::Failure);
                                      EXPECT_EQ(archive.remove("c"), Error::Failure);
                                      EXPECT_EQ(archive.save(), Error::Failure);
                                      told.emplace_back(name);
                                    }),
            Error::Ok);
  EXPECT_EQ(removed, 2u);
  EXPECT_EQ(told, (std::vector<std::string>{"a1", "a2"}));
  ASSERT_EQ(archive.members().size(), 1u);
  EXPECT_EQ(archive.member_name(0), "c");
  // A progress callback may read, not change.
  Error inside = Error::Ok;
  ASSERT_EQ(archive.save(false,
                         [&](uint64_t, uint64_t) {
                           inside = archive.add("y", as_bytes("y"));
                           EXPECT_EQ(archive.members().size(), 1u);
                           return true;
                         }),
            Error::Ok);
  EXPECT_EQ(inside, Error::Failure);
  EXPECT_EQ(dir.read("a.viv"), build_archive(Form::Plain, {{"c", "4"}}));
}

// The save has two members and so two progress calls, hence two refusals; the removal picks `a`
// alone and gives one. The save itself must still succeed with the old form and variant, and a
// refused close must not disturb it.
TEST(Library, the_form_the_variant_and_close_are_refused_inside_a_callback) {
  TempDir dir;
  const std::string original = build_archive(Form::Plain, {{"a", "1"}, {"b", "22"}});
  dir.write("a.viv", original);
  Archive archive;
  ASSERT_EQ(archive.open((dir / "a.viv").string()), Error::Ok);
  // Each change is tried from a save's progress and from a removal's `each`.
  const struct {
    const char* what;
    std::function<Error()> call;
  } changes[] = {
      {"set_form", [&] { return archive.set_form(ArchiveForm::Aligned); }},
      {"set_variant", [&] { return archive.set_variant(ArchiveVariant::Big4); }},
      {"close", [&] { return archive.close(); }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    std::vector<Error> inside;
    ASSERT_EQ(archive.save(false,
                           [&](uint64_t, uint64_t) {
                             inside.push_back(c.call());
                             return true;
                           }),
              Error::Ok);
    ASSERT_EQ(inside.size(), 2u);
    EXPECT_EQ(inside, (std::vector<Error>{Error::Failure, Error::Failure}));
    EXPECT_TRUE(archive.is_open());
    EXPECT_EQ(archive.form(), ArchiveForm::Plain);
    EXPECT_EQ(archive.variant(), ArchiveVariant::Bigf);
    EXPECT_EQ(dir.read("a.viv"), original) << "written as it was: plain BIGF";
    inside.clear();
    ASSERT_EQ(archive.remove_matching("a", nullptr, [&](std::string_view) { inside.push_back(c.call()); }), Error::Ok);
    EXPECT_EQ(inside, std::vector<Error>{Error::Failure});
    EXPECT_TRUE(archive.is_open());
    EXPECT_EQ(archive.form(), ArchiveForm::Plain);
    EXPECT_EQ(archive.variant(), ArchiveVariant::Bigf);
    // Brings `a` back for the next row: the removal was not saved, and opening reads the file
    // anew.
    ASSERT_EQ(archive.open((dir / "a.viv").string()), Error::Ok);
  }
  // Outside a callback each is made.
  EXPECT_EQ(archive.set_form(ArchiveForm::Aligned), Error::Ok);
  EXPECT_EQ(archive.set_variant(ArchiveVariant::Big4), Error::Ok);
  EXPECT_EQ(archive.form(), ArchiveForm::Aligned);
  EXPECT_EQ(archive.variant(), ArchiveVariant::Big4);
  EXPECT_EQ(archive.close(), Error::Ok);
  EXPECT_FALSE(archive.is_open());
}

// The removal is the last call before the two threads start, so their reads are the first to meet
// the changed table. Whatever a read still has to settle after a removal, two reads at once must
// not trip over it. Ten rounds with 20000 members give a clash room to happen.
TEST(Library, calls_that_only_read_may_run_at_once_after_a_removal) {
  TempDir dir;
  std::vector<Member> members;
  // Half the names start with o: odd1, odd3 and so on. Without them 10000 are left, all of which
  // fit `e*`; the number at the end keeps the names apart.
  for (int i = 0; i < 20000; ++i) members.push_back({(i % 2 ? "odd" : "even") + std::to_string(i), "m"});
  dir.write("a.viv", build_archive(Form::Plain, members));
  for (int round = 0; round < 10; ++round) {
    Archive archive;
    ASSERT_EQ(archive.open((dir / "a.viv").string()), Error::Ok);
    ASSERT_EQ(archive.remove_matching("o*"), Error::Ok);
    const Archive& reader = archive;
    size_t found = 0, listed = 0;
    std::thread one([&] { found = reader.find("e*").size(); });
    std::thread two([&] { listed = reader.members().size(); });
    one.join();
    two.join();
    EXPECT_EQ(found, 10000u);
    EXPECT_EQ(listed, 10000u);
    EXPECT_EQ(archive.members().size(), 10000u);
  }
}

TEST(Library, a_created_archive_is_saved_in_the_form_asked_for) {
  TempDir dir;
  Archive archive;
  ASSERT_EQ(archive.create((dir / "new.viv").string(), ArchiveForm::Bigviv), Error::Ok);
  EXPECT_EQ(archive.form(), ArchiveForm::Bigviv);
  ASSERT_EQ(archive.add("a.fsh", as_bytes("12345")), Error::Ok);
  ASSERT_EQ(archive.save(), Error::Ok);
  EXPECT_EQ(dir.read("new.viv"), build_archive(Form::Bigviv, {{"a.fsh", "12345"}}));
}

/// Moves into a folder for as long as it lives.
class InFolder {
 public:
  // previous_ is filled before the body runs, hence before the change. A relative folder is taken
  // from wherever the process is at that moment, which the nested use with ../b builds on. A
  // failed change is not thrown but shown by entered().
  explicit InFolder(const std::string& folder) : previous_(platform::current_directory()) {
    entered_ = platform::change_directory(folder);
  }
  // Nested objects end in reverse order: in_b goes back to a/, then in_a to where the test began.
  // The current directory belongs to the whole process, so leaving it changed would reach the
  // tests that follow.
  ~InFolder() { platform::change_directory(previous_); }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;
  bool entered() const { return entered_; }

 private:
  std::string previous_;
  bool entered_ = false;
};

// Created or opened as g.viv from inside a/, the archive must go on meaning a/g.viv after the
// process moves to b/, which has a g.viv of its own. If the name were looked up again at the save,
// that file would be overwritten, so its bytes are checked at the end. A relative path given to
// write is taken from the directory of that moment and goes to b/.
TEST(Library, an_archive_stays_with_its_file_when_the_current_directory_changes) {
  for (const bool created : {true, false}) {
    SCOPED_TRACE(created ? "created" : "opened");
    TempDir dir;
    const std::string unrelated = build_archive(Form::Plain, {{"other", "keep me"}});
    dir.write("b/g.viv", unrelated);
    std::vector<Member> members;
    if (created) {
      std::filesystem::create_directories(dir / "a");
    } else {
      members.push_back({"m", "mmmm"});
      dir.write("a/g.viv", build_archive(Form::Plain, members));
    }
    {
      // Ends before `dir` does, so the process has left the folder by the time it is cleared away;
      // Windows does not delete a current directory.
      InFolder in_a((dir / "a").string());
      ASSERT_TRUE(in_a.entered());
      Archive archive;
      ASSERT_EQ(created ? archive.create("g.viv") : archive.open("g.viv"), Error::Ok);
      ASSERT_EQ(archive.add("x.fsh", as_bytes("xxxx")), Error::Ok);
      members.push_back({"x.fsh", "xxxx"});
      // Taken before y.fsh is added: the backup made by the second save must hold this state.
      const std::string first = build_archive(Form::Plain, members);
      InFolder in_b("../b");
      ASSERT_TRUE(in_b.entered());
      ASSERT_EQ(archive.save(false), Error::Ok);
      EXPECT_EQ(dir.read("a/g.viv"), first);
      // Read back from its own file, and saved there again with its backup beside it.
      std::vector<uint8_t> bytes;
      // x.fsh is the last member: index 0 when the archive was created, 1 when it was opened with
      // m.
      ASSERT_EQ(archive.read_member(members.size() - 1, &bytes), Error::Ok);
      EXPECT_EQ(bytes, as_bytes("xxxx"));
      ASSERT_EQ(archive.add("y.fsh", as_bytes("yyyy")), Error::Ok);
      members.push_back({"y.fsh", "yyyy"});
      ASSERT_EQ(archive.save(true), Error::Ok);
      EXPECT_EQ(dir.read("a/g.viv.bak"), first);
      ASSERT_EQ(archive.write("copy.viv", ArchiveForm::Plain), Error::Ok) << "a new file goes where it is told";
    }
    EXPECT_EQ(dir.read("a/g.viv"), build_archive(Form::Plain, members));
    EXPECT_EQ(dir.read("b/g.viv"), unrelated);
    EXPECT_EQ(dir.read("b/copy.viv"), build_archive(Form::Plain, members));
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"a/g.viv", "a/g.viv.bak", "b/copy.viv", "b/g.viv"}));
  }
}

#ifndef _WIN32
// The save gets through its members and fails only when the new file should take the archive's
// name. The archive must then be as before: open, reading its old file, with `n` still pending, so
// that a second save needs no new add.
TEST(Library, a_save_whose_last_step_fails_keeps_the_changes_for_the_next) {
  TempDir dir;
  const std::string original = build_archive(Form::Plain, {{"m", "mmmm"}});
  dir.write("a.viv", original);
  Archive archive;
  ASSERT_EQ(archive.open((dir / "a.viv").string()), Error::Ok);
  ASSERT_EQ(archive.add("n", as_bytes("nn")), Error::Ok);
  // The new file is made beside the archive; while it is written, a folder
  // that is not empty takes its name, so that it cannot be renamed into place.
  std::string blocked;
  ASSERT_EQ(archive.save(false,
                         [&](uint64_t, uint64_t) {
                           // Two members mean two calls; the swap is made in the first alone.
                           if (!blocked.empty()) return true;
                           for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
                             // The archive and the new file are all there is in the folder, so
                             // whatever is not a.viv is the one to swap.
                             if (entry.path().filename() != "a.viv") blocked = entry.path().string();
                           }
                           // POSIX lets an open file be removed: the save can go on writing to it
                           // without its name, and only the rename meets the folder.
                           std::filesystem::remove(blocked);
                           std::filesystem::create_directories(blocked + "/in");
                           return true;
                         }),
            Error::Write);
  ASSERT_FALSE(blocked.empty());
  EXPECT_EQ(dir.read("a.viv"), original);
  EXPECT_TRUE(archive.is_open());
  ASSERT_EQ(archive.members().size(), 2u);
  std::vector<uint8_t> bytes;
  ASSERT_EQ(archive.read_member(0, &bytes), Error::Ok) << "the old file is read again";
  EXPECT_EQ(bytes, as_bytes("mmmm"));
  std::filesystem::remove_all(blocked);
  ASSERT_EQ(archive.save(), Error::Ok);
  EXPECT_EQ(dir.read("a.viv"), build_archive(Form::Plain, {{"m", "mmmm"}, {"n", "nn"}}));
}
#endif

}  // namespace

}  // namespace korva::test
