// What both offscreen back-ends share: the size check before either is asked, giving up, and
// reading what a frame covered.
#include "platform/offscreen_backend.h"

#include <GL/gl.h>

// Creation passes through here to the back-end's MakeOffscreen, which returns through
// FailOffscreen when a step fails; ReadCoverage reads whatever context is current, so the
// back-ends bind the target's first.
Offscreen* CreateOffscreen(int width, int height, std::string& error) {
  if (width < 1 || height < 1) {
    error = "the picture must be at least 1 x 1 pixels";
    return nullptr;
  }
  return MakeOffscreen(width, height, error);
}

Offscreen* FailOffscreen(Offscreen* target, std::string& error, const char* what) {
  error = what;
  DestroyOffscreen(target);
  return nullptr;
}

void ReadCoverage(int width, int height, std::vector<uint8_t>& drawn) {
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  // With the default alignment of 4, a 16-bit depth row 3 pixels wide would step 8 bytes instead
  // of 6 and overrun the vector.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  drawn.assign(n, 0);
  GLint alpha_bits = 0;
  glGetIntegerv(GL_ALPHA_BITS, &alpha_bits);
  if (alpha_bits == 8) {
    std::vector<uint8_t> rgba(n * 4);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    for (size_t i = 0; i < n; ++i) drawn[i] = rgba[i * 4 + 3];
    return;
  }
  std::vector<uint16_t> depth(n, 0xffff);
  glReadPixels(0, 0, width, height, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, depth.data());
  // Depth 1.0 reads back as 0xffff, so a pixel still at the far plane counts as undrawn.
  for (size_t i = 0; i < n; ++i) drawn[i] = depth[i] == 0xffff ? 0 : 255;
}
