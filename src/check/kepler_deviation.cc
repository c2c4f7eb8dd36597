#include "check/kepler_deviation.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "ephem/angles.h"
#include "ephem/daily_step.h"
#include "ephem/days.h"
#include "ephem/kepler.h"
#include "ephem/rotate.h"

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

namespace {

// The heliocentric position of b for the eccentric anomaly E, the true
// anomaly from the half-angle formula and the run's three turns.
void place_at(const orbit& b, const body_constants& k, double E, double (&p)[3]) {
  const double r = (1.0 - b.e * std::cos(E)) * b.a;
  const double nu = true_anomaly_of(b.e, E);
  const double x = std::cos(nu) * r, y = std::sin(nu) * r, z = 0.0;
  double xa, ya, za, xb, yb, zb;
  rotaz(x, y, z, k.peri, xa, ya, za);
  rotax(xa, ya, za, k.incl, xb, yb, zb);
  rotaz(xb, yb, zb, k.node, p[0], p[1], p[2]);
}

// The share of a scan one thread makes: its days, indices first to last.
struct scan_part {
  shortfall_scan s;
  std::vector<long long> span_index;  // first and last index of each span
};

// kept_spans: how many spans a scan keeps.
constexpr std::size_t kept_spans = 10000;

// scan_days: shortfall_of(day) on every day of a run, the days those of
// the run itself, shared among threads; the largest, the days above the
// threshold and their spans.
template <typename Shortfall>
shortfall_scan scan_days(double start_day, std::int32_t day_count, double threshold,
                         int threads, const Shortfall& shortfall_of) {
  shortfall_scan total;
  if (day_count < 1) return total;
  total.scanned = true;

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

  std::vector<scan_part> part(threads);
  const auto scan = [&](int t) {
    shortfall_scan& s = part[t].s;
    std::vector<long long>& index = part[t].span_index;
    double d = first_day[t];
    for (long long i = first[t]; i < first[t + 1]; ++i, d = next_day(d)) {
      const double x = shortfall_of(d);
      ++s.days;
      if (x > s.largest || s.days == 1) {
        s.largest = x;
        s.day_of_largest = d;
      }
      if (x > threshold) {
        if (s.days_above++ == 0) s.first_day_above = d;
        s.last_day_above = d;
        if (!index.empty() && index.back() == i - 1) {
          index.back() = i;
          s.spans.back().last_day = d;
        } else if (s.spans.size() <= kept_spans) {
          index.push_back(i);
          index.push_back(i);
          s.spans.push_back({d, d});
        }
      }
    }
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(scan, t);
  scan(0);
  for (std::thread& th : pool) th.join();

  long long last_index = -2;  // the last index of the last span kept
  for (const scan_part& p : part) {
    const shortfall_scan& s = p.s;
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
    for (std::size_t j = 0; j < s.spans.size() && !total.spans_cut; ++j) {
      const long long from = p.span_index[2 * j], to = p.span_index[2 * j + 1];
      if (from == last_index + 1 && !total.spans.empty()) {
        total.spans.back().last_day = s.spans[j].last_day;  // a span across two shares
      } else if (total.spans.size() < kept_spans) {
        total.spans.push_back(s.spans[j]);
      } else {
        total.spans_cut = true;
        break;
      }
      last_index = to;
    }
    if (s.spans.size() > kept_spans) total.spans_cut = true;
  }
  return total;
}

}  // namespace

shortfall_scan scan_shortfall(const orbit& b, double start_day, std::int32_t day_count,
                              double threshold, int threads) {
  if (!(b.e >= kepler_converged_below)) return {};
  const body_constants k = constants_of(b);
  return scan_days(start_day, day_count, threshold, threads,
                   [&](double d) { return kepler_shortfall(b.e, mean_anomaly(b, k, d)); });
}

double observed_shortfall(const run_geometry& g, double day) {
  const orbit* body[2] = {&g.observed, &g.observer};
  const body_constants* k[2] = {&g.observed_k, &g.observer_k};
  double kept[2][3], exact[2][3];
  for (int i = 0; i < 2; ++i) {
    const double M = mean_anomaly(*body[i], *k[i], day);
    double E100;
    kepler(body[i]->e, M, E100);
    place_at(*body[i], *k[i], E100, kept[i]);
    place_at(*body[i], *k[i], converged_eccentric_anomaly(body[i]->e, M), exact[i]);
  }
  double u[3], v[3];
  for (int j = 0; j < 3; ++j) {
    u[j] = kept[0][j] - kept[1][j];
    v[j] = exact[0][j] - exact[1][j];
  }
  const double cx = u[1] * v[2] - u[2] * v[1], cy = u[2] * v[0] - u[0] * v[2],
               cz = u[0] * v[1] - u[1] * v[0];
  const double dot = u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
  return std::atan2(std::sqrt(cx * cx + cy * cy + cz * cz), dot);
}

shortfall_scan scan_seen_from_observer(const run_geometry& g, double start_day,
                                       std::int32_t day_count, double threshold, int threads) {
  if (!(g.observed.e >= kepler_converged_below || g.observer.e >= kepler_converged_below))
    return {};
  return scan_days(start_day, day_count, threshold, threads,
                   [&](double d) { return observed_shortfall(g, d); });
}
