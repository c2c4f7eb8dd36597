// Plain records shared by the reader, the daily run and the writer.
#pragma once

#include <cstdint>

// One body on its Keplerian ellipse, in the element file's order. The four
// angles are degrees as read and radians once the run has converted them.
struct orbit_elements {
  double a = 0.0;        // semi-major axis, AU
  double e = 0.0;        // eccentricity
  double incl = 0.0;     // inclination
  double argperi = 0.0;  // argument of perihelion
  double node = 0.0;     // longitude of the ascending node
  double m0 = 0.0;       // mean anomaly at the epoch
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
