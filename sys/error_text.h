// The system's words for a failed call, as every program of ours says them.
#pragma once

#include <string>

#ifdef _WIN32
// The words for a Windows error code: the C library's, as every system says them, for the codes
// that have an errno ("No such file or directory"), else the system's own sentence.
std::string WindowsErrorText(unsigned long code);

// The system's own sentence for a Windows error code, without its full stop and line break; empty
// when the system has none.
std::string WindowsMessageText(unsigned long code);
#endif
