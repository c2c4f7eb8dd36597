#include "check/kepler_deviation.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "ephem/angles.h"
#include "ephem/daily_step.h"
#include "ephem/days.h"
#include "ephem/kepler.h"

namespace {

// True anomaly in [0, two_pi) from the eccentric anomaly; well conditioned
// at perihelion and aphelion, unlike the arccosine of the orbit equation.
double true_anomaly_of(double e, double E) {
  const double nu = 2.0 * std::atan2(std::sqrt(1.0 + e) * std::sin(0.5 * E),
                                     std::sqrt(1.0 - e) * std::cos(0.5 * E));
  return nu < 0.0 ? nu + two_pi : nu;
}

}  // namespace

double converged_eccentric_anomaly(double e, double M) {
  double lo = M - e, hi = M + e;
  double E = M + e * std::sin(M);
  for (int i = 0; i < 200; ++i) {
    const double f = E - e * std::sin(E) - M;
    if (f == 0.0) return E;
    if (f < 0.0)
      lo = E;
    else
      hi = E;
    double next = E - f / (1.0 - e * std::cos(E));
    if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
    if (next == E || next == lo || next == hi) return next;
    E = next;
  }
  return E;
}

double kepler_shortfall(double e, double M) {
  double E100;
  kepler(e, M, E100);
  const double E = converged_eccentric_anomaly(e, M);
  const double d = true_anomaly_of(e, E100) - true_anomaly_of(e, E);
  return std::fabs(std::remainder(d, two_pi));
}

shortfall_scan scan_shortfall(const orbit& b, double start_day, std::int32_t day_count,
                              double threshold, int threads) {
  shortfall_scan total;
  if (day_count < 1 || !(b.e >= kepler_converged_below)) return total;
  total.scanned = true;
  const body_constants k = constants_of(b);

  // The days as the run steps them, each share starting where the run's
  // own steps arrive.
  const long long n = day_count;
  threads = static_cast<int>(std::clamp<long long>(threads, 1, std::max(1LL, n / 10000)));
  std::vector<long long> first(threads + 1);
  std::vector<double> first_day(threads);
  for (int t = 0; t <= threads; ++t) first[t] = n * t / threads;
  double day = day_before_first(start_day);
  for (long long i = 0, t = 0; i < n && t < threads; ++i) {
    day = next_day(day);
    while (t < threads && first[t] == i) first_day[t++] = day;
  }

  std::vector<shortfall_scan> part(threads);
  const auto scan = [&](int t) {
    shortfall_scan& s = part[t];
    double d = first_day[t];
    for (long long i = first[t]; i < first[t + 1]; ++i, d = next_day(d)) {
      const double M = mean_anomaly(b, k, d);
      const double x = kepler_shortfall(b.e, M);
      ++s.days;
      if (x > s.largest || s.days == 1) {
        s.largest = x;
        s.day_of_largest = d;
      }
      if (x > threshold) {
        if (s.days_above++ == 0) s.first_day_above = d;
        s.last_day_above = d;
      }
    }
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(scan, t);
  scan(0);
  for (std::thread& th : pool) th.join();

  for (const shortfall_scan& s : part) {
    total.days += s.days;
    if (s.days > 0 && (s.largest > total.largest || total.days == s.days)) {
      total.largest = s.largest;
      total.day_of_largest = s.day_of_largest;
    }
    if (s.days_above > 0) {
      if (total.days_above == 0) total.first_day_above = s.first_day_above;
      total.last_day_above = s.last_day_above;
      total.days_above += s.days_above;
    }
  }
  return total;
}
