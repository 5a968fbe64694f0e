// Tests of the input variable's section: every item read into its place, the
// method lines, scenarios, the description texts, the result grid in the
// grid store, the statistics table, the set-up grids and the errors of the
// section with their codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/gridstore.h"
#include "core/zonestat.h"
#include "meteo/meteoint.h"
#include "meteo/meteoint_fixture.h"

namespace tavro {
namespace {

using test::meteo_fixture;
using test::section_text;

class config : public ::testing::Test, public meteo_fixture {
 protected:
  section_text Stations(const std::string& method = "1") {
    section_text s;
    s.method = method;
    s.station_lines = {Data("stations_3.txt")};
    if (method == "6" || method == "8")
      s.station_lines.push_back(Data("residuals.txt") + " AdditionalColumns=1");
    if (method == "2" || method == "3") s.method_line = Data("regression.txt");
    if (method == "9") {
      s.station_lines = {Data("grid_list.txt")};
      s.method_line = "1 1 127 1 1";
    }
    if (method == "10" || method == "11") s.method_line = "600 1000 5 1 100";
    if (method == "12") s.method_line = "-0.0065";
    return s;
  }
};

TEST_F(config, EveryItemLandsInItsPlace) {
  section_text s = Stations();
  s.station_lines = {Data("stations_ac2.txt") + "  some words AdditionalColumns=2 more words"};
  s.result = "rain.asc";
  s.writecode = "11";
  s.scaling = "1.25";
  s.statistics = "rain.stat 2001";
  s.nodata = "9999";
  s.tail = "3 w\n0.25 f\n20000 D\n30 slope\n0.5 ratio\n-1 L1\n0 L2\n200 L3\n201 L4\n0 SzenUse\n";
  Control(s.Text() + "[next_section]\n");
  auto v = Make();
  ASSERT_TRUE(v);
  const auto& c = v->Section();
  EXPECT_EQ(v->Method(), 1);
  EXPECT_EQ(v->StationFile(0).additional_columns, 2);
  EXPECT_EQ(v->StationFile(0).file_name, Data("stations_ac2.txt"));
  EXPECT_EQ(c.regression_file, "regression.txt");
  EXPECT_EQ(c.result_file, "rain.asc");
  EXPECT_EQ(c.writecode, 11);
  EXPECT_DOUBLE_EQ(c.scaling_factor, 1.25);
  EXPECT_EQ(c.statistics_file, "rain.stat");
  EXPECT_EQ(c.statcode, 2001);
  EXPECT_DOUBLE_EQ(c.nodata_bound, 9999);
  EXPECT_DOUBLE_EQ(c.idw_weight, 3);
  EXPECT_DOUBLE_EQ(c.idw_fraction, 0.25);
  EXPECT_DOUBLE_EQ(c.max_distance, 20000);
  EXPECT_DOUBLE_EQ(c.anisotropy_slope, 30);
  EXPECT_DOUBLE_EQ(c.anisotropy_ratio, 0.5);
  EXPECT_DOUBLE_EQ(c.limit_low, -1);
  EXPECT_DOUBLE_EQ(c.replace_low, 0);
  EXPECT_DOUBLE_EQ(c.limit_high, 200);
  EXPECT_DOUBLE_EQ(c.replace_high, 201);
  EXPECT_EQ(c.scenario_use, 0);
  // With N = 9999 the -9999 of record 3 is a valid value.
  for (int i = 0; i < 3; ++i) v->ReadNextRecord();
  EXPECT_EQ(v->StationFile(0).values[2], -9999.0);
}

TEST_F(config, QuotedStatisticsFileNameKeepsItsStatcode) {
  section_text s = Stations();
  s.statistics = "\"rain stat.txt\" 2001";
  Control(s.Text() + "[next_section]\n");
  auto v = Make();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Section().statistics_file, "rain stat.txt");
  EXPECT_EQ(v->Section().statcode, 2001);
}

TEST_F(config, ResultGridIsRegisteredUnderTheVariablesName) {
  section_text s = Stations();
  s.writecode = "1";
  Control(s.Text());
  const int index = store.FirstFreeIndex();
  auto v = Make();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->ResultGridIndex(), index);
  EXPECT_EQ(store.Find("precipitation", false), index);
  EXPECT_EQ(store[index].file_name, "precipitation.asc");
  EXPECT_EQ(store[index].current_output_code, 1);
  EXPECT_EQ(store[index].data, v->ResultGrid());
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) EXPECT_EQ(v->ResultGrid()[r][c], -9999.0);
  v->ReleaseModule();
  EXPECT_EQ(store.Find("precipitation", true), 0);
  EXPECT_TRUE(cap.Has(kDebug, "deleting interpolator for precipitation"));
}

TEST_F(config, MethodLines) {
  struct method_case {
    const char* name;
    const char* method;
    const char* line;
    int code;
    double lapse;
    double inversion;
    double upper_lapse;
    bool p_type;
  };
  const std::vector<method_case> cases = {
      {"12: lapse rate only", "12", "-0.0065 lapse rate", 0, -0.0065, -9999, -9999, false},
      {"12: three values", "12", "-0.0065 1200 -0.003", 0, -0.0065, 1200, -0.003, false},
      {"12: three values and P-type", "12", "-0.0065 1200 -0.003 (P-type)", 0, -0.0065, 1200,
       -0.003, true},
      {"12: two values", "12", "-0.0065 1200 then text", 49, 0, 0, 0, false},
      {"12: none", "12", "lapse rate", 49, 0, 0, 0, false},
      {"10: five parameters", "10", "600 1000 5 2 100 text", 0, -9999, 1000, -9999, false},
      {"11: six parameters", "11", "600 1000 5 2 100 -0.006", 0, -0.006, 1000, -9999, false},
      {"10: four parameters", "10", "600 1000 5 2", 49, 0, 0, 0, false},
      {"9: four GIF parameters", "9", "1 2 127 3", 49, 0, 0, 0, false},
      // Every value wholly a finite decimal number of its kind.
      {"12: hexadecimal lapse rate", "12", "0x1p3 lapse rate", 49, 0, 0, 0, false},
      {"12: nan inversion", "12", "-0.0065 nan -0.003", 49, 0, 0, 0, false},
      {"10: hexadecimal tolerance", "10", "600 1000 0x5 2 100", 49, 0, 0, 0, false},
      {"10: overlap not whole", "10", "600 1000 5 2.5 100", 49, 0, 0, 0, false},
      {"9: threshold not whole", "9", "1 2 127.5 3 4", 49, 0, 0, 0, false},
      {"9: inf f2", "9", "1 2 127 inf 4", 49, 0, 0, 0, false},
  };
  for (const method_case& c : cases) {
    SCOPED_TRACE(c.name);
    section_text s = Stations(c.method);
    s.method_line = c.line;
    Control(s.Text());
    if (c.code != 0) {
      EXPECT_EQ(ConstructionCode(), c.code);
      EXPECT_TRUE(FatalNames({"for interpolation of precipitation"}));
      continue;
    }
    auto v = Make();
    ASSERT_TRUE(v);
    EXPECT_DOUBLE_EQ(v->Section().lapse_rate, c.lapse);
    EXPECT_DOUBLE_EQ(v->Section().upper_inversion, c.inversion);
    EXPECT_DOUBLE_EQ(v->Section().upper_lapse_rate, c.upper_lapse);
    EXPECT_EQ(v->Section().p_type, c.p_type);
  }
  // A word begun as a number is one of the line's numbers, with a slip in it:
  // taken for the text behind them, it would drop an optional value unseen.
  struct slip_case {
    const char* method;
    const char* line;
    const char* word;
  };
  const std::vector<slip_case> slips = {
      {"11", "600 1000 5 2 100 -0,006 lapse rate", "-0,006"},
      {"10", "600 1000 5 2 100 -0.006K/m", "-0.006K/m"},
      {"12", "-0.0065 1200,5 -0.003", "1200,5"},
      {"12", "-0.0065 1200 -0.003.5", "-0.003.5"},
      {"9", "1 2 127 3 4e", "4e"},
  };
  for (const slip_case& c : slips) {
    SCOPED_TRACE(c.line);
    section_text s = Stations(c.method);
    s.method_line = c.line;
    Control(s.Text());
    EXPECT_EQ(ConstructionCode(), 49);
    EXPECT_TRUE(FatalNames({", line ", "the parameter \"" + std::string(c.word) +
                                           "\" for interpolation of precipitation"}))
        << test::ReadFile(cap.dir() / "diag.xml");
  }
  // A number with letters glued to it where an optional parameter may
  // stand is free text, or the parameter with its unit: read as text, warned.
  for (const char* method : {"12", "10"}) {
    SCOPED_TRACE(method);
    section_text s = Stations(method);
    s.method_line = std::string(method) == "12" ? "-0.0065 1200m -0.003" : "600 1000 5 2 100 -6e-3K";
    Control(s.Text());
    auto v = Make();
    ASSERT_TRUE(v);
    EXPECT_DOUBLE_EQ(v->Section().upper_inversion, std::string(method) == "12" ? -9999 : 1000);
    EXPECT_DOUBLE_EQ(v->Section().lapse_rate, std::string(method) == "12" ? -0.0065 : -9999);
    const std::string word = std::string(method) == "12" ? "1200m" : "-6e-3K";
    EXPECT_EQ(EntryCount(kWarning, {", line ", "the word \"" + word +
                                                  "\" for interpolation of precipitation is "
                                                  "read as free text"}),
              1)
        << test::ReadFile(cap.dir() / "diag.xml");
  }
}

TEST_F(config, MethodOutsideTheRangeIsReportedAfterTheWholeSection) {
  for (const char* method : {"0", "13"}) {
    SCOPED_TRACE(method);
    section_text s = Stations();
    s.method = method;
    Control(s.Text());
    EXPECT_EQ(ConstructionCode(), kBadInterpolationMethod);
    EXPECT_TRUE(FatalNames({"interpolation method has to range from 1..12 (here: " +
                            std::string(method) + ")"}));
    // A section cut short is a control-file error first.
    s.tail = "2\n0.5\n";
    Control(s.Text());
    EXPECT_EQ(ConstructionCode(), 17);
    // The failed constructions left no grid behind.
    EXPECT_EQ(store.Find("precipitation", true), 0);
  }
}

// A method outside 1..12 is named with the variable and its line.
TEST_F(config, MethodOutsideTheRangeNamesItsLine) {
  for (const char* method : {"0", "-1", "99"}) {
    SCOPED_TRACE(method);
    section_text s = Stations();
    s.method = method;
    Control(s.Text());
    EXPECT_EQ(ConstructionCode(), kBadInterpolationMethod);
    EXPECT_TRUE(FatalNames({"control file " + values.control_file_path +
                            ", line 2, section [precipitation]: the interpolation method " +
                            method + " of precipitation is none of 1..12"}))
        << test::ReadFile(cap.dir() / "diag.xml");
  }
}

// Results below L1 become L2, the others above L3 become L4: an upper limit
// below the lower one replaces every result, and a scaling factor of 0 or
// below wipes the variable out or turns its sign. Both are refused at their
// lines (17), and so are the inversions of methods 10 and 11 given upside
// down; a pair of equal limits is allowed.
TEST_F(config, LimitsUpsideDownAndScalingNotAboveZeroAreRefused) {
  const section_text s = Stations();
  const auto limits = [&](const std::string& l1, const std::string& l3) {
    section_text t = s;
    t.tail = "2\n0.5\n50000\n0\n1\n" + l1 + "    L1\n0    L2\n" + l3 + "    L3\n50    L4\n0\n";
    return t.Text();
  };
  const auto scaling = [&](const std::string& factor) {
    section_text t = s;
    t.scaling = factor;
    return t.Text();
  };
  section_text inversions = Stations("10");
  inversions.method_line = "1000 600 5 1 100";
  const std::string file = "control file " + values.control_file_path;
  const struct {
    const char* name;
    std::string control;
    int code;
    std::string fatal;  // empty: accepted
  } cases[] = {
      {"upper limit -1 below 0", limits("0", "-1"), 17,
       file + ", line 17, section [precipitation]: the upper limit of results -1 lies below the "
              "lower limit of results 0 (" + file +
           ", line 15, section [precipitation]): every result of precipitation would be "
           "replaced, by 0 below the lower limit and by 50 above the upper one"},
      {"lower limit 1e30", limits("1e30", "500"), 17,
       "the upper limit of results 500 lies below the lower limit of results 1e+30"},
      {"equal limits", limits("5", "5"), 0, ""},
      {"scaling 0", scaling("0"), 17,
       file + ", line 7, section [precipitation]: the scaling factor for \"0\" is not above 0: "
              "every result of precipitation is multiplied by it"},
      {"scaling -1", scaling("-1"), 17, ", line 7, section [precipitation]: the scaling factor for \"-1\" is not above 0"},
      {"inversions upside down", inversions.Text(), 49,
       file + ", line 4, section [precipitation]: the upper inversion 600 m of precipitation lies "
              "below its lower inversion 1000 m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Control(c.control);
    if (c.code == 0) {
      EXPECT_TRUE(Make());
      continue;
    }
    EXPECT_EQ(ConstructionCode(), c.code);
    EXPECT_TRUE(FatalNames({c.fatal})) << test::ReadFile(cap.dir() / "diag.xml");
    // Each value was read: no entry claims it was not found.
    EXPECT_TRUE(cap.Find(kFatal, "not found!").empty()) << test::ReadFile(cap.dir() / "diag.xml");
  }
}

// Values that later become whole numbers or scale every result: a text that
// is not wholly a number, a value that is not finite and a value beyond any
// sensible bound all end with 17 and a FATAL naming section, line and text.
TEST_F(config, ValuesAreFiniteWholeNumbersInRange) {
  const section_text s = Stations();
  const auto with = [&](auto member, const std::string& value) {
    section_text t = s;
    t.*member = value;
    return t.Text();
  };
  const auto tail = [&](const std::string& weight) {
    section_text t = s;
    t.tail.replace(0, 1, weight);
    return t.Text();
  };
  const struct {
    const char* name;
    std::string control;
    std::string fragment;
  } cases[] = {
      {"method 12abc", with(&section_text::method, "12abc"),
       "\"12abc\" is not a whole number"},
      {"method 12abc names its section", with(&section_text::method, "12abc"),
       "section [precipitation]: the "},
      {"writecode 2147483648", with(&section_text::writecode, "2147483648"),
       "section [precipitation]: the grid write code for result grid in \"2147483648\" lies "
       "outside -2147483648 to 2147483647"},
      {"scaling nan", with(&section_text::scaling, "nan"),
       "the scaling factor for \"nan\" is no finite number"},
      {"scaling 1e10", with(&section_text::scaling, "1e10"),
       "the scaling factor for \"1e+10\" lies beyond -1e+06 to 1e+06"},
      {"nodata 9,5", with(&section_text::nodata, "9,5"),
       "the nodata value in \"9,5\" is not a number"},
      {"nodata inf", with(&section_text::nodata, "inf"),
       "the nodata value in \"inf\" is no finite number"},
      {"nodata 1e10", with(&section_text::nodata, "1e10"),
       "the nodata value in \"1e+10\" lies beyond -1e+09 to 1e+09"},
      {"idw weight nan", tail("nan"), "the idw-weight in \"nan\" is no finite number"},
      {"idw weight 1e10", tail("1e10"), "the idw-weight in \"1e+10\" lies beyond -1e+06 to 1e+06"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Control(c.control);
    EXPECT_EQ(ConstructionCode(), 17);
    EXPECT_TRUE(FatalNames({c.fragment, ", line "})) << test::ReadFile(cap.dir() / "diag.xml");
  }
}

TEST_F(config, SectionErrors) {
  struct error_case {
    const char* name;
    std::string control;
    int code;
    std::string fragment;
  };
  section_text s = Stations();
  section_text no_station = s;
  no_station.station_lines = {"   "};
  section_text bad_value = s;
  bad_value.scaling = "one";
  section_text no_statcode = s;
  no_statcode.statistics = "precipitation.stat";
  section_text zero_bound = s;
  zero_bound.nodata = "0";
  section_text negative_columns = s;
  negative_columns.station_lines = {Data("stations_3.txt") + " AdditionalColumns=-1"};
  section_text hex_columns = s;
  hex_columns.station_lines = {Data("stations_3.txt") + " AdditionalColumns=0x2"};
  section_text comma_columns = s;
  comma_columns.station_lines = {Data("stations_3.txt") + " AdditionalColumns=2,5"};
  section_text word_columns = s;
  word_columns.station_lines = {Data("stations_3.txt") + " AdditionalColumns=two"};
  section_text hex_statcode = s;
  hex_statcode.statistics = "precipitation.stat 0x7D1";
  section_text hex_factor = s;
  hex_factor.scaling = "0x1p3";
  const std::vector<error_case> cases = {
      {"section missing", "[temperature]\n1\n", 17,
       "error in control file, [precipitation]; (EOF)not found!"},
      {"station file line empty", no_station.Text(), 49,
       "error reading station data file name nr. 0 for interpolation of precipitation"},
      {"negative additional columns", negative_columns.Text(), 49,
       "error reading station data file name nr. 0"},
      {"value not a number", bad_value.Text(), 17,
       "section [precipitation]: the scaling factor for \"one\" is not a number"},
      {"statistics line without statcode", no_statcode.Text(), 17,
       "name of the statistic result file in ; precipitationnot found!"},
      {"nodata bound 0", zero_bound.Text(), 17, "the nodata value is 0; it must be above 0"},
      {"hexadecimal additional columns", hex_columns.Text(), 49,
       "error reading station data file name nr. 0"},
      {"decimal comma in the additional columns", comma_columns.Text(), 49,
       ", line 3, section [precipitation]: \"AdditionalColumns=2,5\" gives no whole count"},
      {"a word for the additional columns", word_columns.Text(), 49,
       "\"AdditionalColumns=two\" gives no whole count"},
      {"hexadecimal statcode", hex_statcode.Text(), 17,
       "name of the statistic result file in ; precipitationnot found!"},
      {"hexadecimal scaling factor", hex_factor.Text(), 17,
       "the scaling factor for \"0x1p3\" is a hexadecimal number"},
  };
  for (const error_case& c : cases) {
    SCOPED_TRACE(c.name);
    Control(c.control);
    EXPECT_EQ(ConstructionCode(), c.code);
    EXPECT_TRUE(FatalNames({c.fragment})) << test::ReadFile(cap.dir() / "diag.xml");
  }
  values.control_file_path = Path("absent.ctl");
  EXPECT_EQ(ConstructionCode(), 28);
  EXPECT_TRUE(FatalNames({"error opening " + Path("absent.ctl")}));
}

TEST_F(config, Scenarios) {
  section_text s = Stations();
  // SzenUse 0: nothing more is read, so the next section may follow at once.
  s.tail = "2\n0.5\n50000\n0\n1\n-1000\n-1000\n1000\n1000\n0 SzenUse\n[other]\n";
  Control(s.Text());
  EXPECT_TRUE(Make());

  // SzenMeth 3: percent changes; a row may run over two lines.
  s.tail = "2\n0.5\n50000\n0\n1\n-1000\n-1000\n1000\n1000\n1 SzenUse\n3 SzenMeth\n2 SzenNum\n"
           "100 200 10 20 30 40 50\n60 70 80 90 100 110 -50 rest\n"
           "300 400 0 0 0 0 0 0 0 0 0 0 0 0\n";
  Control(s.Text());
  auto v = Make();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Section().scenario_count, 2);
  EXPECT_DOUBLE_EQ(v->ScenarioValue(1, 1), 100);
  EXPECT_DOUBLE_EQ(v->ScenarioValue(1, 2), 200);
  EXPECT_DOUBLE_EQ(v->ScenarioValue(1, 3), 1.1);   // January +10 %
  EXPECT_DOUBLE_EQ(v->ScenarioValue(1, 14), 0.5);  // December -50 %
  EXPECT_DOUBLE_EQ(v->ScenarioValue(2, 3), 1.0);

  // A number missing in row 2.
  s.tail = "2\n0.5\n50000\n0\n1\n-1000\n-1000\n1000\n1000\n1\n1\n2\n"
           "1 2 3 4 5 6 7 8 9 10 11 12 13 14\n1 2 3 x\n";
  Control(s.Text());
  EXPECT_EQ(ConstructionCode(), kScenarioTableError);
  EXPECT_TRUE(FatalNames({"error! scenario-data row 2, column 4 in precipitation: read error!"}));

  // SzenMeth 5 needs twelve grid names.
  std::string names;
  for (int m = 1; m <= 11; ++m) names += "scen" + std::to_string(m) + ".asc\n";
  s.tail = "2\n0.5\n50000\n0\n1\n-1000\n-1000\n1000\n1000\n1\n5\n" + names;
  Control(s.Text());
  EXPECT_EQ(ConstructionCode(), 17);
  EXPECT_TRUE(FatalNames({"scenario grid for month 12 in precipitation not found!"}));
}

// Every scenario value is a word that is wholly a finite number: read by its
// leading characters "12%" gave 12 and "nan" spoilt every value it scales.
// The read error keeps its text and code; a second FATAL names the line
// and the text. A row count the file cannot hold allocates no table.
TEST_F(config, ScenarioValuesAreWholeFiniteNumbers) {
  section_text s = Stations();
  const std::string head = "2\n0.5\n50000\n0\n1\n-1000\n-1000\n1000\n1000\n1\n1\n";
  const std::string row = "1 2 3 4 5 6 7 8 9 10 11 12 13 14\n";
  const struct {
    const char* name;
    std::string rows;
    std::string fragment;
  } cases[] = {
      {"percent sign", "1\n1 2 12% 4 5 6 7 8 9 10 11 12 13 14\n",
       "the scenario value \"12%\" is not a number"},
      {"comma", "1\n1 2 3 4 5 6 7 8 9 10 11 12 3,5 14\n",
       "the scenario value \"3,5\" is not a number"},
      {"nan", "2\n" + row + "1 2 3 4 nan 6 7 8 9 10 11 12 13 14\n",
       "the scenario value \"nan\" is no finite number"},
      {"inf", "1\n1 2 3 4 5 6 7 8 9 10 11 12 13 -inf\n",
       "the scenario value \"-inf\" is no finite number"},
      {"beyond a double", "1\n1 2 1e400 4 5 6 7 8 9 10 11 12 13 14\n",
       "the scenario value \"1e400\" lies beyond the range of a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s.tail = head + c.rows;
    Control(s.Text());
    EXPECT_EQ(ConstructionCode(), kScenarioTableError);
    EXPECT_TRUE(FatalNames({"error! scenario-data row ", "in precipitation: read error!"}));
    EXPECT_TRUE(FatalNames({", line ", "section [precipitation]: " + c.fragment}))
        << test::ReadFile(cap.dir() / "diag.xml");
  }
  s.tail = head + "2000000000\n" + row;
  Control(s.Text());
  EXPECT_EQ(ConstructionCode(), 17);
  EXPECT_TRUE(FatalNames({"section [precipitation]: the number of scenario rows is 2000000000, "
                          "but only "}));
}

TEST_F(config, ScenarioGridOfTheStartMonthIsRegistered) {
  std::string grid_text = "ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n";
  for (int r = 0; r < 3; ++r) grid_text += "1 2 3 4\n";
  std::string names;
  for (int m = 1; m <= 12; ++m) {
    test::WriteFile(Path("scen" + std::to_string(m) + ".asc"), grid_text);
    names += "scen" + std::to_string(m) + ".asc  month " + std::to_string(m) + "\n";
  }
  section_text s = Stations();
  s.tail = "2\n0.5\n50000\n0\n1\n-1000\n-1000\n1000\n1000\n1\n6\n" + names;
  Control(s.Text());
  auto v = Make();
  ASSERT_TRUE(v);
  const int index = store.Find("scenariogrid_precipitation", false);
  ASSERT_GT(index, 0);
  EXPECT_EQ(index, v->ScenarioGridIndex());
  EXPECT_EQ(store[index].file_name, "scen1.asc");
  EXPECT_EQ(store[index].data[2][3], 3.0);
  v->ReleaseModule();
  EXPECT_EQ(store.Find("scenariogrid_precipitation", true), 0);
}

TEST_F(config, SetupGridsAndScalingGrid) {
  Control(Stations().Text());
  grid scaling = Grid([](int, int) { return 2.0; });
  Register(6, "ScalingGrid_precipitation", scaling, "scale.asc");
  auto v = Make();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->ScalingGrid(), scaling);
  EXPECT_EQ(v->RelCellArea(), store[3].data);
  v.reset();

  store[4] = grid_record{};  // "CoordX"
  EXPECT_EQ(ConstructionCode(), 33);
  EXPECT_TRUE(FatalNames({"CoordX not found in memory,\nThese data are needed within precipitation"}));
  store[3].data = nullptr;  // "RelCellArea" without data
  EXPECT_EQ(ConstructionCode(), kNoRelCellArea);
  EXPECT_TRUE(FatalNames({"Tavro no longer works without a RelCellArea-Grid."}));
}

TEST_F(config, DescriptionsAndStatisticsTable) {
  const std::string ctl = values.control_file_path;
  const std::string stations = Data("stations_3.txt");
  struct description_case {
    const char* method;
    std::string text;
  };
  const std::vector<description_case> cases = {
      {"1", "precipitation interpolated with idw from " + stations +
                ", zones from zones.asc, weighting =  2.0,  maxentf =    50000, control file " +
                ctl + ", additional columns: 0"},
      {"2", "precipitation interpolated with regression from  " + Data("regression.txt") +
                ", zones from zones.asc, control file: " + ctl},
      {"3", "precipitation interpolated with idw+regression from " + stations +
                ", zones from zones.asc,weighting =  2.0, fraction distance: =  0.5 max distance "
                "=    50000, control file " + ctl + ", additional columns: 0"},
      {"6", "precipitation interpolated with bilinear interpolation of gradients (" + stations +
                ", add. col.: 0) and residuals (" + Data("residuals.txt") +
                ", add. col.: 1), linearly combined, zones from zones.asc, control file " + ctl},
      {"9", "precipitation read in from grids containing already interpolated data (" +
                Data("grid_list.txt") + ", add. col.: 0) zones from zones.asc, control file " + ctl},
      {"12", "precipitation interpolated with Thiessen plus elevation lapserate, all values taken "
             "from " + stations + ", control file " + ctl},
  };
  for (const description_case& c : cases) {
    SCOPED_TRACE(c.method);
    section_text s = Stations(c.method);
    s.statistics = "precipitation.stat 2001";
    Control(s.Text());
    auto v = Make();
    ASSERT_TRUE(v);
    EXPECT_EQ(v->Description(), c.text);
    // Line 2 of the statistics table: the description and an empty module name.
    const std::string table = test::ReadFile(Path("precipitation.stat"));
    const std::size_t first = table.find('\n');
    EXPECT_EQ(table.substr(first + 1, table.find('\n', first + 1) - first - 1), c.text + "_submodel:");
    ASSERT_NE(v->Statistics(), nullptr);
    EXPECT_TRUE(v->Statistics()->Active());
    v->ReleaseModule();
  }
}

TEST_F(config, SetupValues) {
  Control(Stations().Text());
  auto v = Make();
  ASSERT_TRUE(v);
  v->SetMinToIntEndHours(1.5);
  EXPECT_DOUBLE_EQ(v->GetMinToIntEndHours(), 1.5);
  EXPECT_DOUBLE_EQ(v->MinToIntEnd(), 90);
  v->SetSearchRadiusWarning(1);
  EXPECT_EQ(v->SearchRadiusWarning(), 1);
  EXPECT_EQ(v->ModuleName(), "precipitation");
  EXPECT_TRUE(cap.Has(kDebug, "initializing interpolator for precipitation"));
  EXPECT_FALSE(FatalNames({""}));
}

}  // namespace
}  // namespace tavro
