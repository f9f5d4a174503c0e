// How far in front of its corners the driver may put a fragment of a thin triangle, on the same
// offscreen context (16-bit depth) and perspective the renderer draws with. Draws COUNT single
// triangles, each alone in its own 64 × 64 cell of a cleared depth buffer (depth test GL_LESS),
// reads the depth back and records, for each triangle, the fragment nearest the camera against the
// triangle's nearest corner (in depth steps of the 16-bit buffer, in shares of the triangle's own
// depth span, and in units of distance). The triangles have random lengths on screen (0.05-50
// pixels), positions, directions, distances and depth spans, and a thinnest altitude on screen from
// 1e-6 to 8 pixels (or as given); a tenth have the shape of a stray once traced on the generated maps (corners
// 46.5-47.5 units away, some 1/200 of a pixel thick). Prints a table by thinnest altitude, one by
// length for the thin ones, the thickest triangle whose stray the box test does not tolerate
// (`Tolerated`), and the worst cases:
//   edge_on_probe [COUNT (default 1000000)] [SEED (default 1)] [THINNEST THICKEST (pixels, default 1e-6 8)]
#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/offscreen.h"
#include "render/projection.h"
#include "sys/guard.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;
constexpr int kCell = 64, kColumns = kWidth / kCell, kRows = kHeight / kCell;
constexpr int kMargin = 4;  // pixels kept free round each triangle's cell
constexpr double kSteps = 65535.0;

struct Case {
  double thin = 0;    // least altitude on screen, pixels
  double length = 0;  // longest side on screen, pixels
  double nearest = 0, farthest = 0;  // corners' window depths
  double dnear = 0, dfar = 0;        // corners' distances
  double stray = 0;   // nearest fragment in front of the nearest corner, window depth (< 0: behind)
  double sliver = 0;  // plane's distance from the camera × least altitude × pixels a radian ÷ r^2
  double sine = 0;    // plane's distance from the camera ÷ r (r: farthest corner from the camera)
  bool drawn = false;
  bool traced = false;
};

// Distance in front of the camera of window depth z under projection p (column-major).
double Distance(const double* p, double z) {
  const double ndc = 2 * z - 1;
  return p[14] / (ndc + p[10]);  // ze = -p14 / (ndc + p10); distance = -ze
}

// What the box test tolerates of a fragment in front of its triangle's nearest corner, in window
// depth: the box is pulled 4 depth steps nearer by its polygon offset (less a step for the rounding
// of its own depth), and widened by 2 % of the item's largest side, which is at least the
// triangle's extent along the view, so at least 2 % of the triangle's own window-depth span.
double Tolerated(const Case& c) { return 3 / kSteps + 0.02 * (c.farthest - c.nearest); }

struct Bin {
  long long cases = 0, drawn = 0, over4 = 0, over = 0;
  double worst = -1e9, worst_share = 0, worst_ratio = -1e9;
};

// Thinnest altitude bins: powers of two from 2^-20 pixels.
int ThinBin(double thin) {
  const int b = static_cast<int>(std::floor(std::log2(std::max(thin, 1e-30))));
  return std::clamp(b, -20, 3) + 20;
}

void Add(Bin& bin, const Case& c) {
  ++bin.cases;
  if (!c.drawn) return;
  ++bin.drawn;
  const double steps = c.stray * kSteps;
  bin.over4 += steps > 4;
  bin.over += c.stray > Tolerated(c);
  if (steps > bin.worst) {
    bin.worst = steps;
    bin.worst_share = c.farthest > c.nearest ? c.stray / (c.farthest - c.nearest) : 0;
  }
  bin.worst_ratio = std::max(bin.worst_ratio, c.stray / Tolerated(c));
}

void Print(const char* title, const char* unit, const std::vector<Bin>& bins, const std::vector<double>& from) {
  std::printf("\n%s\n| %s from | cases | drawn | > 4 steps | > tolerated | worst (steps) | its ÷ own span | "
              "worst ÷ tolerated |\n|---|---|---|---|---|---|---|---|\n",
              title, unit);
  for (size_t b = 0; b < bins.size(); ++b) {
    const Bin& bin = bins[b];
    if (bin.cases == 0) continue;
    std::printf("| %.3g | %lld | %lld | %lld | %lld | %.1f | %.3g | %.3g |\n", from[b], bin.cases, bin.drawn,
                bin.over4, bin.over, bin.drawn ? bin.worst : 0.0, bin.worst_share, bin.drawn ? bin.worst_ratio : 0.0);
  }
}

int Run(int argc, char** argv) {
  const long long count = argc > 1 ? std::atoll(argv[1]) : 1000000;
  const unsigned long long seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
  const double thin_lo = argc > 3 ? std::atof(argv[3]) : 1e-6, thin_hi = argc > 4 ? std::atof(argv[4]) : 8;
  if (count < 0 || !(thin_lo > 0) || !(thin_hi >= thin_lo)) {
    std::fprintf(stderr, "usage: edge_on_probe [COUNT] [SEED] [THINNEST THICKEST]\n");
    return 2;
  }
  std::string error;
  Offscreen* target = CreateOffscreen(kWidth, kHeight, error);
  if (target == nullptr) {
    std::fprintf(stderr, "edge_on_probe: %s\n", error.c_str());
    return 1;
  }
  ResizeScene(kWidth, kHeight);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  GLint bits = 0;
  glGetIntegerv(GL_DEPTH_BITS, &bits);
  double p[16];
  glGetDoublev(GL_PROJECTION_MATRIX, p);
  std::printf("edge_on_probe: %lld triangles, seed %llu, %d × %d, %d-bit depth, %.1f pixels a radian\n", count,
              seed, kWidth, kHeight, bits, p[5] * kHeight / 2);

  const double pixels = p[5] * kHeight / 2;
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  auto logu = [&](double lo, double hi) { return lo * std::exp(u(rng) * std::log(hi / lo)); };

  std::vector<Case> all;
  all.reserve(static_cast<size_t>(count));
  std::vector<uint16_t> depth(static_cast<size_t>(kWidth) * kHeight);
  constexpr int kPerFrame = kColumns * kRows;
  for (long long done = 0; done < count;) {
    const int n = static_cast<int>(std::min<long long>(kPerFrame, count - done));
    glClear(GL_DEPTH_BUFFER_BIT);
    glBegin(GL_TRIANGLES);
    std::vector<Case> frame(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
      Case& c = frame[static_cast<size_t>(k)];
      const int cx = (k % kColumns) * kCell, cy = (k / kColumns) * kCell;
      c.traced = u(rng) < 0.1;
      // On screen: a side of length `len` in direction `phi`, the third corner `t` pixels beside
      // its line, somewhere along it; all inside the cell's inner square.
      double sx[3], sy[3];
      const double inner = kCell - 2 * kMargin;
      for (;;) {
        const double len = c.traced ? logu(2, 30) : logu(0.05, 50);
        const double t = (c.traced ? logu(1.0 / 800, 1.0 / 50) : logu(thin_lo, thin_hi)) * (u(rng) < 0.5 ? -1 : 1);
        const double phi = u(rng) * 2 * M_PI, along = -0.25 + 1.5 * u(rng);
        const double dx = std::cos(phi), dy = std::sin(phi);
        double x[3] = {0, len * dx, along * len * dx - t * dy};
        double y[3] = {0, len * dy, along * len * dy + t * dx};
        const double lox = std::min({x[0], x[1], x[2]}), hix = std::max({x[0], x[1], x[2]});
        const double loy = std::min({y[0], y[1], y[2]}), hiy = std::max({y[0], y[1], y[2]});
        if (hix - lox > inner || hiy - loy > inner) continue;
        const double ox = cx + kMargin - lox + u(rng) * (inner - (hix - lox));
        const double oy = cy + kMargin - loy + u(rng) * (inner - (hiy - loy));
        for (int i = 0; i < 3; ++i) sx[i] = x[i] + ox, sy[i] = y[i] + oy;
        break;
      }
      // Distances: about d0, spread by a random share.
      double d[3];
      if (c.traced) {
        for (double& di : d) di = 46.5 + u(rng);
      } else {
        const double d0 = logu(1.5, 800), spread = logu(1e-5, 1);
        for (double& di : d) di = std::clamp(d0 * std::exp(spread * (2 * u(rng) - 1)), 1.2, 950.0);
      }
      // Into eye space (float, as drawn), then back to the window in double.
      float e[3][3];
      double wx[3], wy[3], wz[3], dist[3];
      for (int i = 0; i < 3; ++i) {
        e[i][0] = static_cast<float>((2 * sx[i] / kWidth - 1) * d[i] / p[0]);
        e[i][1] = static_cast<float>((2 * sy[i] / kHeight - 1) * d[i] / p[5]);
        e[i][2] = static_cast<float>(-d[i]);
        const double w = -double{e[i][2]};
        wx[i] = (p[0] * e[i][0] / w + 1) * kWidth / 2;
        wy[i] = (p[5] * e[i][1] / w + 1) * kHeight / 2;
        wz[i] = ((p[10] * e[i][2] + p[14]) / w + 1) / 2;
        dist[i] = w;
        glVertex3fv(e[i]);
      }
      double longest = 0;
      for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3;
        longest = std::max(longest, std::hypot(wx[j] - wx[i], wy[j] - wy[i]));
      }
      const double area2 = std::fabs((wx[1] - wx[0]) * (wy[2] - wy[0]) - (wx[2] - wx[0]) * (wy[1] - wy[0]));
      c.length = longest;
      c.thin = longest > 0 ? area2 / longest : 0;
      c.nearest = std::min({wz[0], wz[1], wz[2]});
      c.farthest = std::max({wz[0], wz[1], wz[2]});
      c.dnear = std::min({dist[0], dist[1], dist[2]});
      c.dfar = std::max({dist[0], dist[1], dist[2]});
      // What the occlusion test's rule sees: the plane's distance from the camera against the
      // farthest corner and the least altitude in space.
      double a[3], b[3], nv[3], r2 = 0;
      for (int i = 0; i < 3; ++i) a[i] = double{e[1][i]} - e[0][i], b[i] = double{e[2][i]} - e[0][i];
      nv[0] = a[1] * b[2] - a[2] * b[1], nv[1] = a[2] * b[0] - a[0] * b[2], nv[2] = a[0] * b[1] - a[1] * b[0];
      const double twice = std::sqrt(nv[0] * nv[0] + nv[1] * nv[1] + nv[2] * nv[2]);
      double side = 0;
      for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3;
        side = std::max(side, std::hypot(double{e[j][0]} - e[i][0], double{e[j][1]} - e[i][1], double{e[j][2]} - e[i][2]));
        r2 = std::max(r2, double{e[i][0]} * e[i][0] + double{e[i][1]} * e[i][1] + double{e[i][2]} * e[i][2]);
      }
      const double plane = twice > 0 ? std::fabs(nv[0] * e[0][0] + nv[1] * e[0][1] + nv[2] * e[0][2]) / twice : 0;
      const double height = side > 0 ? twice / side : 0;
      c.sliver = plane * height * pixels / r2;
      c.sine = plane / std::sqrt(r2);
    }
    glEnd();
    glReadPixels(0, 0, kWidth, kHeight, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, depth.data());
    for (int k = 0; k < n; ++k) {
      Case& c = frame[static_cast<size_t>(k)];
      const int cx = (k % kColumns) * kCell, cy = (k / kColumns) * kCell;
      int least = 65535;
      for (int y = cy; y < cy + kCell; ++y)
        for (int x = cx; x < cx + kCell; ++x)
          least = std::min<int>(least, depth[static_cast<size_t>(y) * kWidth + x]);
      c.drawn = least < 65535;
      c.stray = c.drawn ? c.nearest - least / kSteps : 0;
      all.push_back(c);
    }
    done += n;
  }
  DestroyOffscreen(target);

  std::vector<Bin> by_thin(24), by_length(12);
  std::vector<double> thin_from(24), length_from(12);
  for (int b = 0; b < 24; ++b) thin_from[static_cast<size_t>(b)] = std::ldexp(1.0, b - 20);
  for (int b = 0; b < 12; ++b) length_from[static_cast<size_t>(b)] = std::ldexp(1.0, b - 5);
  std::vector<Bin> by_sliver(24);
  Bin traced;
  for (const Case& c : all) {
    Add(by_thin[static_cast<size_t>(ThinBin(c.thin))], c);
    Add(by_sliver[static_cast<size_t>(ThinBin(c.sliver))], c);
    if (c.thin < 1.0 / 64) {
      const int b = std::clamp(static_cast<int>(std::floor(std::log2(c.length))) + 5, 0, 11);
      Add(by_length[static_cast<size_t>(b)], c);
    }
    if (c.traced) Add(traced, c);
  }
  Print("By thinnest altitude on screen (a stray of > 4 steps is what the box test does not tolerate):",
        "altitude (px)", by_thin, thin_from);
  Print("By the occlusion test's measure, plane's distance × altitude × pixels a radian ÷ r^2 (r: farthest corner):",
        "measure (px)", by_sliver, thin_from);
  Print("Thinner than 1/64 pixel, by longest side on screen:", "side (px)", by_length, length_from);
  std::printf("\nTraced shape (corners 46.5-47.5 units away, 1/800-1/50 px thick): %lld cases, %lld drawn, "
              "%lld over 4 steps, %lld over what is tolerated, worst %.1f steps\n",
              traced.cases, traced.drawn, traced.over4, traced.over, traced.worst);

  // The thickest triangle of each stray size, and the worst strays.
  double thickest = 0, thickest_half = 0;
  for (const Case& c : all) {
    if (!c.drawn) continue;
    if (c.stray > Tolerated(c)) thickest = std::max(thickest, c.thin);
    if (c.stray > Tolerated(c) / 2) thickest_half = std::max(thickest_half, c.thin);
  }
  std::printf("Thickest triangle with a stray over what is tolerated: %.3g px (1/%.0f); over half of it: %.3g px "
              "(1/%.0f)\n",
              thickest, thickest > 0 ? 1 / thickest : 0.0, thickest_half, thickest_half > 0 ? 1 / thickest_half : 0.0);
  // The occlusion test lists a triangle when its plane passes within kSliver r^2 / (h f) of the
  // camera, or within a sine kEdgeOnFloor of the ray: the least of each that lists every stray
  // not tolerated.
  const Case* needs = nullptr;
  double sine_needed = 0;
  long long untolerated = 0;
  for (const Case& c : all) {
    if (!c.drawn || !(c.stray > Tolerated(c))) continue;
    ++untolerated;
    if (needs == nullptr || c.sliver > needs->sliver) needs = &c;
    sine_needed = std::max(sine_needed, c.sine);
  }
  if (needs != nullptr)
    std::printf("%lld strays not tolerated; listing them all takes kSliver above %.3g px (1/%.0f; that case: "
                "%.1f steps, altitude %.3g px, corners %.2f-%.2f away), or a sine floor above %.3g (1/%.0f)\n",
                untolerated, needs->sliver, 1 / needs->sliver, needs->stray * kSteps, needs->thin, needs->dnear,
                needs->dfar, sine_needed, 1 / sine_needed);
  std::vector<const Case*> worst;
  for (const Case& c : all)
    if (c.drawn) worst.push_back(&c);
  std::sort(worst.begin(), worst.end(), [](const Case* a, const Case* b) { return a->stray > b->stray; });
  std::printf("\nWorst strays:\n| steps | ÷ own span | corners' distance | fragment's distance | altitude (px) | side (px) |\n"
              "|---|---|---|---|---|---|\n");
  for (size_t i = 0; i < std::min<size_t>(10, worst.size()); ++i) {
    const Case& c = *worst[i];
    const double frag = Distance(p, c.nearest - c.stray);
    std::printf("| %.0f | %.3g | %.2f-%.2f | %.2f | %.3g | %.3g |\n", c.stray * kSteps,
                c.farthest > c.nearest ? c.stray / (c.farthest - c.nearest) : 0.0, c.dnear, c.dfar, frag, c.thin,
                c.length);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return RunGuarded("edge_on_probe", [&] { return Run(argc, argv); });
}
