// Input variables on a small model grid for the tests of meteointerpol: the
// grid store with the set-up grids every variable needs, the shared run
// values, a control-file section builder, and an independent reading of
// station files with awk.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/diaglog.h"
#include "core/gridstore.h"
#include "core/zonerec.h"
#include "core/zonestat.h"
#include "meteo/meteoint.h"
#include "support/diag_capture.h"
#include "support/module_world.h"
#include "support/test_support.h"

namespace tavro {

// Dates compared and shown by the tests (found by argument lookup).
inline bool operator==(const model_date& a, const model_date& b) {
  return a.hour == b.hour && a.day == b.day && a.month == b.month && a.year == b.year;
}

inline std::ostream& operator<<(std::ostream& out, const model_date& d) {
  return out << d.day << "." << d.month << "." << d.year << " " << d.hour << "h";
}

}  // namespace tavro

namespace tavro::test {

// The section of an input variable, one item per line with free text behind
// each value.
struct section_text {
  std::string name = "precipitation";
  std::string method = "1";
  std::vector<std::string> station_lines{"stations.txt"};
  std::string method_line = "regression.txt    regression file";
  std::string result = "precipitation.asc";
  std::string writecode = "0";
  std::string scaling = "1.0";
  std::string statistics = "precipitation.stat 0";
  std::string nodata = "999";
  // w, f, D, slope, ratio, L1..L4, SzenUse (and what follows it)
  std::string tail =
      "2        idw weight\n0.5      fraction\n50000    maximum distance\n0        slope\n"
      "1        ratio\n-1000    L1\n-1000    L2\n1000     L3\n1000     L4\n0        SzenUse\n";

  std::string Text() const {
    std::string t = "[" + name + "]\n" + method + "    interpolation method\n";
    for (const auto& line : station_lines) t += line + "\n";
    t += method_line + "\n" + result + "    result grid\n" + writecode + "    writecode\n" +
         scaling + "    scaling factor\n" + statistics + "    statistics\n" + nodata +
         "    nodata value\n" + tail;
    return t;
  }
};

// One record as an input variable delivers it (or as awk reads it).
struct meteo_record {
  model_date date;
  std::vector<double> values;  // stations 1..n (index 0 unused)
};

inline bool operator==(const meteo_record& a, const meteo_record& b) {
  return a.date == b.date && a.values == b.values;
}

inline model_date RecordDate(const meteointerpol& m) {
  model_date d;
  m.GetRecordDate(d.hour, d.day, d.month, d.year);
  return d;
}

// Records of a station data file as awk splits them: lines 6 on that are not
// blank, date fields, and the n values behind the additional columns, with
// the year rule (below 100: 1900 +) and the missing rule (outside [-N, N]:
// -N - 1) applied here.
inline std::vector<meteo_record> AwkStationRecords(const std::string& file, int additional,
                                                   int stations, double bound) {
  const std::string program = "NR > 5 && NF > 0 { printf \"%s %s %s %s\", $1, $2, $3, $4; "
                              "for (i = 5 + " + std::to_string(additional) + "; i < 5 + " +
                              std::to_string(additional + stations) +
                              "; i++) printf \" %s\", $i; print \"\" }";
  const process_result r = RunShell("awk '" + program + "' '" + file + "'");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  std::vector<meteo_record> records;
  std::istringstream in(r.output);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    meteo_record rec;
    fields >> rec.date.year >> rec.date.month >> rec.date.day >> rec.date.hour;
    if (rec.date.year < 100 && !(rec.date.year == 0 && rec.date.month == 0 && rec.date.day == 0))
      rec.date.year += 1900;
    rec.values.push_back(0.0);
    std::string token;
    while (fields >> token) {
      const double v = std::strtod(token.c_str(), nullptr);
      rec.values.push_back(v < -bound || v > bound ? -bound - 1 : v);
    }
    records.push_back(rec);
  }
  return records;
}

// The records from the one dated start through the first at or after end.
inline std::vector<meteo_record> Between(const std::vector<meteo_record>& all,
                                         const model_date& start, const model_date& end) {
  std::vector<meteo_record> out;
  bool in = false;
  for (const auto& r : all) {
    if (r.date == start) in = true;
    if (!in) continue;
    out.push_back(r);
    if (MakeDateKey(r.date) >= MakeDateKey(end)) break;
  }
  return out;
}

class meteo_fixture : public module_world {
 public:
  static constexpr int kRows = 3;
  static constexpr int kCols = 4;

  meteo_fixture() {
    Open(kRows, kCols, cap.log(), cap.dir().path(), "");
    values.control_file_path = dir_text + "control.$$$";
    values.progress_interval = 24;
    values.end = model_date{24, 2, 1, 2001};
    start = model_date{1, 1, 1, 2001};

    // Zones 1 (columns 1, 2) and 2 (columns 3, 4); elevation 100 per row.
    grid zones = Grid([](int, int c) { return c <= 2 ? 1.0 : 2.0; });
    grid dem = Grid([](int r, int) { return 100.0 * r; });
    Register(1, "zonegrid", zones, "zones.asc");
    Register(2, "elevation", dem, "dem.asc");
    Register(3, "RelCellArea", Grid([](int, int) { return 1.0; }), "zones.rca");
    Register(4, "CoordX", Grid([](int, int c) { return 100.0 * c - 50.0; }), "coordx");
    Register(5, "CoordY", Grid([](int r, int) { return 100.0 * (kRows - r) + 50.0; }), "coordy");
    zone_table[0] = zone_record{12, 12, 0, 0.12, 0};
    zone_table[1] = zone_record{6, 6, 1, 0.5, 0};
    zone_table[2] = zone_record{6, 6, 2, 0.5, 0};
    code_index[1] = 1;
    code_index[2] = 2;
    SetZones(zone_table, code_index, 2, 2);
  }

  // Registers data at index as the world does, read from file.
  void Register(int index, const std::string& identifier, grid data, const std::string& file) {
    module_world::Register(index, identifier, data);
    store[index].file_name = file;
  }

  std::string Path(const std::string& name) const { return dir_text + name; }
  static std::string Data(const std::string& name) { return DataPath("meteo/" + name); }
  void Control(const std::string& text) { WriteFile(values.control_file_path, text); }

  // Constructs the variable named name from the control file; a failure
  // fails the test.
  std::unique_ptr<meteointerpol> Make(const std::string& name = "precipitation") {
    values.section_name = name;
    int error = -1;
    std::unique_ptr<meteointerpol> v;
    try {
      v = std::make_unique<meteointerpol>(error, values, start, registry.data(),
                                          kStatisticsRegistryCapacity, store.FirstFreeIndex());
    } catch (int code) {
      std::string fatal;
      for (const auto& e : cap.Entries())
        if (e.level == kFatal) fatal += e.text + "\n";
      ADD_FAILURE() << "construction of " << name << " failed with " << code << ":\n" << fatal;
    }
    return v;
  }
  // The code a construction throws (0 when it succeeds); the code stored in
  // the error out-parameter must be the same.
  int ConstructionCode(const std::string& name = "precipitation") {
    values.section_name = name;
    int error = -1;
    try {
      meteointerpol v(error, values, start, registry.data(), kStatisticsRegistryCapacity,
                      store.FirstFreeIndex());
    } catch (int code) {
      EXPECT_EQ(error, code);
      return code;
    }
    return 0;
  }

  // True when a FATAL entry contains every fragment.
  bool FatalNames(const std::vector<std::string>& fragments) const {
    return FatalCount(fragments) > 0;
  }
  // The FATAL entries so far that contain every fragment.
  int FatalCount(const std::vector<std::string>& fragments) const {
    return EntryCount(kFatal, fragments);
  }
  // The entries of the level so far that contain every fragment.
  int EntryCount(int level, const std::vector<std::string>& fragments) const {
    int count = 0;
    for (const auto& e : cap.Entries()) {
      if (e.level != level) continue;
      bool all = true;
      for (const auto& f : fragments) all = all && e.text.find(EscapeXmlText(f)) != std::string::npos;
      count += all ? 1 : 0;
    }
    return count;
  }

  diag_capture cap;
  model_date start;
  zone_record zone_table[3];
  int code_index[3] = {0, 0, 0};
};

// Delivers the records of a variable from its current one until its data
// end, with the values of station file k.
inline std::vector<meteo_record> Deliver(meteointerpol& v, int k = 0) {
  std::vector<meteo_record> out;
  for (int guard = 0; guard < 1000000; ++guard) {
    meteo_record r{RecordDate(v), {}};
    if (v.Method() != 2 && v.Method() != 9) r.values = v.StationFile(k).values;
    out.push_back(r);
    v.ReadNextRecord();
    if (v.IsEndOfData()) break;
  }
  return out;
}

}  // namespace tavro::test
