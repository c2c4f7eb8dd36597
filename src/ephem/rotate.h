#pragma once

// rotation: the cosine and sine of one turn angle, formed once for all the
// vectors it turns.
struct rotation {
  double c;  // cos(ang)
  double s;  // sin(ang)
};

// rotation_by: the rotation for angle ang (radians), {cos(ang), sin(ang)}.
rotation rotation_by(double ang);

// rotax, rotaz: a vector expressed in axes turned by ang about the x or the
// z axis.
//
// Given:    x, y, z     the vector
//           rot         the rotation for ang
// Returned: xo, yo, zo  the vector in the turned axes
//
// Notes:
// 1. rotax: yo = cos(ang)*y + sin(ang)*z, zo = cos(ang)*z - sin(ang)*y,
//    xo = x. rotaz: xo = cos(ang)*x + sin(ang)*y,
//    yo = cos(ang)*y - sin(ang)*x, zo = z.
// 2. The run passes negated angles (-argperi, -incl, -node, -obliquity), so
//    the vector turns by +theta, counter-clockwise seen from the positive
//    axis.
// 3. Inputs and outputs must be distinct variables.
// 4. Defined here so that the daily step's three turns of each body are
//    compiled in place.
inline void rotax(const double& x, const double& y, const double& z, const rotation& rot,
                  double& xo, double& yo, double& zo) {
  yo = rot.c * y + rot.s * z;
  zo = rot.c * z - rot.s * y;
  xo = x;
}

inline void rotaz(const double& x, const double& y, const double& z, const rotation& rot,
                  double& xo, double& yo, double& zo) {
  xo = rot.c * x + rot.s * y;
  yo = rot.c * y - rot.s * x;
  zo = z;
}
