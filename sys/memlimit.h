// What drawing needs of the address space, held against the process's limit before an OpenGL
// context is made, and a watchdog for a first frame that never finishes.
#pragma once

#include <string>

// Called before the first OpenGL context is made. Under an address-space limit (RLIMIT_AS) too
// tight for Mesa's rasterizer threads, caps their number (LP_NUM_THREADS, unless it is set
// already); false with `error` set to "not enough memory to draw: the limit is N MiB" when not even
// the context fits. Without a limit, and on Windows, does nothing and returns true.
bool FitDrawingToMemoryLimit(std::string& error);

// Called once, just before the context is made: unless FirstFrameDone is called within `seconds`,
// writes `message` and a line end to standard error and ends the process with status 1, since a
// driver stuck inside its first frame cannot be left any other way.
void WatchFirstFrame(const std::string& message, int seconds);

// Tells the watchdog that a frame has finished; it then ends without a word. Cheap enough to call
// after every frame.
void FirstFrameDone();

// The seconds the programs give their first frame.
constexpr int kFirstFrameSeconds = 40;
