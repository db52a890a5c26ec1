#include "app/command_line.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/handlers.h"
#include "app/run_state.h"
#include "base/console_log.h"
#include "base/printable.h"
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

Error show_usage(ConsoleLog& log) {
  log.message("Version 1.10b %s\n\n", kNotice);
  log.message(kOptions, kWebAddress);
  return Error::Help;
}

Error show_version(ConsoleLog& log) {
  log.output("korva %s\n", version());
  return Error::Ok;
}

/// The words before the command word that name no command: the prefix
/// options and the long options.
bool is_prefix_word(const char* a) {
  return std::strcmp(a, "-s") == 0 || std::strncmp(a, "-x", 2) == 0 || std::strncmp(a, "-i", 2) == 0 ||
         std::strncmp(a, "-r", 2) == 0 || std::strncmp(a, "+r", 2) == 0 || std::strncmp(a, "--", 2) == 0;
}

bool is_command_word(const char* word);

/// --no-banner after the command word counts as it does before it, up to a
/// bare "--", behind which every word is a name.
bool no_banner_after_word(int argc, char** argv) {
  int i = 1;
  while (i < argc && is_prefix_word(argv[i]) && !is_command_word(argv[i])) ++i;
  if (i >= argc || !is_command_word(argv[i])) return false;
  for (++i; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], "--no-banner") == 0) return true;
  }
  return false;
}

bool wants_no_banner(int argc, char** argv) {
  // Logs of scripts would show the box as stray bytes: the environment can
  // ask for none once for every run.
  std::string value;
  if (platform::environment_value("KORVA_NO_BANNER", &value) && !value.empty() && value != "0") return true;
  for (int i = 1; i < argc && is_prefix_word(argv[i]); ++i) {
    if (std::strcmp(argv[i], "--no-banner") == 0) return true;
  }
  return no_banner_after_word(argc, argv);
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

// ---- long options ---------------------------------------------------------------

/// A long option: `--name`, or `--name=VALUE` where it takes a value.
struct LongOption {
  const char* name;        ///< with its dashes
  const char* value_name;  ///< what its value is called in the help; null: it takes none
  const char* commands;    ///< the command words it goes with, between spaces; null: any
  const char* help;        ///< its lines in --help, "\n" between them
  /// Takes the value into the run's options; false for a value it cannot take.
  bool (*take)(LongOptions& options, const std::string& value);
};

bool take_unsigned(const std::string& text, unsigned* value) {
  if (text.empty() || text.size() > 6) return false;
  unsigned n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  *value = n;
  return true;
}

/// The variants --variant takes, as the library names them: "A, B or C".
std::string variants_taken() {
  const std::vector<ArchiveVariant> variants = archive_variants();
  std::string text;
  for (size_t i = 0; i < variants.size(); ++i) {
    if (i > 0) text += i + 1 == variants.size() ? " or " : ", ";
    text += variant_name(variants[i]);
  }
  return text;
}

// Options that end the run at once (--help, --version) or name a command
// (--test) are words of their own in `run_command_line`; they are rows here
// so that --help lists every long option from one place.
constexpr LongOption kLongOptions[] = {
    {"--help", nullptr, nullptr, "this text", nullptr},
    {"--version", nullptr, nullptr, "the version of korva", nullptr},
    {"--no-banner", nullptr, nullptr, "no banner on standard error",
     [](LongOptions&, const std::string&) { return true; }},
    {"--keep-paths", nullptr, "-a +a",
     "-a +a: name each member by the file's path below the\n"
     "current folder, replacing the member of that name (\\\n"
     "and / alike); files go in in the sorted order that\n"
     "their patterns give",
     [](LongOptions& o, const std::string&) { return o.keep_paths = true; }},
    {"--separator", "SEP", "-a +a",
     "/ or \\ between the folders of such a name (default: as\n"
     "the archive's names have it, else /)",
     [](LongOptions& o, const std::string& v) {
       if (v != "/" && v != "\\") return false;
       o.separator = v[0];
       return true;
     }},
    {"--strip", "N", "-a +a", "leave the first N folders of each path out of its name",
     [](LongOptions& o, const std::string& v) { return take_unsigned(v, &o.strip); }},
    {"--from", "DIR", "-a +a",
     "-a +a: read the files below DIR, as if it were the\n"
     "current folder (--keep-paths names them by their path\n"
     "below DIR); the archive's path is not changed by it",
     [](LongOptions& o, const std::string& v) {
       o.from = v;
       return !v.empty();
     }},
    {"--exclude", "MASK", "-a +a -e -E -d --test",
     "-a +a -e -E -d --test: leave out the files or members\n"
     "that MASK fits; may be given again. A MASK without /\n"
     "or \\ meets the base name (*.ini: in every folder), one\n"
     "with them the whole path (data/*); letters in any case",
     [](LongOptions& o, const std::string& v) {
       o.exclude.push_back(v);
       return !v.empty();
     }},
    {"--output-dir", "DIR", "-e -E --stack", "-e -E --stack: extract below DIR (made with its parents)",
     [](LongOptions& o, const std::string& v) {
       o.output_dir = v;
       return !v.empty();
     }},
    {"--stdout", nullptr, "-e -E", "-e -E: write the one member that fits to standard output",
     [](LongOptions& o, const std::string&) { return o.to_stdout = true; }},
    {"--no-clobber", nullptr, "-e -E", "-e -E: leave files that exist as they are",
     [](LongOptions& o, const std::string&) { return o.no_clobber = true; }},
    {"--test", nullptr, nullptr,
     "--test file.viv...: check each archive whole; exit 0: all\n"
     "sound, 15: problems found, else why one could not be read",
     nullptr},
    {"--json", nullptr, "-l -L +l -f --test --stack",
     "-l -L +l -f --test --stack: one JSON document on standard\noutput",
     [](LongOptions& o, const std::string&) { return o.json = true; }},
    {"--best", nullptr, "-c +a", "-c +a: the smallest streams, in several times the time",
     [](LongOptions& o, const std::string&) {
       o.level = CompressionLevel::Best;
       return true;
     }},
    {"--fast", nullptr, "-c +a", "-c +a: much faster, somewhat larger streams",
     [](LongOptions& o, const std::string&) {
       o.level = CompressionLevel::Fast;
       return true;
     }},
    {"--stack", nullptr, nullptr,
     "--stack a.viv b.viv...: the archives merged in load order,\n"
     "a later one's member over an earlier one's of its name\n"
     "(in one archive, the later of two): each name once, the\n"
     "archive whose copy wins, the copies it overrides",
     nullptr},
    {"--ignore-case", nullptr, "--stack", "--stack: names that differ only in ASCII case are one",
     [](LongOptions& o, const std::string&) { return o.ignore_case = true; }},
    {"--into", "FILE", "--stack",
     "--stack: write the merged view as one archive, FILE, in\n"
     "the first archive's variant and form",
     [](LongOptions& o, const std::string& v) {
       o.into = v;
       return !v.empty();
     }},
    {"--variant", "V", "-n -v +v -V", "-n: make, -v +v -V: convert to V: BIGF, BIG4, BIGH or C0FB",
     [](LongOptions& o, const std::string& v) {
       o.variant = parse_variant(v);
       return o.variant.has_value();
     }},
    {"--salvage", nullptr, "-l -L -e -E",
     "-l -L -e -E: read a damaged or cut archive as far as it\n"
     "goes, and list or extract the members it holds whole;\n"
     "each one left out is told on standard error, exit 15",
     [](LongOptions& o, const std::string&) { return o.salvage = true; }},
};

/// The help's column where the explanations begin: lines stay within 80.
constexpr size_t kHelpColumn = 20;

std::string long_options_help() {
  std::string text = " -- long options, before or after the command word --\n";
  for (const LongOption& option : kLongOptions) {
    std::string head = std::string(" ") + option.name;
    if (option.value_name) head.append("=").append(option.value_name);
    head.resize(std::max(head.size() + 1, kHelpColumn), ' ');
    std::string help = option.help;
    size_t line_start = 0;
    for (;;) {
      const size_t end = help.find('\n', line_start);
      const std::string line = help.substr(line_start, end == std::string::npos ? std::string::npos : end - line_start);
      text += (line_start == 0 ? head + "= " : std::string(kHelpColumn + 2, ' ')) + line + "\n";
      if (end == std::string::npos) break;
      line_start = end + 1;
    }
  }
  std::string end_of_options = " --";
  end_of_options.resize(kHelpColumn, ' ');
  text += end_of_options + "= every argument after it is a name or a mask, even one\n" +
          std::string(kHelpColumn + 2, ' ') + "that begins with --\n";
  return text + "\n";
}

/// What each exit code means: the one table that the README and the manual
/// page repeat word for word (a test holds them to it).
struct ExitCodeRow {
  const char* code;
  const char* name;  ///< empty for success
  const char* meaning;
};

constexpr ExitCodeRow kExitCodes[] = {
    {"0", "", "success"},
    {"2", "ERR_FAILURE", "no archive loaded, no memory, tmp.viv could not be made"},
    {"3", "ERR_OPEN", "a file could not be opened"},
    {"4", "ERR_READ",
     "a file or member could not be read whole; -n on an existing file; a loose file named to -c or -u is missing"},
    {"5", "ERR_VIV", "not an archive of a known variant, its size field is wrong, or a form its variant lacks"},
    {"6..9", "ERR_NFILES, ERR_DOFF, ERR_FILE_DOFF, ERR_FILE_SIZE", "the header or directory is cut short"},
    {"10", "ERR_FILE_NAME",
     "-f found nothing; a --keep-paths pattern reaches outside the current folder; a list line over 32,767 bytes "
     "for -e, -E, -c, -u (a missing loose file for -a/+a and a delete mask that fits nothing print "
     "err = ERR_FILE_NAME, but the exit code is the rewrite's)"},
    {"12", "ERR_WRITE", "a write, create or rename failed; extraction left a member unwritten"},
    {"13", "ERR_HELP", "the usage text was shown; a long option given wrongly"},
    {"14", "ERR_SIZE", "an edit would take a C0FB archive past 16 MiB or 65,535 members"},
    {"15", "ERR_FORMAT",
     "--test found problems in an archive; --salvage left members out; an archive of a --stack is cut short or its "
     "size field is wrong"},
    {"255", "UNKNOWN_ERROR",
     "the result -1: the last name given to -e/-E fits no member, or a line of an -e/-E list fits none"},
};

/// The column where an exit code's text begins, and the width it wraps at.
constexpr size_t kCodeColumn = 7;
constexpr size_t kHelpWidth = 79;

std::string exit_codes_help() {
  std::string text = " -- exit codes --\n";
  for (const ExitCodeRow& row : kExitCodes) {
    std::string line = std::string(" ") + row.code;
    line.resize(kCodeColumn, ' ');
    const std::string words = *row.name ? std::string(row.name) + ": " + row.meaning : std::string(row.meaning);
    size_t at = 0;
    bool first_word = true;
    while (at < words.size()) {
      size_t end = words.find(' ', at);
      if (end == std::string::npos) end = words.size();
      const std::string word = words.substr(at, end - at);
      if (!first_word && line.size() + 1 + word.size() > kHelpWidth) {
        text += line + "\n";
        line = std::string(kCodeColumn, ' ') + word;
      } else {
        if (!first_word) line += ' ';
        line += word;
      }
      first_word = false;
      at = end + 1;
    }
    text += line + "\n";
  }
  return text + "\n";
}

/// The usage asked for: it ends well.
Error show_help(ConsoleLog& log) {
  show_usage(log);
  log.message("%s", long_options_help().c_str());
  log.message("%s", exit_codes_help().c_str());
  return Error::Ok;
}

/// A long option the user gave, and the text it was given as.
struct GivenOption {
  const LongOption* option;
  const char* word;
};

/// The row of `--name` or `--name=value`; null for a word that names none.
const LongOption* long_option_for(const char* word, std::string* value, bool* has_value) {
  const char* equals = std::strchr(word, '=');
  const size_t name_length = equals ? static_cast<size_t>(equals - word) : std::strlen(word);
  for (const LongOption& option : kLongOptions) {
    if (std::strlen(option.name) == name_length && std::strncmp(option.name, word, name_length) == 0) {
      *has_value = equals != nullptr;
      *value = equals ? std::string(equals + 1) : std::string();
      return &option;
    }
  }
  return nullptr;
}

/// A run that did nothing because no command word came: the banner and code
/// stay as they always were, and the user hears why nothing happened.
Error no_command(ConsoleLog& log) {
  log.warning("korva: no command given; korva --help lists the commands\n");
  return Error::Ok;
}

/// A long option given wrongly: told in one line on standard error, and the
/// run ends with ERR_HELP, as it does for a wrong word before the command.
Error refuse_option(ConsoleLog& log, const std::string& text) {
  log.warning("korva: %s\n", text.c_str());
  return Error::Help;
}

/// How many letters must be put in, left out, changed or swapped to make
/// one text of the other, case aside: the measure of a typing slip.
size_t typing_distance(const std::string& a, const std::string& b) {
  const auto lower = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
  const size_t n = a.size();
  const size_t m = b.size();
  std::vector<std::vector<size_t>> d(n + 1, std::vector<size_t>(m + 1));
  for (size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (size_t i = 1; i <= n; ++i) {
    for (size_t j = 1; j <= m; ++j) {
      const size_t changed = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + changed});
      if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) && lower(a[i - 2]) == lower(b[j - 1])) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[n][m];
}

/// The known option nearest to `name` (dashes included), or null when none
/// is near enough to be what was meant: a slip or two, fewer in short names.
const LongOption* nearest_option(const std::string& name) {
  const LongOption* nearest = nullptr;
  size_t best = 0;
  for (const LongOption& option : kLongOptions) {
    const size_t length = std::strlen(option.name) - 2;
    const size_t allowed = std::min<size_t>(2, std::max<size_t>(1, length / 3));
    const size_t distance = typing_distance(name.substr(std::min<size_t>(2, name.size())), option.name + 2);
    if (distance <= allowed && (nearest == nullptr || distance < best)) {
      nearest = &option;
      best = distance;
    }
  }
  return nearest;
}

/// A word that asks for a long option ("--name" or "--name=VALUE") that
/// there is none of: it and the nearest known one in one line, then where
/// the options are listed. The run ends with ERR_HELP, having done nothing.
Error refuse_unknown_option(ConsoleLog& log, const char* word) {
  const char* equals = std::strchr(word, '=');
  const std::string name = equals ? std::string(word, equals) : std::string(word);
  const LongOption* nearest = nearest_option(name);
  log.warning("korva: unknown option '%s'%s%s%s\n", printable(name).c_str(), nearest ? "; did you mean " : "",
              nearest ? nearest->name : "", nearest ? "?" : "");
  log.warning("korva --help lists the options\n");
  return Error::Help;
}

// Command words are known by their first two characters.
bool word_is(const char* word, const char* w) {
  return w != nullptr && word[0] == w[0] && word[0] != '\0' && word[1] == w[1];
}

/// What a command given too few arguments does.
enum class TooFew {
  Usage,    ///< shows the usage, and fails with ERR_HELP
  Nothing,  ///< does nothing, and succeeds
};

using Handler = Error (*)(RunState& run, const CommandSettings& settings, const Args& args);

/// One command word and all that it asks for: its handler never looks at
/// the word's letters.
struct Command {
  const char* word;  ///< recognised by its first two characters
  int min_args;      ///< arguments after the word that it needs
  int max_args;      ///< the most it takes, or -1 for any number
  TooFew too_few;    ///< what fewer (or more than the most) give
  Handler handler;
  CommandSettings settings;
};

constexpr Command kCommands[] = {
    {"-e", 2, -1, TooFew::Usage, handle_extract, {.batch = BatchExtract}},
    {"-E", 2, -1, TooFew::Usage, handle_extract, {.batch = BatchExtract, .decode = true}},
    {"-a", 2, -1, TooFew::Usage, handle_add, {.batch = BatchAdd}},
    {"+a", 2, -1, TooFew::Usage, handle_add, {.batch = BatchAdd, .compress = true}},
    {"-v", 1, -1, TooFew::Usage, handle_convert, {.form = ArchiveForm::Plain}},
    {"-V", 1, -1, TooFew::Usage, handle_convert, {.form = ArchiveForm::Bigviv}},
    {"+v", 1, -1, TooFew::Usage, handle_convert, {.form = ArchiveForm::Aligned}},
    {"-f", 2, -1, TooFew::Usage, handle_find, {}},
    {"-d", 2, -1, TooFew::Usage, handle_delete, {.batch = BatchDelete}},
    {"-u", 1, -1, TooFew::Nothing, handle_loose_files, {.batch = BatchUncompress}},
    {"-n", 1, 1, TooFew::Usage, handle_create, {}},
    {"-c", 1, -1, TooFew::Nothing, handle_loose_files, {.batch = BatchCompress, .compress = true}},
    {"-l", 1, -1, TooFew::Usage, handle_list, {.listing = Listing::Detailed}},
    {"-L", 1, -1, TooFew::Usage, handle_list, {.listing = Listing::NamesOnly}},
    {"+l", 1, -1, TooFew::Usage, handle_list, {.listing = Listing::Layout}},
};

const Command* command_for(const char* word) {
  for (const Command& command : kCommands) {
    if (word_is(word, command.word)) return &command;
  }
  return nullptr;
}

/// A word that names a command: a row of the command table, or a long
/// option that is a command of its own (--test), which takes nothing into
/// the run's options.
bool is_command_word(const char* word) {
  if (command_for(word) != nullptr) return true;
  for (const LongOption& option : kLongOptions) {
    if (option.take == nullptr && std::strcmp(word, option.name) == 0 && std::strcmp(word, "--help") != 0 &&
        std::strcmp(word, "--version") != 0) {
      return true;
    }
  }
  return false;
}

/// A run's result is its exit code: scripts read the numbers of Error.
int exit_code(Error result) { return static_cast<int>(result); }

Error dispatch(RunState& run, const char* word, int count, char** rest) {
  if (const Command* command = command_for(word)) {
    if (count < command->min_args || (command->max_args >= 0 && count > command->max_args)) {
      if (command->too_few != TooFew::Usage) return Error::Ok;
      const Error shown = show_usage(run.console);
      // The usage alone does not say which part was missing.
      if (count == 1 && command->settings.batch == BatchExtract) {
        run.console.warning("korva: %s needs a member name or mask after the archive (\"*\" for every member)\n",
                            command->word);
      }
      return shown;
    }
    return command->handler(run, command->settings, Args(rest, rest + count));
  }
  if (std::strcmp(word, "--test") == 0) {
    if (count < 1) return show_usage(run.console);
    return handle_test(run, Args(rest, rest + count));
  }
  if (std::strcmp(word, "--stack") == 0) {
    if (count < 1) return show_usage(run.console);
    return handle_stack(run, Args(rest, rest + count));
  }
  if (std::strcmp(word, "-gui") == 0) {
    set_silent();
    return Error::Ok;
  }
  if (word[0] == '-') return show_usage(run.console);
  set_silent();
  return no_command(run.console);
}

/// Whether `word` is one of the command words listed in `words`.
bool command_in(const char* words, const char* word) {
  if (std::strcmp(word, "--test") == 0) return std::strstr(words, "--test") != nullptr;
  if (std::strcmp(word, "--stack") == 0) return std::strstr(words, "--stack") != nullptr;
  for (const char* w = words; *w != '\0';) {
    while (*w == ' ') ++w;
    const char* end = w;
    while (*end != '\0' && *end != ' ') ++end;
    if (end - w == 2 && word_is(word, w)) return true;
    w = end;
  }
  return false;
}

/// The long options given fit the command and each other; else the run
/// ends, having done nothing, with one line that says why.
Error check_long_options(RunState& run, const std::vector<GivenOption>& given, const char* word) {
  ConsoleLog& log = run.console;
  const LongOptions& o = run.options;
  const bool is_command =
      command_for(word) != nullptr || std::strcmp(word, "--test") == 0 || std::strcmp(word, "--stack") == 0;
  for (const GivenOption& g : given) {
    if (g.option->commands == nullptr) continue;
    if (!is_command || !command_in(g.option->commands, word)) {
      return refuse_option(log, std::string(g.option->name) + " goes with " + g.option->commands + ", not with '" +
                                    printable(word) + "'");
    }
  }
  if ((o.separator != 0 || o.strip != 0) && !o.keep_paths) {
    return refuse_option(log, std::string(o.strip != 0 ? "--strip" : "--separator") + " goes with --keep-paths");
  }
  const auto given_named = [&given](const char* name) {
    return std::any_of(given.begin(), given.end(),
                       [name](const GivenOption& g) { return std::strcmp(g.option->name, name) == 0; });
  };
  if (given_named("--best") && given_named("--fast")) return refuse_option(log, "--best and --fast exclude each other");
  if (o.to_stdout && !o.output_dir.empty()) return refuse_option(log, "--stdout and --output-dir exclude each other");
  if (o.to_stdout && run.extract_mode != ExtractFlat)
    return refuse_option(log, "--stdout and -r/+r exclude each other");
  if (o.to_stdout && o.no_clobber) return refuse_option(log, "--stdout writes no file for --no-clobber to keep");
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

namespace {

/// Its bytes stay as they are wherever a program may read them; a terminal
/// that shows UTF-8 is shown the same box in UTF-8.
void write_banner(int argc, char** argv) {
  if (wants_no_banner(argc, argv)) return;
  if (platform::is_terminal(stderr) && locale_is_utf8()) {
    std::fputs(banner_in_utf8(banner_text()).c_str(), stderr);
  } else {
    std::fputs(banner_text(), stderr);
  }
  std::fflush(stderr);
}

/// Takes a long option that has a value to take into the run's options;
/// ERR_HELP, told, when it is given wrongly.
Error take_long_option(RunState& run, const LongOption& option, const std::string& value, bool has_value) {
  if (has_value != (option.value_name != nullptr)) {
    return refuse_option(run.console, option.value_name ? std::string(option.name) + " needs a value: " + option.name +
                                                              "=" + option.value_name
                                                        : std::string(option.name) + " takes no value");
  }
  if (!option.take(run.options, value)) {
    // A name the user may not know the list of is told with the list.
    const std::string takes = std::strcmp(option.name, "--variant") == 0 ? "; it takes " + variants_taken() : "";
    return refuse_option(run.console, std::string(option.name) + " cannot take '" + value + "'" + takes);
  }
  return Error::Ok;
}

/// A word that asks for a long option: "--" and a name, with or without
/// "=VALUE". A bare "--" is none.
bool looks_like_long_option(const char* word) { return word[0] == '-' && word[1] == '-' && word[2] != '\0'; }

/// Takes `word` when it is a long option, into the run's options or into
/// `given`; false for a word that is none (a prefix option, the command
/// word, a name). `*end` is set when the run ends with it: --help and
/// --version, an option given wrongly, and an unknown one. `after_word`: the
/// command word has been read, so that a command word of ours (--test) is
/// out of place here.
bool take_long_word(RunState& run, const char* word, bool after_word, std::vector<GivenOption>* given,
                    std::optional<int>* end) {
  if (std::strcmp(word, "--help") == 0) {
    *end = exit_code(show_help(run.console));
    return true;
  }
  if (std::strcmp(word, "--version") == 0) {
    *end = exit_code(show_version(run.console));
    return true;
  }
  if (!looks_like_long_option(word)) return false;
  std::string value;
  bool has_value = false;
  const LongOption* option = long_option_for(word, &value, &has_value);
  if (option == nullptr) {
    *end = exit_code(refuse_unknown_option(run.console, word));
    return true;
  }
  if (option->take == nullptr && has_value) {
    // --help, --version and --test take no value: a value is a mistake in
    // the option, told as the others' are, not a word to show the usage for.
    *end = exit_code(refuse_option(run.console, std::string(option->name) + " takes no value"));
    return true;
  }
  if (option->take == nullptr) {
    if (!after_word) return false;
    *end = exit_code(refuse_option(run.console, std::string(option->name) + " is a command word, and comes first"));
    return true;
  }
  const Error taken = take_long_option(run, *option, value, has_value);
  if (taken != Error::Ok) {
    *end = exit_code(taken);
    return true;
  }
  // --no-banner was taken before the banner was due, and goes with anything.
  if (option->commands != nullptr) given->push_back({option, word});
  return true;
}

/// Reads the prefix options and then the command word at `current`, and
/// runs the command; `remaining` counts the words from `current` on.
int run_words(RunState& run, int remaining, char** current) {
  std::vector<GivenOption> given;
  for (;;) {
    const char* a = *current;
    if (std::strcmp(a, "-h") == 0) return exit_code(show_usage(run.console));
    std::optional<int> end;
    if (take_long_word(run, a, false, &given, &end)) {
      if (end) return *end;
    } else if (std::strcmp(a, "-s") == 0) {
      set_silent();
    } else if (starts_with(a, "-x") || starts_with(a, "-i")) {
      if (remaining <= 3) return exit_code(no_command(run.console));
    } else if (starts_with(a, "-r") || starts_with(a, "+r")) {
      run.extract_mode = a[0] == '-' ? ExtractToFolder : ExtractToFolderRunTool;
      if (remaining <= 2) return exit_code(no_command(run.console));
    } else {
      std::vector<char*> rest(current + 1, current + remaining);
      if (is_command_word(a)) {
        // Long options after the word are taken as if they stood before it,
        // in their order; a bare "--" ends them, and is no name itself.
        rest.clear();
        bool names_only = false;
        for (int i = 1; i < remaining; ++i) {
          char* word = current[i];
          if (!names_only && std::strcmp(word, "--") == 0) {
            names_only = true;
          } else if (names_only || !take_long_word(run, word, true, &given, &end)) {
            rest.push_back(word);
          } else if (end) {
            return *end;
          }
        }
      }
      const Error refused = given.empty() ? Error::Ok : check_long_options(run, given, a);
      if (refused != Error::Ok) return exit_code(refused);
      return exit_code(dispatch(run, a, static_cast<int>(rest.size()), rest.data()));
    }
    --remaining;
    ++current;
    if (remaining == 0) {
      // Long options and nothing to do: the usage says what is missing.
      if (!given.empty()) return exit_code(show_usage(run.console));
      set_silent();
      return exit_code(no_command(run.console));
    }
  }
}

}  // namespace

int run_command_line(int argc, char** argv) {
  write_banner(argc, argv);
  if (argc - 1 <= 0) {
    set_silent();
    return exit_code(no_command(console()));
  }
  RunState run(console());
  const int code = run_words(run, argc - 1, argv + 1);
  end_progress_line();
  return code;
}

}  // namespace korva
