// What drawing needs of the address space, held against the process's limit before an OpenGL
// context is made, and a watchdog for a first frame that never finishes.
#pragma once

#include <cstdint>
#include <string>

// What drawing costs in address space, measured with Mesa 22.3's llvmpipe on Debian 12 (VmSize
// after each phase, and the limits under which the programs still draw, with one heap for every
// thread as FitHeapToMemoryLimit sets it): the context with its driver, LLVM and its two threads,
// about 225 MB, whether offscreen or in a window; each rasterizer thread (LP_NUM_THREADS, one a
// core by default) two threads' stacks; each triangle queued for the rasterizer threads and not
// yet drawn, about 190 bytes, which BoundDriverQueue keeps below a fixed count under a limit.

// Under an address-space limit (RLIMIT_AS), has every thread allocate from one heap: the C
// library otherwise reserves 64 MiB of address space for each thread's heap, which for Mesa's
// rasterizer threads and ours comes to most of a limit of a few gigabytes. Call it at the start of
// a program, before any thread. Nothing without a limit, and on Windows.
void FitHeapToMemoryLimit();

// Whether an address-space limit holds this process: what drawing keeps in flight is then bounded.
bool AddressSpaceLimited();

// The address space the process maps now; 0 where it cannot be read (and on Windows).
int64_t MappedBytes();

// What a thread of ours takes beside what it allocates: its stack and the heap's slack.
int64_t ThreadBytes();

// What drawing frames of `pixels` takes beyond the scene's buffers: the context, Mesa's
// rasterizer threads as LP_NUM_THREADS sets them (one a core when it is not set), the triangles
// in flight and the frame's own buffers. 0 on Windows, whose driver is not ours to measure.
int64_t DriverBytes(int64_t pixels);

// Under an address-space limit and with LP_NUM_THREADS not set, sets it to the most rasterizer
// threads, up to one a core, for which `others` + DriverBytes(pixels) fits in the limit; none when
// not even that fits (llvmpipe then draws on the calling thread: slower, but within the limit).
// Nothing otherwise: the threads are the user's, and counted as they are.
void FitRasterizerThreads(int64_t others, int64_t pixels);

// Called before the first OpenGL context is made, once the scene is meshed: false with `error`
// set to "not enough memory to draw: needs N MiB, has M MiB" when what the process maps and what
// drawing frames of `pixels` takes exceed the address-space limit. Without a limit, and on
// Windows, does nothing and returns true.
bool FitDrawingToMemoryLimit(std::string& error, int64_t pixels);

// Called once, just before the context is made: unless FirstFrameDone is called before `seconds`
// pass with no FrameProgress, writes `message` and a line end to standard error and ends the
// process with status 1, since a driver stuck inside its first frame cannot be left any other way.
void WatchFirstFrame(const std::string& message, int seconds);

// Tells the watchdog that a frame has finished; it then ends without a word. Cheap enough to call
// after every frame.
void FirstFrameDone();

// Tells the watchdog that the frame has given the driver one more batch and the driver took it.
void FrameProgress();

// The seconds the programs give their first frame with no batch taken by the driver.
constexpr int kFirstFrameSeconds = 40;
