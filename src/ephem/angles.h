// Angles: the one pi of the program and of keptab-check, and the units that
// are formed from it, each once in binary64.
#pragma once

// pi rounded to binary64 (the value 4*atan(1) gives).
inline constexpr double pi = 3.141592653589793;
// A full turn, pi + pi.
inline constexpr double two_pi = pi + pi;

// Degrees as read to radians as computed, (pi*deg)/180, and back,
// (rad*180)/pi: the run's two conversions, in this order of operations.
constexpr double radians_from_degrees(double deg) { return (pi * deg) / 180.0; }
constexpr double degrees_from_radians(double rad) { return (rad * 180.0) / pi; }

// Arcminutes and arcseconds in a radian.
inline constexpr double arcminutes_per_radian = 10800.0 / pi;
inline constexpr double arcseconds_per_radian = 648000.0 / pi;
