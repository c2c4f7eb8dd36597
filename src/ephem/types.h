// Plain records shared by the reader, the numerical routines, the run and
// the writer. Only data: the file layer reads and writes these without
// depending on anything else of src/ephem/.
#pragma once

#include <cstdint>

// One body on its Keplerian ellipse as the element file gives it, in the
// file's order; angles in degrees.
struct orbit_elements {
  double a = 0.0;        // semi-major axis, AU
  double e = 0.0;        // eccentricity
  double incl = 0.0;     // inclination, degrees
  double argperi = 0.0;  // argument of perihelion, degrees
  double node = 0.0;     // longitude of the ascending node, degrees
  double m0 = 0.0;       // mean anomaly at the epoch, degrees
  double epoch = 0.0;    // days
  double mass = 0.0;     // solar masses
};

// The same body as the numerical routines take it: angles in radians
// (radians_of in ephem/daily_step.h forms them from the degrees).
struct orbit {
  double a = 0.0;        // semi-major axis, AU
  double e = 0.0;        // eccentricity
  double incl = 0.0;     // inclination, radians
  double argperi = 0.0;  // argument of perihelion, radians
  double node = 0.0;     // longitude of the ascending node, radians
  double m0 = 0.0;       // mean anomaly at the epoch, radians
  double epoch = 0.0;    // days
  double mass = 0.0;     // solar masses
};

// Everything the element file holds. Fields the file leaves unset stay 0.
struct run_input {
  orbit_elements observed;
  orbit_elements observer;
  double start_day = 0.0;
  std::int32_t day_count = 0;
};

// The ten values of one output line, in line order.
struct ephem_row {
  double day;
  double ra_hours;
  double dec_deg;
  double ecl_lon_deg;
  double ecl_lat_deg;
  double sun_dist;     // AU
  double obs_dist;     // AU
  double elong_deg;
  double phase_deg;
  double illum_frac;
};
