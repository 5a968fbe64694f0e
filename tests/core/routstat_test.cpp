/*
 * Checks the routing statistics table and its goodness-of-fit measures against values worked out
 * by hand or by a separate Python program. Accumulate turns an observed and a simulated series
 * into sums, which FitMeasures reduces to two measures and WriteGoodnessOfFit prints for 21 time
 * shifts. The table tests follow one order of calls: construct, WriteHeader, steps of BeginStep,
 * AddValue and EndRoutingStep, then optionally WriteGoodnessOfFit, and Release before the finished
 * file is read. Arrays by subbasin are used from index 1, with element 0 as a placeholder. The
 * last test runs a whole gauge series through the same path.
 */
#include "core/routstat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/diaglog.h"
#include "core/zonerec.h"
#include "support/diag_capture.h"
#include "support/test_support.h"

namespace tavro {
namespace {

using test::DataPath;
using test::diag_capture;
using test::HaveProgram;
using test::ReadFile;
using test::RunShell;
using test::ThrownCode;

// Marks a gap in an observed series. It is compared with ==, so a gap has to hold exactly this
// value.
constexpr double kMissing = -9999.0;

// A final newline adds no empty element, so the size of the result is the number of lines in the
// file and back() is the last written line.
std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The six sums of one gauge and shift as the routing model gathers them:
// observation o_t against simulation q_{t+shift} for every t with an
// observation, differences q - o, after transform (identity or ln).
fit_sums Accumulate(const std::vector<double>& obs, const std::vector<double>& sim, int shift,
                    const std::function<double(double)>& transform) {
  fit_sums s;
  // The observed series sets the length for both: sim may be longer but must not be shorter, since
  // it is read at any index below n.
  const int n = static_cast<int>(obs.size());
  for (int t = 0; t < n; ++t) {
    // Pairs that a shift pushes over either end are dropped, not wrapped. With five values and
    // shift 1, t = 4 would need index 5, so four pairs remain; with shift -1 it is t = 0 that
    // falls out.
    if (obs[t] == kMissing || t + shift < 0 || t + shift >= n) continue;
    const double o = transform(obs[t]);
    const double d = transform(sim[t + shift]) - o;
    // This count and the one of observations rise together here, because an observation without a
    // partner is skipped above. A case where the two differ has to be set by hand.
    s.pairs += 1;
    s.difference_sum += d;
    s.difference_squares += d * d;
    s.observations += 1;
    s.observed_sum += o;
    s.observed_squares += o * o;
  }
  return s;
}

const std::function<double(double)> kLinear = [](double x) { return x; };
// Needs positive values: ln 0 is minus infinity and would spoil every sum it enters.
const std::function<double(double)> kLog = [](double x) { return std::log(x); };

// ---------------------------------------------------------------------------
// The measures of one gauge and shift.

TEST(FitMeasures, AgainstHandValues) {
  const std::vector<double> obs = {1, 2, 3, 4, 5};
  struct fit_case {
    const char* name;
    fit_sums sums;
    // One minus the squared differences over n - 1, divided by the variance of the observations.
    // The second measure puts the variance of the differences in place of their squares, so a
    // constant offset lowers only the first: 0.875 against 1.0 in the bias case.
    double r_square;
    double variation_coeff;
  };
  // Keeps five pairs but claims two observations, a state Accumulate cannot produce. It shows that
  // the observation count is tested by itself and not only the pair count.
  fit_sums only_two_observations = Accumulate(obs, {1.5, 2.5, 2.5, 3.5, 5.5}, 0, kLinear);
  only_two_observations.observations = 2;
  // The kNoFit rows cover too few pairs, too few observations and observations that do not vary.
  // In the last kind, summing 0.1 or ln 0.7 repeatedly can round, so the variance formed from the
  // sums need not come out as exactly zero; no fit is expected all the same.
  const std::vector<fit_case> cases = {
      // Σd² = 1.25, var(o) = 2.5: 1 - (1.25 / 4) / 2.5; var(d) = 0.3: 1 - 0.3 / 2.5.
      {"five pairs", Accumulate(obs, {1.5, 2.5, 2.5, 3.5, 5.5}, 0, kLinear), 0.875, 0.88},
      // The same pairs in logarithms, two-pass sample variances (python3).
      {"five pairs, logarithms", Accumulate(obs, {1.5, 2.5, 2.5, 3.5, 5.5}, 0, kLog),
       0.830174755837946, 0.8507899097351103},
      {"perfect", Accumulate(obs, obs, 0, kLinear), 1.0, 1.0},
      // Off by 0.5 throughout: (5 · 0.25 / 4) / 2.5 = 0.125; the differences do not vary.
      {"constant bias", Accumulate(obs, {1.5, 2.5, 3.5, 4.5, 5.5}, 0, kLinear), 0.875, 1.0},
      // Shift 1: pairs (1,2) (2,3) (3,4) (4,5), all d = 1; var(1..4) = 5/3.
      {"shifted", Accumulate(obs, obs, 1, kLinear), 1.0 - (4.0 / 3.0) / (5.0 / 3.0), 1.0},
      {"two pairs", Accumulate({1, 2, kMissing, kMissing, kMissing}, obs, 0, kLinear), kNoFit,
       kNoFit},
      {"no observation", Accumulate({kMissing, kMissing, kMissing}, obs, 0, kLinear), kNoFit,
       kNoFit},
      {"two observations, five pairs", only_two_observations, kNoFit, kNoFit},
      {"constant observations", Accumulate({0.1, 0.1, 0.1, 0.1, 0.1}, obs, 0, kLinear), kNoFit,
       kNoFit},
      {"constant observations, logarithms",
       Accumulate(std::vector<double>(1000, 0.7), std::vector<double>(1000, 0.9), 0, kLog), kNoFit,
       kNoFit},
      {"all zero", fit_sums{}, kNoFit, kNoFit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fit_measures m = FitMeasures(c.sums);
    EXPECT_NEAR(m.r_square, c.r_square, 1e-12);
    EXPECT_NEAR(m.variation_coeff, c.variation_coeff, 1e-12);
  }
}

// ---------------------------------------------------------------------------
// Three subbasins of codes 3, 5 and 7. The discharge of subbasin i in step s
// is 10 i + s; subbasin 3 (code 7) gets none in step 2.

struct subbasins {
  // Four elements for three subbasins, because indices run from 1 to 3 and element 0 is never a
  // subbasin.
  std::vector<zone_record> table = std::vector<zone_record>(4);
  // The creator's shares differ from the zone table's: the header shows these.
  std::vector<double> shares = {4.33, 0.25, 0.35, 0.4};
  subbasins() {
    for (int i = 1; i <= 3; ++i) {
      // Index and code differ on purpose: indices 1, 2, 3 carry codes 3, 5, 7, so a mix-up of the
      // two shows in the headers and in the selection by list.
      table[i].code = 2 * i + 1;
      table[i].area_share = 0.1 * i;
    }
  }
};

// Feeds the table in the order it needs: open the step, add the values, close the step with its
// date. The step number serves as the hour, so each output line can be traced back to the step
// that closed it.
void RunSteps(routstatistic& s, int steps) {
  for (int step = 1; step <= steps; ++step) {
    s.BeginStep();
    for (int i = 1; i <= 3; ++i)
      if (i != 3 || step != 2) s.AddValue(0, 0, i, 10.0 * i + step, 1.0);
    s.EndRoutingStep(2001, 6, 15, step);
  }
}

TEST(RoutStatistic, TablesWithoutTotalColumn) {
  const std::string head = "YY\tMM\tDD\tHH\t\"3\"\t\"5\"\t\"7\"\nQ_submodel:routing\n"
                           "--\t--\t--\t--\t0.2500000\t0.3500000\t0.4000000\n";
  const std::string bare = "YY\tMM\tDD\tHH\nQ_submodel:routing\n--\t--\t--\t--\n";
  // The last blank belongs to the hour, which is padded to two places like the month; a one-digit
  // step number follows directly.
  const std::string d = "2001\t 6\t15\t ";
  struct table_case {
    const char* name;
    // The part below 1000 is the number of steps per line, and the thousands select the mode: 2003
    // gives means over three steps, 4003 sums over three, 5002 means over two for listed codes.
    // Modes 1, 3 and 7 print no subbasin columns here. With 2000 the interval is zero, so the
    // header stands alone.
    int statcode;
    int precision;
    std::vector<int> list;
    std::string text;
  };
  // A subbasin without a value in a step prints 0 for that step but does not count in a mean. For
  // code 7, steps 1 to 3 give the sum 31 + 33 = 64 and the mean 64 / 2 = 32, while code 3 gives
  // (11 + 12 + 13) / 3 = 12.
  const std::vector<table_case> cases = {
      {"every step", 2001, 5, {},
       head + d + "1\t11.00000\t21.00000\t31.00000\n" + d + "2\t12.00000\t22.00000\t0.00000\n" +
           d + "3\t13.00000\t23.00000\t33.00000\n" + d + "4\t14.00000\t24.00000\t34.00000\n" +
           d + "5\t15.00000\t25.00000\t35.00000\n" + d + "6\t16.00000\t26.00000\t36.00000\n"},
      // Means over three steps: (31 + 33) / 2 for the subbasin without step 2.
      {"means over three steps", 2003, 2, {},
       head + d + "3\t12.00\t22.00\t32.00\n" + d + "6\t15.00\t25.00\t35.00\n"},
      {"sums over three steps", 4003, 1, {},
       head + d + "3\t36.0\t66.0\t64.0\n" + d + "6\t45.0\t75.0\t105.0\n"},
      {"listed subbasins", 5002, 3, {3, 7},
       "YY\tMM\tDD\tHH\t\"3\"\t\"7\"\nQ_submodel:routing\n--\t--\t--\t--\t0.2500000\t0.4000000\n" +
           d + "2\t11.500\t31.000\n" + d + "4\t13.500\t33.500\n" + d + "6\t15.500\t35.500\n"},
      {"total-only mode: dates alone", 1001, 5, {},
       bare + d + "1\n" + d + "2\n" + d + "3\n" + d + "4\n" + d + "5\n" + d + "6\n"},
      {"total-only sums", 3002, 5, {}, bare + d + "2\n" + d + "4\n" + d + "6\n"},
      {"mode 7", 7003, 5, {3, 7}, bare + d + "3\n" + d + "6\n"},
      {"no line ever", 2000, 5, {}, head},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    diag_capture diag;
    subbasins z;
    std::vector<int> list = c.list;
    list.insert(list.begin(), 0);  // element 0 unused
    // Starts at a value other than 0, so the check below passes only if the constructor itself
    // reports success.
    int error = -1;
    // Folder and file name are passed apart here, whereas the other tests give a full path and a
    // null folder. The list length is that of c.list, without the placeholder in front.
    routstatistic s(error, &diag.log(), nullptr, 0, 0, z.table.data(), z.shares.data(), 3,
                    c.statcode, c.precision, "q.txt", (diag.dir().path().string() + "/").c_str(),
                    static_cast<int>(c.list.size()), list.data());
    ASSERT_EQ(error, 0);
    // A null registry of capacity 0 is allowed: the header is written and nothing is registered.
    s.WriteHeader("Q", "routing", nullptr, 0);
    RunSteps(s, 6);
    // Has to come before the file is read, as lines may still be waiting in the buffer.
    s.Release();
    EXPECT_EQ(ReadFile(diag.dir() / "q.txt"), c.text);
  }
}

TEST(RoutStatistic, InactiveTableWritesAndRegistersNothing) {
  // Code 1000 is the total-only mode with interval zero and leaves the table inactive, unlike 2000
  // above, which still writes its header.
  for (int statcode : {0, 1000}) {
    diag_capture diag;
    subbasins z;
    std::vector<statistics_registry> registry(kStatisticsRegistryRecords);
    const std::string file = diag.dir() / "none.txt";
    int error = -1;
    routstatistic s(error, &diag.log(), nullptr, 0, 0, z.table.data(), z.shares.data(), 3,
                    statcode, 5, file, nullptr, 0, nullptr);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(s.WriteHeader("Q", "routing", registry.data(), kStatisticsRegistryCapacity), 0);
    RunSteps(s, 2);
    // One zeroed array serves for all shifts; it is long enough for the subbasin indices 1 to 3.
    const fit_sums none[kFitShifts] = {};
    const fit_sums* sums[kFitShifts];
    for (int e = 0; e < kFitShifts; ++e) sums[e] = none;
    s.WriteGoodnessOfFit(sums, sums);
    s.Release();
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(registry[0].current_values, nullptr);
    // An inactive table gets 0 from WriteHeader without the warning that an active one gives when
    // the observed record finds no room.
    EXPECT_TRUE(diag.Find(kWarning, "observed").empty());
  }
}

// The observed-discharge record follows the table's own; the routing model
// writes observations through it and the coupling reads them by title.
TEST(RoutStatistic, RegistryHoldsTableAndObservedRecords) {
  struct registry_case {
    int statcode;
    std::vector<int> list;
    long columns;  // of both records
    std::vector<std::int64_t> codes;
    std::vector<double> shares;
  };
  // The total-only code 1001 still registers one column, though it has no subbasin codes or shares
  // to compare.
  const std::vector<registry_case> cases = {
      {2001, {}, 3, {3, 5, 7}, {0.25, 0.35, 0.4}},
      {6001, {5, 7}, 2, {5, 7}, {0.35, 0.4}},
      {1001, {}, 1, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statcode);
    diag_capture diag;
    subbasins z;
    std::vector<int> list = c.list;
    list.insert(list.begin(), 0);
    std::vector<statistics_registry> registry(kStatisticsRegistryRecords);
    double taken = 0;
    // A record counts as taken once this pointer is not null. With record 0 in use, the table must
    // land in 1 and the observed discharge in 2.
    registry[0].current_values = &taken;  // an earlier table
    int error = -1;
    routstatistic s(error, &diag.log(), nullptr, 0, 0, z.table.data(), z.shares.data(), 3,
                    c.statcode, 5, diag.dir() / "q.txt", nullptr,
                    static_cast<int>(c.list.size()), list.data());
    const int observed = s.WriteHeader("Q", "routing", registry.data(), kStatisticsRegistryCapacity);
    ASSERT_EQ(observed, 2);
    const statistics_registry& own = registry[1];
    const statistics_registry& obs = registry[2];
    EXPECT_EQ(own.column_count, c.columns);
    EXPECT_EQ(obs.column_count, c.columns);
    EXPECT_STREQ(own.title, "Q_submodel:routing");
    EXPECT_STREQ(obs.title, "observed Runoff");
    for (std::size_t k = 1; k <= c.codes.size(); ++k) {
      EXPECT_EQ(own.zone_codes[k], c.codes[k - 1]);
      EXPECT_EQ(obs.zone_codes[k], c.codes[k - 1]);
      EXPECT_EQ(own.area_shares[k], c.shares[k - 1]);
      EXPECT_EQ(obs.area_shares[k], c.shares[k - 1]);
    }
    EXPECT_EQ(registry[3].current_values, nullptr);

    // A step: the routing model's observations go into the observed record,
    // its discharge into the table's own.
    s.BeginStep();
    for (int i = 1; i <= 3; ++i) s.AddValue(0, 0, i, 10.0 * i, 1.0);
    // Written straight into the registered record, between BeginStep and EndRoutingStep. The
    // descriptor read below must show the same numbers, so closing the step may not clear or
    // replace them.
    for (long k = 1; k <= obs.column_count; ++k) registry[observed].current_values[k] = 0.5 * k;
    s.EndRoutingStep(2001, 1, 1, 1);
    for (std::size_t k = 1; k <= c.codes.size(); ++k) {
      // With code 6001 the list holds 5 and 7, so column k belongs to subbasin index k + 1 and the
      // columns show 20 and 30. Otherwise column k is subbasin k.
      EXPECT_EQ(own.current_values[k], 10.0 * (c.statcode == 6001 ? k + 1 : k));
      EXPECT_EQ(s.ObservedDescriptor().current_values[k], 0.5 * k);
    }
    EXPECT_EQ(s.ObservedDescriptor().year, 2001);
    EXPECT_EQ(s.ObservedDescriptor().hour, 1);
    EXPECT_TRUE(diag.Find(kWarning, "observed").empty());
    s.Release();
    // After Release the descriptor holds no value array, so observations must not be written
    // through it any more.
    EXPECT_EQ(s.ObservedDescriptor().current_values, nullptr);
    EXPECT_FALSE(s.Active());
  }
}

// Without room right after the table's own record there is no observed
// record: the result is 0, which never names one, and a WARNING says so.
TEST(RoutStatistic, NoRoomForObservedRecord) {
  struct room_case {
    const char* name;
    std::vector<int> taken;  // records in use before
    int capacity;
    int own_record;          // where the table lands (-1: nowhere)
  };
  // The observed record must sit directly after the table's. In the first case that would be
  // record 4, which equals the capacity; in the second, record 2 is taken and the free record 3 is
  // not used instead.
  for (const auto& c : std::vector<room_case>{
           {"table takes the last place below the capacity", {0, 1, 2}, 4, 3},
           {"record after the table's taken", {0, 2}, 10, 1},
           {"registry full", {0, 1}, 2, -1},
       }) {
    SCOPED_TRACE(c.name);
    diag_capture diag;
    subbasins z;
    std::vector<statistics_registry> registry(kStatisticsRegistryRecords);
    double taken = 0;
    for (int k : c.taken) registry[k].current_values = &taken;
    const std::string file = diag.dir() / "q.txt";
    int error = -1;
    routstatistic s(error, &diag.log(), nullptr, 0, 0, z.table.data(), z.shares.data(), 3, 2001,
                    5, file, nullptr, 0, nullptr);
    EXPECT_EQ(s.WriteHeader("Q", "routing", registry.data(), c.capacity), 0);
    // Read before any step and before Release, so the three header lines must already be in the
    // file when WriteHeader returns.
    EXPECT_EQ(Lines(file).size(), 3u);  // the table is written all the same
    // Runs over the whole array and not just up to the capacity, so that a record written beyond
    // the capacity is noticed.
    for (int k = 0; k < kStatisticsRegistryRecords; ++k) {
      const bool before = std::find(c.taken.begin(), c.taken.end(), k) != c.taken.end();
      if (k == c.own_record)
        EXPECT_STREQ(registry[k].title, "Q_submodel:routing");
      else if (!before)
        EXPECT_EQ(registry[k].current_values, nullptr) << "record " << k;
      else
        EXPECT_EQ(registry[k].current_values, &taken) << "record " << k;
    }
    EXPECT_EQ(diag.Find(kWarning, "no room in the statistics registry for the observed discharge of " + file).size(), 1u);
    s.Release();
  }
}

TEST(RoutStatistic, UnwritableFileThrows15) {
  diag_capture diag;
  subbasins z;
  const std::string file = diag.dir() / "missing/q.txt";
  int error = -1;
  routstatistic s(error, &diag.log(), nullptr, 0, 0, z.table.data(), z.shares.data(), 3, 2001, 5,
                  file, nullptr, 0, nullptr);
  EXPECT_EQ(ThrownCode([&] { s.WriteHeader("Q", "routing", nullptr, 0); }), kStatisticsFileNotOpened);
  // Null pointers suffice, because the failure to open the file is expected before any sums are
  // read.
  const fit_sums* none[kFitShifts] = {};
  EXPECT_EQ(ThrownCode([&] { s.WriteGoodnessOfFit(none, none); }), kStatisticsFileNotOpened);
  const std::string folder = std::filesystem::path(diag.dir() / "missing").lexically_normal().string();
  // Two messages, one from each failing call: the second attempt reports the missing folder again.
  EXPECT_EQ(diag.Find(kFatal, "output directory " + folder + " does not exist (creating " + file + ")").size(), 2u);
}

// ---------------------------------------------------------------------------
// Goodness-of-fit tables.

// Sums of the five-pair example for shift 0 in subbasin index 1 (code 3) and
// in logarithms; nothing else has pairs.
struct example_sums {
  // The first index is the shift plus kMaxFitShift, the second the subbasin index.
  std::vector<std::vector<fit_sums>> linear, logarithmic;
  // These pointers reach into the vectors of this object, so they are valid only while it lives,
  // and a copy would still point to the original's sums.
  const fit_sums* lin[kFitShifts];
  const fit_sums* log[kFitShifts];
  // The logarithmic sums start as a copy of the empty linear ones, which relies on linear being
  // declared first. The shifted series for subbasin 2 contains a zero and is therefore gathered in
  // linear form only.
  example_sums() : linear(kFitShifts, std::vector<fit_sums>(4)), logarithmic(linear) {
    const std::vector<double> obs = {1, 2, 3, 4, 5}, sim = {1.5, 2.5, 2.5, 3.5, 5.5};
    linear[kMaxFitShift][1] = Accumulate(obs, sim, 0, kLinear);
    logarithmic[kMaxFitShift][1] = Accumulate(obs, sim, 0, kLog);
    // Subbasin index 2 (code 5): a perfect simulation off by one step.
    linear[kMaxFitShift + 1][2] = Accumulate(obs, {0, 1, 2, 3, 4}, 1, kLinear);
    for (int e = 0; e < kFitShifts; ++e) {
      lin[e] = linear[e].data();
      log[e] = logarithmic[e].data();
    }
  }
};

TEST(RoutStatistic, GoodnessOfFitTables) {
  const std::string sep = "----------------------";
  const std::string none4 = "\t-9999.0000";
  struct fit_case {
    const char* name;
    int statcode;
    int precision;
    std::vector<int> list;
    // Rows of shift -10, 0 and 1 of the four tables.
    std::vector<std::string> first, zero, one;
  };
  // Values carry one decimal less than the precision given: 5 prints 0.830174... as 0.8302, and 2
  // prints 1.0. With the list 5 and 7, the 0.8750 of code 3 must not appear anywhere.
  const std::vector<fit_case> cases = {
      {"every subbasin, four decimals", 2001, 5, {},
       {"lin. R-square\t-10" + none4 + none4 + none4, "log. R-square\t-10" + none4 + none4 + none4,
        "coeff.var.lin\t-10" + none4 + none4 + none4, "coeff.var.log\t-10" + none4 + none4 + none4},
       {"LIN. R-SQUARE\t0\t0.8750" + none4 + none4, "LOG. R-SQUARE\t0\t0.8302" + none4 + none4,
        "COEFF.VAR.LIN\t0\t0.8800" + none4 + none4, "COEFF.VAR.LOG\t0\t0.8508" + none4 + none4},
       {"lin. R-square\t1" + none4 + "\t1.0000" + none4, "log. R-square\t1" + none4 + none4 + none4,
        "coeff.var.lin\t1" + none4 + "\t1.0000" + none4, "coeff.var.log\t1" + none4 + none4 + none4}},
      {"listed subbasins, one decimal", 5001, 2, {5, 7},
       {"lin. R-square\t-10\t-9999.0\t-9999.0", "log. R-square\t-10\t-9999.0\t-9999.0",
        "coeff.var.lin\t-10\t-9999.0\t-9999.0", "coeff.var.log\t-10\t-9999.0\t-9999.0"},
       {"LIN. R-SQUARE\t0\t-9999.0\t-9999.0", "LOG. R-SQUARE\t0\t-9999.0\t-9999.0",
        "COEFF.VAR.LIN\t0\t-9999.0\t-9999.0", "COEFF.VAR.LOG\t0\t-9999.0\t-9999.0"},
       {"lin. R-square\t1\t1.0\t-9999.0", "log. R-square\t1\t-9999.0\t-9999.0",
        "coeff.var.lin\t1\t1.0\t-9999.0", "coeff.var.log\t1\t-9999.0\t-9999.0"}},
      {"total-only mode: labels alone", 1001, 5, {},
       {"lin. R-square\t-10", "log. R-square\t-10", "coeff.var.lin\t-10", "coeff.var.log\t-10"},
       {"LIN. R-SQUARE\t0", "LOG. R-SQUARE\t0", "COEFF.VAR.LIN\t0", "COEFF.VAR.LOG\t0"},
       {"lin. R-square\t1", "log. R-square\t1", "coeff.var.lin\t1", "coeff.var.log\t1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    diag_capture diag;
    subbasins z;
    example_sums sums;
    std::vector<int> list = c.list;
    list.insert(list.begin(), 0);
    const std::string file = diag.dir() / "q.txt";
    int error = -1;
    routstatistic s(error, &diag.log(), nullptr, 0, 0, z.table.data(), z.shares.data(), 3,
                    c.statcode, c.precision, file, nullptr, static_cast<int>(c.list.size()),
                    list.data());
    s.WriteHeader("Q", "routing", nullptr, 0);
    RunSteps(s, 2);
    s.WriteGoodnessOfFit(sums.lin, sums.log);
    s.Release();
    const std::vector<std::string> lines = Lines(file);
    // Header, the two buffered lines (written first), four tables of a
    // separator and 21 rows, a closing separator.
    ASSERT_EQ(lines.size(), 3u + 2u + 4u * 22u + 1u);
    EXPECT_EQ(lines[4].substr(0, 13), "2001\t 6\t15\t 2");
    for (int t = 0; t < 4; ++t) {
      const std::size_t top = 5 + 22 * t;
      EXPECT_EQ(lines[top], sep);
      EXPECT_EQ(lines[top + 1], c.first[t]);
      EXPECT_EQ(lines[top + 11], c.zero[t]);  // the eleventh row
      EXPECT_EQ(lines[top + 12], c.one[t]);
      for (int r = 1; r <= 21; ++r) {
        const std::string& row = lines[top + r];
        const std::string label = row.substr(0, row.find('\t'));
        const int shift = std::stoi(row.substr(label.size() + 1));
        // Rows run from shift -10 in row 1 to shift 10 in row 21.
        EXPECT_EQ(shift, r - 11);
        const std::string lower = c.first[t].substr(0, c.first[t].find('\t'));
        // Only the row of shift 0 has its label in capitals. Both spellings have the same length,
        // so the lower-case one tells how much to cut from the expected row.
        EXPECT_EQ(label, shift == 0 ? c.zero[t].substr(0, lower.size()) : lower);
      }
    }
    EXPECT_EQ(lines.back(), sep);
  }
}

// ---------------------------------------------------------------------------
// The Huagrahuma gauge series: 800 quarter-hour steps, observed discharge
// with gaps and a simulation delayed by three steps. A routing run over it,
// checked against an independent computation in exact arithmetic.

struct gauge_series {
  std::vector<double> obs, sim;
};

gauge_series ReadSeries() {
  gauge_series g;
  std::istringstream in(ReadFile(DataPath("core/routstat/gauge_series.tsv")));
  std::string header;
  // Skips the column titles, which would otherwise stop the numeric reading at once.
  std::getline(in, header);
  long step;
  double o, q;
  // Ends at the first row that does not parse, without an error; the test's check for 800 values
  // is what reveals a short read. The step number is read only to get past it.
  while (in >> step >> o >> q) {
    g.obs.push_back(o);
    g.sim.push_back(q);
  }
  return g;
}

// Gauge k's observations: all, none, or the first 40.
std::vector<double> GaugeObservations(const std::vector<double>& obs, int k) {
  // Starts as all gaps, which is already the complete result for gauge 2.
  std::vector<double> g(obs.size(), kMissing);
  int kept = 0;
  for (std::size_t t = 0; t < obs.size(); ++t) {
    if (obs[t] == kMissing) continue;
    // The comma ties the counter to the copy, so both happen only under the condition. Gaps were
    // skipped before, so gauge 3 keeps 40 real observations however many gaps lie between them.
    if (k == 1 || (k == 3 && kept < 40)) g[t] = obs[t], ++kept;
  }
  return g;
}

TEST(RoutStatistic, HuagrahumaRunMatchesIndependentFit) {
  if (!HaveProgram("python3")) GTEST_SKIP() << "python3 not installed";
  const gauge_series series = ReadSeries();
  ASSERT_EQ(series.obs.size(), 800u);
  const int n = static_cast<int>(series.obs.size());
  for (const auto& [statcode, precision] : std::vector<std::pair<int, int>>{{2004, 5}, {4003, 3}}) {
    SCOPED_TRACE(statcode);
    diag_capture diag;
    subbasins z;
    std::vector<statistics_registry> registry(kStatisticsRegistryRecords);
    const std::string file = diag.dir() / "q.txt";
    int error = -1;
    routstatistic s(error, &diag.log(), nullptr, 0, 0, z.table.data(), z.shares.data(), 3,
                    statcode, precision, file, nullptr, 0, nullptr);
    const int observed = s.WriteHeader("routed discharge [mm per subbasin] ", "routing",
                                       registry.data(), kStatisticsRegistryCapacity);
    // The registry starts empty, so the table takes record 0 and the observed discharge record 1.
    ASSERT_EQ(observed, 1);

    std::vector<std::vector<double>> obs(4), sim(4);
    for (int k = 1; k <= 3; ++k) {
      obs[k] = GaugeObservations(series.obs, k);
      // Gauge k gets k times the simulated series, so the three columns differ and a swapped
      // column would not match.
      for (double q : series.sim) sim[k].push_back(k * q);
    }
    for (int t = 0; t < n; ++t) {
      s.BeginStep();
      for (int k = 1; k <= 3; ++k) {
        s.AddValue(0, 0, k, sim[k][t], 1.0);
        // Gaps are handed over as they are, with the missing value in place of an observation.
        registry[observed].current_values[k] = obs[k][t];
      }
      // Hours run from 1 to 24: t = 23 is day 1, hour 24, and t = 24 is day 2, hour 1. The day
      // simply counts on, up to day 34, hour 8 for t = 799, without a change of month.
      s.EndRoutingStep(2001, 1, 1 + t / 24, t % 24 + 1);
    }
    EXPECT_EQ(s.ObservedDescriptor().current_values[1], series.obs.back());

    std::vector<std::vector<fit_sums>> linear(kFitShifts, std::vector<fit_sums>(4)),
        logarithmic = linear;
    const fit_sums* lin[kFitShifts];
    const fit_sums* log[kFitShifts];
    for (int e = 0; e < kFitShifts; ++e) {
      for (int k = 1; k <= 3; ++k) {
        linear[e][k] = Accumulate(obs[k], sim[k], e - kMaxFitShift, kLinear);
        logarithmic[e][k] = Accumulate(obs[k], sim[k], e - kMaxFitShift, kLog);
      }
      lin[e] = linear[e].data();
      log[e] = logarithmic[e].data();
    }
    // The simulation lags three steps behind: the best fit lies at shift 3.
    int best = 0;
    // Gauge 1 decides, as it has all observations and the unscaled simulation. The strict
    // comparison keeps the smallest shift on a tie.
    for (int e = 0; e < kFitShifts; ++e)
      if (FitMeasures(linear[e][1]).r_square > FitMeasures(linear[best][1]).r_square) best = e;
    EXPECT_EQ(best - kMaxFitShift, 3);

    s.WriteGoodnessOfFit(lin, log);
    s.Release();

    // Runs after Release so that the program finds the complete file. The gauge names must keep
    // the order of indices 1, 2 and 3 in GaugeObservations.
    const auto check = RunShell("python3 '" + DataPath("core/routstat/fit_check.py") +
                                "' --series '" + DataPath("core/routstat/gauge_series.tsv") +
                                "' --table '" + file + "' --statcode " + std::to_string(statcode) +
                                " --precision " + std::to_string(precision) +
                                " --gauges full,none,first40");
    EXPECT_EQ(check.exit_code, 0) << check.output;
    // The expected number is that of full intervals, by integer division: 800 / 4 = 200 lines for
    // 2004 and 800 / 3 = 266 for 4003, where the last two steps fill no interval.
    EXPECT_EQ(check.output, "ok " + std::to_string(n / (statcode % 1000)) + "\n");
  }
}

}  // namespace
}  // namespace tavro
