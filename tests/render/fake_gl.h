// A recording stand-in for the few OpenGL and GLU entry points the renderer and ResizeScene call,
// linked into one test in place of the real libraries.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// One call as it was made: its name and its arguments, widened to double.
struct GlCall {
  std::string name;
  std::vector<double> args;
};

// Everything the stand-in remembers. The modelview stack is kept for real (column-major, each
// operation multiplying on the right) so that GL_MODELVIEW_MATRIX reads back what OpenGL would.
struct FakeGl {
  std::vector<GlCall> calls;
  std::vector<std::array<float, 16>> modelview;  // the stack; back() is the current matrix
  int max_stack = 32;                            // GL_MAX_MODELVIEW_STACK_DEPTH
  int deepest = 1;                               // the most matrices the stack ever held
  bool overflow = false;                         // a push on a full stack
  bool underflow = false;                        // a pop of the last matrix
  unsigned mode = 0;                             // the current matrix mode
  std::string version = "1.5";                   // GL_VERSION: below 1.5 there are no buffers
  unsigned next_buffer = 1;                      // the name glGenBuffers hands out next
  unsigned bound = 0;                            // GL_ARRAY_BUFFER
  std::map<unsigned, std::vector<uint8_t>> buffers;  // each live buffer's bytes
  // The glBufferData call, counted from 0, from which on every one fails with GL_OUT_OF_MEMORY
  // and leaves its buffer empty, as a driver that cannot hold it does; -1: none fails.
  int fail_buffer_data = -1;
  int buffer_data_calls = 0;
  unsigned error = 0;  // what glGetError returns next (GL_NO_ERROR after that)
  // Mappings: the buffers mapped now, the one map call (counted from 0) that returns null and the
  // one unmap call that answers GL_FALSE (-1: none), and whether a draw read a mapped buffer.
  std::map<unsigned, bool> mapped;
  int fail_map = -1;
  int map_calls = 0;
  int lose_unmap = -1;
  int unmap_calls = 0;
  unsigned vertex_buffer = 0, color_buffer = 0;  // bound when the array pointers were set
  bool drew_mapped = false;
  uintptr_t fences = 0;  // the fences made
  // What GL_PROJECTION_MATRIX and GL_VIEWPORT read back (all zero: the identity, and no viewport),
  // and the samples every occlusion query counts.
  std::array<float, 16> projection = {};
  std::array<int, 4> viewport = {};
  unsigned samples = 1;
};

// The one recorder the stand-in writes to.
extern FakeGl gl;

// Forgets every call and resets the stack to one identity matrix holding at most `max_stack`.
void ResetGl(int max_stack = 32);

// The calls named `name`, in order.
std::vector<GlCall> CallsNamed(const std::string& name);

// The names of all calls, in order.
std::vector<std::string> CallNames();
