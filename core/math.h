// The floating-point functions of the C math library that awk needs. A
// dynamic build loads the library only when one of them is first called:
// linked in, it would cost every process of every applet its loading and
// relocation at start and some 300 KiB of resident pages. A static build
// links them directly, which adds only what is called.
#pragma once

double math_sin(double x);
double math_cos(double x);
double math_atan2(double y, double x);
double math_exp(double x);
double math_log(double x);
double math_pow(double x, double y);
double math_fmod(double x, double y);

// Exact without the library (the product builds with -fno-math-errno, so
// the square root is the processor's instruction).
inline double math_sqrt(double x) { return __builtin_sqrt(x); }
inline double math_fabs(double x) { return __builtin_fabs(x); }
inline double math_trunc(double x) {
  // From 2^52 on every double is whole; NaN compares false and stays.
  if (!(x > -4503599627370496.0 && x < 4503599627370496.0)) return x;
  return __builtin_copysign((double)(long long)x, x);
}
inline double math_floor(double x) {
  double t = math_trunc(x);
  return t > x ? t - 1 : t;
}
