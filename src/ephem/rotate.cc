#include "ephem/rotate.h"

#include <cmath>

rotation rotation_by(double ang) { return {std::cos(ang), std::sin(ang)}; }

void rotax(const double& x, const double& y, const double& z, const rotation& rot,
           double& xo, double& yo, double& zo) {
  yo = rot.c * y + rot.s * z;
  zo = rot.c * z - rot.s * y;
  xo = x;
}

void rotaz(const double& x, const double& y, const double& z, const rotation& rot,
           double& xo, double& yo, double& zo) {
  xo = rot.c * x + rot.s * y;
  yo = rot.c * y - rot.s * x;
  zo = z;
}
