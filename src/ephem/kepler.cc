#include "ephem/kepler.h"

#include <cmath>

void kepler(const double& e, const double& m, double& ea) {
  double E = m;
  for (int step = 0; step < 100; ++step) E = e * std::sin(E) + m;
  ea = E;
}
