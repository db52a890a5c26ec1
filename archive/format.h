#pragma once
// The fields of a BIGF archive: big-endian u32 values and NUL-terminated names.

#include <cstdint>
#include <cstdio>
#include <string>

namespace korva {

inline constexpr uint32_t kBigfMagic = 0x42494746;  // "BIGF"
inline constexpr uint32_t kHeaderSize = 16;
/// The record that the BIGVIV form puts behind the directory.
inline constexpr unsigned char kL222Record[8] = {'L', '2', '2', '2', 0, 0, 0, 2};

/// Four bytes, the first the most significant. A read past the end sets the
/// stream's end-of-file indicator, which the caller tests.
uint32_t read_be32(FILE* stream);
/// Writes four bytes, most significant first; returns 4 (failures show in ferror).
int write_be32(FILE* stream, uint32_t value);
/// Reads up to a NUL or the end of the file; the bytes read so far are the name.
/// False only when memory runs out.
bool read_name(FILE* stream, std::string* name);
/// The name and its NUL: name length + 1, or -1 when a byte cannot be written.
int write_name(FILE* stream, const std::string& name);
/// Reverses the order of the four bytes.
uint32_t swap32(uint32_t value);
/// The length of an open stream (its position is kept); 0 for none.
uint64_t stream_size(FILE* stream);
/// The length of a named file; 0 when it cannot be opened.
uint64_t file_size(const std::string& path);
/// The file name of a path: after its last "\", or without any "\" after its
/// last "/", or else the whole path.
std::string base_name_of(const std::string& path);

/// Zero bytes up to the next multiple of 16 (none when already there).
inline uint32_t padding_to_16(uint64_t position) { return static_cast<uint32_t>((16 - (position & 15)) & 15); }

}  // namespace korva
