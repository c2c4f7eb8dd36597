#include "ephem/rotate.h"

#include <cmath>

void rotax(const double& x, const double& y, const double& z, const double& ang,
           double& xo, double& yo, double& zo) {
  yo = std::cos(ang) * y + std::sin(ang) * z;
  zo = std::cos(ang) * z - std::sin(ang) * y;
  xo = x;
}

void rotaz(const double& x, const double& y, const double& z, const double& ang,
           double& xo, double& yo, double& zo) {
  xo = std::cos(ang) * x + std::sin(ang) * y;
  yo = std::cos(ang) * y - std::sin(ang) * x;
  zo = z;
}
