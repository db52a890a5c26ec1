// --stack: archives in the order a game loads them, merged name by name as
// the library's merge gives it: listed, extracted or written as one archive.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/archive_steps.h"
#include "app/handlers.h"
#include "app/json_output.h"
#include "app/run_state.h"
#include "base/console_log.h"
#include "base/printable.h"
#include "korva/archive.h"

namespace korva {

namespace {

using Stack = std::vector<std::unique_ptr<Archive>>;

std::vector<const Archive*> pointers(const Stack& stack) {
  std::vector<const Archive*> out;
  for (const auto& archive : stack) out.push_back(archive.get());
  return out;
}

/// Whether the problem makes the archive's file unfit to merge: it is cut
/// short or its header is wrong. A name twice is a case the merge has a rule
/// for, and members that share bytes read as well as any.
bool is_damage(const ArchiveProblem& p) {
  return p.kind == ArchiveProblem::Kind::SizeField || p.kind == ArchiveProblem::Kind::OutOfFile;
}

/// Opens one archive of the stack and checks where its members lie (their
/// streams are not decoded: a listing stays quick). What is wrong with one
/// that cannot be used is told on standard error as --test tells it, and the
/// code is --test's: the open's, or ERR_FORMAT for a damaged file.
Error open_layer(ConsoleLog& log, Archive& archive, const std::string& path) {
  const Error opened = archive.open(path);
  if (!archive.is_open()) {
    if (opened == Error::Open) tell_open_failure(log, path);
    tell_not_opened(log, path, opened);
    return opened;
  }
  const std::string shown = printable(path);
  bool damaged = false;
  CheckOptions options;
  options.streams = false;
  options.threads = 1;
  options.on_problem = [&log, &shown, &damaged](const ArchiveProblem& p) {
    if (!is_damage(p)) return;
    damaged = true;
    if (p.member == ArchiveProblem::kNoMember) {
      log.warning("korva: %s: %s\n", shown.c_str(), p.text.c_str());
    } else {
      log.warning("korva: %s: member %lu '%s': %s\n", shown.c_str(), static_cast<unsigned long>(p.member),
                  printable(p.name).c_str(), p.text.c_str());
    }
  };
  const Error checked = archive.check(nullptr, options);
  if (checked != Error::Ok) return checked;
  return damaged ? Error::Format : opened;
}

/// Archive numbers are shown from 1, in load order.
std::string position(size_t archive) { return std::to_string(archive + 1); }

size_t overridden_count(const std::vector<StackEntry>& view) {
  size_t n = 0;
  for (const StackEntry& entry : view) n += entry.overridden.size();
  return n;
}

void list_text(ConsoleLog& log, const Args& paths, const Stack& stack, const std::vector<StackEntry>& view) {
  for (size_t a = 0; a < stack.size(); ++a) {
    log.output("archive %s: %s, %lu members\n", position(a).c_str(), printable(paths[a]).c_str(),
               static_cast<unsigned long>(stack[a]->member_count()));
  }
  log.output("names: %lu, overridden copies: %lu\n", static_cast<unsigned long>(view.size()),
             static_cast<unsigned long>(overridden_count(view)));
  log.output("wins  overrides  name\n");
  for (const StackEntry& entry : view) {
    // "-" for none; else the archives' numbers, one for each copy.
    std::string overrides(entry.overridden.empty() ? 1 : 0, '-');
    for (const StackCopy& copy : entry.overridden) {
      if (!overrides.empty()) overrides += ',';
      overrides += position(copy.archive);
    }
    log.output("%4s  %-9s  %s\n", position(entry.winner.archive).c_str(), overrides.c_str(),
               printable(entry.name).c_str());
    // With --ignore-case a copy overridden may be spelt otherwise.
    for (const StackCopy& copy : entry.overridden) {
      const std::string name = stack[copy.archive]->member_name(copy.member);
      if (name != entry.name) {
        log.output("%17s  %s as '%s'\n", "", position(copy.archive).c_str(), printable(name).c_str());
      }
    }
  }
}

std::string json_copy(const Stack& stack, const StackCopy& copy) {
  std::string out = "{\"position\": ";
  out += position(copy.archive);
  out += ", \"index\": ";
  out += std::to_string(copy.member);
  out += ", ";
  out += json_name_fields(stack[copy.archive]->member_name(copy.member));
  out += '}';
  return out;
}

/// The archives of the stack, each as far as it could be read.
void json_archives(ConsoleLog& out, const Args& paths, const Stack& stack, const std::vector<Error>& opened) {
  out.output("{\"archives\": [");
  for (size_t a = 0; a < paths.size(); ++a) {
    out.output("%s\n  {\"position\": %s, %s, ", a == 0 ? "" : ",", position(a).c_str(),
               json_archive_fields(paths[a]).c_str());
    if (opened[a] == Error::Ok) {
      out.output("\"variant\": \"%s\", \"form\": \"%s\", \"members\": %lu}", variant_name(stack[a]->variant()),
                 form_name(stack[a]->form()), static_cast<unsigned long>(stack[a]->member_count()));
    } else {
      // ERR_FORMAT's own sentence is about streams; here it is the file's places.
      const char* why = opened[a] == Error::Format ? "the archive is cut short or its header is wrong"
                                                   : error_message(opened[a]);
      out.output("\"error\": \"%s\", \"message\": %s}", ConsoleLog::error_name(opened[a]), json_string(why).c_str());
    }
  }
  out.output("\n]");
}

void list_json(ConsoleLog& out, const Stack& stack, const std::vector<StackEntry>& view, bool ignore_case) {
  out.output(", \"merged\": true, \"ignore_case\": %s, \"overridden\": %lu, \"names\": [",
             ignore_case ? "true" : "false", static_cast<unsigned long>(overridden_count(view)));
  for (size_t n = 0; n < view.size(); ++n) {
    const StackEntry& entry = view[n];
    std::string overridden;
    for (const StackCopy& copy : entry.overridden) {
      if (!overridden.empty()) overridden += ", ";
      overridden += json_copy(stack, copy);
    }
    out.output("%s\n  {%s, \"winner\": %s, \"overridden\": [%s]}", n == 0 ? "" : ",",
               json_name_fields(entry.name).c_str(), json_copy(stack, entry.winner).c_str(), overridden.c_str());
  }
  out.output("%s]}\n", view.empty() ? "" : "\n");
}

/// Each winning copy below `folder`, decoded, an archive at a time in load
/// order and each in its directory's order; the first failure is the result.
Error extract_view(RunState& run, const Args& paths, Stack& stack, const std::vector<StackEntry>& view) {
  ConsoleLog& log = run.console;
  std::vector<std::vector<size_t>> wins(stack.size());
  for (const StackEntry& entry : view) wins[entry.winner.archive].push_back(entry.winner.member);
  Error result = Error::Ok;
  for (size_t a = 0; a < stack.size(); ++a) {
    if (wins[a].empty()) continue;
    std::sort(wins[a].begin(), wins[a].end());
    log.output("Extracting * from '%s'\n", printable(paths[a]).c_str());
    ExtractOptions options;
    options.decode = true;
    tell_extraction(log, &options);
    const Error e = stack[a]->extract_at(wins[a], run.options.output_dir, options);
    if (result == Error::Ok) result = e;
  }
  if (result != Error::Ok) log.message("err = %s\n", ConsoleLog::error_name(result));
  return result;
}

Error write_view(RunState& run, const Stack& stack, const std::vector<StackEntry>& view) {
  ConsoleLog& log = run.console;
  const std::string& into = run.options.into;
  ErrorDetail detail;
  const Error written = write_stack(pointers(stack), view, into, &detail);
  if (written != Error::Ok) {
    log.warning("korva: %s: not written: %s (%s)\n", printable(into).c_str(),
                (detail.reason.empty() ? error_message(written) : detail.reason.c_str()),
                ConsoleLog::error_name(written));
    return written;
  }
  log.output("Writing '%s': %lu members from %lu archives\n", printable(into).c_str(),
             static_cast<unsigned long>(view.size()), static_cast<unsigned long>(stack.size()));
  return Error::Ok;
}

}  // namespace

Error handle_stack(RunState& run, const Args& paths) {
  const LongOptions& o = run.options;
  ConsoleLog& log = run.console;
  if (!o.into.empty() && !o.output_dir.empty()) {
    log.warning("korva: --into and --output-dir exclude each other\n");
    return Error::Help;
  }
  if (o.json && (!o.into.empty() || !o.output_dir.empty())) {
    log.warning("korva: --json lists a stack; it goes with neither --into nor --output-dir\n");
    return Error::Help;
  }
  if (o.json) set_silent();
  ConsoleLog& out = o.json ? data_output() : log;
  Stack stack;
  std::vector<Error> opened;
  Error result = Error::Ok;
  for (const std::string& path : paths) {
    stack.push_back(std::make_unique<Archive>());
    opened.push_back(open_layer(log, *stack.back(), path));
    if (result == Error::Ok) result = opened.back();
  }
  if (o.json) json_archives(out, paths, stack, opened);
  if (result != Error::Ok) {
    // A view without one of its layers would be told as the game never sees it.
    log.warning("korva: the stack is not merged, as an archive in it could not be read whole\n");
    if (o.json) out.output(", \"merged\": false}\n");
    return result;
  }
  std::vector<StackEntry> view;
  StackOptions options;
  options.ignore_case = o.ignore_case;
  const Error merged = merge_stack(pointers(stack), &view, options);
  if (merged != Error::Ok) {
    log.warning("korva: not enough memory to merge the stack\n");
    if (o.json) out.output(", \"merged\": false}\n");
    return merged;
  }
  if (o.json) {
    list_json(out, stack, view, o.ignore_case);
    return Error::Ok;
  }
  if (!o.output_dir.empty()) return extract_view(run, paths, stack, view);
  if (!o.into.empty()) return write_view(run, stack, view);
  list_text(log, paths, stack, view);
  return Error::Ok;
}

}  // namespace korva
