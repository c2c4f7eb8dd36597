// Orbital elements of the bodies that the differential tests and the
// benchmarks tabulate: a e incl argperi node m0 epoch mass, angles in degrees.
#pragma once

#include "ephem/types.h"

// Mars and the Earth-Moon barycentre, J2000 elements, as in the example.
inline const orbit_elements mars{1.52371034, 0.09339410, 1.84969142, 286.49683150,
                                 49.55953891, 19.39019754, 2451545.0, 3.227149e-07};
inline const orbit_elements earth{1.00000261, 0.01671123, -0.00001531, 102.93768193,
                                  0.0, 357.52688973, 2451545.0, 3.040433e-06};
// e 0.97, at perihelion (q = 0.1 AU) on its epoch.
inline const orbit_elements comet{3.3333333333, 0.97, 162.3, 111.3, 58.4, 0.0, 2446470.5, 0.0};
// a = 0.05 AU, a mean motion of 1.54 rad/day: 10^6 days from the epoch M is
// near 1.5e6.
inline const orbit_elements close_in{0.05, 0.2, 7.0, 29.1, 48.3, 174.8, 2451545.0, 0.0};
