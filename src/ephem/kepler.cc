#include "ephem/kepler.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace {

// Repeats are judged on the bits: == would take +0 and -0 for one value and
// never see a not-a-number repeat.
bool same(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

}  // namespace

void kepler(const double& e, const double& m, double& ea) {
  constexpr int steps = 100;
  // Iterates k - 2 and k - 1, for k = 2.
  double before = m;
  double E = e * std::sin(m) + m;
  if (same(E, before)) {
    ea = E;
    return;
  }
  for (int k = 2; k <= steps; ++k) {
    const double next = e * std::sin(E) + m;
    if (same(next, E)) {
      ea = next;
      return;
    }
    if (same(next, before)) {
      // Iterates k - 2 and k recur with period 2 from here on.
      ea = (steps - k) % 2 == 0 ? next : E;
      return;
    }
    before = E;
    E = next;
  }
  ea = E;
}
