// Constants of the run, each formed once in binary64 as the run defines it.
#pragma once

#include <cmath>

// pi rounded to binary64, formed as 4*atan(1).
inline const double pi = 4.0 * std::atan(1.0);
// A full turn, pi + pi.
inline const double two_pi = pi + pi;
// Obliquity of the ecliptic, 23.439291 degrees in radians: (pi*deg)/180.
inline const double obliquity = (pi * 23.439291) / 180.0;
// Gauss's gravitational constant, radians per day.
inline constexpr double gauss_k = 0.01720209895;
