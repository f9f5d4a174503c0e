// The edge of the small programs that write maps: no exception leaves their main.
#pragma once

#include <cstdio>
#include <exception>
#include <new>

// Returns run(argc, argv). Whatever it throws that nothing caught is one line on standard error,
// "NAME: not enough memory", "NAME: WHAT" or "NAME: an unexpected failure", and status 1.
inline int RunGuarded(const char* name, int (*run)(int, char**), int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: not enough memory\n", name);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", name, e.what());
  } catch (...) {
    std::fprintf(stderr, "%s: an unexpected failure\n", name);
  }
  return 1;
}
