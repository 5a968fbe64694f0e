// verdunstungsmodellklasse through its lifecycle on a few cells: the section
// and its errors, the grids it makes, potential evapotranspiration against
// FAO-56 example 19 and hand calculations, the daily relative sunshine, the
// real evapotranspiration totals and their glacier-weighted statistics,
// lakes, and identical results for 1 and 8 threads.
#include "meteo/etpetr.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/diaglog.h"
#include "core/gridstore.h"
#include "core/solar.h"
#include "core/zonerec.h"
#include "core/zonestat.h"
#include "support/diag_capture.h"
#include "support/module_world.h"
#include "support/section_mutations.h"
#include "support/storage_mutation.h"
#include "support/test_support.h"
#include "tables/multilay.h"

namespace tavro::test {
namespace {

// The section, one entry per line with free text behind it where the
// format allows.
struct etp_text {
  std::string flow = "1";
  std::string step = "60";
  std::string method = "1";
  std::string pec = "1 1 1 1 1 1 1 1 1 1 1 1";
  std::string fh = "0.26 0.26 0.26 0.26 0.26 0.26 0.26 0.26 0.26 0.26 0.26 0.26";
  std::string etp_file = "etp.asc";
  std::string etp_stat = "etp.stat 0";
  std::string a = "0.25 0.25 0.25 0.25";
  std::string cs = "0.072 -0.808 1.749 -0.239";
  std::string tau = "0.7 0.05";
  std::string amplitudes = "0 0 0 0 0 0 0 0 0 0 0 0";
  std::string split = "0.5 0";
  std::string cloud = "cloud.stat 0";
  std::string Text() const {
    return "[evapotranspiration]\n" + flow + "  flow control\n" + step + "  time step\n" + method +
           "  method\n" + pec + "\n" + fh + "\n1.0  fk\n" + etp_file + "  etp grids\n0  wc\n" +
           etp_stat + "  stat\netr.asc  etr\n0  wc\netr.stat 0  stat\nevap.asc\n0\nevap.stat 0\n"
           "evar.asc\n0\nevar.stat 0\nsnowev.asc\n0\nsnowev.stat 0\neip.asc\n0\neip.stat 0\n"
           "rgex.stat 0\n" + a + "  a0..a3\n" + cs + "  CS\n" + tau + "  transmissivity\n"
           "1000  amplitude scale\n" + amplitudes + "  amplitudes\n" + split + "  split\n" +
           cloud + "\n";
  }
};

class etp_fixture : public module_world {
 public:
  etp_fixture(int rows, int cols) {
    Open(rows, cols, cap.log(), cap.dir().path(), "evapotranspiration");
    values.control_file_path = dir_text + "control.$$$";
    values.latitude = 47.62;
    values.longitude = 11.03;
    values.reference_meridian = 15;
    values.end = model_date{24, 31, 12, 2013};
    zone_table[0] = zone_record{1.0 * rows * cols, 1.0 * rows * cols, 0, 0.01, 0};
    zone_table[1] = zone_record{1.0 * rows * cols, 1.0 * rows * cols, 1, 1.0, 0};
    code_index[1] = 1;
    SetZones(zone_table, code_index, 1, 1);
    Set(1, "zonegrid_soilmodel", 1);
    Set(2, "elevation", 0);
  }
  ~etp_fixture() {
    if (module) module->ReleaseModule();
  }

  // Registers identifier at index (or the first free record) with every
  // cell at value; returns the grid.
  grid Set(int index, const std::string& identifier, double value) {
    grid g = Grid(value);
    if (index == 0) index = store.FirstFreeIndex();
    Register(index, identifier, g);
    store[index].file_name = identifier;
    return g;
  }
  grid Set(const std::string& identifier, double value) { return Set(0, identifier, value); }

  // Grids of a one-layer Penman-Monteith cell: the FAO-56 example 19 grass.
  void ReferenceGrass() {
    Set("landuse1", 1);
    Set("leaf_area_index1", 40);
    Set("root_depth1", 0.3);
    Set("vegetation_coverage_degree1", 1);
    Set("SurfaceCanopyResistance1", 70);
    Set("SurfaceIntercepResistance1", 0);
    Set("RoughnessLength1", 0.045077);
    Set("SurfaceEvaporationResistance", 100);
    Set("albedo", 0.23);
    Set("wind_speed", 3.3);
    Set("temperature", 38);
    Set("vapor_pressure", 34.45);
    Set("air_pressure", 1012.1);
  }

  void Control(const etp_text& t) { WriteFile(values.control_file_path, t.Text()); }

  // Constructs the module; returns the error code (0: made).
  int Make(const etp_text& t) {
    Control(t);
    int error = -1;
    module = std::make_unique<verdunstungsmodellklasse>(error, values, registry.data(),
                                                        kStatisticsRegistryCapacity);
    return error;
  }

  grid Find(const std::string& identifier) {
    const int index = store.Find(identifier, false);
    return index > 0 ? store[index].data : nullptr;
  }

  bool FatalNames(const std::string& fragment) const {
    return !cap.Find(kFatal, fragment).empty();
  }

  std::string Path(const std::string& name) const { return dir_text + name; }

  diag_capture cap;
  zone_record zone_table[2];
  int code_index[2] = {0, 0};
  std::unique_ptr<verdunstungsmodellklasse> module;
};

TEST(EtpSection, ReadsEntriesAndRegistersGridsInOrder) {
  etp_fixture f(1, 2);
  f.ReferenceGrass();
  f.Set("global_radiation", 100);
  etp_text t;
  t.pec = "1 2 3 4 5 6\n7 8 9 10 11 12";  // a stream may span lines
  ASSERT_EQ(f.Make(t), 0);
  const etp_section& s = f.module->Section();
  EXPECT_EQ(s.pec[1], 1);
  EXPECT_EQ(s.pec[12], 12);
  EXPECT_EQ(s.pec[0], 12);
  EXPECT_EQ(s.pec[13], 1);
  EXPECT_NEAR(f.module->RadiationRatioThreshold(), 0.2431, 1e-4);
  EXPECT_EQ(s.cloud_stat_file, "cloud.stat");
  EXPECT_EQ(f.module->Layers(), 1);
  // Consecutive records from the first free one, in the documented order.
  const int first = f.store.Find("pot_transpiration0", false);
  const char* order[] = {"pot_transpiration0", "real_transpiration0", "potential_InterceptionEvap0",
                         "pot_transpiration1", "real_transpiration1", "potential_InterceptionEvap1",
                         "potential_evaporation", "real_evaporation", "snow_evaporation",
                         "AspectCorrectedGlobalRadiation", "cloudiness", "SSDTemp"};
  for (int k = 0; k < 12; ++k) EXPECT_EQ(f.store[first + k].identifier, order[k]) << k;
  EXPECT_EQ(f.Find("SSDTemp")[1][2], 0.5);
  EXPECT_EQ(f.Find("pot_transpiration1")[1][1], 0);
}

TEST(EtpSection, LayerFileNamesTakeTheDotOfTheFilePartOnly) {
  struct name_case {
    const char* written;
    const char* layer1;
  } cases[] = {{"out/etp.asc", "out/etp_Layer_1.asc"},
               {"../etp", "../etp_Layer_1"},
               {"run.v2/etp", "run.v2/etp_Layer_1"}};
  for (const auto& c : cases) {
    etp_fixture f(1, 1);
    f.ReferenceGrass();
    f.Set("global_radiation", 100);
    etp_text t;
    t.etp_file = c.written;
    ASSERT_EQ(f.Make(t), 0);
    EXPECT_EQ(f.store[f.store.Find("pot_transpiration0", false)].file_name, c.written);
    EXPECT_EQ(f.store[f.store.Find("pot_transpiration1", false)].file_name, c.layer1);
  }
}

TEST(EtpSection, BadSectionsEndWithTheirCodes) {
  struct bad_case {
    const char* name;
    std::function<void(etp_text&)> edit;
    std::function<void(etp_fixture&)> grids;
    int code;
    const char* fatal;
  } cases[] = {
      {"single-layer method with an hourly step", [](etp_text& t) { t.method = "2"; }, nullptr,
       44, "for daily time steps or larger"},
      {"comment after the twelfth PEC value", [](etp_text& t) { t.pec += " PEC values"; },
       nullptr, 45, "fh-parameter for"},
      {"eleven PEC values", [](etp_text& t) { t.pec = "1 1 1 1 1 1 1 1 1 1 1 x"; }, nullptr, 45,
       "PEC-parameter for"},
      {"day fraction above 1", [](etp_text& t) { t.split = "1.5 0"; }, nullptr, 10,
       "amplitude_fraction_day: 1.5"},
      {"split not two numbers", [](etp_text& t) { t.split = "0.5 x"; }, nullptr, 10,
       "error reading fraction for temperature amplitude"},
      {"diffuse fraction too large", [](etp_text& t) { t.a = "0.6 0.2 0.1 0.1"; }, nullptr, 10,
       "too large: 0.6"},
      {"coefficients not summing to 1", [](etp_text& t) { t.a = "0.25 0.25 0.25 0.3"; },
       nullptr, 10, "derzeitige Summe"},
      {"no sunshine root in [0, 1]", [](etp_text& t) { t.cs = "-3 1 0 0"; }, nullptr, 10,
       "No null point (root)"},
      {"no linear term", [](etp_text& t) { t.cs = "0.5 0 0 0"; }, nullptr, 10,
       "at minimum a linear relationship"},
      {"unreadable transmissivity", [](etp_text& t) { t.tau = "0.7 high"; }, nullptr, 17,
       "transmissivity mean and amplitude"},
      {"unreadable amplitude", [](etp_text& t) { t.amplitudes = "1 2 3 four"; }, nullptr, 17,
       "monthly temperature amplitudes"},
      {"negative PEC", [](etp_text& t) { t.pec = "1 1 1 -1 1 1 1 1 1 1 1 1"; }, nullptr, 17,
       "PEC of month 4 -1 must be at least 0 and at most 100"},
      {"transmissivity above 1 in a season", [](etp_text& t) { t.tau = "0.75 0.5"; }, nullptr,
       17, "the largest transmissivity of the year (mean + |amplitude|) 1.25 must be above 0 "
           "and at most 1"},
      {"amplitude of 60 K", [](etp_text& t) { t.amplitudes = "0 0 0 0 0 60 0 0 0 0 0 0"; },
       nullptr, 17, "the daily temperature amplitude of month 6 60 must be at least 0"},
      {"variability of 2", [](etp_text& t) { t.split = "0.5 2"; }, nullptr, 17,
       "the annual variability of the day fraction 2 must be at least -1 and at most 1"},
      {"a third value on the split line", [](etp_text& t) { t.split = "0.5 0 0.1"; }, nullptr,
       10, "holds a further number \"0.1\""},
      {"cloudiness line repeated", [](etp_text& t) { t.cloud = "cloud.stat 0\ncloud.stat 0"; },
       nullptr, 17, "stands where the section ends"},
      {"a number after fk", [](etp_text& t) { t.fh += "\n1.0 0.5"; }, nullptr, 17,
       "is a further number after fk"},
      {"no radiation nor sunshine", [](etp_text&) {}, nullptr, 46, "global radiation"},
      {"method outside 1..4", [](etp_text& t) { t.method = "0"; },
       [](etp_fixture& f) { f.Set("global_radiation", 100); }, 46, "method 0 is none of"},
      {"no wind", [](etp_text&) {},
       [](etp_fixture& f) {
         f.Set("global_radiation", 100);
         f.store[f.store.Find("wind_speed", false)].identifier = "wind";
       },
       33, "wind_speed"},
  };
  for (const auto& c : cases) {
    etp_fixture f(1, 1);
    f.ReferenceGrass();
    // The reference grass gives net radiation only where a case adds it.
    if (c.grids) c.grids(f);
    if (std::string(c.name) != "no radiation nor sunshine" && !c.grids)
      f.Set("global_radiation", 100);
    etp_text t;
    c.edit(t);
    EXPECT_EQ(f.Make(t), c.code) << c.name;
    EXPECT_TRUE(f.FatalNames(c.fatal)) << c.name;
  }
  // Without humidity and vapour pressure.
  etp_fixture f(1, 1);
  f.ReferenceGrass();
  f.Set("global_radiation", 100);
  f.store[f.store.Find("vapor_pressure", false)].identifier = "vp";
  EXPECT_EQ(f.Make(etp_text{}), 46);
  EXPECT_TRUE(f.FatalNames("relative air humidity"));
}

// A line missing or repeated shifts the later lines: each such section
// ends the run, naming a line at or after the change. Text lines: 1 the
// section line, 2 and 3 the module header, 4 the method, 5 PEC, 6 fh, 7 fk,
// ..., 32 the amplitude split, 33 the optional cloudiness line (left out:
// without it the section may end).
TEST(EtpSection, EveryMissingOrRepeatedLineEndsTheRun) {
  etp_fixture f(1, 1);
  f.ReferenceGrass();
  f.Set("global_radiation", 100);
  ExpectEveryLineMutationRefused(f.cap, etp_text{}.Text(), 2, 32, "[evapotranspiration]",
                                 [&](const std::string& text) {
                                   WriteFile(f.values.control_file_path, text);
                                   int error = -1;
                                   verdunstungsmodellklasse m(error, f.values, f.registry.data(),
                                                              kStatisticsRegistryCapacity);
                                   if (error == 0) m.ReleaseModule();
                                   return error;
                                 },
                                 // The shifted method 60 of an hourly step (44); a word in
                                 // the monthly stream (45); the split line (10).
                                 {{"line 2 repeated", 44},
                                  {"line 3 repeated", 44},
                                  {"line 4 repeated", 45},
                                  {"line 5 deleted", 45},
                                  {"line 6 deleted", 45},
                                  {"line 31 repeated", 10},
                                  {"line 32 deleted", 10}});
}

TEST(EtpSection, SwitchedOffMakesNothing) {
  etp_fixture f(1, 1);
  etp_text t;
  t.flow = "0";
  ASSERT_EQ(f.Make(t), 0);
  EXPECT_EQ(f.store.Find("pot_transpiration0", false), 0);
  f.module->ComputePotentialEvapotranspiration(12, 15, 6, 2013);
  f.module->FinishRealEvapotranspiration(12, 15, 6, 2013);
  EXPECT_EQ(f.module->PotentialTranspiration(0), nullptr);
}

// An hour wholly in daylight with net radiation given: the module gives the
// FAO-56 example 19 value through its one part.
TEST(PotentialEvapotranspiration, HourWithNetRadiationMatchesFaoExample19) {
  etp_fixture f(1, 2);
  f.ReferenceGrass();
  f.Set("net_radiation", 437.22);
  ASSERT_EQ(f.Make(etp_text{}), 0);
  f.module->ComputePotentialEvapotranspiration(15, 15, 6, 2013);
  const double pot1 = f.Find("pot_transpiration1")[1][1];
  EXPECT_NEAR(pot1, 0.6377, 5e-4);
  EXPECT_NEAR(pot1, 0.627, 0.02 * 0.627);
  // The total holds the layer and the ground; the interception sum its layer.
  EXPECT_DOUBLE_EQ(f.Find("pot_transpiration0")[1][1],
                   pot1 + f.Find("potential_evaporation")[1][1]);
  EXPECT_DOUBLE_EQ(f.Find("potential_InterceptionEvap0")[1][1],
                   f.Find("potential_InterceptionEvap1")[1][1]);
  EXPECT_EQ(f.Find("real_transpiration1")[1][1], 0);
}

// A daily step has a day and a night part. With the net radiation shared by
// their lengths (and no canopy resistance, no temperature split) the two
// parts add up to the one-part whole-day value; counting the whole net
// radiation in each part would nearly double the radiation term.
TEST(PotentialEvapotranspiration, DailyNetRadiationIsSharedBetweenDayAndNight) {
  etp_fixture f(1, 1);
  f.ReferenceGrass();
  f.store[f.store.Find("SurfaceCanopyResistance1", false)].data[1][1] = 0;
  f.store[f.store.Find("temperature", false)].data[1][1] = 16.9;
  f.store[f.store.Find("vapor_pressure", false)].data[1][1] = 13.373;
  f.store[f.store.Find("air_pressure", false)].data[1][1] = 1001.2;
  f.store[f.store.Find("wind_speed", false)].data[1][1] = 2.078;
  f.store[f.store.Find("RoughnessLength1", false)].data[1][1] = 0.02441;
  f.Set("temperature_night", 16.9);
  f.Set("net_radiation", 3688.9);
  etp_text t;
  t.step = "1440";
  ASSERT_EQ(f.Make(t), 0);
  f.module->ComputePotentialEvapotranspiration(24, 15, 6, 2013);
  const daylight_record d = DaylightFraction(15, 6, 24, 47.62, 11.03, 15, 1440, 0);
  ASSERT_GT(d.daylight_fraction, 0.5);
  ASSERT_GT(d.night_fraction, 0.3);
  // Whole day at once, rs 0: (Q W + K) / (Q + 1), W = RN / lambda.
  const double tc = 16.9;
  const double lambda = 694.67 - 0.6589 * tc;
  const double tp = tc + 237.3;
  const double q = 25029 * std::exp(17.26 * tc / tp) / (tp * tp) / (1001.2 * 1.6158 / (2500.8 - 2.372 * tc));
  const double ra = 4.72 * std::pow(std::log(20 / 0.02441), 2) / (0.54 * 2.078 + 1);
  const double k = 1440 * 60 * 0.216876 * (SaturationVapourPressure(tc) - 13.373) / (tc + 273.15) / ra;
  const double w = 3688.9 / lambda * (1 - std::exp(-0.3 * 40));
  EXPECT_NEAR(f.Find("pot_transpiration1")[1][1], (q * w + k) / (q + 1), 1e-9);
}

TEST(PotentialEvapotranspiration, SingleLayerMethods) {
  // HAMON: day 15 takes the month's PEC exactly.
  {
    etp_fixture f(1, 1);
    f.Set("landuse1", 1);
    f.Set("temperature", 20);
    etp_text t;
    t.method = "2";
    t.step = "1440";
    t.pec = "1 1 1 1 1 1.3 1 1 1 1 1 1";
    ASSERT_EQ(f.Make(t), 0);
    f.module->ComputePotentialEvapotranspiration(24, 15, 6, 2013);
    const daylight_record d = DaylightFraction(15, 6, 24, 47.62, 11.03, 15, 1440, 0);
    const double e = 6.1078 * std::exp(17.269 * 20 / 257.3) * 2 * 0.1651 * 1.3 *
                     d.daylight_fraction * 216.7 / 293.3;
    for (const char* id : {"pot_transpiration0", "pot_transpiration1",
                           "potential_InterceptionEvap0", "potential_InterceptionEvap1"})
      EXPECT_NEAR(f.Find(id)[1][1], e, 1e-12) << id;
    EXPECT_EQ(f.Find("cloudiness")[1][1], 0.5);
    EXPECT_EQ(f.Find("AspectCorrectedGlobalRadiation")[1][1], 0);
  }
  // HAUDE: capped at 7 mm; humidity above 1 gives 0.
  struct haude_case {
    double t14, rh, expected;
  } cases[] = {{20, 0.5, 6.11 * std::exp(17.62 * 20 / 263.12) * 0.26 * 0.5},
               {40, 0.1, 7.0},
               {20, 1.2, 0.0}};
  for (const auto& c : cases) {
    etp_fixture f(1, 1);
    f.Set("landuse1", 1);
    f.Set("temperature_14", c.t14);
    f.Set("air_humidity_14", c.rh);
    etp_text t;
    t.method = "4";
    t.step = "1440";
    ASSERT_EQ(f.Make(t), 0);
    f.module->ComputePotentialEvapotranspiration(24, 10, 7, 2013);
    EXPECT_NEAR(f.Find("pot_transpiration0")[1][1], c.expected, 1e-12) << c.t14 << " " << c.rh;
  }
}

// Hourly steps: "SSDTemp" sums the relative sunshine of the lit steps of a
// day, and the first dark step turns it into their mean, which it uses.
TEST(PotentialEvapotranspiration, DarkHoursUseTheMeanSunshineOfTheDay) {
  etp_fixture f(1, 1);
  f.ReferenceGrass();
  f.Set("global_radiation", 300);
  grid ssd = f.Set("sunshine_duration", 0.2);
  ASSERT_EQ(f.Make(etp_text{}), 0);
  grid memory = f.Find("SSDTemp");
  f.module->ComputePotentialEvapotranspiration(12, 15, 6, 2013);
  EXPECT_DOUBLE_EQ(memory[1][1], 0.2);
  // Sunshine and radiation both given: B from the sunshine, G the radiation.
  const double b = 0.25 * (1 + 0.2 + 0.04 + 0.008);
  EXPECT_DOUBLE_EQ(f.Find("cloudiness")[1][1], std::min(1.0, 0.997 + 0.4473 * b - 1.4059 * b * b));
  EXPECT_EQ(f.Find("AspectCorrectedGlobalRadiation")[1][1], 300);
  ssd[1][1] = 0.6;
  f.module->ComputePotentialEvapotranspiration(13, 15, 6, 2013);
  EXPECT_DOUBLE_EQ(memory[1][1], 0.8);
  f.module->ComputePotentialEvapotranspiration(23, 15, 6, 2013);
  EXPECT_DOUBLE_EQ(memory[1][1], 0.4);
  EXPECT_EQ(f.Find("cloudiness")[1][1], 0.5);
  EXPECT_EQ(f.Find("AspectCorrectedGlobalRadiation")[1][1], 0);
  // The next day's first lit step starts a new sum.
  ssd[1][1] = 0.1;
  f.module->ComputePotentialEvapotranspiration(10, 16, 6, 2013);
  EXPECT_DOUBLE_EQ(memory[1][1], 0.1);
}

// The relative sunshine travels with the storage content file: a module
// restarted in the middle of a day from the section continues as the
// unbroken one, where a cold start would take 0.5 for the night. A file
// without the section (an older one) gives one WARNING and the cold start.
TEST(PotentialEvapotranspiration, StorageSectionCarriesTheSunshineOfTheDay) {
  etp_fixture f(1, 2);
  f.ReferenceGrass();
  f.Set("global_radiation", 300);
  grid ssd = f.Set("sunshine_duration", 0.2);
  const auto write = [&](const std::string& name) {
    std::FILE* file = std::fopen(f.Path(name).c_str(), "w");
    std::fputs("[routing_model]\n0\n\n", file);  // a section before it
    f.module->WriteStorageSection(file);
    std::fclose(file);
  };
  const auto release = [&] {
    f.module->ReleaseModule();
    f.module.reset();
  };
  const auto night = [&] {
    f.module->ComputePotentialEvapotranspiration(23, 15, 6, 2013);
    return std::make_pair(f.Find("SSDTemp")[1][2], f.Find("pot_transpiration0")[1][2]);
  };
  ASSERT_EQ(f.Make(etp_text{}), 0);
  f.module->ComputePotentialEvapotranspiration(12, 15, 6, 2013);
  ssd[1][2] = 0.7;
  f.module->ComputePotentialEvapotranspiration(13, 15, 6, 2013);
  write("state.ftz");
  const auto unbroken = night();
  EXPECT_DOUBLE_EQ(unbroken.first, 0.45);
  release();

  ASSERT_EQ(f.Make(etp_text{}), 0);
  f.module->ReadStorageSection("state.ftz", 1);
  const auto restarted = night();
  EXPECT_EQ(restarted.first, unbroken.first);
  EXPECT_EQ(restarted.second, unbroken.second);
  release();

  // Read flags 0, 2 and 4 read nothing; neither does a file without the
  // section, which warns once: the night takes the cold 0.5.
  WriteFile(f.Path("old.ftz"), "[routing_model]\n0\n\n");
  for (const auto& [name, flag] : {std::pair<const char*, int>{"state.ftz", 2}, {"old.ftz", 1}}) {
    ASSERT_EQ(f.Make(etp_text{}), 0);
    f.module->ReadStorageSection(name, flag);
    const auto cold = night();
    EXPECT_EQ(cold.first, 0.5) << name;
    EXPECT_NE(cold.second, unbroken.second) << name;
    release();
  }
  EXPECT_EQ(f.cap.Find(kWarning, "holds no section [evapotranspiration]").size(), 1u);

  // Values the state cannot hold: 71, naming file, section, line and word.
  const std::string text = ReadFile(f.Path("state.ftz"));
  const long flags = LineOf(text, "(day flag and lit steps");
  const long sums = LineOf(text, "SSDTemp 1 2") + 1;
  const long last = LineOf(text, "LastLitSunshine 1 2") + 1;
  ASSERT_GT(sums, 1) << text;
  std::vector<storage_mutation> cases = SpoilWord(text, flags, 0, {"2", "-1", "0x1"});
  for (const auto& more :
       {SpoilWord(text, flags, 1, {"25", "-1", "99999999999"}),
        SpoilWord(text, sums - 1, 2, {"3"}),  // written for another catchment
        SpoilWord(text, sums, 1, RefusedNumbers(true)),
        SpoilWord(text, sums, 0, {"2.5"}),  // the sum of two lit steps
        SpoilWord(text, last, 0, {"1.5", "nan"}),
        std::vector<storage_mutation>{CutInside(text, last, 1)}})
    cases.insert(cases.end(), more.begin(), more.end());
  for (const storage_mutation& m : cases) {
    SCOPED_TRACE(m.name);
    WriteFile(f.Path("bad.ftz"), m.text);
    ASSERT_EQ(f.Make(etp_text{}), 0);
    EXPECT_EQ(ThrownCode([&] { f.module->ReadStorageSection("bad.ftz", 1); }), 71);
    EXPECT_TRUE(NamesThePlace(f.cap, f.Path("bad.ftz"), "evapotranspiration", m));
    EXPECT_EQ(f.Find("SSDTemp")[1][1], 0.5);  // nothing of it was taken
    release();
  }
}

// Daily steps keep no day of "SSDTemp": a dark step (polar night) takes the
// relative sunshine of the cell's last lit step, not the sum of all lit
// steps. Seen in the long-wave balance of the step's one (night) part.
TEST(PotentialEvapotranspiration, DarkDailyStepUsesTheLastLitSunshine) {
  etp_fixture f(1, 1);
  f.values.latitude = 75;
  f.ReferenceGrass();
  f.Set("temperature_night", 38);
  grid ssd = f.Set("sunshine_duration", 0.4);
  etp_text t;
  t.step = "1440";
  ASSERT_EQ(f.Make(t), 0);
  f.module->ComputePotentialEvapotranspiration(24, 15, 6, 2013);  // polar day
  ssd[1][1] = 0.3;
  f.module->ComputePotentialEvapotranspiration(24, 16, 6, 2013);
  EXPECT_DOUBLE_EQ(f.Find("SSDTemp")[1][1], 0.5 + 0.4 + 0.3);
  f.module->ComputePotentialEvapotranspiration(24, 15, 12, 2013);  // polar night
  ASSERT_EQ(f.Find("cloudiness")[1][1], 0.5);
  penman_monteith_input in;
  in.day = false;
  in.t = 38;
  in.fraction = 1;
  in.step_minutes = 1440;
  in.vcf = 1;
  in.lai = 40;
  in.rsc = 70;
  in.z0 = 0.045077;
  in.wind = 3.3;
  in.rse = 100;
  in.vapour_given = true;
  in.vapour_pressure = 34.45;
  in.pressure_given = true;
  in.pressure = 1012.1;
  in.diffuse_fraction = 0.25;
  in.relative_sunshine = 0.3;
  penman_monteith_state state;
  const penman_monteith_result r = PenmanMonteithLayer(in, state);
  ASSERT_GT(r.transpiration, 0);
  EXPECT_NEAR(f.Find("pot_transpiration1")[1][1], std::max(0.0, r.transpiration), 1e-12);
  in.relative_sunshine = 1.2;
  penman_monteith_state other;
  EXPECT_NE(PenmanMonteithLayer(in, other).transpiration, r.transpiration);
}

// Two layers from a multilayer land-use type (k 0.4, LAI_scale 8). Cell 1
// has both; cell 2 has no second layer, so its first is the lowest and gets
// the ground evaporation, and its layer 2 stays 0.
TEST(PotentialEvapotranspiration, TwoLayersTopDown) {
  etp_fixture f(1, 2);
  std::vector<multilayer_landuse_entry> table(2);
  table[0].SetCode(1);
  table[1].ReadBlockEntry(f.cap.log(), "1 forest Landuse_Layers = 1, 1; k_extinct = 0.4; LAI_scale = 8; }");
  ASSERT_EQ(table[1].GetLayerCount(), 2);
  f.values.multilayer_table = table.data();
  f.Set("landuse", 1);
  const double lai[3] = {0, 4, 2};
  const double z0[3] = {0, 1.2, 0.1};
  for (int n = 1; n <= 2; ++n) {
    const std::string k = std::to_string(n);
    f.Set("landuse" + k, 1);
    f.Set("leaf_area_index" + k, lai[n]);
    f.Set("root_depth" + k, 1);
    f.Set("vegetation_coverage_degree" + k, 0.9);
    f.Set("SurfaceCanopyResistance" + k, 80);
    f.Set("SurfaceIntercepResistance" + k, 10);
    f.Set("RoughnessLength" + k, z0[n]);
  }
  f.Find("landuse2")[1][2] = -9999;
  f.Find("leaf_area_index2")[1][2] = -9999;
  f.Set("SurfaceEvaporationResistance", 100);
  f.Set("albedo", 0.15);
  f.Set("wind_speed", 2);
  f.Set("temperature", 20);
  f.Set("vapor_pressure", 12);
  f.Set("air_pressure", 950);
  f.Set("net_radiation", 500);
  ASSERT_EQ(f.Make(etp_text{}), 0);
  ASSERT_EQ(f.module->Layers(), 2);
  f.module->ComputePotentialEvapotranspiration(15, 15, 6, 2013);  // all daylight

  penman_monteith_input in;
  in.t = 20;
  in.step_minutes = 60;
  in.vcf = 0.9;
  in.rsc = 80;
  in.ri = 10;
  in.rse = 100;
  in.k_extinct = 0.4;
  in.lai_scale = 8;
  in.wind = 2;
  in.vapour_given = true;
  in.vapour_pressure = 12;
  in.pressure_given = true;
  in.pressure = 950;
  in.net_radiation_given = true;
  in.net_radiation = 500;
  // Cell 1: layer 1 above layer 2.
  penman_monteith_state state;
  in.lai = 4;
  in.z0 = 1.2;
  in.lowest_layer = false;
  const auto top = PenmanMonteithLayer(in, state);
  in.top_layer = false;
  in.lowest_layer = true;
  in.lai = 2;
  in.z0 = 0.1;
  in.lai_above = 4;
  const auto low = PenmanMonteithLayer(in, state);
  EXPECT_DOUBLE_EQ(low.ra, 8 * 4 + top.ra);
  EXPECT_DOUBLE_EQ(f.Find("pot_transpiration1")[1][1], top.transpiration);
  EXPECT_DOUBLE_EQ(f.Find("pot_transpiration2")[1][1], low.transpiration);
  EXPECT_DOUBLE_EQ(f.Find("potential_evaporation")[1][1], low.ground);
  EXPECT_DOUBLE_EQ(f.Find("pot_transpiration0")[1][1],
                   top.transpiration + low.transpiration + low.ground);
  EXPECT_DOUBLE_EQ(f.Find("potential_InterceptionEvap0")[1][1],
                   top.interception + low.interception);
  // Cell 2: layer 1 is the lowest; layer 2 gives nothing.
  penman_monteith_state alone;
  in.top_layer = true;
  in.lowest_layer = true;
  in.lai = 4;
  in.z0 = 1.2;
  in.lai_above = 0;
  const auto only = PenmanMonteithLayer(in, alone);
  EXPECT_DOUBLE_EQ(f.Find("pot_transpiration1")[1][2], only.transpiration);
  EXPECT_EQ(f.Find("pot_transpiration2")[1][2], 0);
  EXPECT_EQ(f.Find("potential_InterceptionEvap2")[1][2], 0);
  EXPECT_GT(only.ground, 0);
  EXPECT_DOUBLE_EQ(f.Find("potential_evaporation")[1][2], only.ground);
  EXPECT_DOUBLE_EQ(f.Find("pot_transpiration0")[1][2], only.transpiration + only.ground);
}

// Global radiation only: B = R / RG0 with the clear-sky radiation of the
// step, relative sunshine from the fitted polynomial, cloudiness from B.
TEST(PotentialEvapotranspiration, ClearSkyRatioGivesSunshineAndCloudiness) {
  etp_fixture f(1, 1);
  f.ReferenceGrass();
  f.Set("global_radiation", 400);
  ASSERT_EQ(f.Make(etp_text{}), 0);
  f.module->ComputePotentialEvapotranspiration(12, 15, 6, 2013);
  // Independent clear-sky value: one sub-interval at the middle of the hour
  // (11.5 h data time), tau of mid-June.
  double azimuth = 0;
  double elevation = 0;
  SunPosition(15, 6, azimuth, elevation, 47.62, 11.03, 11.5, 15);
  const double tau = 0.7 + 0.05 * std::cos((5 * 30.5 + 10 + 15) * 2 * 3.14159265359 / 365);
  const double sin_e = std::sin(elevation);
  const double rg0 = 1367 * sin_e * std::pow(tau, (1012.1 / 1013) / sin_e);
  const double b = std::min(1.0, 400 / rg0);
  ASSERT_GT(b, 0.2431);
  const double s = std::clamp(0.072 - 0.808 * b + 1.749 * b * b - 0.239 * b * b * b, 0.0, 1.0);
  EXPECT_NEAR(f.Find("SSDTemp")[1][1], s, 1e-9);
  EXPECT_NEAR(f.Find("cloudiness")[1][1], std::min(1.0, 0.997 + 0.4473 * b - 1.4059 * b * b), 1e-9);
  EXPECT_EQ(f.Find("AspectCorrectedGlobalRadiation")[1][1], 400);
}

TEST(RealEvapotranspiration, BothFormsOfTheTotal) {
  etp_fixture f(1, 2);
  f.ReferenceGrass();
  f.Set("net_radiation", 300);
  ASSERT_EQ(f.Make(etp_text{}), 0);
  auto step = [&] {
    f.module->ComputePotentialEvapotranspiration(15, 15, 6, 2013);
    f.module->BeginRealEvapotranspiration(15, 15, 6, 2013);
    // What the soil and snow models leave.
    for (int c = 1; c <= 2; ++c) {
      f.Find("real_transpiration1")[1][c] = 2;
      f.Find("real_evaporation")[1][c] = 1;
      f.Find("snow_evaporation")[1][c] = 0.5;
      f.Find("real_transpiration0")[1][c] = 3;
    }
    f.module->FinishRealEvapotranspiration(15, 15, 6, 2013);
  };
  step();
  // Without an interception grid the soil model's total gains only the snow
  // evaporation.
  EXPECT_DOUBLE_EQ(f.Find("real_transpiration0")[1][1], 3.5);
  // With it the total is formed from its parts.
  f.Set("interception_evaporation0", 0.3);
  step();
  EXPECT_DOUBLE_EQ(f.Find("real_transpiration0")[1][1], 0.3 + 0.5 + 1 + 2);
  EXPECT_DOUBLE_EQ(f.Find("real_transpiration0")[1][2], 0.3 + 0.5 + 1 + 2);
}

// Snow evaporation through the module: after the potential step, the demands
// of a snow-covered cell are met from the snow handed over by the snow model
// (cell 1: 3 mm of snow meets the layer's demand and part of the ground's),
// a snow-free cell keeps its demands (cell 2); an energy-balance snow method
// only clears the demands under snow.
TEST(SnowEvaporation, DemandsOfSnowCoveredCellsAreMetFromTheSnow) {
  for (int method : {2, 5}) {
    etp_fixture f(1, 2);
    f.ReferenceGrass();
    f.Set("net_radiation", 300);
    grid snow = f.Set("snowstorage_solid", 0);
    snow[1][1] = 0.3;
    ASSERT_EQ(f.Make(etp_text{}), 0);
    f.module->SetSolidSnowStorageGrid(snow);
    f.module->SetSnowMethod(method);
    f.module->ComputePotentialEvapotranspiration(15, 15, 6, 2013);
    grid pot = f.Find("pot_transpiration1");
    grid ground = f.Find("potential_evaporation");
    const double layer = pot[1][1];
    const double soil = ground[1][1];
    ASSERT_GT(layer, 0.0);
    ASSERT_DOUBLE_EQ(pot[1][2], layer);
    f.module->ComputeSnowEvaporation(15, 15, 6, 2013);
    if (method == 5) {
      EXPECT_EQ(pot[1][1], 0.0);
      EXPECT_EQ(ground[1][1], 0.0);
      EXPECT_DOUBLE_EQ(snow[1][1], 0.3);  // the snow model sublimates itself
    } else {
      // Hand case: the layer first, then the ground, until the snow is gone.
      const double from_layer = std::min(layer, 0.3);
      const double from_ground = std::min(soil, 0.3 - from_layer);
      EXPECT_DOUBLE_EQ(f.Find("snow_evaporation")[1][1], from_layer + from_ground);
      EXPECT_DOUBLE_EQ(pot[1][1], layer - from_layer);
      EXPECT_DOUBLE_EQ(ground[1][1], soil - from_ground);
      EXPECT_DOUBLE_EQ(snow[1][1], 0.3 - from_layer - from_ground);
      EXPECT_EQ(f.Find("snow_evaporation")[1][2], 0.0);
    }
    EXPECT_DOUBLE_EQ(pot[1][2], layer);  // no snow: demands unchanged
  }
}

// The layer statistics of the real transpiration weight the part without
// glacier: cell 1 (g 0.4) adds 2 with weight 0.6 and 0 with weight 0.4.
TEST(RealEvapotranspiration, StatisticsWeightTheGlacierFraction) {
  etp_fixture f(1, 2);
  f.ReferenceGrass();
  f.Set("net_radiation", 300);
  grid glacier = f.Set("GlacierizedCells", 0);
  glacier[1][1] = 0.4;
  std::string text = etp_text{}.Text();
  const std::string from = "etr.stat 0";
  text.replace(text.find(from), from.size(), "etr.stat 1001");
  WriteFile(f.values.control_file_path, text);
  int error = -1;
  f.module = std::make_unique<verdunstungsmodellklasse>(error, f.values, f.registry.data(),
                                                        kStatisticsRegistryCapacity);
  ASSERT_EQ(error, 0);
  f.module->ComputePotentialEvapotranspiration(15, 15, 6, 2013);
  f.module->BeginRealEvapotranspiration(15, 15, 6, 2013);
  for (int c = 1; c <= 2; ++c) f.Find("real_transpiration1")[1][c] = 2;
  f.module->FinishRealEvapotranspiration(15, 15, 6, 2013);
  f.module->FlushBuffers();
  const std::string table = ReadFile(f.Path("etr_Layer_1.stat"));
  std::istringstream in(table);
  std::string line;
  std::string last;
  while (std::getline(in, line))
    if (!line.empty()) last = line;
  std::istringstream fields(last);
  std::string word;
  std::vector<double> numbers;
  while (fields >> word) numbers.push_back(std::strtod(word.c_str(), nullptr));
  ASSERT_FALSE(numbers.empty()) << table;
  EXPECT_NEAR(numbers.back(), (2 * 0.6 + 0 * 0.4 + 2 * 1) / 2.0, 1e-5) << table;
}

TEST(Lakes, OpenWaterAndSectionErrors) {
  auto lake_fixture = [](etp_fixture& f, bool ponding) {
    f.ReferenceGrass();
    f.Set("net_radiation", 437.22);
    grid lakes = f.Set("lake_codes", -9999);
    lakes[1][1] = 3;
    if (ponding) f.Set("ponding_storage", 50);
  };
  {
    etp_fixture f(1, 2);
    lake_fixture(f, true);
    ASSERT_EQ(f.Make(etp_text{}), 0);
    WriteFile(f.values.control_file_path,
              etp_text{}.Text() + "[lake_model]\n1  on\n1  method\n0.08  albedo\n0.001  z0\n");
    f.module->InitLakeModel("[lake_model]");
    ASSERT_TRUE(f.module->LakesOn());
    f.module->ComputePotentialEvapotranspiration(15, 15, 6, 2013);
    // Lake cell: open water, all radiation, no resistance, nothing else.
    EXPECT_EQ(f.Find("potential_evaporation")[1][1], 0);
    EXPECT_EQ(f.Find("potential_InterceptionEvap1")[1][1], 0);
    penman_monteith_input in;
    in.t = 38;
    in.vcf = 0;
    in.lai = 0;
    in.rsc = 0;
    in.z0 = 0.001;
    in.wind = 3.3;
    in.open_water = true;
    in.vapour_given = true;
    in.vapour_pressure = 34.45;
    in.pressure_given = true;
    in.pressure = 1012.1;
    in.net_radiation_given = true;
    in.net_radiation = 437.22;
    penman_monteith_state state;
    EXPECT_DOUBLE_EQ(f.Find("pot_transpiration1")[1][1], PenmanMonteithLayer(in, state).transpiration);
    EXPECT_GT(f.Find("potential_evaporation")[1][2], 0);  // land beside it
  }
  struct lake_case {
    const char* name;
    bool ponding;
    const char* lines;
    int code;
  } cases[] = {{"no ponding grid", false, "1\n1\n0.08\n0.001\n", 28},
               {"method 3", true, "1\n3\n0.08\n0.001\n", 211},
               {"method 0", true, "1\n0\n0.08\n0.001\n", 211},
               {"z0 of 0", true, "1\n1\n0.08\n0\n", 17},
               {"albedo 1.5", true, "1\n1\n1.5\n0.001\n", 17},
               {"method and albedo on one line", true, "1\n1 0.08\n0.001\n", 17},
               {"missing section", true, nullptr, 17}};
  for (const auto& c : cases) {
    etp_fixture f(1, 2);
    lake_fixture(f, c.ponding);
    ASSERT_EQ(f.Make(etp_text{}), 0);
    WriteFile(f.values.control_file_path,
              etp_text{}.Text() + (c.lines ? std::string("[lake_model]\n") + c.lines : ""));
    int code = 0;
    try {
      f.module->InitLakeModel("[lake_model]");
    } catch (int e) {
      code = e;
    }
    EXPECT_EQ(code, c.code) << c.name;
    if (c.code != 211) continue;
    // The method is named with its line (the section's second) and value.
    const std::string before = etp_text{}.Text();
    const long line = static_cast<long>(std::count(before.begin(), before.end(), '\n')) + 3;
    const std::string method(c.lines + 2, 1);
    EXPECT_EQ(f.cap.Find(kFatal, "control file " + f.values.control_file_path + ", line " +
                                     std::to_string(line) +
                                     ", section [lake_model]: the initialization method " +
                                     method + " of the lakes is neither 1 (the grids as they "
                                              "are) nor 2")
                  .size(),
              1u)
        << c.name << "\n" << ReadFile(f.cap.dir() / "diag.xml");
  }
}

// A grid of varied cells with daily steps (which change the temperature
// grids in place) and hourly global-radiation steps: every output grid is
// bitwise the same on 1 and 8 threads.
TEST(PotentialEvapotranspiration, SameBitsOnOneAndEightThreads) {
  auto run = [](int threads, const std::string& step) {
    etp_fixture f(200, 150);
    f.ReferenceGrass();
    f.Set("global_radiation", 0);
    f.Set("temperature_night", 0);
    for (const char* id : {"temperature", "temperature_night", "global_radiation", "wind_speed",
                           "leaf_area_index1", "elevation"}) {
      grid g = f.store[f.store.Find(id, false)].data;
      for (int r = 1; r <= 200; ++r)
        for (int c = 1; c <= 150; ++c) g[r][c] = 0.5 + std::fmod(r * 0.37 + c * 0.11, 10.0) * (std::string(id) == "global_radiation" ? 60 : 1);
    }
    etp_text t;
    t.step = step;
    t.amplitudes = "8 8 8 8 8 8 8 8 8 8 8 8";
    EXPECT_EQ(f.Make(t), 0);
    omp_set_num_threads(threads);
    const long hours[] = {10, 14, 24};
    for (long h : hours) f.module->ComputePotentialEvapotranspiration(h, 15, 6, 2013);
    std::vector<double> all;
    for (const char* id : {"pot_transpiration0", "pot_transpiration1", "potential_InterceptionEvap1",
                           "potential_evaporation", "cloudiness", "SSDTemp",
                           "AspectCorrectedGlobalRadiation", "temperature", "temperature_night"}) {
      grid g = f.Find(id);
      for (int r = 1; r <= 200; ++r) all.insert(all.end(), g[r] + 1, g[r] + 151);
    }
    omp_set_num_threads(2);
    return all;
  };
  for (const std::string step : {"60", "1440"}) {
    const auto one = run(1, step);
    const auto eight = run(8, step);
    ASSERT_EQ(one.size(), eight.size());
    EXPECT_EQ(std::memcmp(one.data(), eight.data(), one.size() * sizeof(double)), 0) << step;
  }
}

}  // namespace
}  // namespace tavro::test
