// Element files for the end-to-end tests.
#pragma once

#include <cstdio>
#include <string>

#include "ephem/types.h"

// Mars seen from the Earth-Moon barycentre, J2000 elements, one group a line.
inline const std::string mars_group =
    "1.52371034 0.09339410 1.84969142 286.49683150 49.55953891 19.39019754 2451545.0 "
    "3.227149e-07\n";
inline const std::string earth_group =
    "1.00000261 0.01671123 -0.00001531 102.93768193 0.0 357.52688973 2451545.0 "
    "3.040433e-06\n";

// The Mars element file with the given start day and day count texts.
inline std::string mars_file(const std::string& start_day, const std::string& day_count) {
  return mars_group + earth_group + start_day + "\n" + day_count + "\n";
}

inline std::string mars_file(int day_count) {
  return mars_file("2451545.0", std::to_string(day_count));
}

// The element file for in: every value written with 17 significant digits,
// so the program reads back exactly the doubles given.
inline std::string element_file(const run_input& in) {
  std::string text;
  char value[32];
  for (const orbit_elements* b : {&in.observed, &in.observer}) {
    for (double v : {b->a, b->e, b->incl, b->argperi, b->node, b->m0, b->epoch, b->mass}) {
      std::snprintf(value, sizeof value, "%.17g ", v);
      text += value;
    }
    text += "\n";
  }
  std::snprintf(value, sizeof value, "%.17g\n", in.start_day);
  return text + value + std::to_string(in.day_count) + "\n";
}
