// The yardstick for the listing benchmarks: the most straightforward program
// that prints what `korva -L` and `korva -l` print for a well-formed archive.
// It reads the file whole, walks the directory records and prints each line
// with printf through stdio's default buffering. No checks beyond what keeps
// it inside the file: it is measured, not used.
//
//   plain_lister -L|-l archive
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

uint32_t be32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// Bytes a terminal would obey are shown as \xNN, as the tool shows them.
void print_name(const unsigned char* name, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (name[i] < 0x20 || name[i] == 0x7F) {
      printf("\\x%02X", name[i]);
    } else {
      putchar(name[i]);
    }
  }
}

struct Record {
  uint32_t offset, size;
  const unsigned char* name;
  size_t length;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const bool names_only = std::strcmp(argv[1], "-L") == 0;
  FILE* in = std::fopen(argv[2], "rb");
  if (!in) return 3;
  std::fseek(in, 0, SEEK_END);
  const long length = std::ftell(in);
  std::fseek(in, 0, SEEK_SET);
  std::vector<unsigned char> file(static_cast<size_t>(length) + 1);
  if (std::fread(file.data(), 1, static_cast<size_t>(length), in) != static_cast<size_t>(length)) return 4;
  std::fclose(in);
  if (length < 16) return 5;
  const unsigned char* p = file.data();
  const uint32_t vivsize = be32(p + 4);
  const uint32_t nfiles = be32(p + 8);
  std::vector<Record> records;
  records.reserve(nfiles);
  size_t at = 16;
  for (uint32_t i = 0; i < nfiles && at + 8 <= static_cast<size_t>(length); ++i) {
    Record r{be32(p + at), be32(p + at + 4), p + at + 8, 0};
    r.length = std::strlen(reinterpret_cast<const char*>(r.name));
    at += 8 + r.length + 1;
    records.push_back(r);
  }
  if (!names_only) printf("%s\nvivsize=%lu\nnfiles=%lu\n", argv[2], (unsigned long)vivsize, (unsigned long)nfiles);
  uint32_t total_size = 0, total_names = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    const Record& r = records[i];
    total_size += r.size;
    total_names += static_cast<uint32_t>(r.length + 1);
    if (names_only) {
      print_name(r.name, r.length);
      putchar('\n');
      continue;
    }
    const bool packed = r.size >= 2 && uint64_t{r.offset} + 2 <= static_cast<uint64_t>(length) &&
                        (p[r.offset] & 0xFE) == 0x10 && p[r.offset + 1] == 0xFB;
    const uint32_t end = r.offset + r.size;
    printf("%s %3d) %9lu Bytes ", packed ? "*" : " ", (int)i, (unsigned long)r.size);
    if (i + 1 == records.size()) {
      printf("%9s ", "EOF");
    } else if (end == records[i + 1].offset) {
      printf("%9s ", "KOK");
    } else {
      printf("%9d ", (int)end);
    }
    print_name(r.name, r.length);
    printf(" \n");
  }
  if (!names_only && !records.empty()) {
    const uint32_t hidden = vivsize - 16 - 8 * static_cast<uint32_t>(records.size()) - total_names - total_size;
    printf("       %9lu Bytes %9lu hidden bytes\n", (unsigned long)total_size, (unsigned long)hidden);
  }
  return 0;
}
