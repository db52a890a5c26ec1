// Writes the whole archive anew. The archive's path holds a complete archive at
// every moment: the new file is written, checked and flushed before it takes
// the old one's place in a single rename.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/format.h"
#include "archive/member_stream.h"
#include "archive/archive_state.h"
#include "base/byte_block.h"
#include "base/console_log.h"
#include "base/ordered_pool.h"
#include "platform/file_replacement.h"
#include "platform/platform.h"
#include "refpack/conversion_pipeline.h"
#include "refpack/refpack.h"
#include "refpack/whole_file.h"

namespace korva {

namespace {

struct FileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};
using UniqueFile = std::unique_ptr<FILE, FileCloser>;

/// Appends the whole file at `from` to `out` and flushes `out` to the disk.
bool copy_file_to_new(const std::string& from, FILE* out) {
  UniqueFile in(platform::open_file(from, "rb"));
  if (!in) return false;
  std::vector<char> chunk(1 << 20);
  for (;;) {
    size_t n = std::fread(chunk.data(), 1, chunk.size(), in.get());
    if (n > 0 && std::fwrite(chunk.data(), 1, n, out) != n) return false;
    if (n < chunk.size()) break;
  }
  if (std::ferror(in.get())) return false;
  return platform::flush_to_disk(out);
}

/// A second name for the archive: a hard link where the file system allows,
/// else a copy with the archive's owner and mode.
bool make_backup(const std::string& archive_path, const std::string& backup) {
  if (platform::hard_link(archive_path, backup)) return true;
  // The copy is the backup itself, complete or gone: nothing is renamed.
  platform::FileReplacement copy;
  if (!copy.create_at(backup, archive_path, platform::NewFileMode::OfTarget)) return false;
  const bool ok = copy_file_to_new(archive_path, copy.stream()) && copy.finish();
  if (!ok) {
    copy.abandon();
    return false;
  }
  copy.keep();
  return true;
}

/// A staged file cannot be renamed onto another file system: copy it into the
/// archive's folder and rename that copy instead. The staged file goes once
/// the copy has taken the archive's place.
bool replace_across_devices(platform::FileReplacement& staged) {
  platform::FileReplacement copy;
  if (!copy.create_beside(staged.target(), platform::NewFileMode::OfTarget, false)) return false;
  bool ok = copy_file_to_new(staged.path(), copy.stream());
  ok = copy.finish() && ok;
  if (ok) ok = copy.commit() == platform::RenameResult::Ok;
  if (!ok) return false;
  staged.abandon();
  return true;
}

/// Whether the file looks like an archive that was written to its end: a
/// header with its size field fitting the file's length in one of the forms.
/// The writer puts the header last, so a file cut short, or zeros where the
/// header goes, is one a run left unfinished.
bool looks_complete(const std::string& path) {
  UniqueFile in(platform::open_file(path, "rb"));
  uint64_t length = 0;
  if (!in || !platform::stream_length(in.get(), &length)) return false;
  unsigned char head[16];
  const size_t n = std::fread(head, 1, sizeof head, in.get());
  const VariantRow* row = detect(head, n, length);
  HeaderFields header;
  if (!row || parse_header(*row, head, n, &header) != HeaderCut::None) return false;
  if (row->has_data_offset && header.data_offset > length) return false;
  if (row->size_rule == SizeRule::None) return true;
  if (row->size_rule == SizeRule::FileLength) return read_length_field(*row, header.size_field, length).size_ok;
  const uint32_t file_length = static_cast<uint32_t>(length);
  const FormReading reading = detect_form(header.size_field, file_length, header.count);
  if (!reading.size_ok) return false;
  if (reading.form != ArchiveForm::Aligned) return true;
  // Every member ends padded to a multiple of 16, and the padding is less
  // than 16 bytes after the directory and after each member.
  const uint64_t padding = file_length - header.size_field;
  return file_length % kAlignment == 0 && padding < uint64_t{kAlignment} * (uint64_t{header.count} + 1);
}

}  // namespace

// ---- writing a new archive ---------------------------------------------------------------

namespace {

/// Everything after the directory goes through one buffer, written in large
/// pieces. A piece that fails is charged to the member whose bytes it was
/// writing when it failed, as if every member had been written on its own.
class MemberWriter {
 public:
  MemberWriter(FILE* out, uint64_t position) : out_(out), position_(position), base_(position) {}

  bool ready() { return buffer_.reserve(kMemberChunk); }
  uint64_t position() const { return position_; }

  /// The bytes that follow belong to member `index`.
  void start_member(size_t index) { starts_.push_back({index, position_}); }

  bool put(const uint8_t* data, size_t n) {
    while (n > 0) {
      if (used_ == buffer_.capacity() && !flush()) return false;
      const size_t room = buffer_.capacity() - used_;
      const size_t piece = n < room ? n : room;
      std::memcpy(buffer_.data() + used_, data, piece);
      used_ += piece;
      position_ += piece;
      data += piece;
      n -= piece;
    }
    return true;
  }

  bool put_zeros(size_t n) {
    static const uint8_t zeros[16] = {};
    return put(zeros, n);
  }

  /// Room for up to `want` bytes to be read straight into the buffer.
  uint8_t* room(size_t want, size_t* got) {
    if (used_ == buffer_.capacity() && !flush()) return nullptr;
    const size_t room = buffer_.capacity() - used_;
    *got = want < room ? want : room;
    return buffer_.data() + used_;
  }
  void commit(size_t n) {
    used_ += n;
    position_ += n;
  }

  bool flush() {
    if (failed_) return false;
    if (used_ == 0) return true;
    errno = 0;
    const size_t written = std::fwrite(buffer_.data(), 1, used_, out_);
    if (written != used_ || std::ferror(out_)) {
      failed_ = true;
      failed_at_ = base_ + written;
      system_error_ = errno;
      return false;
    }
    base_ += used_;
    used_ = 0;
    // Only members whose bytes are still buffered can fail from now on.
    if (!starts_.empty()) starts_.erase(starts_.begin(), starts_.end() - 1);
    return true;
  }

  bool failed() const { return failed_; }
  /// The system's reason for the failed write (an errno value), 0 when it gave none.
  int system_error() const { return system_error_; }
  /// The member whose bytes could not be written; false when none was
  /// being written (the failure belongs to the file as a whole).
  bool failed_member(size_t* index) const {
    if (starts_.empty()) return false;
    size_t found = starts_.front().index;
    for (const Start& s : starts_) {
      if (s.at <= failed_at_) found = s.index;
    }
    *index = found;
    return true;
  }

 private:
  struct Start {
    size_t index;
    uint64_t at;
  };
  FILE* out_;
  ByteBlock buffer_;
  size_t used_ = 0;
  uint64_t position_;  // of the next byte put
  uint64_t base_;      // of the buffer's first byte
  bool failed_ = false;
  uint64_t failed_at_ = 0;
  int system_error_ = 0;
  std::vector<Start> starts_;
};

/// One member on its way through the pipeline.
struct MemberJob : ConversionJob {
  size_t index = 0;
  uint32_t size = 0;
  bool compress = false;
  CompressionLevel level = CompressionLevel::Standard;
};

void compress_job(MemberJob& job, ConsoleLog* dots) {
  // Bytes that already are a whole RefPack stream stay as they are (told
  // when the job was made), as do those that cannot be compressed.
  if (!job.compress || job.size > kRefpackMaxInput) return;
  // Without room for the stream, or for the encoder's tables, compression
  // did not run: that says nothing of whether it would pay.
  if (job.output.capacity() < refpack_encode_bound(job.size)) {
    job.no_memory = true;
    return;
  }
  job.converted =
      refpack_encode_into(job.input.data(), job.size, job.output.data(), job.output.capacity(), dots, job.level);
  if (job.converted == 0) job.no_memory = true;
}

/// What the writer reads of the archive object: the table, the bytes it
/// holds, the open file, what a write keeps of the header, who hears of its
/// progress, and where its failures are noted (`about`: the file they concern).
struct WriteSource {
  const std::vector<TableEntry>& entries;
  const std::vector<std::vector<uint8_t>>& held_bytes;
  FILE* file;
  const ArchiveHeader& read;
  const ArchiveState::Progress& progress;
  const ArchiveState::Encoding& encoding;
  const ArchiveState& state;
  const std::string& about;

  /// Notes a failure of the write and hands its code back.
  Error fail(Error code, const char* step, size_t member = ErrorDetail::kNoMember, uint64_t number = 0,
             std::string other_path = std::string(), int system_error = 0) const {
    ErrorDetail detail = detail_of(code, step, about);
    detail.member = member;
    detail.number = number;
    detail.other_path = std::move(other_path);
    detail.system_error = system_error;
    return state.note(std::move(detail));
  }
  /// The same for the member at `index`, naming the loose file that
  /// supplies its bytes when one does.
  Error fail_member(Error code, const char* step, size_t index) const {
    const TableEntry& entry = entries[index];
    return fail(code, step, index, 0, (entry.flags & FromArchive) ? std::string() : entry.path.str());
  }
};

/// Where things go, known before a byte is written.
struct LayoutPlan {
  const VariantRow* row = nullptr;
  /// What stands between the directory and the data.
  std::vector<uint8_t> trailer;
  /// The header, the records and the trailer: where the data starts.
  uint64_t directory_size = 0;
  /// What the progress counts: the members' sizes in the table.
  uint64_t total_bytes = 0;
};

Error plan_layout(const WriteSource& source, ArchiveForm form, LayoutPlan* plan) {
  const std::vector<TableEntry>& entries = source.entries;
  const VariantRow& row = variant_row(source.read.variant);
  plan->row = &row;
  if (entries.size() > row.max_count) return source.fail(Error::Size, "count", ErrorDetail::kNoMember, row.max_count);
  // What stands between the directory and the data: the BIGF forms decide
  // it; other variants keep what they were read with.
  if (row.keeps_trailer) {
    plan->trailer = source.read.trailer;
  } else if (has_l222(form)) {
    plan->trailer.assign(kL222Record, kL222Record + kL222Size);
  }

  // The directory is written once, at the end, when every place is known; its
  // length, and so the data offset, is known now.
  uint64_t directory_size = row.header_size;
  uint64_t total_bytes = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const TableEntry& entry = entries[i];
    if (entry.name.empty()) return source.fail(Error::Read, "name", i);
    directory_size += record_size(row, entry.name.size());
    total_bytes += entry.size;
  }
  plan->directory_size = directory_size + plan->trailer.size();
  plan->total_bytes = total_bytes;
  return Error::Ok;
}

/// Where one member's bytes come from: a range of the archive, bytes the
/// table holds, or a loose file read now.
struct MemberSource {
  explicit MemberSource(const TableEntry& e)
      : entry(e), from_archive((e.flags & FromArchive) != 0), held((e.flags & Held) != 0) {}
  const TableEntry& entry;
  const bool from_archive;
  const bool held;
  platform::InputFile loose;
  uint64_t size = 0;
  uint64_t from = 0;
};

/// Writes a new archive after its plan: the members in table order, through
/// the conversion pipeline, then the header and the directory.
class ArchiveWriter {
 public:
  ArchiveWriter(const WriteSource& source, FILE* out, ArchiveForm form, LayoutPlan plan, WrittenLayout* layout)
      : source_(source),
        entries_(source.entries),
        dots_([this](std::string_view text) { tell_encoding(encoding_member_, text.size()); }),
        out_(out),
        form_(form),
        row_(*plan.row),
        aligned_(is_aligned(form)),
        layout_(layout),
        plan_(std::move(plan)),
        writer_(out, plan_.directory_size),
        archive_bytes_(source.file) {}

  Error write() {
    Error e = start_members();
    if (e == Error::Ok) e = write_members();
    if (e == Error::Ok) e = write_directory();
    return e;
  }

 private:
  /// The file as a whole could not be written, for the system's reason when
  /// it gave one.
  Error write_failed(int system_error = 0) {
    return source_.fail(Error::Write, "write", ErrorDetail::kNoMember, 0, std::string(), system_error);
  }
  /// The same for a failure of the member writer's: charged to the member
  /// whose bytes it was writing, if any.
  Error writer_failed(const MemberWriter& writer) {
    size_t index = 0;
    if (!writer.failed_member(&index)) return write_failed(writer.system_error());
    return source_.fail(Error::Write, "write", index, 0, std::string(), writer.system_error());
  }

  /// The encoder's progress through the member at `index`.
  void tell_encoding(size_t index, size_t steps) const {
    if (source_.encoding && steps != 0) source_.encoding(index, steps);
  }

  Error start_members();
  Error write_members();
  bool put_member(size_t index);
  bool put_member_unguarded(size_t index);
  bool open_source(size_t index, MemberSource& source);
  bool read_into(MemberSource& source, uint8_t* out, size_t n, uint64_t at);
  bool copy_member(size_t index, MemberSource& source);
  bool queue_member(size_t index, MemberSource& source, bool compress);
  template <typename Fill>
  bool write_member(size_t index, uint32_t size, const Fill& fill);
  void deliver(MemberJob& job);
  void report_write_failure(size_t index);
  void load_failed(size_t index, Error e);
  Error write_directory();

  const WriteSource& source_;
  const std::vector<TableEntry>& entries_;
  /// Takes the encoder's dots where it runs on this thread, as it goes, for
  /// the member `encoding_member_`.
  ConsoleLog dots_;
  size_t encoding_member_ = 0;
  FILE* out_;
  const ArchiveForm form_;
  const VariantRow& row_;
  const bool aligned_;
  WrittenLayout* layout_;
  LayoutPlan plan_;
  MemberWriter writer_;
  RangeReader archive_bytes_;
  Error failure_ = Error::Ok;
  /// The padding written after the directory and after each member.
  uint32_t padding_ = 0;
  uint64_t done_bytes_ = 0;
  // Made once the buffer is ready; it goes first, before what its jobs may use.
  std::optional<ConversionPipeline> pool_;
};

Error ArchiveWriter::start_members() {
  if (plan_.directory_size > row_.max_size || !platform::seek_to(out_, plan_.directory_size)) return write_failed();
  layout_->dataoff = static_cast<uint32_t>(plan_.directory_size);
  if (!writer_.ready()) return write_failed();
  padding_ = aligned_ ? padding_to_16(plan_.directory_size) : 0;
  if (!writer_.put_zeros(padding_)) return write_failed(writer_.system_error());
  if (entries_.empty()) padding_ = 0;
  return Error::Ok;
}

Error ArchiveWriter::write_members() {
  pool_.emplace(worker_threads(), dots_);
  for (size_t i = 0; i < entries_.size() && failure_ == Error::Ok; ++i) {
    if (!put_member(i)) break;
  }
  pool_->deliver_all();
  if (failure_ != Error::Ok) return failure_;
  if (!writer_.flush()) return writer_failed(writer_);
  return Error::Ok;
}

/// False when the writing stops here.
bool ArchiveWriter::put_member(size_t index) {
  try {
    return put_member_unguarded(index);
  } catch (const std::bad_alloc&) {
    // The member's own bookkeeping found no memory.
    load_failed(index, Error::Failure);
    return false;
  }
}

bool ArchiveWriter::put_member_unguarded(size_t index) {
  MemberSource source(entries_[index]);
  if (!open_source(index, source)) return false;
  // Members of 0 to 3 bytes are stored as they are: no stream is shorter.
  const uint64_t size = source.size;
  const bool compress = !(source.entry.flags & KeepAsIs) && size >= 4 && size <= kRefpackMaxInput;
  const bool hold = compress || (pool_->threaded() && size > 0 && size <= kMemberChunk);
  if (!hold) return copy_member(index, source);
  return queue_member(index, source, compress);
}

bool ArchiveWriter::open_source(size_t index, MemberSource& source) {
  const TableEntry& entry = source.entry;
  source.size = entry.size;
  source.from = entry.offset;
  if (source.held) {
    source.from = 0;
  } else if (source.from_archive) {
    uint64_t length = 0;
    // Sizes come from the directory: a claim the file cannot hold fails
    // before it can make us allocate gigabytes.
    if (!source_.file ||
        (archive_bytes_.length(&length) && (source.from > length || source.size > length - source.from))) {
      load_failed(index, Error::Read);
      return false;
    }
  } else {
    // Any size the format holds, empty included; a file that cannot be
    // opened must not become an empty member.
    if (!source.loose.open(entry.path, false, platform_form(entry.path.form())) ||
        source.loose.length() > UINT32_MAX) {
      load_failed(index, Error::Read);
      return false;
    }
    source.size = source.loose.length();
    source.from = 0;
  }
  return true;
}

bool ArchiveWriter::read_into(MemberSource& source, uint8_t* out, size_t n, uint64_t at) {
  if (source.held) {
    const std::vector<uint8_t>& bytes = source_.held_bytes[source.entry.offset];
    if (at > bytes.size() || n > bytes.size() - at) return false;
    if (n != 0) std::memcpy(out, bytes.data() + at, n);
    return true;
  }
  if (source.from_archive) return archive_bytes_.read(source.from + at, out, n);
  return source.loose.read(out, n);
}

/// Writes the member as read, piece by piece, whatever its size, once all
/// before it are.
bool ArchiveWriter::copy_member(size_t index, MemberSource& source) {
  pool_->deliver_all();
  if (failure_ != Error::Ok) return false;
  const uint64_t size = source.size;
  bool read_ok = true;
  const bool written = write_member(index, static_cast<uint32_t>(size), [&] {
    for (uint64_t done = 0; done < size;) {
      size_t got = 0;
      uint8_t* room = writer_.room(static_cast<size_t>(size - done), &got);
      if (room == nullptr) return false;
      if (!read_into(source, room, got, done)) {
        read_ok = false;
        return true;
      }
      writer_.commit(got);
      done += got;
    }
    return true;
  });
  if (!read_ok) {
    load_failed(index, Error::Read);
    return false;
  }
  return written;
}

/// Reads the member whole and hands it to the pipeline, which compresses it
/// when `compress` says so and delivers it in its turn.
bool ArchiveWriter::queue_member(size_t index, MemberSource& source, bool compress) {
  ConversionPipeline& pool = *pool_;
  auto job = std::make_shared<MemberJob>();
  job->index = index;
  job->size = static_cast<uint32_t>(source.size);
  job->compress = compress;
  job->level = entry_level(source.entry.flags);
  job->input = pool.take(job->size);
  if (job->input.capacity() == 0) {
    load_failed(index, Error::Failure);
    return false;
  }
  if (!read_into(source, job->input.data(), job->size, 0)) {
    pool.give_back(std::move(job->input));
    load_failed(index, Error::Read);
    return false;
  }
  source.loose.close();
  // Only bytes that are all one stream are taken for one: a file that
  // merely begins like a stream would lose the rest at its first decode.
  if (compress && refpack_is_whole_stream(job->input.data(), job->size)) job->compress = false;
  if (job->compress) {
    job->output = pool.take(refpack_encode_bound(job->size));
    // Without room for the stream the member fails in its turn.
    if (job->output.capacity() == 0) job->no_memory = true;
  }
  // Memory stays bounded: older members are written before this one is taken on.
  pool.make_room(*job);
  if (failure_ != Error::Ok) return false;
  std::function<void(MemberJob&, ConsoleLog*)> work;
  if (job->output.capacity() != 0) {
    // Here the encoder prints as it goes: what comes before must be on the disk.
    if (!pool.threaded() && !writer_.flush()) {
      report_write_failure(index);
      return false;
    }
    work = compress_job;
    encoding_member_ = index;
  }
  pool.submit<MemberJob>(job, std::move(work), [this](MemberJob& done) { deliver(done); });
  return true;
}

/// Puts a member's place and its padding; `fill` writes its `size` bytes.
template <typename Fill>
bool ArchiveWriter::write_member(size_t index, uint32_t size, const Fill& fill) {
  const uint64_t start = writer_.position();
  const uint32_t pad = aligned_ ? padding_to_16(start + size) : 0;
  // Offsets and sizes are 32 bits: the archive must end below 4 GiB; a
  // variant of narrower fields ends sooner, which its users are told.
  if (start + size + pad > row_.max_size || (start >> (8 * row_.field_width)) != 0) {
    writer_.flush();
    if (row_.max_size < kMaxArchiveSize && !writer_.failed()) {
      failure_ = source_.fail(Error::Size, "limit", ErrorDetail::kNoMember, row_.max_size);
      return false;
    }
    report_write_failure(index);
    return false;
  }
  writer_.start_member(index);
  if (!fill() || !writer_.put_zeros(pad)) {
    report_write_failure(index);
    return false;
  }
  WrittenLayout::Place& place = layout_->places[index];
  place.offset = static_cast<uint32_t>(start);
  place.size = size;
  padding_ += pad;
  if (source_.progress) {
    done_bytes_ += entries_[index].size;
    if (!source_.progress(done_bytes_, plan_.total_bytes)) {
      failure_ = Error::Cancelled;
      return false;
    }
  }
  return true;
}

void ArchiveWriter::deliver(MemberJob& job) {
  // A member's progress shows only once every member before it is on the
  // disk: when one of them cannot be written, its failure is the last line.
  if (failure_ == Error::Ok && !job.progress.empty() && !writer_.flush()) report_write_failure(job.index);
  if (failure_ == Error::Ok && job.no_memory) {
    // Told in member order, once those before it are on the disk.
    if (!writer_.flush()) {
      report_write_failure(job.index);
    } else {
      failure_ = source_.fail_member(Error::Failure, "compress", job.index);
    }
  }
  if (failure_ == Error::Ok) {
    tell_encoding(job.index, job.progress.size());
    const bool packed = job.converted != 0;
    const uint8_t* bytes = packed ? job.output.data() : job.input.data();
    const size_t n = packed ? job.converted : job.size;
    write_member(job.index, static_cast<uint32_t>(n), [&] { return writer_.put(bytes, n); });
  }
}

/// Every failure is told in member order: a member's own failure waits until
/// those before it are written, and one before it that fails is told instead.
void ArchiveWriter::report_write_failure(size_t index) {
  size_t failed = index;
  if (writer_.failed()) writer_.failed_member(&failed);
  failure_ = source_.fail(Error::Write, "write", failed, 0, std::string(), writer_.system_error());
}

/// A member's bytes could not be read: told after what comes before it.
void ArchiveWriter::load_failed(size_t index, Error e) {
  pool_->deliver_all();
  if (failure_ != Error::Ok) return;
  if (!writer_.flush()) {
    report_write_failure(index);
    return;
  }
  failure_ = source_.fail_member(e, "load", index);
}

/// The header and the directory, in one pass from the file's start, once
/// every member's place is known.
Error ArchiveWriter::write_directory() {
  const uint64_t length = writer_.position();
  if (length > kMaxArchiveSize) return write_failed();
  const uint32_t file_length = static_cast<uint32_t>(length);
  const ArchiveHeader& read = source_.read;
  HeaderFields header;
  header.count = static_cast<uint32_t>(entries_.size());
  header.data_offset = layout_->dataoff;
  header.flags = read.c0fb_flags;
  header.size_field = size_field_for(row_, form_, read.size_little_endian, file_length, padding_);

  if (!platform::seek_to(out_, 0)) return write_failed();
  MemberWriter directory(out_, 0);
  if (!directory.ready()) return write_failed();
  uint8_t fields[16];
  bool ok = directory.put(fields, encode_header(row_, header, fields));
  for (size_t i = 0; i < entries_.size() && ok; ++i) {
    const WrittenLayout::Place& place = layout_->places[i];
    const std::string_view name = entries_[i].name;
    ok = directory.put(fields, encode_record(row_, place.offset, place.size, fields)) &&
         directory.put(reinterpret_cast<const uint8_t*>(name.data()), name.size()) && directory.put_zeros(1);
  }
  const std::vector<uint8_t>& trailer = plan_.trailer;
  if (ok && !trailer.empty()) ok = directory.put(trailer.data(), trailer.size());
  // The file that holds it goes to the disk as it takes the archive's place.
  if (!ok || !directory.flush()) return write_failed(directory.system_error());
  return Error::Ok;
}

}  // namespace

Error ArchiveState::write_new(FILE* o, ArchiveForm form, WrittenLayout* layout, const std::string& about) const {
  layout->places.assign(entries_.size(), {});
  // Our own buffer decides when bytes go out, so that a failure can be told
  // by what was being written; the stream's would only hide it.
  std::setvbuf(o, nullptr, _IONBF, 0);
  const WriteSource source{entries_, held_bytes_, file_, read_, progress_, encoding_, *this, about};
  LayoutPlan plan;
  const Error planned = plan_layout(source, form, &plan);
  if (planned != Error::Ok) return planned;
  ArchiveWriter writer(source, o, form, std::move(plan), layout);
  return writer.write();
}

namespace {

/// The file a save replaces and the name its messages give it. Through a
/// link, the file it names is the archive that is replaced; the link stays,
/// and the backup lies beside that file. Messages name it as the caller did,
/// or the link's own target as it reads.
struct SaveTarget {
  std::string target;
  std::string shown;
};

SaveTarget save_target(const std::string& location, const std::string& path) {
  const std::string resolved = platform::resolve_links(location);
  const bool through_link = resolved != platform::native_path(location);
  SaveTarget where;
  where.target = through_link ? resolved : location;
  where.shown = through_link ? platform::resolve_links(path) : path;
  return where;
}

/// Makes the staged file the new archive is written into, first. One that
/// exists was left by a run that failed, or is the user's own. It may hold
/// the only complete copy of an archive, so it is never truncated, removed or
/// renamed; the step of a failure says what is in the way, or "stage" when
/// nothing is and it still cannot be made. Empty when it is made.
const char* open_staged(platform::FileReplacement& out, const std::string& staging, const std::string& target,
                        const std::string& location, int* system_error) {
  *system_error = 0;
  if (platform::exists(staging)) {
    *system_error = EEXIST;
    if (platform::same_file(location, staging)) return "staging-is-archive";
    return looks_complete(staging) ? "staging-complete" : "staging-incomplete";
  }
  // Exclusive: a link by that name, planted since the test above, is never
  // written through.
  errno = 0;
  if (!out.create_at(staging, target, platform::NewFileMode::OfTargetWherePossible)) {
    *system_error = errno;
    return "stage";
  }
  return "";
}

/// The old archive opened again after a rename that failed, if the file at
/// `location` is still the one that was closed (`known`: its id was told);
/// else null.
FILE* reopen_if_same(const std::string& location, bool known, const platform::FileId& old_file) {
  FILE* again = known ? platform::open_file(location, "rb") : nullptr;
  platform::FileId now;
  if (again && platform::stream_id(again, &now) && now == old_file) {
    std::setvbuf(again, nullptr, _IOFBF, 4096);
    return again;
  }
  if (again) std::fclose(again);
  return nullptr;
}

}  // namespace

Error ArchiveState::save_in_place(bool backup, const std::string& staging, bool read_back) {
  if (!is_open_ || !has_table_) return Error::Failure;
  const SaveTarget where = save_target(location_, path_);
  const std::string& target = where.target;
  const std::string& shown = where.shown;
  const bool staged = !staging.empty();
  // The new archive takes the old one's place with its owner and mode.
  platform::FileReplacement out;
  // Each failure below concerns the archive as its messages name it.
  auto fail = [this, &shown](Error code, const char* step, const std::string& other_path, int system_error = 0) {
    ErrorDetail detail = detail_of(code, step, shown);
    detail.system_error = system_error;
    detail.other_path = other_path;
    return note(std::move(detail));
  };
  if (staged) {
    int system_error = 0;
    const char* refused = open_staged(out, staging, target, location_, &system_error);
    if (*refused != '\0') return fail(Error::Failure, refused, staging, system_error);
  } else if (errno = 0; !out.create_beside(target, platform::NewFileMode::OfTargetWherePossible, false)) {
    // Beside the file, so that the rename stays on its file system; a name of
    // its own, so that nothing else is in the way.
    return fail(Error::Write, "beside", std::string(), errno);
  }
  const std::string& temp = out.path();
  // The writer leaves the table as it is: after a failure it may be written
  // again, and its members are still read from where they lie in the archive.
  // After success the new archive is read back instead.
  WrittenLayout layout;
  Error written = write_new(out.stream(), form_, &layout, shown);
  errno = 0;
  if (written == Error::Ok && !out.finish()) written = fail(Error::Write, "finish", temp, errno);
  if (written != Error::Ok) {
    // Incomplete, or no longer needed: nothing else can use it.
    out.abandon();
    return written;
  }
  // A complete staged file holds the changes from here on: the table goes.
  if (staged) {
    close();
    release_entries();
  }
  const std::string backup_path = target + ".bak";
  errno = 0;
  if (backup && !platform::exists(backup_path) && !make_backup(target, backup_path)) {
    // The archive is untouched.
    fail(Error::Write, "backup", shown + ".bak", errno);
    if (staged) {
      out.keep();
    } else {
      out.abandon();
    }
    return Error::Write;
  }
  // Closed first: an open file cannot be replaced everywhere. Without a staged
  // file the table stays, its members still read from the old file, so that
  // a failed rename loses no change.
  platform::FileId old_file;
  const bool known = file_ && platform::stream_id(file_, &old_file);
  if (file_) std::fclose(file_);
  file_ = nullptr;
  errno = 0;
  platform::RenameResult moved = out.commit();
  const int rename_error = errno;
  if (staged && moved == platform::RenameResult::CrossDevice && replace_across_devices(out)) {
    moved = platform::RenameResult::Ok;
  }
  if (moved != platform::RenameResult::Ok) {
    fail(Error::Write, "rename", temp, rename_error);
    if (staged) {
      out.keep();
      return Error::Write;
    }
    out.abandon();
    // The old file is read again where it was, if it still is that file;
    // else the table goes, as its members can no longer be read.
    file_ = reopen_if_same(location_, known, old_file);
    if (file_) return Error::Write;
    close();
    release_entries();
    // What the rename's failure was about stays the call's detail.
    const ErrorDetail renaming = last_error();
    open_at(target, shown);
    note(renaming);
    return Error::Write;
  }
  close();
  release_entries();
  if (!read_back) return Error::Ok;
  // Read back what was written, where it was written: the link may be gone.
  return open_at(target, shown);
}

}  // namespace korva
