#pragma once

// rotax, rotaz: a vector expressed in axes turned by ang about the x or the
// z axis.
//
// Given:    x, y, z     the vector
//           ang         the angle, radians
// Returned: xo, yo, zo  the vector in the turned axes
//
// rotax: yo = cos(ang)*y + sin(ang)*z, zo = cos(ang)*z - sin(ang)*y, xo = x.
// rotaz: xo = cos(ang)*x + sin(ang)*y, yo = cos(ang)*y - sin(ang)*x, zo = z.
// The run passes negated angles (-argperi, -incl, -node, -obliquity), so the
// vector turns by +theta, counter-clockwise seen from the positive axis.
// Inputs and outputs must be distinct variables.
void rotax(const double& x, const double& y, const double& z, const double& ang,
           double& xo, double& yo, double& zo);
void rotaz(const double& x, const double& y, const double& z, const double& ang,
           double& xo, double& yo, double& zo);
