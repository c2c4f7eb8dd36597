// Constants of the run, each formed once in binary64 as the run defines it.
#pragma once

#include "ephem/angles.h"

// Obliquity of the ecliptic, 23.439291 degrees in radians.
inline constexpr double obliquity = radians_from_degrees(23.439291);
// Gauss's gravitational constant, radians per day.
inline constexpr double gauss_k = 0.01720209895;
