// The recording stand-in for OpenGL and GLU: records each call and keeps the modelview stack.
#define GL_GLEXT_PROTOTYPES 1
#include "tests/render/fake_gl.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glu.h>

#include <cmath>
#include <cstring>
#include <initializer_list>

// Defines the GL and GLU entry points under their real names, so code linked with it draws into
// this one global instead of a driver. A test calls ResetGl, sets any failure or answer it wants
// in the shared state, runs the drawing code and then reads the call list and flags. Most entry
// points append their name and arguments to the list; those for matrices, buffers, mapping and
// fences also update a small model that later calls read. Errors wait in the state until
// glGetError takes them.
FakeGl gl;

namespace {

// Column-major, as GL lays matrices out: element (row, col) is at col * 4 + row, so a translation
// sits in entries 12 to 14.
std::array<float, 16> Identity() {
  return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

// Arguments are widened to double so that calls of all types share one list. The new entry is the
// last one, which lets a caller append further values through calls.back() as long as nothing else
// is recorded in between.
void Record(const char* name, std::initializer_list<double> args) {
  gl.calls.push_back(GlCall{name, std::vector<double>(args)});
}

// current = current × m, both column-major.
void MultiplyRight(const double m[16]) {
  // No other matrix is modelled, so in projection mode a transform is recorded but changes nothing
  // here.
  if (gl.mode != GL_MODELVIEW) return;
  std::array<float, 16>& c = gl.modelview.back();
  // The product is built apart from c, because each entry of a row needs all four old entries of
  // that row.
  std::array<float, 16> out{};
  for (int col = 0; col < 4; ++col)
    for (int row = 0; row < 4; ++row) {
      double sum = 0;
      // Summed in double and rounded to float once per entry, which keeps the error of a long
      // chain of transforms small.
      for (int k = 0; k < 4; ++k) sum += double{c[k * 4 + row]} * m[col * 4 + k];
      out[col * 4 + row] = static_cast<float>(sum);
    }
  c = out;
}

}  // namespace

// Must run before each scene under test, as it drops the calls, buffers, flags and failure
// settings of the last one. Settings a test wants therefore go in after it. max_stack counts the
// bottom matrix too: with 2, one push fits and the second overflows.
void ResetGl(int max_stack) {
  gl = FakeGl{};
  gl.max_stack = max_stack;
  // The stack has to hold at least one matrix, since the transforms and queries use its back
  // without checking.
  gl.modelview.push_back(Identity());
  gl.mode = GL_MODELVIEW;
}

// Matches the whole name and keeps call order. The result is a copy, so it stays valid when more
// calls are recorded or the state is reset.
std::vector<GlCall> CallsNamed(const std::string& name) {
  std::vector<GlCall> out;
  for (const GlCall& call : gl.calls)
    if (call.name == name) out.push_back(call);
  return out;
}

std::vector<std::string> CallNames() {
  std::vector<std::string> out;
  for (const GlCall& call : gl.calls) out.push_back(call.name);
  return out;
}

void glClear(GLbitfield mask) { Record("glClear", {double(mask)}); }

void glLoadIdentity() {
  Record("glLoadIdentity", {});
  if (gl.mode == GL_MODELVIEW) gl.modelview.back() = Identity();
}

void glRotatef(GLfloat angle, GLfloat x, GLfloat y, GLfloat z) {
  Record("glRotatef", {angle, x, y, z});
  // The axis may have any nonzero length, as in GL; it is scaled to a unit vector before the
  // matrix is built.
  double len = std::sqrt(double{x} * x + double{y} * y + double{z} * z);
  double ux = x / len, uy = y / len, uz = z / len;
  double a = angle * M_PI / 180.0, c = std::cos(a), s = std::sin(a), t = 1 - c;
  // Each line of four is one column of the matrix. For 90 degrees about z, c is 0 and s is 1, so
  // the first column is (0, 1, 0) and the x axis turns onto y.
  const double m[16] = {t * ux * ux + c,      t * ux * uy + s * uz, t * ux * uz - s * uy, 0,
                        t * ux * uy - s * uz, t * uy * uy + c,      t * uy * uz + s * ux, 0,
                        t * ux * uz + s * uy, t * uy * uz - s * ux, t * uz * uz + c,      0,
                        0,                    0,                    0,                    1};
  MultiplyRight(m);
}

void glTranslatef(GLfloat x, GLfloat y, GLfloat z) {
  Record("glTranslatef", {x, y, z});
  // The offset fills the fourth column, so after multiplying on the right it is taken in the
  // current, already turned and scaled frame.
  const double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
  MultiplyRight(m);
}

void glScalef(GLfloat x, GLfloat y, GLfloat z) {
  Record("glScalef", {x, y, z});
  const double m[16] = {x, 0, 0, 0, 0, y, 0, 0, 0, 0, z, 0, 0, 0, 0, 1};
  MultiplyRight(m);
}

void glPushMatrix() {
  Record("glPushMatrix", {});
  // A push onto a full stack leaves it as it was and raises a flag for the test to check; the flag
  // stays up until the next reset.
  if (static_cast<int>(gl.modelview.size()) >= gl.max_stack) {
    gl.overflow = true;
    return;
  }
  gl.modelview.push_back(gl.modelview.back());
  if (static_cast<int>(gl.modelview.size()) > gl.deepest)
    gl.deepest = static_cast<int>(gl.modelview.size());
}

void glPopMatrix() {
  Record("glPopMatrix", {});
  // The bottom matrix is kept even on one pop too many, so later transforms still have a matrix to
  // work on.
  if (gl.modelview.size() <= 1) {
    gl.underflow = true;
    return;
  }
  gl.modelview.pop_back();
}

void glLoadMatrixf(const GLfloat* m) {
  Record("glLoadMatrixf", {});
  // The sixteen values are appended to the entry just recorded, so a test can compare the loaded
  // matrix number by number.
  for (int i = 0; i < 16; ++i) gl.calls.back().args.push_back(m[i]);
  if (gl.mode == GL_MODELVIEW) std::memcpy(gl.modelview.back().data(), m, 16 * sizeof(float));
}

void glGetFloatv(GLenum pname, GLfloat* params) {
  Record("glGetFloatv", {double(pname)});
  if (pname == GL_PROJECTION_MATRIX) {
    // Unless a test set one, the identity: clip space is eye space, its view the cube from -1 to 1.
    const bool set = gl.projection != std::array<float, 16>{};
    // Entries 0, 5, 10 and 15 are the diagonal, the ones divisible by 5. An all-zero projection
    // counts as not set and so reads back as the identity.
    for (int i = 0; i < 16; ++i) params[i] = set ? gl.projection[i] : i % 5 == 0 ? 1.0f : 0.0f;
    return;
  }
  // For other names the caller's array is left untouched, though the query is on record.
  if (pname != GL_MODELVIEW_MATRIX) return;
  // The matrix handed out goes into the record too, after the name of what was asked for.
  for (int i = 0; i < 16; ++i) {
    params[i] = gl.modelview.back()[i];
    gl.calls.back().args.push_back(params[i]);
  }
}

void glGetIntegerv(GLenum pname, GLint* params) {
  Record("glGetIntegerv", {double(pname)});
  if (pname == GL_MAX_MODELVIEW_STACK_DEPTH) *params = gl.max_stack;
  // The depth includes the bottom matrix, so it is 1 straight after a reset.
  if (pname == GL_MODELVIEW_STACK_DEPTH) *params = static_cast<GLint>(gl.modelview.size());
  if (pname == GL_VIEWPORT)
    for (int i = 0; i < 4; ++i) params[i] = gl.viewport[i];
}

void glColor3fv(const GLfloat* v) { Record("glColor3fv", {v[0], v[1], v[2]}); }

void glBegin(GLenum mode) { Record("glBegin", {double(mode)}); }

void glVertex3fv(const GLfloat* v) { Record("glVertex3fv", {v[0], v[1], v[2]}); }

void glEnd() { Record("glEnd", {}); }

// What the picked lattice's tint calls beside those of the frame's options, recorded but not
// modelled.
void glColor4f(GLfloat r, GLfloat g, GLfloat b, GLfloat a) { Record("glColor4f", {r, g, b, a}); }
void glBlendFunc(GLenum s, GLenum d) { Record("glBlendFunc", {double(s), double(d)}); }
void glPushAttrib(GLbitfield mask) { Record("glPushAttrib", {double(mask)}); }
void glPopAttrib() { Record("glPopAttrib", {}); }

// What the panels and the screenshot call, recorded but not modelled.
void glVertex2f(GLfloat x, GLfloat y) { Record("glVertex2f", {x, y}); }
// The destination is not written, so the caller's pixels keep whatever they held before.
void glReadPixels(GLint x, GLint y, GLsizei width, GLsizei height, GLenum, GLenum, void*) {
  Record("glReadPixels", {double(x), double(y), double(width), double(height)});
}

void glViewport(GLint x, GLint y, GLsizei width, GLsizei height) {
  Record("glViewport", {double(x), double(y), double(width), double(height)});
}

void glMatrixMode(GLenum mode) {
  Record("glMatrixMode", {double(mode)});
  gl.mode = mode;
}

// The projection handed out by glGetFloatv does not follow from this call; a test that needs a
// perspective there sets gl.projection itself.
void gluPerspective(GLdouble fovy, GLdouble aspect, GLdouble znear, GLdouble zfar) {
  Record("gluPerspective", {fovy, aspect, znear, zfar});
}

const GLubyte* glGetString(GLenum name) {
  Record("glGetString", {double(name)});
  // The pointer leads into gl.version, so it holds only until that string is changed or the state
  // is reset.
  return name == GL_VERSION ? reinterpret_cast<const GLubyte*>(gl.version.c_str()) : nullptr;
}

GLenum glGetError() {
  // Reading clears the error, as in GL, so a second call reports none. The call is not recorded,
  // and checks for errors therefore do not disturb comparisons of the call list.
  const GLenum error = gl.error;
  gl.error = GL_NO_ERROR;
  return error;
}

// Buffer objects: the calls are recorded with the buffer they act on first.
void glGenBuffers(GLsizei n, GLuint* names) {
  for (GLsizei i = 0; i < n; ++i) {
    names[i] = gl.next_buffer++;
    // Indexing creates the entry, so a new buffer exists with no bytes until glBufferData gives it
    // some.
    gl.buffers[names[i]];
  }
  Record("glGenBuffers", {double(n)});
}

void glDeleteBuffers(GLsizei n, const GLuint* names) {
  for (GLsizei i = 0; i < n; ++i) gl.buffers.erase(names[i]);
  Record("glDeleteBuffers", {double(n)});
}

void glBindBuffer(GLenum target, GLuint buffer) {
  Record("glBindBuffer", {double(target), double(buffer)});
  // One binding serves all targets: the latest bind decides which buffer the data, map and pointer
  // calls act on.
  gl.bound = buffer;
}

void glBufferData(GLenum, GLsizeiptr size, const void* data, GLenum usage) {
  Record("glBufferData", {double(gl.bound), double(size), double(usage)});
  std::vector<uint8_t>& bytes = gl.buffers[gl.bound];
  // A negative setting turns failure off, and calls are then not counted either. Otherwise that
  // many calls succeed and all later ones fail: with 2, the third call is the first to run out of
  // memory.
  if (gl.fail_buffer_data >= 0 && gl.buffer_data_calls++ >= gl.fail_buffer_data) {
    bytes.clear();
    gl.error = GL_OUT_OF_MEMORY;
    return;
  }
  // Old contents and size are replaced. With null data the buffer still gets its full size, filled
  // with zeros, ready to be mapped or written in parts.
  bytes.assign(static_cast<size_t>(size), 0);
  if (data != nullptr) std::memcpy(bytes.data(), data, bytes.size());
}

void glBufferSubData(GLenum, GLintptr offset, GLsizeiptr size, const void* data) {
  Record("glBufferSubData", {double(gl.bound), double(offset), double(size)});
  std::vector<uint8_t>& bytes = gl.buffers[gl.bound];
  // A write that does not fit is recorded but changes no bytes. In a buffer of 16, offset 12 takes
  // 4 bytes, while 5 would be dropped.
  if (offset >= 0 && size >= 0 && static_cast<size_t>(offset + size) <= bytes.size())
    std::memcpy(bytes.data() + offset, data, static_cast<size_t>(size));
}

namespace {

void* Map() {
  // Unlike glBufferData, just one call fails, the one whose count equals fail_map; a retry after
  // it succeeds. The buffer is then not marked as mapped.
  if (gl.map_calls++ == gl.fail_map) {
    gl.error = GL_OUT_OF_MEMORY;
    return nullptr;
  }
  // The mark stays until glUnmapBuffer and is what the draw calls check. The pointer goes to the
  // stored bytes themselves, so what the caller writes is in the buffer at once; giving the buffer
  // new data may move those bytes and end the pointer's use.
  gl.mapped[gl.bound] = true;
  return gl.buffers[gl.bound].data();
}

}  // namespace

void* glMapBuffer(GLenum, GLenum access) {
  Record("glMapBuffer", {double(gl.bound), double(access)});
  return Map();
}

void* glMapBufferRange(GLenum, GLintptr offset, GLsizeiptr length, GLbitfield access) {
  Record("glMapBufferRange", {double(gl.bound), double(offset), double(length), double(access)});
  return Map();
}

GLboolean glUnmapBuffer(GLenum) {
  Record("glUnmapBuffer", {double(gl.bound)});
  gl.mapped.erase(gl.bound);
  // GL_FALSE is how GL says the contents were lost while mapped, and the caller must fill the
  // buffer again. Just the one chosen call says so; the mark is gone in either case and the stored
  // bytes are left as they are.
  return gl.unmap_calls++ == gl.lose_unmap ? GL_FALSE : GL_TRUE;
}

void glEnableClientState(GLenum array) { Record("glEnableClientState", {double(array)}); }

void glDisableClientState(GLenum array) { Record("glDisableClientState", {double(array)}); }

void glVertexPointer(GLint size, GLenum type, GLsizei stride, const void* pointer) {
  // As in GL, the array keeps the buffer bound at this moment; binding another one later does not
  // change where the corners come from. The color array works the same way.
  gl.vertex_buffer = gl.bound;
  Record("glVertexPointer", {double(size), double(type), double(stride),
                             double(reinterpret_cast<uintptr_t>(pointer)), double(gl.bound)});
}

void glColorPointer(GLint size, GLenum type, GLsizei stride, const void* pointer) {
  gl.color_buffer = gl.bound;
  Record("glColorPointer", {double(size), double(type), double(stride),
                            double(reinterpret_cast<uintptr_t>(pointer)), double(gl.bound)});
}

void glDrawArrays(GLenum mode, GLint first, GLsizei count) {
  Record("glDrawArrays", {double(mode), double(first), double(count)});
  // GL forbids drawing from a buffer that is still mapped. The flag is raised if either array's
  // buffer is, and it stays up, so a test can check once after many frames.
  if (gl.mapped.count(gl.vertex_buffer) != 0 || gl.mapped.count(gl.color_buffer) != 0)
    gl.drew_mapped = true;
}

void glMultiDrawArrays(GLenum mode, const GLint* first, const GLsizei* count, GLsizei drawcount) {
  std::vector<double> args = {double(mode), double(drawcount)};
  // The pairs follow the mode and the draw count, so draw i has its first corner at argument 2 +
  // 2i and its count at 3 + 2i. The list is built by hand because its length varies.
  for (GLsizei i = 0; i < drawcount; ++i) args.push_back(first[i]), args.push_back(count[i]);
  gl.calls.push_back(GlCall{"glMultiDrawArrays", args});
  if (gl.mapped.count(gl.vertex_buffer) != 0 || gl.mapped.count(gl.color_buffer) != 0)
    gl.drew_mapped = true;
}

void glDrawElements(GLenum mode, GLsizei count, GLenum type, const void* indices) {
  // The corners drawn, by number, after the mode and the count (only 32-bit indices are drawn).
  std::vector<double> args = {double(mode), double(count), double(type)};
  // The indices are read through the pointer, so it must lead to count values in the caller's
  // memory, not be an offset into a bound buffer. They start at argument 3, after the type.
  if (type == GL_UNSIGNED_INT)
    for (GLsizei i = 0; i < count; ++i) args.push_back(static_cast<const GLuint*>(indices)[i]);
  gl.calls.push_back(GlCall{"glDrawElements", args});
  if (gl.mapped.count(gl.vertex_buffer) != 0 || gl.mapped.count(gl.color_buffer) != 0)
    gl.drew_mapped = true;
}

void glShadeModel(GLenum mode) { Record("glShadeModel", {double(mode)}); }

void glFlush() { Record("glFlush", {}); }
void glFinish() { Record("glFinish", {}); }

// What the frame's options call: recorded by name, so that a plain frame can be shown to make
// none of them.
void glClearColor(GLclampf r, GLclampf g, GLclampf b, GLclampf a) { Record("glClearColor", {r, g, b, a}); }
void glColor3f(GLfloat r, GLfloat g, GLfloat b) { Record("glColor3f", {r, g, b}); }
void glVertex3f(GLfloat x, GLfloat y, GLfloat z) { Record("glVertex3f", {x, y, z}); }
void glDepthFunc(GLenum func) { Record("glDepthFunc", {double(func)}); }
void glDepthMask(GLboolean flag) { Record("glDepthMask", {double(flag)}); }
void glDepthRange(GLclampd n, GLclampd f) { Record("glDepthRange", {n, f}); }
void glEnable(GLenum cap) { Record("glEnable", {double(cap)}); }
void glDisable(GLenum cap) { Record("glDisable", {double(cap)}); }
void glLineWidth(GLfloat width) { Record("glLineWidth", {width}); }
void glPolygonOffset(GLfloat factor, GLfloat units) { Record("glPolygonOffset", {factor, units}); }
void glOrtho(GLdouble l, GLdouble r, GLdouble b, GLdouble t, GLdouble n, GLdouble f) {
  Record("glOrtho", {l, r, b, t, n, f});
}
// Name 0 is GL's default framebuffer. One name is written whatever the count, so callers are
// expected to ask for one at a time.
void glGenFramebuffers(GLsizei, GLuint* names) { Record("glGenFramebuffers", {}), names[0] = 0; }
void glDeleteFramebuffers(GLsizei, const GLuint*) { Record("glDeleteFramebuffers", {}); }
void glBindFramebuffer(GLenum, GLuint) { Record("glBindFramebuffer", {}); }
void glGenRenderbuffers(GLsizei, GLuint* names) { Record("glGenRenderbuffers", {}), names[0] = 0; }
void glDeleteRenderbuffers(GLsizei, const GLuint*) { Record("glDeleteRenderbuffers", {}); }
void glBindRenderbuffer(GLenum, GLuint) { Record("glBindRenderbuffer", {}); }
void glRenderbufferStorageMultisample(GLenum, GLsizei, GLenum, GLsizei, GLsizei) {
  Record("glRenderbufferStorageMultisample", {});
}
void glFramebufferRenderbuffer(GLenum, GLenum, GLenum, GLuint) {
  Record("glFramebufferRenderbuffer", {});
}
// Zero is not GL_FRAMEBUFFER_COMPLETE, so code that checks the status finds no usable offscreen
// target. The check itself is not recorded.
GLenum glCheckFramebufferStatus(GLenum) { return 0; }
void glBlitFramebuffer(GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLbitfield, GLenum) {
  Record("glBlitFramebuffer", {});
}

// Sync objects: each fence is its number, counted from 1, and is always signalled.
GLsync glFenceSync(GLenum, GLbitfield) {
  // Counted up before use, so the handle made from the number is not null. It is a number in
  // pointer form and must not be dereferenced.
  Record("glFenceSync", {double(++gl.fences)});
  return reinterpret_cast<GLsync>(static_cast<uintptr_t>(gl.fences));
}
GLenum glClientWaitSync(GLsync sync, GLbitfield, GLuint64) {
  Record("glClientWaitSync", {double(reinterpret_cast<uintptr_t>(sync))});
  // A caller that waits in a loop for the fence leaves it on the first try.
  return GL_ALREADY_SIGNALED;
}
void glDeleteSync(GLsync sync) { Record("glDeleteSync", {double(reinterpret_cast<uintptr_t>(sync))}); }

// Occlusion queries: every query counts gl.samples (one, unless a test says otherwise: then nothing
// is ever left out).
void glGenQueries(GLsizei n, GLuint* ids) {
  Record("glGenQueries", {double(n)});
  // Numbering starts at 1000 on each call; asking for 3 gives 1000, 1001 and 1002.
  for (GLsizei i = 0; i < n; ++i) ids[i] = static_cast<GLuint>(1000 + i);
}
void glDeleteQueries(GLsizei n, const GLuint*) { Record("glDeleteQueries", {double(n)}); }
void glBeginQuery(GLenum target, GLuint id) { Record("glBeginQuery", {double(target), double(id)}); }
void glEndQuery(GLenum target) { Record("glEndQuery", {double(target)}); }
// One number answers whatever is asked: a value of 1 reads both as the result being available and
// as one sample having passed.
void glGetQueryObjectuiv(GLuint id, GLenum pname, GLuint* params) {
  Record("glGetQueryObjectuiv", {double(id), double(pname)});
  *params = gl.samples;
}
void glColorMask(GLboolean r, GLboolean g, GLboolean b, GLboolean a) {
  Record("glColorMask", {double(r), double(g), double(b), double(a)});
}
void glScissor(GLint x, GLint y, GLsizei width, GLsizei height) {
  Record("glScissor", {double(x), double(y), double(width), double(height)});
}
