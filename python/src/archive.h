#pragma once
// korva.Archive: one korva::Archive and the gate that admits its calls.
// archive.cc makes and opens it, archive_read.cc binds the calls that read
// it, archive_edit.cc those that change it or write files.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common.h"
#include "gate.h"
#include "korva/log.h"

namespace korva::python {

class PyArchive {
 public:
  PyArchive() = default;

  // Runs `work` without the GIL, once the gate lets it in: with other reads,
  // or alone for changes. The gate is left before the GIL is taken back.
  template <typename Work>
  auto reading(Work&& work) const -> decltype(work()) {
    return admitted(false, std::forward<Work>(work));
  }
  template <typename Work>
  auto changing(Work&& work) -> decltype(work()) {
    return admitted(true, std::forward<Work>(work));
  }

  // Raises the failure of a call of the archive's: the OSError of the
  // system's errno when it gave one (from last_error()), else the code's class.
  [[noreturn]] void fail(Error code, const std::string& about, const std::string& told = std::string()) const;
  void check(Error code, const std::string& about, const std::string& told = std::string()) const {
    if (code != Error::Ok) fail(code, about, told);
  }
  // As check(), but a change that the archive refused because it came from
  // inside one of its callbacks says so, naming the `call`.
  void check_change(Error code, const std::string& call, const std::string& about,
                    const std::string& told = std::string());
  // ClosedArchiveError unless an archive is open.
  void require_open() const;
  // What the last failure's detail adds to its code, for an exception's
  // text: why a save could not stage its file. Empty for any other step.
  std::string take_warnings();

  // An index from an int (negative counts from the end) or the first member
  // of a name; MemberIndexError / NotFoundError when there is none.
  size_t resolve(py::handle key) const;
  // The index for an int, as resolve() takes it.
  size_t index_from(py::handle key) const;
  // Whether the member has bytes in the archive's file (one added since the
  // last save has none); called inside reading().
  bool in_file(size_t index) const;

  // A progress callback for the C++ call: the GIL is taken for each call of
  // the Python one. An exception it raises cancels the work and is raised
  // again when the call returns; a return value of False cancels.
  Progress progress_for(py::handle callback, std::optional<py::error_already_set>* raised);

  // Marks the archive whose output callbacks (extract_to, read_into) may run
  // on this thread now: they run while the archive's own lock is held.
  class Streaming {
   public:
    explicit Streaming(const PyArchive* archive) : previous_(current) { current = archive; }
    ~Streaming() { current = previous_; }
    Streaming(const Streaming&) = delete;
    Streaming& operator=(const Streaming&) = delete;
    static inline thread_local const PyArchive* current = nullptr;

   private:
    const PyArchive* previous_;
  };

  Archive archive_;
  std::string path_;

 private:
  [[noreturn]] static void refuse_circle();
  [[noreturn]] static void refuse_from_output();

  template <typename Work>
  auto admitted(bool change, Work&& work) const -> decltype(work()) {
    // The output callbacks run while the archive's own lock is held: a call
    // back into it from there would wait for itself.
    if (Streaming::current == this) refuse_from_output();
    {
      py::gil_scoped_release no_gil;
      const Entry entry = enter(gate_, change);
      if (entry != Entry::Refused) {
        const Pass pass(gate_, entry);
        return work();
      }
    }
    refuse_circle();
  }

  mutable Gate gate_;
};

Storage storage_for(bool compress);
// The member list as Python objects.
py::list member_list(const std::vector<ArchiveMember>& members);

using ArchiveClass = py::class_<PyArchive>;
void define_archive_making(ArchiveClass& c);
void define_archive_state(ArchiveClass& c);
void define_archive_lookups(ArchiveClass& c);
void define_archive_reads(ArchiveClass& c);
void define_archive_streams(ArchiveClass& c);
void define_archive_adds(ArchiveClass& c);
void define_archive_removals(ArchiveClass& c);
void define_archive_writes(ArchiveClass& c);

}  // namespace korva::python
