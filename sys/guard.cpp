// The top-level guard of every program, and standard streams that write bytes as they are.
#include "sys/guard.h"

#include <exception>
#include <new>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

int Failed(const char* name, const std::function<std::string()>& subject, const char* what) {
  std::string file;
  // A copy that fails now still leaves the line, only without the file.
  try {
    if (subject) file = subject();
  } catch (...) {
  }
  std::fprintf(stderr, "%s: %s%s%s\n", name, file.c_str(), file.empty() ? "" : ": ", what);
  return 1;
}

}  // namespace

int RunGuarded(const char* name, const std::function<int()>& run,
               const std::function<std::string()>& subject) {
  try {
    return run();
  } catch (const std::bad_alloc&) {
    return Failed(name, subject, "not enough memory");
  } catch (const std::exception& e) {
    return Failed(name, subject, e.what());
  } catch (...) {
    return Failed(name, subject, "an unexpected failure");
  }
}

void WriteBinary(std::FILE* stream) {
#ifdef _WIN32
  _setmode(_fileno(stream), _O_BINARY);
#else
  (void)stream;
#endif
}
