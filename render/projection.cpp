// ResizeScene: viewport and projection, shared by the viewer's window procedure and maptool.
#include "render/projection.h"

#include <GL/gl.h>
#include <GL/glu.h>

void ResizeScene(int width, int height) {
  if (height < 1) height = 1;
  // A minimised window reports 0 × 0; an aspect ratio of 0 would leave no usable projection.
  int aspect_width = width < 1 ? 1 : width;
  glViewport(0, 0, width < 0 ? 0 : width, height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluPerspective(45.0, static_cast<double>(aspect_width) / static_cast<double>(height), 1.0, 1000.0);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}
