#include "ephem/kepler.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace {

constexpr int steps = 100;

// Repeats are judged on the bits: == would take +0 and -0 for one value and
// never see a not-a-number repeat.
std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// Whether iterate k (next) repeats iterate k - 1 (E) or k - 2 (before); if
// so, the 100th iterate is known and stored in ea.
bool settles(int k, double before, double E, double next, double& ea) {
  if (bits(next) == bits(E)) {
    ea = next;
    return true;
  }
  if (bits(next) == bits(before)) {
    // Iterates k - 2 and k recur with period 2 from here on.
    ea = (steps - k) % 2 == 0 ? next : E;
    return true;
  }
  return false;
}

// Steps k, k + 1, ... of one iteration, from iterates k - 2 (before) and
// k - 1 (E), to the 100th iterate.
void finish(double e, double m, double before, double E, int k, double& ea) {
  for (; k <= steps; ++k) {
    const double next = e * std::sin(E) + m;
    if (settles(k, before, E, next, ea)) return;
    before = E;
    E = next;
  }
  ea = E;
}

}  // namespace

void kepler(const double& e, const double& m, double& ea) {
  const double first = e * std::sin(m) + m;
  if (bits(first) == bits(m)) {
    ea = first;
    return;
  }
  finish(e, m, m, first, 2, ea);
}

void kepler_pair(const double& e1, const double& m1, double& ea1, const double& e2,
                 const double& m2, double& ea2) {
  // Iterates k - 2 and k - 1 of each, for k = 2.
  double before1 = m1, E1 = e1 * std::sin(m1) + m1;
  double before2 = m2, E2 = e2 * std::sin(m2) + m2;
  const bool done1 = bits(E1) == bits(before1), done2 = bits(E2) == bits(before2);
  if (done1 || done2) {
    if (done1) ea1 = E1; else finish(e1, m1, before1, E1, 2, ea1);
    if (done2) ea2 = E2; else finish(e2, m2, before2, E2, 2, ea2);
    return;
  }
  // Both sines of a step are issued before either result is looked at, so
  // the two dependent chains run side by side; one test a step sees any
  // repeat of either.
  for (int k = 2; k <= steps; ++k) {
    const double next1 = e1 * std::sin(E1) + m1;
    const double next2 = e2 * std::sin(E2) + m2;
    const std::uint64_t n1 = bits(next1), n2 = bits(next2);
    if ((n1 == bits(E1)) | (n1 == bits(before1)) | (n2 == bits(E2)) | (n2 == bits(before2)))
        [[unlikely]] {
      if (!settles(k, before1, E1, next1, ea1)) finish(e1, m1, E1, next1, k + 1, ea1);
      if (!settles(k, before2, E2, next2, ea2)) finish(e2, m2, E2, next2, k + 1, ea2);
      return;
    }
    before1 = E1;
    E1 = next1;
    before2 = E2;
    E2 = next2;
  }
  ea1 = E1;
  ea2 = E2;
}

void kepler_quad(const double (&e)[4], const double (&m)[4], double (&ea)[4]) {
  double before[4], E[4];
  unsigned live = 0;  // one bit for each iteration still stepping
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    before[i] = m[i];
    E[i] = e[i] * std::sin(m[i]) + m[i];
    if (bits(E[i]) == bits(before[i]))
      ea[i] = E[i];
    else
      live |= 1u << i;
  }
  for (int k = 2; live != 0 && k <= steps; ++k) {
    double next[4] = {};
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i)
      if (live >> i & 1) next[i] = e[i] * std::sin(E[i]) + m[i];
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
      if (!(live >> i & 1)) continue;
      if (settles(k, before[i], E[i], next[i], ea[i])) {
        live &= ~(1u << i);
      } else {
        before[i] = E[i];
        E[i] = next[i];
      }
    }
  }
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i)
    if (live >> i & 1) ea[i] = E[i];
}
