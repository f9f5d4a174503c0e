// Text panels through stb_easy_font: quads in immediate mode, in a pixel projection of their own.
#include "render/overlay.h"

#include "platform/win32.h"  // before GL/gl.h, which needs it on Windows

#include <GL/gl.h>

#include <algorithm>
#include <string>
#include <vector>

#include <stb/stb_easy_font.h>

namespace {

constexpr int kPad = 6;

// One vertex as stb_easy_font writes it: x, y, z and four colour bytes.
struct FontVertex {
  float x, y, z;
  unsigned char color[4];
};

// A line split into its columns: the first up to its first run of two or more blanks past the
// indent, the second from the next word on; `second` is empty when the line has no such run.
struct Columns {
  std::string first, second;
};

constexpr size_t kContinued = 6;

Columns Split(const std::string& line) {
  size_t start = line.find_first_not_of(' ');
  if (start == std::string::npos) return {line, ""};
  if (start >= kContinued && line.find("  ", start) == std::string::npos) return {"", line.substr(start)};
  const size_t gap = line.find("  ", start);
  if (gap == std::string::npos) return {line, ""};
  const size_t next = line.find_first_not_of(' ', gap);
  if (next == std::string::npos) return {line.substr(0, gap), ""};
  return {line.substr(0, gap), line.substr(next)};
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  return lines;
}

int TextWidth(const std::string& text) {
  return text.empty() ? 0 : stb_easy_font_width(const_cast<char*>(text.c_str()));
}

// Where the second column starts, in unscaled pixels; 0 when no line has one.
int SecondColumn(const std::vector<std::string>& lines) {
  int at = 0;
  for (const std::string& line : lines) {
    const Columns c = Split(line);
    if (!c.second.empty()) at = std::max(at, TextWidth(c.first + "  "));
  }
  return at;
}

// The unscaled width of the text, columns aligned.
int LaidWidth(const std::vector<std::string>& lines) {
  const int column = SecondColumn(lines);
  int w = 0;
  for (const std::string& line : lines) {
    const Columns c = Split(line);
    w = std::max(w, c.second.empty() ? TextWidth(line) : column + TextWidth(c.second));
  }
  return w;
}

int TextHeight(const std::string& text) {
  return Lines(text).empty() ? 0 : stb_easy_font_height(const_cast<char*>(text.c_str()));
}

}  // namespace

int TextScale(int width) { return width >= 1000 ? 2 : 1; }

int PanelScale(const std::string& text, int width, int height) {
  const int scale = TextScale(width);
  if (scale == 1 || height < 1) return scale;
  const bool fits = TextHeight(text) * scale + 2 * kPad <= height - 20 &&
                    LaidWidth(Lines(text)) * scale + 2 * kPad <= width - 20;
  return fits ? scale : 1;
}

int PanelHeight(const std::string& text, int width, int height) {
  return TextHeight(text) * PanelScale(text, width, height) + 2 * kPad;
}

int PanelWidth(const std::string& text, int width, int height) {
  return LaidWidth(Lines(text)) * PanelScale(text, width, height) + 2 * kPad;
}

std::string WrapText(const std::string& text, int pixels, int scale) {
  const std::vector<std::string> all = Lines(text);
  const int column = SecondColumn(all);
  const int limit = std::max(pixels / std::max(scale, 1), 60);
  std::string out;
  for (std::string line : all) {
    const Columns c = Split(line);
    // A line of two columns wraps within its second column.
    if (!c.second.empty() && !c.first.empty() && column > 0 && column + 60 < limit) {
      std::string rest = c.second;
      std::string head = c.first + "  ";
      bool first = true;
      for (const std::string& piece : Lines(WrapText(rest, (limit - column) * std::max(scale, 1), scale))) {
        std::string words = piece;
        if (!first) words = words.substr(words.find_first_not_of(' ') == std::string::npos ? 0 : words.find_first_not_of(' '));
        out += (first ? head : std::string(kContinued, ' ')) + words + "\n";
        first = false;
      }
      continue;
    }
    while (TextWidth(line) > limit) {
      size_t cut = 0;
      for (size_t k = 1; k < line.size(); ++k) {
        if (TextWidth(line.substr(0, k)) > limit) break;
        if (line[k - 1] == ' ' || line[k - 1] == ',') cut = k;
      }
      if (cut <= 2) {
        cut = 1;
        while (cut < line.size() && TextWidth(line.substr(0, cut + 1)) <= limit) ++cut;
      }
      out += line.substr(0, cut) + "\n";
      line = "  " + line.substr(cut);
    }
    out += line + "\n";
  }
  return out;
}

std::string FixLines(const std::string& text, int lines) {
  std::vector<std::string> all = Lines(text);
  all.resize(static_cast<size_t>(std::max(lines, 0)));
  std::string out;
  for (const std::string& line : all) out += line + "\n";
  return out;
}

void DrawPanel(const std::string& text, int x, int y, int width, int height, int box_width) {
  if (text.empty() || width < 1 || height < 1) return;
  const std::vector<std::string> lines = Lines(text);
  const int column = SecondColumn(lines);
  const int scale = PanelScale(text, width, height);
  // Each column of each line goes to stb_easy_font on its own, placed where it belongs.
  std::vector<FontVertex> quads;
  int nquads = 0;
  const int line_height = lines.empty() ? 0 : stb_easy_font_height(const_cast<char*>("X"));
  for (size_t n = 0; n < lines.size(); ++n) {
    const Columns c = Split(lines[n]);
    const std::string parts[2] = {c.second.empty() ? lines[n] : c.first, c.second};
    // A line of the second column alone draws its words there.
    for (int p = 0; p < 2; ++p) {
      if (parts[p].empty()) continue;
      // About 270 bytes a character in the worst case, as stb_easy_font says.
      const size_t room = parts[p].size() * 270 / sizeof(FontVertex) + 4;
      const size_t at = static_cast<size_t>(nquads) * 4;
      quads.resize(at + room);
      nquads += stb_easy_font_print(p == 0 ? 0.0f : static_cast<float>(column),
                                    static_cast<float>(line_height * static_cast<int>(n)),
                                    const_cast<char*>(parts[p].c_str()), nullptr, quads.data() + at,
                                    static_cast<int>(room * sizeof(FontVertex)));
      quads.resize(static_cast<size_t>(nquads) * 4);
    }
  }
  const float w = static_cast<float>(std::max(LaidWidth(lines) * scale + 2 * kPad, box_width));
  const float h = static_cast<float>(PanelHeight(text, width, height));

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
  glScalef(static_cast<float>(scale), static_cast<float>(scale), 1.0f);
  glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
  glBegin(GL_QUADS);
  for (int i = 0; i < nquads * 4; i++) glVertex2f(quads[static_cast<size_t>(i)].x, quads[static_cast<size_t>(i)].y);
  glEnd();

  glPopMatrix();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glPopAttrib();
}
