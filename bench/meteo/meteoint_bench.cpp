// Reading station data files: a whole file through the record operations of
// an input variable (refills of the record buffer, line parsing, missing
// rule), and the line kernel alone, in bytes per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/diaglog.h"
#include "core/gridstore.h"
#include "core/zonerec.h"
#include "core/zonestat.h"
#include "meteo/meteoint.h"

namespace {

using namespace tavro;

// A station file of n stations and the given number of hourly records from
// 1 January 2001 on; values like "12.3", every 50th missing.
std::string WriteStationFile(const std::string& path, int n, int records) {
  std::ofstream out(path);
  out << "benchmark stations\nYYYY MM DD HH";
  for (int s = 1; s <= n; ++s) out << " " << 500 + s;
  for (int line = 3; line <= 4; ++line) {
    out << "\nYYYY MM DD HH";
    for (int s = 1; s <= n; ++s) out << " " << 1000 * s;
  }
  out << "\nnames\n";
  int year = 2001, month = 1, day = 1, hour = 1;
  char value[32];
  for (int i = 0; i < records; ++i) {
    out << year << " " << month << " " << day << " " << hour;
    for (int s = 1; s <= n; ++s) {
      if ((i + s) % 50 == 0) {
        out << " -9999";
      } else {
        std::snprintf(value, sizeof value, " %.1f", ((i * 31 + s * 17) % 400) / 10.0 - 5.0);
        out << value;
      }
    }
    out << "\n";
    if (++hour > 24) {
      hour = 1;
      if (++day > 28) {
        day = 1;
        if (++month > 12) {
          month = 1;
          ++year;
        }
      }
    }
  }
  return path;
}

// One input variable reading a station file on a one-cell model grid.
struct station_setup {
  explicit station_setup(int n, int records) {
    dir = std::filesystem::temp_directory_path() / ("tavro_meteoint_bench_" + std::to_string(n));
    std::filesystem::create_directories(dir);
    const std::string prefix = dir.string() + "/";
    file = WriteStationFile(prefix + "stations.txt", n, records);
    bytes = static_cast<long>(std::filesystem::file_size(file));
    std::ofstream(prefix + "control") << "[precipitation]\n1\n" << file
                                      << "\nnone\nresult.asc\n0\n1\nstat 0\n999\n2\n0.5\n1e6\n0\n1\n"
                                         "-1e6\n-1e6\n1e6\n1e6\n0\n";
    log = std::make_unique<diagnostics_log>(prefix + "diag.xml", kFatal, console);
    cell = memory.matrix(1, 1, 1, 1, 1);
    cell[1][1] = 1.0;
    for (int index = 1; index <= 5; ++index) {
      store[index].in_use = true;
      store[index].data = cell;
    }
    store[1].identifier = "zones";
    store[3].identifier = "RelCellArea";
    store[4].identifier = "CoordX";
    store[5].identifier = "CoordY";
    values.diag = log.get();
    values.section_name = "precipitation";
    values.control_file_path = prefix + "control";
    values.cellsize = 1;
    values.nodata_value = -9999;
    values.store = &store;
    values.ncols = values.nrows = values.first_row = values.last_row = 1;
    values.zone_table = zones;
    values.end = model_date{24, 31, 12, 2100};
    values.output_directory = values.input_directory = dir_text.assign(prefix).c_str();
    int error = 0;
    variable = std::make_unique<meteointerpol>(error, values, model_date{1, 1, 1, 2001}, nullptr, 0, 6);
  }
  ~station_setup() {
    variable.reset();
    memory.FreeMatrix(cell, 1, 1, 1, 1);
    std::filesystem::remove_all(dir);
  }

  std::filesystem::path dir;
  std::string file;
  std::string dir_text;
  long bytes = 0;
  std::ostringstream console;
  std::unique_ptr<diagnostics_log> log;
  memory_handling memory;
  grid cell = nullptr;
  grid_store store;
  zone_record zones[1];
  shared_run_values values;
  std::unique_ptr<meteointerpol> variable;
};

// The whole file per iteration: every record taken, then rewound.
void BM_ReadStationFile(benchmark::State& state) {
  station_setup setup(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  meteointerpol& v = *setup.variable;
  double checksum = 0;
  for (auto _ : state) {
    while (!v.IsEndOfData()) {
      checksum += v.StationFile(0).values[1];
      v.ReadNextRecord();
    }
    v.RewindToStartDate();
    v.ReadNextRecord();
  }
  benchmark::DoNotOptimize(checksum);
  state.SetBytesProcessed(state.iterations() * setup.bytes);
}
// stations x hourly records: a year of 200 stations (about 9 MB), ten years
// of 20 stations.
BENCHMARK(BM_ReadStationFile)->Args({200, 8760})->Args({20, 87600})->Unit(benchmark::kMillisecond);

// The line kernel alone on one line of n stations.
void BM_ParseStationRecord(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::string line = "2001 1 1 1";
  for (int s = 1; s <= n; ++s) line += " " + std::to_string(s % 97) + ".5";
  std::vector<double> values(static_cast<std::size_t>(n) + 1);
  std::int64_t date[4];
  for (auto _ : state) {
    const record_check check =
        ParseStationRecord(line, 0, n, 999, StationSegmentLimit(n), date, values.data());
    benchmark::DoNotOptimize(check);
    benchmark::DoNotOptimize(values.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<long>(line.size()));
}
BENCHMARK(BM_ParseStationRecord)->Arg(200);

}  // namespace
