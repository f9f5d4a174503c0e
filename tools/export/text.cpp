// Buffered output and the export's number printing.
#include "tools/export/text.h"

#include <charconv>
#include <cmath>

void Flush(Out& out) {
  if (!out.buf.empty() &&
      std::fwrite(out.buf.data(), 1, out.buf.size(), out.file) != out.buf.size()) {
    out.ok = false;
  }
  out.buf.clear();
}

void Put(Out& out, std::string_view s) {
  out.buf.insert(out.buf.end(), s.begin(), s.end());
  if (out.buf.size() >= (1u << 16)) Flush(out);
}

void PutNine(Out& out, float f) {
  // to_chars is defined to match printf for finite values; the others are spelt here, with their
  // sign, which not every C library's printf keeps.
  if (!std::isfinite(f)) {
    Put(out, std::signbit(f) ? "-" : "");
    Put(out, std::isnan(f) ? "nan" : "inf");
    return;
  }
  char text[64];
  const auto end = std::to_chars(text, text + sizeof text, f, std::chars_format::general, 9).ptr;
  Put(out, std::string_view(text, static_cast<std::size_t>(end - text)));
}

void PutInt(Out& out, int64_t v) {
  char text[kIntMax];
  Put(out, std::string_view(text, static_cast<std::size_t>(PrintInt(text, v) - text)));
}

char* PrintShort(char* at, float f) { return std::to_chars(at, at + kShortMax, f).ptr; }

char* PrintInt(char* at, int64_t v) { return std::to_chars(at, at + kIntMax, v).ptr; }
