// What the tests that run real programs under an Xvfb of their own share: the server, waiting for a
// process to end, files, and the maps and logs they compare.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "map/writer.h"
#include "tests/support/files.h"

// True when something exists at `path`.
bool Exists(const std::string& path);

// An Xvfb of 1024 x 768 x 24 on a display number it picks itself.
struct Xvfb {
  pid_t pid = -1;
  std::string display;  // ":N" once started
};

// Starts `xvfb` with `options` added to its command line, waiting up to 15 s for its display;
// false when it did not come.
bool StartXvfb(Xvfb& xvfb, const std::vector<std::string>& options = {});

// Ends the server, killing it when it has not gone within 3 s; one never started does nothing.
void StopXvfb(Xvfb& xvfb);

// Waits at most `limit` for the child `pid` to end and kills it after that. Returns its exit code,
// 128 + the signal when a signal ended it, or -2 when it had to be killed.
int WaitForExit(pid_t pid, std::chrono::milliseconds limit);

// A cube of 4 x 4 x 4 cells, 8 units across, at the origin: from the start camera its front face
// is a grey square in the middle of the picture.
MapDraft Cube();

// Cube() with a child of 2 x 2 x 2 cells, 4 units across, turned half a radian about y and placed
// 12 units to the right: two lattices apart on screen, for picking one or the other.
MapDraft CubeAndTurnedChild();

// The load log with its addresses masked (0 kept), which differ from run to run.
std::string MaskedLog(const std::string& log);

// The "X,Y,Z,RX,RY,RZ" of the "--camera" line in a status the viewer printed; empty when none.
std::string PoseOf(const std::string& status);

// Sets the modification time of the file at `path` to `seconds` since the epoch and `ms` more;
// false when it cannot.
bool SetModified(const std::string& path, std::time_t seconds, long ms);
