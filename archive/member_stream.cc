#include "archive/member_stream.h"

#include <cstring>

#include "platform/platform.h"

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

}  // namespace korva
