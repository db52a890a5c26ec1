// The whole check of an archive on the disk: its header against the file, the
// members' places against the file and each other, their names, and every
// RefPack stream decoded. The members are read in order by one thread (a disk
// serves one reader best) and their streams decoded on all the others.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "archive/format.h"
#include "base/byte_block.h"
#include "fileset/name_patterns.h"
#include "base/ordered_pool.h"
#include "korva/archive.h"
#include "platform/platform.h"
#include "refpack/big_blocks.h"
#include "refpack/refpack.h"

namespace korva {

namespace {

using Kind = ArchiveProblem::Kind;

std::string format(const char* pattern, uint64_t a, uint64_t b = 0, uint64_t c = 0) {
  char text[160];
  std::snprintf(text, sizeof text, pattern, a, b, c);
  return text;
}

/// Members are asked for this many at a time: the check of an archive of
/// millions keeps a piece of them at hand, not a second table.
constexpr size_t kPiece = 4096;

struct Place {
  uint64_t offset;
  uint64_t end;
  size_t index;
};

/// The size a field that fits neither reading of the file's length says.
/// BIG4 and BIGH writers keep one byte order, and their field is told in it.
/// BIGF writers use both (the BIGVIV form's is little-endian): the reading
/// nearer the file's length is the one its writer meant, so a plain archive
/// cut short is told by its big-endian size, not by that size reversed.
uint64_t told_size(ArchiveVariant variant, uint32_t size_field, uint64_t file_length) {
  const uint32_t reversed = swap32(size_field);
  if (variant != ArchiveVariant::Bigf) {
    return variant_row(variant).size_little_endian_default ? reversed : size_field;
  }
  const auto distance = [file_length](uint64_t size) {
    return size > file_length ? size - file_length : file_length - size;
  };
  return distance(reversed) < distance(size_field) ? reversed : size_field;
}

}  // namespace

const char* problem_kind_name(ArchiveProblem::Kind kind) {
  switch (kind) {
    case Kind::SizeField:
      return "size-field";
    case Kind::OutOfFile:
      return "out-of-file";
    case Kind::Overlap:
      return "overlap";
    case Kind::DuplicateName:
      return "duplicate-name";
    case Kind::DamagedStream:
      return "damaged-stream";
    case Kind::Unreadable:
      return "unreadable";
  }
  return "unknown";
}

namespace {

using Report = std::function<void(ArchiveProblem problem)>;

/// What the places and names tell, found first and told with each member's
/// stream, so that every problem comes in the members' order; and what the
/// streams' stage needs of each member, kept so that the members' first
/// bytes are probed once.
struct Survey {
  std::vector<std::pair<size_t, ArchiveProblem>> found;
  std::vector<Place> places;
  std::vector<bool> in_file;
  std::vector<bool> is_stream;
  std::vector<uint32_t> declared_of;  ///< a stream's declared size
};

/// The members' places against the file and the directory, and their names.
void survey_members(const Archive& archive, const ArchiveHeader& header, size_t n, Survey* survey) {
  const uint64_t directory_end = uint64_t{header.directory_end} + header.trailer.size();
  survey->in_file.assign(n, true);
  survey->is_stream.assign(n, false);
  survey->declared_of.assign(n, 0);
  std::unordered_map<std::string, size_t> first_of_name;
  for (size_t first = 0; first < n; first += kPiece) {
    const std::vector<ArchiveMember> piece = archive.members(first, kPiece);
    for (size_t k = 0; k < piece.size(); ++k) {
      const size_t i = first + k;
      const ArchiveMember& m = piece[k];
      const uint64_t end = uint64_t{m.offset} + m.size;
      ArchiveProblem problem;
      problem.member = i;
      problem.name = m.name;
      if (end > header.file_length) {
        problem.kind = Kind::OutOfFile;
        problem.text = format("its %" PRIu64 " bytes at %" PRIu64 " end past the file's end (%" PRIu64 ")", m.size,
                              m.offset, header.file_length);
        survey->found.emplace_back(i, problem);
        survey->in_file[i] = false;
      } else if (m.size != 0 && m.offset < directory_end) {
        problem.kind = Kind::OutOfFile;
        problem.text = format("its bytes at %" PRIu64 " lie over the header and directory (up to %" PRIu64 ")",
                              m.offset, directory_end);
        survey->found.emplace_back(i, problem);
      }
      const auto [at, fresh] = first_of_name.emplace(m.name, i);
      if (!fresh) {
        problem.kind = Kind::DuplicateName;
        problem.other = at->second;
        problem.text = format("its name is that of member %" PRIu64, at->second);
        survey->found.emplace_back(i, problem);
      }
      if (m.size != 0 && survey->in_file[i]) survey->places.push_back({m.offset, end, i});
      survey->is_stream[i] = m.compressed;
      survey->declared_of[i] = m.decoded_size;
    }
  }
}

/// Sorted by place, each member is compared with the one that reaches
/// furthest of those before it: any overlap shows there. Then what was found
/// goes in the members' order.
void find_overlaps(const Archive& archive, Survey* survey) {
  std::vector<Place>& places = survey->places;
  std::sort(places.begin(), places.end(), [](const Place& a, const Place& b) {
    return a.offset != b.offset ? a.offset < b.offset : a.index < b.index;
  });
  const Place* furthest = nullptr;
  for (const Place& place : places) {
    if (furthest != nullptr && place.offset < furthest->end) {
      const size_t later = std::max(place.index, furthest->index);
      const size_t earlier = std::min(place.index, furthest->index);
      ArchiveProblem problem;
      problem.kind = Kind::Overlap;
      problem.member = later;
      problem.name = archive.member_name(later);
      problem.other = earlier;
      const uint64_t shared_end = std::min(place.end, furthest->end);
      problem.text = format("its bytes share %" PRIu64 " bytes with member %" PRIu64 ", from %" PRIu64,
                            shared_end - place.offset, earlier, place.offset);
      survey->found.emplace_back(later, std::move(problem));
    }
    if (furthest == nullptr || place.end > furthest->end) furthest = &place;
  }
  std::stable_sort(survey->found.begin(), survey->found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

/// What is wrong with a member whose stream was read (`read`) and decoded
/// (`decoded`); false when there is no verdict on it (no memory: not the
/// archive's fault, and the check as a whole fails).
bool stream_problem(Error read, const RefpackResult& decoded, uint32_t declared, ArchiveProblem* problem) {
  if (read == Error::Failure) return false;
  if (read != Error::Ok) {
    problem->kind = Kind::Unreadable;
    problem->text = "its bytes could not be read";
  } else if (decoded.end == RefpackEnd::Short) {
    problem->kind = Kind::DamagedStream;
    problem->text = format("its RefPack stream stops short: it makes %" PRIu64 " of the %" PRIu64 " bytes it declares",
                           decoded.produced, decoded.declared);
  } else if (decoded.end == RefpackEnd::NoMemory) {
    return false;
  } else {
    problem->kind = Kind::DamagedStream;
    problem->text =
        format("its RefPack stream is damaged: it does not decode to the %" PRIu64 " bytes it declares", declared);
  }
  return true;
}

/// A member's stored bytes into the first `*length` bytes of a block that only grows.
using StoredReader = std::function<Error(size_t index, std::vector<uint8_t>* bytes, size_t* length)>;

/// Each member in order: its stream decoded on a worker, and what was found
/// of it told as it comes back. The blocks go round: a stream's block comes
/// back with its job, and each worker keeps the block it decodes into.
/// False when memory to read or decode a stream could not be had.
bool decode_streams(const Archive& archive, Survey& survey, const StoredReader& read_stored, unsigned threads,
                    const Report& report) {
  const size_t n = survey.in_file.size();
  OrderedPool pool(threads != 0 ? threads : worker_threads(), 4, platform::start_worker_thread);
  size_t next_found = 0;
  auto tell_found = [&](size_t upto) {
    while (next_found < survey.found.size() && survey.found[next_found].first <= upto) {
      report(std::move(survey.found[next_found++].second));
    }
  };
  std::vector<std::unique_ptr<std::vector<uint8_t>>> spare;
  bool no_memory = false;
  for (size_t i = 0; i < n; ++i) {
    if (!survey.is_stream[i] || !survey.in_file[i]) {
      pool.submit(nullptr, [&tell_found, i] { tell_found(i); });
      continue;
    }
    std::shared_ptr<std::vector<uint8_t>> stream;
    if (spare.empty()) {
      stream = std::make_shared<std::vector<uint8_t>>();
    } else {
      stream = std::move(spare.back());
      spare.pop_back();
    }
    size_t length = 0;
    const Error read = read_stored(i, stream.get(), &length);
    auto decoded = std::make_shared<RefpackResult>();
    auto work = [stream, length, decoded] {
      // Through a window and into nothing: memory stays bounded whatever the
      // stream declares, and the verdict never depends on memory free.
      static thread_local ByteBlock window(huge_page_block);
      *decoded = refpack_decode_whole(stream->data(), length, RefpackWriter(), UINT64_MAX, &window);
    };
    pool.submit(read == Error::Ok ? std::function<void()>(work) : nullptr, [&, i, read, stream, decoded]() {
      tell_found(i);
      spare.push_back(std::make_unique<std::vector<uint8_t>>(std::move(*stream)));
      if (read == Error::Ok && decoded->end == RefpackEnd::Complete) return;
      ArchiveProblem problem;
      problem.member = i;
      problem.name = archive.member_name(i);
      if (stream_problem(read, *decoded, survey.declared_of[i], &problem)) {
        report(std::move(problem));
      } else {
        no_memory = true;
      }
    });
  }
  pool.deliver_all();
  tell_found(n);
  return !no_memory;
}

}  // namespace

Error Archive::check(std::vector<ArchiveProblem>* problems, const CheckOptions& options) const {
  if (!is_open()) return Error::Failure;
  const ArchiveHeader header = this->header();
  const Report report = [&](ArchiveProblem problem) {
    if (problem.member != ArchiveProblem::kNoMember && any_exclusion_fits(options.exclude, problem.name)) return;
    if (options.on_problem) options.on_problem(problem);
    if (problems) problems->push_back(std::move(problem));
  };
  if (!header.size_ok) {
    ArchiveProblem problem;
    problem.kind = Kind::SizeField;
    problem.text = format("the size field says %" PRIu64 " bytes, the file has %" PRIu64,
                          told_size(header.variant, header.size_field, header.file_length), header.file_length);
    report(std::move(problem));
  }
  Survey survey;
  survey_members(*this, header, member_count(), &survey);
  find_overlaps(*this, &survey);
  // Without the streams the walk below only tells what the survey found.
  if (!options.streams) survey.is_stream.assign(survey.is_stream.size(), false);
  const StoredReader read = [this](size_t index, std::vector<uint8_t>* bytes, size_t* length) {
    return read_stored(index, bytes, length);
  };
  return decode_streams(*this, survey, read, options.threads, report) ? Error::Ok : Error::Failure;
}

}  // namespace korva
