#include "ephem/kepler.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace {

constexpr int steps = 100;

// Repeats are judged on the bits: == would take +0 and -0 for one value and
// never see a not-a-number repeat.
bool same(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// One body's iteration between steps: iterates k - 2 and k - 1 are before
// and E, and k is the number of the step to take next.
struct chain {
  double e, m;
  double before, E;
};

// Takes in iterate k (next) and tells whether the 100th iterate is now
// known; if so it is stored in ea.
bool settles(chain& c, int k, double next, double& ea) {
  if (same(next, c.E)) {
    ea = next;
    return true;
  }
  if (same(next, c.before)) {
    // Iterates k - 2 and k recur with period 2 from here on.
    ea = (steps - k) % 2 == 0 ? next : c.E;
    return true;
  }
  c.before = c.E;
  c.E = next;
  return false;
}

// Steps k, k + 1, ... of one chain alone, to the 100th iterate.
void finish(chain& c, int k, double& ea) {
  for (; k <= steps; ++k)
    if (settles(c, k, c.e * std::sin(c.E) + c.m, ea)) return;
  ea = c.E;
}

// A chain after its first step, or its result if that step already repeats.
bool start(chain& c, double e, double m, double& ea) {
  c = {e, m, m, e * std::sin(m) + m};
  if (same(c.E, c.before)) {
    ea = c.E;
    return true;
  }
  return false;
}

}  // namespace

void kepler(const double& e, const double& m, double& ea) {
  chain c;
  if (!start(c, e, m, ea)) finish(c, 2, ea);
}

void kepler_pair(const double& e1, const double& m1, double& ea1, const double& e2,
                 const double& m2, double& ea2) {
  chain c1, c2;
  const bool done1 = start(c1, e1, m1, ea1);
  const bool done2 = start(c2, e2, m2, ea2);
  if (done1 || done2) {
    if (!done1) finish(c1, 2, ea1);
    if (!done2) finish(c2, 2, ea2);
    return;
  }
  // Both sines of a step are issued before either result is looked at, so
  // the two dependent chains run side by side.
  for (int k = 2; k <= steps; ++k) {
    const double next1 = c1.e * std::sin(c1.E) + c1.m;
    const double next2 = c2.e * std::sin(c2.E) + c2.m;
    const bool end1 = settles(c1, k, next1, ea1);
    const bool end2 = settles(c2, k, next2, ea2);
    if (end1 || end2) {
      if (!end1) finish(c1, k + 1, ea1);
      if (!end2) finish(c2, k + 1, ea2);
      return;
    }
  }
  ea1 = c1.E;
  ea2 = c2.E;
}
