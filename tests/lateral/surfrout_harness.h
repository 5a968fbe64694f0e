// Surface routing on a small grid for the module's tests: the grids the
// constructor binds, a land-use table, the section text, and an impermeable
// soil that gives the module rain plus the water it left on the cells.
#pragma once

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/gridstore.h"
#include "core/memhandl.h"
#include "core/zonestat.h"
#include "lateral/surfrout.h"
#include "support/diag_capture.h"
#include "support/module_world.h"
#include "support/test_support.h"
#include "tables/landuse.h"

namespace tavro::test {

// Marks cells outside the catchment. The loops compare with == and no tolerance, so a zone
// function must return exactly this value to exclude a cell.
inline constexpr double kSrNodata = -9999;

// The defaults describe a flat 3 x 3 grid in zone 1 without river cells. A test changes only the
// fields it is about before it builds the harness.
struct surfrout_options {
  int nrows = 3;
  int ncols = 3;
  double cellsize = 20;
  int method = 2;
  double time_step = 15;  // minutes
  int sub_steps = 15;
  double min_sub = 5;  // s
  double max_sub = 20;
  double concentration = 1;
  int velocity_steps = 50;
  int readgrid = 0;
  // An empty string drops this line from the section text, so the storage file name then follows
  // the readgrid line directly.
  std::string key19 = "storstat.stat 0 free text after the code";
  std::string storage_name = "storage.ftz";
  // Land use: cultivation "other", n 0.015.
  std::string landuse_items =
      "RootDist = 0; TReduWet = 1; HReduDry = 3.45; LimitReduWet = 0; SR_cultivation = other; "
      "SR_K_ST = 66.667;";
  double alt_dep = 0;  // days per metre by which the fixpoints move
  std::function<double(int, int)> elevation = [](int, int) { return 0.0; };
  std::function<double(int, int)> zone = [](int, int) { return 1.0; };
  std::function<bool(int, int)> river = [](int, int) { return false; };
  std::function<double(int, int)> flow_times;  // none: no "flow_times" grid
  std::function<double(int, int)> landuse = [](int, int) { return 1.0; };
  bool glacier = false;
  int response_units = 0;
  // Works only for grids that go through Add. The zone grid and the elevation are registered
  // directly and cannot be left out this way.
  std::vector<std::string> omit;  // grids not registered
  // The number becomes one digit of the tracer id, so values above 9 would no longer give a digit.
  int tracers = 0;
  bool silting_up_stores = false;  // the silting-up model's tracer stores exist
  // Tracer concentration of the rain (and the soil's interflow) per cell.
  std::function<double(int, int)> rain_concentration = [](int, int) { return 1.0; };
};

// Order of use: construct, call Make until it returns 0, then call Step as often as needed. The
// water left in storage carries over from one sub-step and one step to the next.
class surfrout_harness : public module_world {
 public:
  explicit surfrout_harness(const surfrout_options& o) : o_(o) {
    // The member old_cwd is initialised before this body runs, so it already holds the former
    // directory when the process moves into the capture directory.
    std::filesystem::current_path(cap.dir().path());
    Open(o.nrows, o.ncols, cap.log(), cap.dir().path(), "SurfaceRoutingModel", o.cellsize);
    landuse.resize(2);
    landuse[0].SetCode(1);
    // The land use goes into entry 1 and has code 1, which matches the default land-use grid of
    // 1.0 in every cell.
    landuse[1].ReadBlockEntry(
        cap.log(),
        "1 plane method = VariableDayCount {\n" + o.landuse_items +
            "\nJulDays = 1 120 240 366;\nAlbedo = 0.2 0.2 0.2 0.2; rsc = 70 60 60 70; LAI = 1 3 3 "
            "1; Z0 = 0.1 0.1 0.1 0.1;\nVCF = 0.8 0.9 0.9 0.8; RootDepth = 0.3 0.3 0.3 0.3; "
            "AltDep = " + AltDep(o.alt_dep) + ";\nSR_StemDiameter = 0.005 0.005 0.005 0.005;\nSR_ResidCovrg = 0.3 "
            "0.3 0.3 0.3;\n}\n",
        "VariableDayCount");
    zones = Grid(o.zone);
    // Indices 1 and 2 are given by hand. Add takes the first free index afterwards, so these two
    // must not collide with its choices.
    Register(1, "zonegrid_soilmodel", zones);
    elevation = Grid(o.elevation);
    Register(2, "elevation", elevation);
    Add("landuse1", Grid(o.landuse));
    Add("vegetation_coverage_degree1", Grid(1.0));
    Add("soil_types", Grid(1.0));
    storage = Add("SurfStorSiltingUp", Grid(0.0));
    directflow = Add("directflow", Grid(0.0));
    interflow = Add("interflow", Grid(0.0));
    // River cells get depth and width 1, all others 0. The same predicate later decides in
    // StepBody which cells count as delivered water.
    auto river = [&](int r, int c) { return o_.river(r, c) ? 1.0 : 0.0; };
    Add("river_depth", Grid(river));
    Add("river_width", Grid(river));
    Add("river_links", Grid([&](int r, int c) { return o_.zone(r, c); }));
    if (o.flow_times) Add("flow_times", Grid(o.flow_times));
    if (o.glacier) Add("GlacierCodes", Grid(0.0));
    // Tracers are numbered from 1, so the table has one unused slot at 0. The concentration
    // vectors are filled by push_back and hold tracer t at t - 1.
    tracer_table.resize(static_cast<std::size_t>(o.tracers) + 1);
    for (int t = 1; t <= o.tracers; ++t) {
      tracer_entry& e = tracer_table[static_cast<std::size_t>(t)];
      e.id[0] = 's';
      e.id[1] = 'a';
      e.id[2] = static_cast<char>('0' + t);
      e.evaporating = t % 2;
      // Odd tracers get 1 and even ones 0, so a run with two tracers covers both settings.
      e.statext = "tab";
      e.gridext = "asc";
      const std::string n = std::to_string(t);
      conc_qd.push_back(Add("_CONC_QD_" + n + "_", Grid(0.0)));
      conc_qi.push_back(Add("_CONC_QI_" + n + "_", Grid(o.rain_concentration)));
      if (o.silting_up_stores)
        silt.push_back(Add("concstor_tracer_" + n + "_SiltingUpModel", Grid(0.0)));
    }
    // Cells outside the catchment are nodata in every grid of the store.
    for (int r = 1; r <= o.nrows; ++r)
      for (int c = 1; c <= o.ncols; ++c)
        if (zones[r][c] == kSrNodata) storage[r][c] = directflow[r][c] = kSrNodata;
    // The ranking has to come first: SetZones takes its tables, and the zone count sizes the
    // runoff arrays below.
    ranking = RankZoneGrid(zones, o.nrows, o.ncols, ranges.data(), kSrNodata, nullptr, o.cellsize);
    values.landuse_table = landuse.data();
    values.sub_steps = o.sub_steps;
    SetZones(ranking.table.data(), ranking.code_index.data(), ranking.zone_count,
             ranking.largest_code);
    values.response_units = o.response_units;
    kelsqd.assign(static_cast<std::size_t>(ranking.zone_count) + 1, 0.0);
    kelsqi.assign(static_cast<std::size_t>(ranking.zone_count) + 1, 0.0);
    // Both dimensions have one extra slot, so tracers and zones can be indexed from 1.
    qbb_values.assign(static_cast<std::size_t>(o.tracers) + 1,
                      std::vector<double>(static_cast<std::size_t>(ranking.zone_count) + 1, 0.0));
    // qbb keeps raw pointers into the inner vectors, so qbb_values must not be resized after this
    // loop.
    for (auto& v : qbb_values) qbb.push_back(v.data());
  }
  // The module is released while the grids and arrays it was given still exist. The old directory
  // is restored here because cap, which owns the working directory, is destroyed only after this
  // body.
  ~surfrout_harness() {
    if (model) model->ReleaseModule();
    model.reset();
    std::filesystem::current_path(old_cwd);
  }
  static std::string AltDep(double a) {
    // std::to_string writes six decimals, so 0.5 becomes 0.500000, and a value below about 5e-7
    // becomes zero. It is repeated four times, once for each day in JulDays.
    const std::string v = std::to_string(a);
    return v + " " + v + " " + v + " " + v;
  }
  // A copy would hold pointers into the vectors of the original, so copying is ruled out.
  surfrout_harness(const surfrout_harness&) = delete;
  surfrout_harness& operator=(const surfrout_harness&) = delete;

  // Registers g as the world does, with a file name.
  void Register(int index, const std::string& name, grid g) {
    // The qualified name is needed: this method hides the base one, and a plain call would recurse
    // without end.
    module_world::Register(index, name, g);
    store[index].file_name = name + ".asc";
  }
  grid Add(const std::string& name, grid g) {
    for (const auto& omitted : o_.omit)
      if (omitted == name) return g;
    // An omitted grid is returned without being registered, so the harness can still read and
    // write it through its handle.
    Register(store.FirstFreeIndex(), name, g);
    return g;
  }

  std::string SectionText() const {
    std::ostringstream s;
    // 17 significant digits let a double survive the way through text unchanged.
    s.precision(17);
    s << "[SurfaceRoutingModel]\n1 flow control\n"
      << o_.time_step << " time step\n"
      << o_.method << " method for flowpath-calculation\n"
      << "qdsr.stat 0 QDSR\nqisr.stat 0 QISR\nqbsr.stat 0 QBSR\nqgsr.stat 0 QGSR\n"
      << "vel.stack velocity stack\n0 writecode\nflux.stack fluxes stack\n0 writecode\n"
      << "0.0001 A_NL error\n10 A_NL steps\n1e-6 velocity error\n"
      << o_.velocity_steps << " velocity steps\n"
      << o_.min_sub << " minimum sub time step\n"
      << o_.max_sub << " maximum sub time step\n"
      << "0.0 crop depth\n"
      << o_.concentration << " Concentration factor\n"
      << o_.readgrid << " readgrid\n";
    if (!o_.key19.empty()) s << o_.key19 << "\n";
    s << o_.storage_name << " storage content file\n\n[unsatzon_model]\n0\n";
    return s.str();
  }

  // Constructs the module (again); 0 on success. The set-up of the tracers
  // (zones, runoff arrays) follows when construction succeeded.
  int Make(const std::string& text = "") {
    // An earlier module is released before its successor is built. The harness does not reset its
    // grids here, so their contents stay as the last run left them.
    if (model) model->ReleaseModule();
    model.reset();
    WriteFile(values.control_file_path, text.empty() ? SectionText() : text);
    // Starts as a failure, so a constructor that never sets the code is not taken for a success.
    int error = -1;
    model = std::make_unique<surfaceroutingclass>(error, values, registry.data(),
                                                  kStatisticsRegistryCapacity);
    if (error != 0) return error;
    model->SetKelsqd(kelsqd.data());
    model->SetKelsqi(kelsqi.data());
    model->SetQBb(qbb.data());
    model->InitTracers(error, o_.tracers, tracer_table.data(), registry.data(),
                       kStatisticsRegistryCapacity);
    if (error == 0) model->SetInitialised(1);
    // With silting_up_stores the constructor has already filled silt from registered grids.
    // Otherwise the handles come from the module, which has them only after InitTracers.
    if (error == 0 && silt.empty())
      for (int t = 1; t <= o_.tracers; ++t) silt.push_back(model->SiltingUpTracerStore(t));
    return error;
  }

  // One time step: per sub-step the soil gives rain(r, c) mm plus what stayed
  // on the cell; delivered[j] sums "directflow" on river cells after the
  // sub-step j (mm, cells weighted 1).
  std::vector<double> Step(const std::function<double(int, int)>& rain, int threads = 0,
                           model_date date = {1, 1, 6, 2000}) {
    // The thread count is global to the process, so it is restored on normal return and when an
    // int code is thrown. A threads value of 0 leaves it alone.
    const int saved = omp_get_max_threads();
    if (threads > 0) omp_set_num_threads(threads);
    std::vector<double> delivered;
    try {
      StepBody(rain, date, delivered);
    } catch (int code) {
      if (threads > 0) omp_set_num_threads(saved);
      // Records the code and the diagnostics as a test failure, then rethrows so that the test
      // does not go on with a half-finished step.
      ADD_FAILURE() << "the step ended with " << code << ":\n" << ReadFile(cap.dir() / "diag.xml");
      throw;
    }
    if (threads > 0) omp_set_num_threads(saved);
    return delivered;
  }

  void StepBody(const std::function<double(int, int)>& rain, model_date date,
                std::vector<double>& delivered) {
    model->BeginTimeStep(date.hour, date.day, date.month, date.year);
    for (int j = 1; j <= o_.sub_steps; ++j) {
      std::vector<double> mass_in(static_cast<std::size_t>(o_.tracers) + 1, 0.0);
      for (int r = 1; r <= o_.nrows; ++r)
        for (int c = 1; c <= o_.ncols; ++c) {
          // Without this skip, the value -9999 would enter the water and tracer sums.
          if (zones[r][c] == kSrNodata) continue;
          const double p = rain(r, c), left = storage[r][c];
          // With 2 mm of rain and 1 mm left over, directflow becomes 3 mm. If the rain has
          // concentration 1 and the leftover 0.4, the mass is 2.4 and the mixed concentration 0.8.
          directflow[r][c] = p + left;
          // The impermeable soil mixes the rain with what it took back.
          for (int t = 1; t <= o_.tracers; ++t) {
            const std::size_t u = static_cast<std::size_t>(t) - 1;
            const double mass = p * o_.rain_concentration(r, c) + left * silt[u][r][c];
            // A dry cell gets concentration 0 instead of a division by zero.
            conc_qd[u][r][c] = directflow[r][c] > 0 ? mass / directflow[r][c] : 0.0;
            mass_in[static_cast<std::size_t>(t)] += mass;
          }
        }
      model->RunStep(date.hour, date.day, date.month, date.year);
      for (int t = 1; t <= o_.tracers; ++t) {
        const std::size_t u = static_cast<std::size_t>(t) - 1;
        double out = 0;
        for (int r = 1; r <= o_.nrows; ++r)
          for (int c = 1; c <= o_.ncols; ++c) {
            if (zones[r][c] == kSrNodata) continue;
            // After the sub-step, tracer mass is counted in directflow on river cells and in
            // storage on the others. The total is compared with the mass put in before RunStep.
            out += o_.river(r, c) ? directflow[r][c] * conc_qd[u][r][c] : storage[r][c] * silt[u][r][c];
          }
        const double in = mass_in[static_cast<std::size_t>(t)];
        // The tiny lower bound avoids 0 / 0 when no tracer entered. The maximum runs over all
        // tracers, sub-steps and steps of this harness.
        worst_tracer_error = std::max(worst_tracer_error, std::fabs(out - in) / std::max(in, 1e-300));
      }
      double sum = 0;
      for (int r = 1; r <= o_.nrows; ++r)
        for (int c = 1; c <= o_.ncols; ++c)
          if (zones[r][c] != kSrNodata && o_.river(r, c)) sum += directflow[r][c];
      // One entry per sub-step: river cells holding 3 mm and 1 mm add 4. The sum is neither
      // averaged nor multiplied by the cell area.
      delivered.push_back(sum);
    }
    model->EndTimeStep(date.hour, date.day, date.month, date.year);
  }

  surfrout_options o_;
  diag_capture cap;
  std::filesystem::path old_cwd = std::filesystem::current_path();
  std::vector<landuse_entry> landuse;
  zone_ranking ranking;
  grid zones = nullptr, elevation = nullptr, storage = nullptr, directflow = nullptr;
  grid interflow = nullptr;
  std::vector<double> kelsqd, kelsqi;
  std::vector<tracer_entry> tracer_table;
  std::vector<grid> conc_qd, conc_qi, silt;  // tracers 1..T at 0..T-1
  double worst_tracer_error = 0;  // relative tracer mass error of a sub-step
  std::vector<std::vector<double>> qbb_values;
  std::vector<double*> qbb;
  // Declared last, so it would be destroyed before the vectors above whose data pointers it was
  // given.
  std::unique_ptr<surfaceroutingclass> model;
};

}  // namespace tavro::test
