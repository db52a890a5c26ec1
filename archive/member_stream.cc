#include "archive/member_stream.h"

#include <cstring>

#include "platform/platform.h"
#include "refpack/refpack.h"

namespace korva {

bool RangeReader::length(uint64_t* length) {
  if (!length_known_) {
    length_known_ = true;
    length_ok_ = file_ != nullptr && platform::stream_length(file_, &length_);
  }
  *length = length_;
  return length_ok_;
}

bool RangeReader::read(uint64_t offset, uint8_t* out, size_t n) {
  if (file_ == nullptr) return false;
  if (n == 0) return true;
  if (offset >= window_start_ && offset - window_start_ <= window_size_ &&
      n <= window_size_ - (offset - window_start_)) {
    std::memcpy(out, window_.data() + (offset - window_start_), n);
    return true;
  }
  window_size_ = 0;
  // Reads as large as the window go straight to their destination, and so
  // do all reads when there is no memory for the window.
  if (n >= capacity_ || !window_.reserve(capacity_)) {
    return platform::seek_to(file_, offset) && std::fread(out, 1, n, file_) == n;
  }
  if (!platform::seek_to(file_, offset)) return false;
  window_start_ = offset;
  window_size_ = std::fread(window_.data(), 1, capacity_, file_);
  if (window_size_ < n) return false;
  std::memcpy(out, window_.data(), n);
  return true;
}

size_t MemberReader::window_for(uint64_t size) {
  // A small member comes in one read, its first bytes and the rest. A larger
  // one is read where it goes, in pieces the window would only copy again:
  // the window then holds its first bytes alone.
  constexpr size_t kWholeInOneRead = size_t{256} << 10;
  if (size < kMemberHeadBytes || size > kWholeInOneRead) return kMemberHeadBytes;
  return static_cast<size_t>(size);
}

bool MemberReader::holds(uint64_t offset, uint64_t size) {
  uint64_t length = 0;
  return source_.length(&length) && offset <= length && size <= length - offset;
}

MemberHead MemberReader::head(uint64_t offset, uint64_t size) {
  uint8_t first[kMemberHeadBytes] = {};
  const size_t wanted = size < sizeof first ? static_cast<size_t>(size) : sizeof first;
  // Nothing short of two bytes can be a stream: no read is spent on it.
  if (wanted < 2) return member_head(nullptr, wanted, size);
  if (!source_.read(offset, first, wanted)) return member_head(nullptr, 0, size);
  return member_head(first, wanted, size);
}

MemberRead MemberReader::copy(uint64_t offset, uint64_t size, const RefpackWriter& write) {
  if (size != 0 && !piece_.reserve(size < kMemberChunk ? static_cast<size_t>(size) : kMemberChunk)) {
    return MemberRead::NoMemory;
  }
  for (uint64_t done = 0; done < size;) {
    const uint64_t left = size - done;
    const size_t piece = left < piece_.capacity() ? static_cast<size_t>(left) : piece_.capacity();
    if (!source_.read(offset + done, piece_.data(), piece)) return MemberRead::ReadFailed;
    if (!write(piece_.data(), piece)) return MemberRead::WriteRefused;
    done += piece;
  }
  return MemberRead::Ok;
}

RefpackResult MemberReader::decode(uint64_t offset, uint64_t size, const RefpackWriter& write, uint64_t max_size) {
  uint64_t done = 0;
  const RefpackReader next = [&](uint8_t* to, size_t n) {
    if (!source_.read(offset + done, to, n)) return false;
    done += n;
    return true;
  };
  return refpack_decode_stream(size, next, write, max_size);
}

MemberHead member_head(const uint8_t* head, size_t have, uint64_t size) {
  MemberHead result;
  result.wanted = size < kMemberHeadBytes ? static_cast<size_t>(size) : kMemberHeadBytes;
  result.have = have < result.wanted ? have : result.wanted;
  if (result.have < 2) return result;
  result.refpack = is_refpack(head, 2);
  // Bytes that are no stream declare nothing: they are copied as they are.
  if (!result.refpack) return result;
  result.declares_size = refpack_declared_size(head, result.have, &result.declared);
  result.longer_than_any_stream = result.declares_size &&
                                  size > refpack_longest_stream(result.declared, (head[0] & 0x80) != 0);
  return result;
}

HeadProbe::HeadProbe(FILE* file, size_t window)
    : file_(file), window_size_(window < kMemberHeadBytes ? kMemberHeadBytes : window) {}

MemberHead HeadProbe::probe(uint64_t offset, uint32_t size) {
  const size_t wanted = size < kMemberHeadBytes ? size : kMemberHeadBytes;
  // Nothing short of two bytes can be a stream: no read is spent on it.
  if (file_ == nullptr || wanted < 2) return member_head(nullptr, 0, size);
  if (offset < start_ || offset + wanted > start_ + have_) {
    have_ = 0;
    if (!window_.reserve(window_size_) || !platform::seek_to(file_, offset)) return member_head(nullptr, 0, size);
    start_ = offset;
    have_ = std::fread(window_.data(), 1, window_size_, file_);
  }
  // Near the end of the file the window may hold fewer bytes than asked for.
  const size_t have = offset >= start_ + have_ ? 0 : static_cast<size_t>(start_ + have_ - offset);
  return member_head(have == 0 ? nullptr : window_.data() + (offset - start_), have, size);
}

}  // namespace korva
