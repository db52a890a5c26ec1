#include "app/command_line.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/handlers.h"
#include "app/run_state.h"
#include "base/console_log.h"
#include "korva/version.h"
#include "platform/platform.h"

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

constexpr char kLongOptions[] =
    " -- long options, before the command word --\n"
    " --help                                          = this text\n"
    " --version                                       = the version of korva\n"
    " --no-banner                                     = no banner on standard error\n"
    "\n";

Error show_usage() {
  ConsoleLog& log = console();
  log.message("Version 1.10b %s\n\n", kNotice);
  log.message(kOptions, kWebAddress);
  return Error::Help;
}

/// The usage asked for: it ends well.
Error show_help() {
  show_usage();
  console().message("%s", kLongOptions);
  return Error::Ok;
}

Error show_version() {
  console().output("korva %s\n", version());
  return Error::Ok;
}

/// The words before the command word that name no command: the prefix
/// options and the long options.
bool is_prefix_word(const char* a) {
  return std::strcmp(a, "-s") == 0 || std::strncmp(a, "-x", 2) == 0 || std::strncmp(a, "-i", 2) == 0 ||
         std::strncmp(a, "-r", 2) == 0 || std::strncmp(a, "+r", 2) == 0 || std::strncmp(a, "--", 2) == 0;
}

bool wants_no_banner(int argc, char** argv) {
  for (int i = 1; i < argc && is_prefix_word(argv[i]); ++i) {
    if (std::strcmp(argv[i], "--no-banner") == 0) return true;
  }
  return false;
}

/// Whether the user's locale encodes text as UTF-8: the first of LC_ALL,
/// LC_CTYPE and LANG that is set decides, as for any program.
bool locale_is_utf8() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    std::string value;
    if (!platform::environment_value(name, &value) || value.empty()) continue;
    for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return value.find("utf-8") != std::string::npos || value.find("utf8") != std::string::npos;
  }
  return false;
}

bool starts_with(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// Command words are known by their first two characters.
bool word_is(const char* word, const char* w) {
  return w != nullptr && word[0] == w[0] && word[0] != '\0' && word[1] == w[1];
}

/// What a command given too few arguments does.
enum class TooFew {
  Usage,    ///< shows the usage, and fails with ERR_HELP
  Nothing,  ///< does nothing, and succeeds
};

using Handler = Error (*)(const std::string& word, const Args& args, BatchKind batch);

struct Command {
  const char* words[3];  ///< the words it answers to (by their first two characters)
  int min_args;          ///< arguments after the word that it needs
  int max_args;          ///< the most it takes, or -1 for any number
  TooFew too_few;        ///< what fewer (or more than the most) give
  Handler handler;
  BatchKind batch;  ///< what each line of an "@list" argument runs (where one is taken)
};

constexpr Command kCommands[] = {
    {{"-e", "-E", nullptr}, 2, -1, TooFew::Usage, handle_extract, BatchExtract},
    {{"-a", "+a", nullptr}, 2, -1, TooFew::Usage, handle_add, BatchAdd},
    {{"-v", "-V", "+v"}, 1, -1, TooFew::Usage, handle_convert, BatchNone},
    {{"-f", nullptr, nullptr}, 2, -1, TooFew::Usage, handle_find, BatchNone},
    {{"-d", nullptr, nullptr}, 2, -1, TooFew::Usage, handle_delete, BatchDelete},
    {{"-u", nullptr, nullptr}, 1, -1, TooFew::Nothing, handle_loose_files, BatchUncompress},
    {{"-n", nullptr, nullptr}, 1, 1, TooFew::Usage, handle_create, BatchNone},
    {{"-c", nullptr, nullptr}, 1, -1, TooFew::Nothing, handle_loose_files, BatchCompress},
    {{"-l", "-L", "+l"}, 1, -1, TooFew::Usage, handle_list, BatchNone},
};

const Command* command_for(const char* word) {
  for (const Command& command : kCommands) {
    for (const char* w : command.words) {
      if (word_is(word, w)) return &command;
    }
  }
  return nullptr;
}

/// A run's result is its exit code: scripts read the numbers of Error.
int exit_code(Error result) { return static_cast<int>(result); }

Error dispatch(const char* word, int count, char** rest) {
  if (const Command* command = command_for(word)) {
    if (count < command->min_args || (command->max_args >= 0 && count > command->max_args)) {
      return command->too_few == TooFew::Usage ? show_usage() : Error::Ok;
    }
    return command->handler(word, Args(rest, rest + count), command->batch);
  }
  if (std::strcmp(word, "-gui") == 0) {
    set_silent();
    return Error::Ok;
  }
  if (word[0] == '-') return show_usage();
  set_silent();
  return Error::Ok;
}

}  // namespace

const char* banner_text() {
  static const std::string banner = make_banner();
  return banner.c_str();
}

std::string banner_in_utf8(const std::string& banner) {
  // The box of the banner is drawn with code page 437's double lines.
  std::string out;
  for (char c : banner) {
    switch (static_cast<unsigned char>(c)) {
      case 0xC9:
        out += "\u2554";
        break;
      case 0xCD:
        out += "\u2550";
        break;
      case 0xBB:
        out += "\u2557";
        break;
      case 0xBA:
        out += "\u2551";
        break;
      case 0xC8:
        out += "\u255A";
        break;
      case 0xBC:
        out += "\u255D";
        break;
      default:
        out += c;
    }
  }
  return out;
}

int run_command_line(int argc, char** argv) {
  // Its bytes stay as they are wherever a program may read them; a terminal
  // that shows UTF-8 is shown the same box in UTF-8.
  if (!wants_no_banner(argc, argv)) {
    if (platform::is_terminal(stderr) && locale_is_utf8()) {
      std::fputs(banner_in_utf8(banner_text()).c_str(), stderr);
    } else {
      std::fputs(banner_text(), stderr);
    }
    std::fflush(stderr);
  }
  int remaining = argc - 1;
  char** current = argv + 1;
  if (remaining <= 0) {
    set_silent();
    return 0;
  }
  for (;;) {
    const char* a = *current;
    if (std::strcmp(a, "-h") == 0) return exit_code(show_usage());
    if (std::strcmp(a, "--help") == 0) return exit_code(show_help());
    if (std::strcmp(a, "--version") == 0) return exit_code(show_version());
    if (std::strcmp(a, "--no-banner") == 0) {
      // Taken before the banner was due.
    } else if (std::strcmp(a, "-s") == 0) {
      set_silent();
    } else if (starts_with(a, "-x") || starts_with(a, "-i")) {
      if (remaining <= 3) return 0;
    } else if (starts_with(a, "-r") || starts_with(a, "+r")) {
      extract_mode() = a[0] == '-' ? ExtractToFolder : ExtractToFolderRunTool;
      if (remaining <= 2) return 0;
    } else {
      return exit_code(dispatch(a, remaining - 1, current + 1));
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
