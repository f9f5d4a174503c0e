// The edge of every program of ours: no exception leaves its main, and the standard streams
// write the same bytes on every system.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

// Returns run(). Whatever it throws that nothing caught is one line on standard error and status
// 1: "NAME: SUBJECT: not enough memory", "NAME: SUBJECT: WHAT" or "NAME: SUBJECT: an unexpected
// failure", where SUBJECT (the file being worked on) is what `subject` gives at that moment, and
// "SUBJECT: " is left out when it is empty or no `subject` is given.
int RunGuarded(const char* name, const std::function<int()>& run,
               const std::function<std::string()>& subject = {});

// Makes `stream` pass its bytes as they are: no LF becomes CR LF on Windows, so that what a
// program writes is the same on every system. Nothing to do elsewhere.
void WriteBinary(std::FILE* stream);
