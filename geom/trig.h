// Sine and cosine that give the same bits on every system.
#pragma once

struct SineCosine {
  double sin;
  double cos;
};

// sin and cos of `radians`, each the double nearest the true value (but for ties too close to
// call, far rarer than one angle in a million). The C libraries of Linux and Windows round some
// angles differently in the last bit, and exports print placements at full precision, so every
// placement and camera turn takes these instead. Beyond about 1.6 million radians the angle is
// first reduced modulo 2π as a double, which no placement or camera means; NaN and infinities give
// NaN.
SineCosine SinCos(double radians);
