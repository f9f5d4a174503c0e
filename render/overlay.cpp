// Text panels through stb_easy_font: quads in immediate mode, in a pixel projection of their own.
#include "render/overlay.h"

#include "platform/win32.h"  // before GL/gl.h, which needs it on Windows

#include <GL/gl.h>

#include <vector>

#include <stb/stb_easy_font.h>

namespace {

constexpr int kPad = 6;

// One vertex as stb_easy_font writes it: x, y, z and four colour bytes.
struct FontVertex {
  float x, y, z;
  unsigned char color[4];
};

}  // namespace

int PanelHeight(const std::string& text) {
  return stb_easy_font_height(const_cast<char*>(text.c_str())) + 2 * kPad;
}

void DrawPanel(const std::string& text, int x, int y, int width, int height) {
  if (text.empty() || width < 1 || height < 1) return;
  // About 270 bytes a character in the worst case, as stb_easy_font says.
  std::vector<FontVertex> quads(text.size() * 270 / sizeof(FontVertex) + 4);
  const int nquads = stb_easy_font_print(0, 0, const_cast<char*>(text.c_str()), nullptr,
                                         quads.data(), static_cast<int>(quads.size() * sizeof(FontVertex)));
  const float w = static_cast<float>(stb_easy_font_width(const_cast<char*>(text.c_str())) + 2 * kPad);
  const float h = static_cast<float>(PanelHeight(text));

  glPushAttrib(GL_ENABLE_BIT | GL_CURRENT_BIT | GL_COLOR_BUFFER_BIT | GL_TRANSFORM_BIT);
  glDisable(GL_DEPTH_TEST);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glOrtho(0, width, height, 0, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glTranslatef(static_cast<float>(x), static_cast<float>(y), 0);

  glColor4f(0.0f, 0.0f, 0.0f, 0.65f);
  glBegin(GL_QUADS);
  glVertex2f(0, 0);
  glVertex2f(w, 0);
  glVertex2f(w, h);
  glVertex2f(0, h);
  glEnd();

  glTranslatef(kPad, kPad, 0);
  glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
  glBegin(GL_QUADS);
  for (int i = 0; i < nquads * 4; i++) glVertex2f(quads[i].x, quads[i].y);
  glEnd();

  glPopMatrix();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glPopAttrib();
}
