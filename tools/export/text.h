// Buffered text and byte output for the export's writers, with numbers printed as the formats
// need them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

// Output gathered into blocks of 64 KiB before they reach `file`; `ok` turns false at the first
// failed write and stays so.
struct Out {
  std::FILE* file = nullptr;
  std::vector<char> buf;
  bool ok = true;
};

// Hands what is gathered to the stream (not fflush).
void Flush(Out& out);

// Appends `s`, flushing once a block is full.
void Put(Out& out, std::string_view s);

// The float as glibc's printf("%.9g") prints it, non-finite values as "nan", "-nan", "inf" and
// "-inf", with their sign on every C library.
void PutNine(Out& out, float f);

// The integer in decimal.
void PutInt(Out& out, int64_t v);

// Printing straight into memory the caller has room in, for the writers' pieces: each returns the
// end of what it printed. PrintShort: the shortest text that reads back to the same float.
constexpr int kShortMax = 16;  // PrintShort's longest text, "-1.17549435e-38", and a byte more
constexpr int kIntMax = 20;    // PrintInt's, "-9223372036854775808"
char* PrintShort(char* at, float f);
char* PrintInt(char* at, int64_t v);
