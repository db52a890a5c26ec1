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
  // Large reads go straight to their destination.
  if (n >= kMemberChunk) {
    window_size_ = 0;
    return platform::seek_to(file_, offset) && std::fread(out, 1, n, file_) == n;
  }
  window_size_ = 0;
  // Without memory for the window, the bytes are read where they go.
  if (!window_.reserve(kMemberChunk)) return platform::seek_to(file_, offset) && std::fread(out, 1, n, file_) == n;
  if (!platform::seek_to(file_, offset)) return false;
  window_start_ = offset;
  window_size_ = std::fread(window_.data(), 1, kMemberChunk, file_);
  if (window_size_ < n) return false;
  std::memcpy(out, window_.data(), n);
  return true;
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
