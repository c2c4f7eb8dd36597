#pragma once

// kepler: eccentric anomaly by fixed-point iteration of Kepler's equation.
//
// Given:    e   eccentricity
//           m   mean anomaly, radians
// Returned: ea  eccentric anomaly, radians
//
// Starts at E = m and replaces E by e*sin(E) + m exactly 100 times; there is
// no convergence test. For e near 1 close to perihelion the 100th iterate
// still falls short of the true root (about 3e-3 rad at e = 0.97), and the
// tabulated rows carry that value.
void kepler(const double& e, const double& m, double& ea);
