// Draws the icons with a few filled polygons and strokes, each pixel sampled on an 8 x 8 grid.
// The drawing is bold on purpose: three flat shades and a dark outline still read at 16 pixels,
// and the lines between the cells appear only where there is room for them.
#include "platform/icon.h"

#include <algorithm>
#include <cmath>

namespace {

struct Point {
  double x, y;
};

struct Rgba {
  double r, g, b, a;  // 0 to 1, not premultiplied
};

constexpr Rgba kClear{0, 0, 0, 0};
constexpr Rgba kTop{0.55, 0.83, 1.00, 1};
constexpr Rgba kLeft{0.18, 0.50, 0.93, 1};
constexpr Rgba kRight{0.10, 0.31, 0.61, 1};
constexpr Rgba kInk{0.04, 0.09, 0.20, 1};
constexpr Rgba kPaper{0.98, 0.98, 0.96, 1};
constexpr Rgba kFold{0.80, 0.82, 0.86, 1};
constexpr Rgba kPaperEdge{0.35, 0.37, 0.42, 1};

bool Inside(const Point* poly, int n, Point p) {
  bool in = false;
  for (int i = 0, j = n - 1; i < n; j = i++) {
    const Point a = poly[i], b = poly[j];
    if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x)
      in = !in;
  }
  return in;
}

double SegmentDistance(Point a, Point b, Point p) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double len2 = dx * dx + dy * dy;
  double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  const double ex = a.x + t * dx - p.x, ey = a.y + t * dy - p.y;
  return std::sqrt(ex * ex + ey * ey);
}

bool OnOutline(const Point* poly, int n, Point p, double half) {
  for (int i = 0, j = n - 1; i < n; j = i++)
    if (SegmentDistance(poly[j], poly[i], p) <= half) return true;
  return false;
}

Point Lerp(Point a, Point b, double t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }

// The block: a cube seen from a corner, centred on (cx, cy), `s` its edge on the picture, in
// units of the icon's side.
struct Block {
  Point top, left, right, centre, lowleft, lowright, bottom;
};

Block MakeBlock(double cx, double cy, double s) {
  const double w = s * std::sqrt(3.0) / 2;
  return {{cx, cy - s},         {cx - w, cy - s / 2}, {cx + w, cy - s / 2}, {cx, cy},
          {cx - w, cy + s / 2}, {cx + w, cy + s / 2}, {cx, cy + s}};
}

// The colour at `p` of the block: its faces, the lines between its cells (`cells` a side, none
// when below 2) and its outline, `ink` and `grid` the half-widths of the strokes.
Rgba BlockColour(const Block& k, Point p, int cells, double ink, double grid) {
  const Point top[4] = {k.top, k.right, k.centre, k.left};
  const Point left[4] = {k.left, k.centre, k.bottom, k.lowleft};
  const Point right[4] = {k.centre, k.right, k.lowright, k.bottom};
  const Point hull[6] = {k.top, k.right, k.lowright, k.bottom, k.lowleft, k.left};
  if (OnOutline(hull, 6, p, ink)) return kInk;
  if (!Inside(hull, 6, p)) return kClear;
  // The three inner edges, as bold as the outline.
  if (SegmentDistance(k.left, k.centre, p) <= ink || SegmentDistance(k.right, k.centre, p) <= ink ||
      SegmentDistance(k.centre, k.bottom, p) <= ink)
    return kInk;
  for (int i = 1; i < cells; ++i) {
    const double t = static_cast<double>(i) / cells;
    // Each face's lines run parallel to its two edge directions.
    const Point lines[6][2] = {
        {Lerp(k.left, k.top, t), Lerp(k.centre, k.right, t)},
        {Lerp(k.top, k.right, t), Lerp(k.left, k.centre, t)},
        {Lerp(k.left, k.lowleft, t), Lerp(k.centre, k.bottom, t)},
        {Lerp(k.left, k.centre, t), Lerp(k.lowleft, k.bottom, t)},
        {Lerp(k.centre, k.bottom, t), Lerp(k.right, k.lowright, t)},
        {Lerp(k.centre, k.right, t), Lerp(k.bottom, k.lowright, t)},
    };
    for (const auto& line : lines)
      if (SegmentDistance(line[0], line[1], p) <= grid) return kInk;
  }
  if (Inside(top, 4, p)) return kTop;
  if (Inside(left, 4, p)) return kLeft;
  if (Inside(right, 4, p)) return kRight;
  return kInk;
}

Rgba Sample(IconKind kind, int size, Point p) {
  // Strokes at least a pixel wide, growing with the picture.
  const double px = 1.0 / size;
  const double ink = std::max(1.0, size / 24.0) * px / 2 + px * 0.25;
  const double grid = std::max(0.9, size / 64.0) * px / 2;
  const int cells = size >= 40 ? 3 : size >= 24 ? 2 : 0;
  if (kind == IconKind::kProgram) return BlockColour(MakeBlock(0.5, 0.5, 0.47), p, cells, ink, grid);

  // The page, its top right corner folded, and a smaller block on it.
  const double l = 0.14, r = 0.86, t = 0.03, b = 0.97, fold = 0.24;
  const Point page[5] = {{l, t}, {r - fold, t}, {r, t + fold}, {r, b}, {l, b}};
  const Point flap[3] = {{r - fold, t}, {r - fold, t + fold}, {r, t + fold}};
  const double edge = std::max(1.0, size / 32.0) * px / 2 + px * 0.25;
  const int small_cells = size >= 64 ? 3 : size >= 32 ? 2 : 0;
  const Rgba block = BlockColour(MakeBlock(0.5, 0.6, 0.3), p, small_cells, ink * 0.8, grid);
  if (block.a > 0) return block;
  if (OnOutline(page, 5, p, edge) || OnOutline(flap, 3, p, edge)) return kPaperEdge;
  if (Inside(flap, 3, p)) return kFold;
  if (Inside(page, 5, p)) return kPaper;
  return kClear;
}

}  // namespace

std::vector<uint8_t> DrawIcon(IconKind kind, int size) {
  size = std::clamp(size, 1, 1024);
  constexpr int kGrid = 8;
  std::vector<uint8_t> rgba(static_cast<size_t>(size) * size * 4, 0);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      // Premultiplied sums, so that the edge's colour is not darkened by the clear samples.
      double r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < kGrid; ++sy)
        for (int sx = 0; sx < kGrid; ++sx) {
          const Point p{(x + (sx + 0.5) / kGrid) / size, (y + (sy + 0.5) / kGrid) / size};
          const Rgba c = Sample(kind, size, p);
          r += c.r * c.a;
          g += c.g * c.a;
          b += c.b * c.a;
          a += c.a;
        }
      uint8_t* out = &rgba[(static_cast<size_t>(y) * size + x) * 4];
      if (a > 0) {
        out[0] = static_cast<uint8_t>(std::lround(r / a * 255));
        out[1] = static_cast<uint8_t>(std::lround(g / a * 255));
        out[2] = static_cast<uint8_t>(std::lround(b / a * 255));
      }
      out[3] = static_cast<uint8_t>(std::lround(a / (kGrid * kGrid) * 255));
    }
  return rgba;
}
