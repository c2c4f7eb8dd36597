// One row of the table, the program's way and the plain way, side by side in
// one run: both bodies placed, the pair observed, the line rendered (the
// program's way two days an iteration, as daily_run takes them, so that its
// Time column is that of two rows). After the timings it prints the ratios
// of the times of one row, from the rows per second; bench/run-bench runs
// it with repetitions, interleaved, and takes the medians.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ephem/daily_step.h"
#include "files/ephemeris_file.h"
#include "reference/plain_ephem.h"
#include "reference/plain_f_field.h"
#include "support/bodies.h"

namespace {

// A pair of bodies and the days the rows are taken on: first_day and the
// span - 1 days after it, in turn, so that a timing covers many phases.
struct scene {
  orbit_elements observed, observer;
  double first_day;
  int span;
};

const scene mars_from_earth{mars, earth, 2451545.0, 4096};
const scene comet_near_perihelion{comet, earth, 2446470.5 - 16.0, 32};
const scene close_in_at_epoch{close_in, earth, 2451545.0, 1024};
const scene close_in_1e6_days_on{close_in, earth, 2451545.0 + 1e6, 1024};

// Two rows an iteration, as daily_run computes them; the time reported is
// that of one row.
void fast_rows(benchmark::State& state, const scene& s) {
  const run_geometry g = geometry_of({s.observed, s.observer, 0.0, 0});
  char line[line_length];
  int i = 0;
  ephem_row row1, row2;
  for (auto _ : state) {
    const double day = s.first_day + i;
    rows_of_two_days(g, day, day + 1.0, row1, row2);
    render_row(row1, line);
    benchmark::DoNotOptimize(line);
    render_row(row2, line);
    benchmark::DoNotOptimize(line);
    if ((i += 2) >= s.span) i = 0;
  }
  state.SetItemsProcessed(2 * state.iterations());
}

void plain_rows(benchmark::State& state, const scene& s) {
  const orbit b1 = plain::to_radians(s.observed), b2 = plain::to_radians(s.observer);
  const plain::body_motion m1 = plain::motion_of(b1), m2 = plain::motion_of(b2);
  char line[line_length];
  int i = 0;
  for (auto _ : state) {
    const double day = s.first_day + i;
    plain::render_row(
        plain::observe(day, plain::place_of(b1, m1, day), plain::place_of(b2, m2, day)), line);
    benchmark::DoNotOptimize(line);
    if (++i == s.span) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

// Keeps the time of one row of each benchmark (the median when repeated),
// from its rows per second, for the ratios.
class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> seconds;

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const bool single = run.repetitions <= 1 && run.run_type == Run::RT_Iteration;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const auto rate = run.counters.find("items_per_second");
      if ((single || median) && rate != run.counters.end())
        seconds[run.run_name.function_name] = 1.0 / rate->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

// Prints the time of benchmark over over that of under.
void print_ratio(const ratio_reporter& r, const char* what, const std::string& over,
                 const std::string& under) {
  if (!r.seconds.count(over) || !r.seconds.count(under)) return;
  std::printf("  %-60s %7.2f\n", what, r.seconds.at(over) / r.seconds.at(under));
}

}  // namespace

int main(int argc, char** argv) {
  const std::pair<const char*, const scene*> scenes[] = {
      {"mars_from_earth", &mars_from_earth},
      {"comet_near_perihelion", &comet_near_perihelion},
      {"close_in_at_epoch", &close_in_at_epoch},
      {"close_in_1e6_days_on", &close_in_1e6_days_on}};
  for (const auto& [name, s] : scenes) {
    benchmark::RegisterBenchmark((std::string("row/") + name + "/fast").c_str(), fast_rows, *s);
    benchmark::RegisterBenchmark((std::string("row/") + name + "/plain").c_str(), plain_rows, *s);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\nratios of the times a row takes (medians when repeated)\n");
  print_ratio(reporter, "Mars from Earth, rows per second, fast / plain",
              "row/mars_from_earth/plain", "row/mars_from_earth/fast");
  print_ratio(reporter, "comet e 0.97 near perihelion, rows per second, fast / plain",
              "row/comet_near_perihelion/plain", "row/comet_near_perihelion/fast");
  print_ratio(reporter, "a = 0.05 AU, fast: cost 10^6 days on / at the epoch",
              "row/close_in_1e6_days_on/fast", "row/close_in_at_epoch/fast");
  print_ratio(reporter, "a = 0.05 AU, plain: cost 10^6 days on / at the epoch",
              "row/close_in_1e6_days_on/plain", "row/close_in_at_epoch/plain");
  print_ratio(reporter, "a = 0.05 AU, 10^6 days on, rows per second, fast / plain",
              "row/close_in_1e6_days_on/plain", "row/close_in_1e6_days_on/fast");
  return 0;
}
