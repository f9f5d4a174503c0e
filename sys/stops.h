// What a stop (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, the timers' SIGALRM,
// SIGVTALRM and SIGPROF, and SIGXFSZ and SIGXCPU at the file size and CPU time limits: every
// signal whose default ends the program, but for faults; on Windows Ctrl+C, Ctrl+Break, the
// console closing) leaves behind: nothing of an unfinished output.
#pragma once

// Publishes `path` as a file to remove should the program be stopped before WithdrawStopFile,
// and installs the stop handlers on first use (a stop that was ignored when the program started
// stays ignored, and one with a handler of its own keeps it). A stop removes every published file, then ends the program as the stop's own
// default would: killed by the signal (status 128 + the signal), or 128 + 2 for Ctrl+C, 128 + 21
// for Ctrl+Break and 128 + 1 for the console closing on Windows. Returns the file's slot, or -1
// when every slot is taken or the path is too long, and then a stop does not remove it.
int PublishStopFile(const char* path);

// Forgets the file of `slot` (from PublishStopFile; -1 is ignored): a stop no longer removes it.
void WithdrawStopFile(int slot);

// While one of these lives, a stop waits: it is carried out when the last one ends, so that the
// steps between (creating a file and publishing it, renaming outputs into place) are done whole
// or not begun. Installs the stop handlers on first use, as PublishStopFile does.
struct StopsHeld {
  StopsHeld();
  ~StopsHeld();
  StopsHeld(const StopsHeld&) = delete;
  StopsHeld& operator=(const StopsHeld&) = delete;
};
