/*
 * Evaluates an angle's cosine and sine once, for rotax and rotaz to reuse.
 */
#include "ephem/rotate.h"

#include <cmath>

rotation rotation_by(double ang) { return {std::cos(ang), std::sin(ang)}; }
