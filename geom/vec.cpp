// Vector helpers: every sum and product is formed in double and rounded to float only when stored.
#include "geom/vec.h"

#include <cmath>

void Cross(const float* a, const float* b, float* out) {
  out[0] = static_cast<float>(double{a[1]} * b[2] - double{a[2]} * b[1]);
  out[1] = static_cast<float>(double{a[2]} * b[0] - double{a[0]} * b[2]);
  out[2] = static_cast<float>(double{a[0]} * b[1] - double{a[1]} * b[0]);
}

double Dot(const float* a, const float* b) {
  return double{a[0]} * b[0] + double{a[1]} * b[1] + double{a[2]} * b[2];
}

void Normalize(float* v) {
  double sq = double{v[0]} * v[0] + double{v[1]} * v[1] + double{v[2]} * v[2];
  float len = static_cast<float>(std::sqrt(sq));
  v[0] = static_cast<float>(v[0] / double{len});
  v[1] = static_cast<float>(v[1] / double{len});
  v[2] = static_cast<float>(v[2] / double{len});
}

// GCC 12's straight-line vectorizer at -O3 pairs two rows and drops the rounding of the running
// sum to float between steps (1 + 2^-24 + 2^-24 then comes out as 1 + 2^-23): not for this one.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-tree-slp-vectorize")))
#endif
void MulRows(float* v, const float* r0, const float* r1, const float* r2) {
  const float* rows[3] = {r0, r1, r2};
  float out[3];
  for (int s = 0; s < 3; ++s) {
    float sum = 0.0f;
    for (int k = 0; k < 3; ++k) sum = static_cast<float>(double{v[k]} * rows[s][k] + sum);
    out[s] = sum;
  }
  v[0] = out[0];
  v[1] = out[1];
  v[2] = out[2];
}

void SwapFloat(float* p, float* q) {
  float held = *p;
  *p = *q;
  *q = held;
}
