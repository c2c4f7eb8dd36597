// The reference's heliocentric position against the closed form of the
// ellipse, so that the reference itself rests on more than the run's steps.
#include "reference/plain_ephem.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/bodies.h"

namespace {

struct vector3 {
  double x, y, z;
};

// r (cos nu, sin nu) turned by argperi, incl and node is, for the same
// eccentric anomaly E, a (cos E - e) P + a sqrt(1 - e^2) sin E Q, with P the
// direction of perihelion and Q the one a quarter turn on in the plane.
vector3 closed_form(const orbit& b, double E) {
  const double cw = std::cos(b.argperi), sw = std::sin(b.argperi);
  const double ci = std::cos(b.incl), si = std::sin(b.incl);
  const double cn = std::cos(b.node), sn = std::sin(b.node);
  const vector3 P{cw * cn - sw * sn * ci, cw * sn + sw * cn * ci, sw * si};
  const vector3 Q{-sw * cn - cw * sn * ci, -sw * sn + cw * cn * ci, cw * si};
  const double along_p = b.a * (std::cos(E) - b.e);
  const double along_q = b.a * std::sqrt(1.0 - b.e * b.e) * std::sin(E);
  return {along_p * P.x + along_q * Q.x, along_p * P.y + along_q * Q.y,
          along_p * P.z + along_q * Q.z};
}

TEST(PlainPlace, IsTheClosedFormOfTheEllipse) {
  const double pi = 4.0 * std::atan(1.0);
  for (const orbit_elements& read : {mars, earth, comet, close_in}) {
    const orbit b = plain::to_radians(read);
    const plain::body_motion motion = plain::motion_of(b);
    // Twelve places around the orbit, none at an apse, where the true
    // anomaly from its cosine is ill-conditioned.
    for (int k = 0; k < 12; ++k) {
      const double M_aimed = (k + 0.5) * (pi / 6.0);
      const double day = b.epoch + (M_aimed - b.m0) / motion.n;
      const double M = plain::reduce_mean_anomaly((day - b.epoch) * motion.n + b.m0);
      double E;
      plain::kepler(b.e, M, E);
      const plain::body_place place = plain::place_of(b, motion, day);
      const vector3 expected = closed_form(b, E);
      const double miss = std::hypot(place.hx - expected.x, place.hy - expected.y,
                                     place.hz - expected.z);
      EXPECT_LE(miss, 1e-12 * std::hypot(expected.x, expected.y, expected.z))
          << "body a=" << b.a << ", M " << M;
    }
  }
}

}  // namespace
