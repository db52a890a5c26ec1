#include "app/command_line.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "app/handlers.h"
#include "app/run_state.h"
#include "base/console_log.h"

namespace korva {

namespace {

constexpr char kNotice[] = "BIGF/RefPack tool (c) 2026 the KORVA developers";
static_assert(sizeof kNotice - 1 + 20 <= 67, "the banner keeps 67 bytes between its bars");
constexpr char kWebAddress[] = "see the KORVA README";

std::string make_banner() {
  const std::string bar(67, '\xCD');
  std::string middle = std::string(14, ' ') + "KORVA " + kNotice;
  middle.resize(67, ' ');
  return "\xC9" + bar + "\xBB\n" + "\xBA" + middle + "\xBA\n" + "\xC8" + bar + "\xBC\n";
}

constexpr char kOptions[] =
    " -l[ist]       file.viv                          = detailed list contents\n"
    " -L[ist]       file.viv                          = quick list contents\n"
    " -e[xtract]    file.viv [file*.fsh*|@files.list] = as compressed\n"
    " -E[xtract]    file.viv [file*.fsh*|@files.list] = as uncompressed\n"
    " -c[ompress]   [file*.fsh|@files.lst]            = compress fsh\n"
    " -u[ncompress] [file*.fsh|@files.lst]            = uncompress fsh\n"
    " -n[ew]        file.viv                          = create a new (small) vivfile\n"
    " -f[find]     file.viv [file*.fsh* file*.o ]     = see if the vivfile has\n"
    "                         any of these filemasks, errorlevel 0 is found\n"
    " -V[convert]   file.viv                          = convert\n"
    "                         to old viv format to new BIGVIV 2k3 format!\n"
    " <-+>v[convert]   file.viv                          =\n"
    "                         convert format to old viv format + quad word alignment\n"
    " -d[elete]     file.viv [file*.fsh*|@files.list] = remove files\n"
    "<-+>a[add]     file.viv [file*.fsh*|@files.list] = add as is, + compresses as\n"
    "                         as adding, or replace if exist as same format\n"
    "                         convert quick BIGVIV format to old viv format\n"
    " -- prefix opts --\n"
    " -s[ilent]                                       = silent execution\n"
    " <-+>r[dir]                                      = extract to folder using vivname\n"
    "                         + runs pixmill - %s\n"
    "\n";

int show_usage() {
  ConsoleLog& log = console();
  log.message("Version 1.10b %s\n\n", kNotice);
  log.message(kOptions, kWebAddress);
  return ERR_HELP;
}

bool starts_with(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// Command words are known by their first two characters.
bool word_is(const char* word, const char* a, const char* b = nullptr, const char* c = nullptr) {
  for (const char* w : {a, b, c}) {
    if (w && word[0] == w[0] && word[0] != '\0' && word[1] == w[1]) return true;
  }
  return false;
}

int dispatch(const char* word, int count, char** rest) {
  Args args(rest, rest + count);
  const std::string w = word;
  if (word_is(word, "-e", "-E")) return count < 2 ? show_usage() : handle_extract(w, args);
  if (word_is(word, "-a", "+a")) return count < 2 ? show_usage() : handle_add(w, args);
  if (word_is(word, "-v", "-V", "+v")) return count < 1 ? show_usage() : handle_convert(w, args);
  if (word_is(word, "-f")) return count < 2 ? show_usage() : handle_find(args);
  if (word_is(word, "-d")) return count < 2 ? show_usage() : handle_delete(args);
  if (word_is(word, "-u")) return count < 1 ? 0 : handle_loose_files(w, args);
  if (word_is(word, "-n")) return count != 1 ? show_usage() : handle_create(args);
  if (word_is(word, "-c")) return count < 1 ? 0 : handle_loose_files(w, args);
  if (word_is(word, "-l", "-L", "+l")) return count < 1 ? show_usage() : handle_list(w, args);
  if (std::strcmp(word, "-gui") == 0) {
    set_silent();
    return 0;
  }
  if (word[0] == '-') return show_usage();
  set_silent();
  return 0;
}

}  // namespace

const char* banner_text() {
  static const std::string banner = make_banner();
  return banner.c_str();
}

int run_command_line(int argc, char** argv) {
  std::fputs(banner_text(), stderr);
  std::fflush(stderr);
  int remaining = argc - 1;
  char** current = argv + 1;
  if (remaining <= 0) {
    set_silent();
    return 0;
  }
  for (;;) {
    const char* a = *current;
    if (std::strcmp(a, "-h") == 0) return show_usage();
    if (std::strcmp(a, "-s") == 0) {
      set_silent();
    } else if (starts_with(a, "-x") || starts_with(a, "-i")) {
      if (remaining <= 3) return 0;
    } else if (starts_with(a, "-r") || starts_with(a, "+r")) {
      extract_mode() = a[0] == '-' ? ExtractToFolder : ExtractToFolderRunTool;
      if (remaining <= 2) return 0;
    } else {
      return dispatch(a, remaining - 1, current + 1);
    }
    --remaining;
    ++current;
    if (remaining == 0) {
      set_silent();
      return 0;
    }
  }
}

}  // namespace korva
