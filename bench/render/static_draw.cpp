// The driver's floor for a scene: the triangles of a PLY file that `maptool export` wrote (the
// scene as the viewer places it) in one vertex buffer and one colour buffer, lit once for the
// start camera, and drawn by one glDrawArrays in the offscreen context at the viewer's size.
// Prints the time of the first draw (upload excluded) and of N more while the camera turns as
// the Right key turns it, each finished with glFinish:
//   static_draw FILE.ply [FRAMES (default 10)]
#include <GL/gl.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/offscreen.h"
#include "render/gl_buffers.h"
#include "render/projection.h"
#include "render/render.h"
#include "render/walk.h"
#include "sys/guard.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;

double Ms(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from).count();
}

// Reads `count` bytes, or says why not.
bool Read(std::FILE* in, void* to, size_t count, const char* path) {
  if (std::fread(to, 1, count, in) == count) return true;
  std::fprintf(stderr, "static_draw: %s: ends early\n", path);
  return false;
}

int Run(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: static_draw FILE.ply [FRAMES]\n");
    return 2;
  }
  const char* path = argv[1];
  const int frames = argc == 3 ? std::atoi(argv[2]) : 10;
  std::FILE* in = std::fopen(path, "rb");
  if (in == nullptr) {
    std::fprintf(stderr, "static_draw: %s: cannot open it\n", path);
    return 1;
  }
  // The header of maptool's PLY: vertices of position and normal, faces of three indices, a face
  // normal and an object number.
  std::string header;
  for (int c; header.size() < (1 << 20) && (c = std::fgetc(in)) != EOF;) {
    header.push_back(static_cast<char>(c));
    if (header.size() >= 11 && header.compare(header.size() - 11, 11, "end_header\n") == 0) break;
  }
  long long nvert = -1, nface = -1;
  if (const size_t at = header.find("element vertex "); at != std::string::npos)
    nvert = std::atoll(header.c_str() + at + 15);
  if (const size_t at = header.find("element face "); at != std::string::npos)
    nface = std::atoll(header.c_str() + at + 13);
  if (nvert < 0 || nface < 0 || nface > (1ll << 31) / 3) {
    std::fprintf(stderr, "static_draw: %s: not a PLY file of maptool's\n", path);
    std::fclose(in);
    return 1;
  }
  std::vector<float> points(static_cast<size_t>(nvert) * 6);
  if (!Read(in, points.data(), points.size() * sizeof(float), path)) return std::fclose(in), 1;

  std::string error;
  Offscreen* target = CreateOffscreen(kWidth, kHeight, error);
  if (target == nullptr) {
    std::fprintf(stderr, "static_draw: %s\n", error.c_str());
    return 1;
  }
  ResizeScene(kWidth, kHeight);
  glEnable(GL_DEPTH_TEST);
  TransRot trot{0, 0, 50, 0, 0, 0};
  PlaceCamera(trot);
  float rows[16];
  ReadNormalRows(rows);
  const float white[3] = {1, 1, 1};

  std::vector<float> corners(static_cast<size_t>(nface) * 9), colors(static_cast<size_t>(nface) * 9);
  uint8_t face[29];
  for (long long f = 0; f < nface; ++f) {
    if (!Read(in, face, sizeof face, path)) return std::fclose(in), 1;
    uint32_t index[3];
    float normal[3];
    std::memcpy(index, face + 1, sizeof index);
    std::memcpy(normal, face + 13, sizeof normal);
    float lit[3];
    LitShade(normal, white, 0.5f, 0.5f, rows, lit);
    for (int c = 0; c < 3; ++c) {
      if (face[0] != 3 || index[c] >= nvert) {
        std::fprintf(stderr, "static_draw: %s: face %lld is not a triangle of its vertices\n", path, f);
        return std::fclose(in), 1;
      }
      std::memcpy(&corners[static_cast<size_t>(f) * 9 + 3 * c], &points[6 * index[c]], 3 * sizeof(float));
      std::memcpy(&colors[static_cast<size_t>(f) * 9 + 3 * c], lit, sizeof lit);
    }
  }
  std::fclose(in);
  std::vector<float>().swap(points);

  GlCalls calls;
  if (!LoadGlBufferCalls(calls)) {
    std::fprintf(stderr, "static_draw: the context has no buffer objects\n");
    return 1;
  }
  GLuint buffers[2] = {0, 0};
  calls.GenBuffers(2, buffers);
  calls.BindBuffer(GL_ARRAY_BUFFER, buffers[0]);
  calls.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(corners.size() * sizeof(float)), corners.data(),
                   GL_STATIC_DRAW);
  glVertexPointer(3, GL_FLOAT, 0, nullptr);
  calls.BindBuffer(GL_ARRAY_BUFFER, buffers[1]);
  calls.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(colors.size() * sizeof(float)), colors.data(),
                   GL_STATIC_DRAW);
  glColorPointer(3, GL_FLOAT, 0, nullptr);
  std::vector<float>().swap(corners);
  std::vector<float>().swap(colors);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_COLOR_ARRAY);
  glFinish();

  const GLsizei count = static_cast<GLsizei>(nface * 3);
  auto draw = [&] {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    PlaceCamera(trot);
    glDrawArrays(GL_TRIANGLES, 0, count);
    glFinish();
  };
  auto start = std::chrono::steady_clock::now();
  draw();
  const double first = Ms(start);
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) {
    trot.ry = static_cast<float>(trot.ry + 0.05);
    draw();
  }
  const double each = frames > 0 ? Ms(start) / frames : 0;
  std::printf("static draw: %lld triangles, first draw %.1f ms, then %.1f ms a frame turning\n", nface,
              first, each);
  calls.DeleteBuffers(2, buffers);
  DestroyOffscreen(target);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return RunGuarded("static_draw", [&] { return Run(argc, argv); });
}
