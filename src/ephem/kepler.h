#pragma once

// kepler: eccentric anomaly by fixed-point iteration of Kepler's equation.
//
// Given:    e   eccentricity
//           m   mean anomaly, radians
// Returned: ea  eccentric anomaly, radians
//
// Notes:
// 1. ea is the 100th iterate of E <- e*sin(E) + m from E = m; there is no
//    convergence test. For e near 1 close to perihelion the 100th iterate
//    still falls short of the true root (about 3e-3 rad at e = 0.97), and
//    the tabulated rows carry that value.
// 2. Each iterate is a fixed function of the one before, so once an iterate
//    repeats the one before it (a fixed point) or the one before that (a
//    2-cycle) bit for bit, every later iterate is known and the 100th is
//    taken from the cycle. Anything else runs the full 100 steps.
void kepler(const double& e, const double& m, double& ea);

// kepler_pair: kepler for two bodies at once.
//
// Given:    e1, m1, e2, m2  eccentricities and mean anomalies
// Returned: ea1, ea2        the eccentric anomalies, each bit for bit what
//                           kepler gives for its own (e, m)
//
// Notes:
// 1. The two iterations do not depend on each other, so they are stepped
//    together until each has reached its repeat; their sines overlap.
void kepler_pair(const double& e1, const double& m1, double& ea1, const double& e2,
                 const double& m2, double& ea2);

// kepler_quad: kepler for four bodies at once, as kepler_pair for two: all
// four stepped together, each until its own repeat.
void kepler_quad(const double (&e)[4], const double (&m)[4], double (&ea)[4]);
