// The Ammer example with surface routing on for its first week (15 to 21
// April 2013): river cells from the channel network (value 10 of the
// project's network grid, 1,597 cells; illustrative depth 0.5 m and width
// 5 m), "river_links" the cell's subbasin code, "SurfStorSiltingUp"
// declared; the soil model on. A checking surface routing records every
// sub-step's closure (runoff taken = delivered + left on the cells), its
// water balance per step and QGSR = QDSR + QISR + QBSR.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>

#include "core/errcodes.h"
#include "core/modapuzr_examples_fixture.h"
#include "core/waterbal.h"
#include "lateral/surfrout.h"
#include "support/test_support.h"

namespace tavro::test {
namespace {

// Runs a one-week basin simulation with a surface routing that checks itself, then adds up the
// runoff tables it wrote. The test edits the control text, then passes the run a factory that
// builds the checking class in place of the plain one. After each call to its base class, the
// checking class updates a record owned by the test. Factory and routing hold that record by
// reference, so it must outlive the run; the test reads it afterwards.
struct surfrout_record {
  bool set_up = false;  // constructed, on, without error
  long sub_steps = 0;
  long steps = 0;
  double worst_sub_step = 0;  // relative closure error of a sub-step
  double worst_qg = 0;        // |Qg - (QDd + QIi + QBb)| of a subbasin
  // Starts true and is combined with each step's result by "and", so one step that fails to close
  // keeps it false for the rest of the run.
  bool balance_closes = true;
};

class checking_surface_routing : public surfaceroutingclass {
 public:
  checking_surface_routing(surfrout_record& record, int& error, const shared_run_values& values,
                           statistics_registry* registry, int capacity)
      : surfaceroutingclass(error, values, registry, capacity), record_(record) {
    // The base constructor has finished here, so error and the flow control already show the
    // outcome of its set-up.
    record_.set_up = error == 0 && GetFlowControl() != 0;
  }
  void RunStep(long hour, long day, long month, long year) override {
    surfaceroutingclass::RunStep(hour, day, month, year);
    if (GetFlowControl() == 0) return;
    // Read after the base call, because the sums describe the sub-step that has just been
    // computed.
    const sub_step_sums& s = LastSubStepSums();
    ++record_.sub_steps;
    // The residual is taken relative to the runoff taken in: 2 taken, 1.5 delivered and 0.499 left
    // give 0.001 / 2 = 0.0005. The floor keeps the divisor above zero in a sub-step without
    // runoff.
    record_.worst_sub_step = std::max(
        record_.worst_sub_step,
        std::fabs(s.taken - s.delivered - s.left) / std::max(s.taken, kBalanceScaleFloor));
  }
  void EndTimeStep(long hour, long day, long month, long year) override {
    surfaceroutingclass::EndTimeStep(hour, day, month, year);
    if (GetFlowControl() == 0) return;
    ++record_.steps;
    record_.balance_closes = record_.balance_closes && Balance()->Report().Closes(kBalanceTolerance);
  }

 private:
  surfrout_record& record_;
};

// Overrides the creation of the surface routing here and leaves the rest of module_factory as it
// is.
class surfrout_factory : public module_factory {
 public:
  explicit surfrout_factory(surfrout_record& record) : record_(record) {}
  std::unique_ptr<surfaceroutingclass> MakeSurfaceRouting(int& error,
                                                          const shared_run_values& values,
                                                          statistics_registry* registry,
                                                          int capacity) override {
    return std::make_unique<checking_surface_routing>(record_, error, values, registry, capacity);
  }

 private:
  surfrout_record& record_;
};

// The edits that make the variant of ammer.ctl; false when a line to edit
// is not there.
bool SwitchSurfaceRoutingOn(std::string& control) {
  // The count rises from 7 to 11 for the four grid lines inserted below; the two must change
  // together. The captured whitespace is put back by $1.
  control = std::regex_replace(control, std::regex(R"(\[standard_grids\]\n7(\s))"),
                               "[standard_grids]\n11$1");
  const std::string last_grid = "root_depth1.asc  root_depth1  fillcode = 0  readcode = 0  "
                                "defaultValue = 0  writecode = 74\n";
  const std::string off = "[SurfaceRoutingModel]\n0       flow control: off\n60      time step, minutes\n";
  // Both texts must match to the character, spaces included. They are tested before the
  // replacements because replace throws when given npos as its position.
  if (control.find(last_grid) == std::string::npos || control.find(off) == std::string::npos)
    return false;
  // The replacement begins with the matched line itself, so this works as an insertion after it.
  control.replace(control.find(last_grid), last_grid.size(),
                  last_grid +
                      "river_depth.asc  river_depth  fillcode = 0  writecode = 0\n"
                      "river_width.asc  river_width  fillcode = 0  writecode = 0\n"
                      "subbasins.asc  river_links  fillcode = 0  writecode = 0\n"
                      "surfstor.asc  SurfStorSiltingUp  fillcode = 0  readcode = 0  "
                      "defaultValue = 0  writecode = 0\n");
  control = std::regex_replace(control, std::regex(R"(\[unsatzon_model\]\n0(\s))"),
                               "[unsatzon_model]\n1$1");
  // The position is searched afresh, since the insertion above may have shifted the text. The four
  // tables named here for QDSR, QISR, QBSR and QGSR are the ones the test reads back.
  control.replace(control.find(off), off.size(),
                  "[SurfaceRoutingModel]\n"
                  "1       flow control: on\n"
                  "60      time step, minutes\n"
                  "1       method for flowpath-calculation: terrain, several directions\n"
                  "qdsr.stat 2001   QDSR\n"
                  "qisr.stat 2001   QISR\n"
                  "qbsr.stat 2001   QBSR\n"
                  "qgsr.stat 2001   QGSR\n"
                  "srvelocity.stk   velocity stack\n"
                  "0                its writecode\n"
                  "srfluxes.stk     fluxes stack\n"
                  "0                its writecode\n"
                  "0.001            maximum iteration error for A_NL, m\n"
                  "10               maximum iteration steps for A_NL\n"
                  "0.0001           maximum iteration error for velocity, m/s\n"
                  "20               maximum iteration steps for velocity\n"
                  "60               minimum sub time step, s\n"
                  "600              maximum sub time step, s\n"
                  "0.05             minimum flow depth for crop roughness, m\n"
                  "1                Concentration factor\n"
                  "0                read control parameter for storage grids\n"
                  "srstorage.stat 2001  surface storage statistics\n"
                  "storage.ftz      name of the storage content file\n");
  return true;
}

TEST(examples_run, AmmerSurfaceRoutingWeekClosesAndAddsUpItsRunoff) {
  diag_capture cap;
  ammer_copy basin(cap);
  basin.EndOn(21, 4);
  ASSERT_TRUE(SwitchSurfaceRoutingOn(basin.control));
  surfrout_record record;
  surfrout_factory factory(record);
  // The application ends its set-up by throwing its code.
  const std::filesystem::path cwd = std::filesystem::current_path();
  // Starts at -1 so that it cannot pass for the success code 0 before the run has set it.
  int code = -1;
  try {
    code = basin.Run(factory);
  } catch (int thrown) {
    code = thrown;
    // A throw leaves Run early, so the directory saved before the run is restored here.
    std::filesystem::current_path(cwd);
  }
  EXPECT_TRUE(cap.Find(kFatal, "SurfaceRouting").empty());
  EXPECT_TRUE(record.set_up);
  // Stops the test on a failed run, because the checks below need its results; the diagnostics are
  // printed as the reason.
  ASSERT_EQ(code, 0) << ReadFile(cap.dir() / "diag.xml");
  EXPECT_EQ(record.steps, 7 * 24);
  EXPECT_LT(record.worst_sub_step, 1e-12);
  EXPECT_TRUE(record.balance_closes);
  // QGSR = QDSR + QISR + QBSR per line and subbasin, to their decimals.
  const auto table = [&](const char* name) { return ReadFile(basin.basin() / "output" / name); };
  const std::string qg = table("qgsr.stat");
  EXPECT_FALSE(qg.empty());
  std::istringstream g(qg), d(table("qdsr.stat")), i(table("qisr.stat")), b(table("qbsr.stat"));
  std::string lg, ld, li, lb;
  long lines = 0;
  // The tables are paired line by line by position, and reading ends with the shortest of them.
  while (std::getline(g, lg) && std::getline(d, ld) && std::getline(i, li) && std::getline(b, lb)) {
    std::istringstream sg(lg), sd(ld), si(li), sb(lb);
    std::vector<double> vg, vd, vi, vb;
    // Extraction stops at the first token that is not a number, so a line starting with a word
    // gives an empty vector.
    for (double x; sg >> x;) vg.push_back(x);
    for (double x; sd >> x;) vd.push_back(x);
    for (double x; si >> x;) vi.push_back(x);
    for (double x; sb >> x;) vb.push_back(x);
    if (vg.size() < 5 || vg.size() != vd.size()) continue;  // header lines
    ++lines;
    // The first four columns are skipped and the rest compared one by one. The tolerance allows
    // for rounding in the printed values: 0.01235 against 0.01 + 0.002 + 0.00034 differs by
    // 0.00001 and passes.
    for (std::size_t k = 4; k < vg.size(); ++k) EXPECT_NEAR(vg[k], vd[k] + vi[k] + vb[k], 2e-5);
  }
  // Makes sure the loop really compared 168 hourly lines; with empty tables it would have checked
  // nothing.
  EXPECT_EQ(lines, 7 * 24);
}

}  // namespace
}  // namespace tavro::test
