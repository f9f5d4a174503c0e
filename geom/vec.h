// Small operations on three-float vectors, computed in double and stored as float.
#pragma once

#include <cmath>

// out = a × b; out must be distinct from a and b.
void Cross(const float* a, const float* b, float* out);

// a · b, summed x, y, z and returned unrounded.
double Dot(const float* a, const float* b);

// v = v / |v|; a zero vector becomes NaN in every component.
void Normalize(float* v);

// v = (r0 · v, r1 · v, r2 · v), each sum rounded to float after every step.
void MulRows(float* v, const float* r0, const float* r1, const float* r2);

// Exchanges *p and *q.
void SwapFloat(float* p, float* q);

// Whether all three components are finite.
inline bool Finite3(const float* v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}
