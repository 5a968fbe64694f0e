// A soil model on a small grid for the column computation's tests: the
// grids the constructor binds, a soil and land-use table, the section text,
// and helpers to run sub-steps and to read a cell's column.
#pragma once

#include <gtest/gtest.h>
#include <omp.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/gridstore.h"
#include "core/memhandl.h"
#include "core/zonestat.h"
#include "settings/irrigtab.h"
#include "settings/spinup.h"
#include "soil/unsatzon.h"
#include "soil/unsatzon_richards.h"
#include "support/diag_capture.h"
#include "support/module_world.h"
#include "support/test_support.h"
#include "tables/landuse.h"
#include "tables/soiltab.h"

namespace tavro::test {

inline constexpr double kHarnessNodata = -9999;

// Two snapshots of a run equal bit for bit (the first five differences named).
inline void ExpectBitwiseEqual(const std::vector<double>& a, const std::vector<double>& b,
                               const char* what) {
  ASSERT_EQ(a.size(), b.size());
  std::size_t differ = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0 && differ++ < 5)
      ADD_FAILURE() << what << ": value " << i << " is " << a[i] << ", not " << b[i];
  EXPECT_EQ(differ, 0u) << what;
}

// A soil type with the same van Genuchten parameters in every layer.
inline std::string SoilBlock(int code, int layers, double thickness, double ksat, double theta_sat,
                             double theta_res, double alpha, double n,
                             const std::string& extra = "") {
  std::ostringstream s;
  s.precision(17);
  s << code << " soil" << code << " {\n method = MultipleHorizons;\n layers = " << layers
    << ";\n ksat = " << ksat << ";\n theta_sat = " << theta_sat << ";\n theta_res = " << theta_res
    << ";\n alpha = " << alpha << ";\n Par_n = " << n << ";\n Par_tau = 0.5;\n thickness = "
    << thickness << ";\n" << extra << "}";
  return s.str();
}

// Miller et al. (1998) loam.
inline std::string LoamBlock(int code = 1, int layers = 10, const std::string& extra = "") {
  return SoilBlock(code, layers, 0.1, 2.8935e-6, 0.43, 0.078, 3.6, 1.56, extra);
}

// One loam column of n layers of 0.1 m below a surface at 100 m, every
// layer at theta, for the Richards and river operators alone.
struct loam_column {
  explicit loam_column(int layers, double theta_all) : n(layers), work(MakeColumnWork(layers, 1)) {
    soil.ReadBlockEntry(nullptr, LoamBlock(1, layers));
    z.assign(static_cast<std::size_t>(n) + 1, 100);
    for (int j = 1; j <= n; ++j) z[static_cast<std::size_t>(j)] = 100 - 0.1 * j;
    theta.assign(static_cast<std::size_t>(n) + 1, theta_all);
    heads.assign(static_cast<std::size_t>(n) + 1, 0);
    q_down.assign(static_cast<std::size_t>(n) + 1, 0);
    for (int j = 0; j <= n; ++j) work.theta_start[j] = work.theta_iterate[j] = theta_all;
    col.n = n;
    col.soil = &soil;
    col.z = z.data();
    col.dz = soil.thickness.data();
    col.ksat = soil.ksat.data();
    col.theta = theta.data();
    col.heads = heads.data();
    col.q_down = q_down.data();
    col.work = &work;
  }
  int n;
  soil_entry soil;
  soil_column_work work;
  std::vector<double> z, theta, heads, q_down;
  richards_column col;
};

// A soil model whose sub-step leaves given runoff (mm per sub-step) in every
// catchment cell instead of computing the columns: for the booking, the
// flow-time zones and the storages, whose oracles need known runoff.
class fixed_runoff_model : public unsatzonmodellklasse {
 public:
  using unsatzonmodellklasse::unsatzonmodellklasse;
  double direct = 0, interflow = 0, baseflow = 0;
  void ComputeCells(long, long, long, long) override {
    grid d = Named("directflow"), i = Named("interflow"), b = StateGrid(kStateBaseflow);
    for (int r = 1; r <= nrows_; ++r)
      for (int c = 1; c <= ncols_; ++c) {
        if (zone_grid_[r][c] == nodata_value_) continue;
        d[r][c] = direct;
        i[r][c] = interflow;
        b[r][c] = baseflow;
      }
  }

 private:
  grid Named(const char* name) { return Record(FindGrid(name, false))->data; }
};

struct harness_options {
  bool fixed_runoff = false;  // the model is a fixed_runoff_model
  int nrows = 1;
  int ncols = 1;
  int method = 2;
  int pond = 0;
  int surface_water = 0;  // surface water interaction parameter
  int sub_steps = 1;
  double time_step = 60;     // minutes
  double min_step = 60;      // s, method 3
  double kelsqlat = 50;      // m
  double q0 = 0;             // mm per step
  double snow_fraction = 0;  // share of the input on snow that runs off
  double density = 0;        // drainage density
  int readgrid = 0;
  std::vector<std::string> soils = {LoamBlock()};
  // Land use: RootDist, TReduWet, HReduDry, LimitReduWet.
  std::string landuse_items = "RootDist = 0; TReduWet = 1; HReduDry = 3.45; LimitReduWet = 0;";
  std::string after;  // further sections of the control file
  std::string control_point = "0 0";
  int statcode = 0;  // of every statistics line (0: no tables)
  // The irrigation table (entries 0..count; not owned), or none; with it the
  // test registers "irrigation_codes" before Make.
  irrigation_entry* irrigation = nullptr;
};

class column_harness : public module_world {
 public:
  explicit column_harness(const harness_options& o) : o_(o) {
    std::filesystem::current_path(cap.dir().path());
    Open(o.nrows, o.ncols, cap.log(), cap.dir().path(), "unsatzon_model");
    soil.resize(o.soils.size() + 1);
    soil[0].code = static_cast<int>(o.soils.size());
    for (std::size_t i = 0; i < o.soils.size(); ++i) soil[i + 1].ReadBlockEntry(nullptr, o.soils[i]);
    landuse.resize(2);
    landuse[0].SetCode(1);
    landuse[1].ReadBlockEntry(
        cap.log(),
        "1 crop method = VariableDayCount {\n" + o.landuse_items +
            "\nJulDays = 1 120 240 366;\nAlbedo = 0.2 0.2 0.2 0.2; rsc = 70 60 60 70; LAI = 1 3 3 "
            "1; Z0 = 0.1 0.1 0.1 0.1;\nVCF = 0.8 0.9 0.9 0.8; RootDepth = 0.3 0.3 0.3 0.3; "
            "AltDep = 0 0 0 0;\n}\n",
        "VariableDayCount");
    zones = Grid(1);
    Register(1, "zonegrid_soilmodel", zones);
    elevation = Grid(0);
    Register(2, "elevation", elevation);
    soil_types = Grid(1);
    Register(3, "soil_types", soil_types);
    for (const char* name :
         {"landuse1", "leaf_area_index1", "SurfaceCanopyResistance1",
          "SurfaceIntercepResistance1", "RoughnessLength1", "real_transpiration0",
          "real_transpiration1", "SurfaceEvaporationResistance", "albedo", "real_evaporation"})
      Register(store.FirstFreeIndex(), name, Grid(name == std::string("landuse1") ? 1 : 0));
    root_depth = Add("root_depth1", 0.3);
    coverage = Add("vegetation_coverage_degree1", 1);
    pot_transpiration0 = Add("pot_transpiration0", 0);
    pot_transpiration = Add("pot_transpiration1", 0);
    potential_evaporation = Add("potential_evaporation", 0);
    slope = Add("slope_angle", 0);
    if (o.pond == 1) {
      max_ponding = Add("max_ponding_storage", 0);
      pond_limit = Grid(0.02);
    }
    input = Grid(0);
    values.soil_table = soil.data();
    values.landuse_table = landuse.data();
    values.sub_steps = o.sub_steps;
    values.write_double_grids = true;
  }
  ~column_harness() {
    if (model) model->ReleaseModule();
    model.reset();
    std::filesystem::current_path(old_cwd);
  }
  column_harness(const column_harness&) = delete;
  column_harness& operator=(const column_harness&) = delete;

  grid Add(const std::string& name, double value) { return Register(name, Grid(value)); }
  void Fill(grid g, double value) {
    for (int r = 1; r <= o_.nrows; ++r)
      for (int c = 1; c <= o_.ncols; ++c) g[r][c] = value;
  }

  std::string SectionText() const {
    std::ostringstream s;
    s.precision(17);
    s << "[unsatzon_model]\n1 flow control\n" << o_.time_step << " time step\n"
      << o_.method << " method\n" << o_.surface_water << " surface water\n" << o_.pond
      << " pond\n0 drainage\n0 clay\n1e-8 k_sat clay\n2 ini_gw_level\n";
    for (int i = 0; i < 16; ++i) s << "stat" << i << ".stat " << o_.statcode << " statistics\n";
    for (int i = 0; i < 24; ++i) s << "grid" << i << ".bin name\n0 writecode\n";
    s << o_.control_point << " control point\n";
    for (int i = 0; i < 6; ++i) s << "point" << i << ".txt single point\n";
    s << "1 codes\n1 kelsqd\n1 kelsqi\n"
      << o_.density << " density\n"
      << o_.kelsqlat << " kelsqlat\n"
      << o_.q0 << " Q0\n"
      << o_.snow_fraction << " snow\n"
      << o_.readgrid << " readgrid\nstorage.ftz storage file\n";
    if (o_.method == 3) s << o_.min_step << " minimum step\nsub.stat 0 stat\nsub.bin grid\n0 wc\n";
    return s.str() + "\n" + o_.after;
  }

  // Constructs the model (again); 0 on success.
  int Make(int readgrid = -1) {
    if (readgrid >= 0) o_.readgrid = readgrid;
    if (model) model->ReleaseModule();
    model.reset();
    // The constructor turns the ponding maximum into mm in place.
    if (max_ponding)
      for (int r = 1; r <= o_.nrows; ++r)
        for (int c = 1; c <= o_.ncols; ++c) max_ponding[r][c] = pond_limit[r][c];
    WriteFile(values.control_file_path, SectionText());
    int error = -1;
    if (o_.fixed_runoff)
      model = std::make_unique<fixed_runoff_model>(error, values, registry.data(),
                                                   kStatisticsRegistryCapacity, o_.irrigation);
    else
      model = std::make_unique<unsatzonmodellklasse>(error, values, registry.data(),
                                                     kStatisticsRegistryCapacity, o_.irrigation);
    if (error == 0) model->SetWaterInputGrid(input);
    return error;
  }

  fixed_runoff_model& Fixed() { return static_cast<fixed_runoff_model&>(*model); }

  // The second set-up phase; its error code.
  int InitTracers() {
    int error = -1;
    model->InitTracers(error, 0, nullptr, registry.data(), kStatisticsRegistryCapacity);
    if (error == 0) model->SetInitialised(1);
    return error;
  }

  // One time step of the model: step start, the sub-steps, step end.
  void TimeStep(model_date date = {1, 1, 1, 2000}) {
    model->BeginTimeStep(date.hour, date.day, date.month, date.year);
    for (int j = 0; j < o_.sub_steps; ++j)
      model->RunStep(date.hour, date.day, date.month, date.year);
    model->EndTimeStep(date.hour, date.day, date.month, date.year);
  }

  // Response units before Make: one unit whose master is cell (1, 1), with
  // every cell of the grid in it.
  void OneResponseUnit() {
    unit.id = 1;
    unit.row = 1;
    unit.column = 1;
    units = {&unit_placeholder, &unit};
    values.response_units = 1;
    values.response_unit_list = &units;
    Add("HydrologicResponseUnits", 1);
    Add("MasterHydrologicResponseUnits", kHarnessNodata)[1][1] = 1;
  }

  // The ETP module's per-step reset of the real evapotranspiration totals.
  void ResetEvapotranspiration() {
    for (const char* name : {"real_transpiration0", "real_transpiration1", "real_evaporation"})
      Fill(store[store.Find(name, true)].data, 0);
  }
  grid Named(const char* name) { return store[store.Find(name, true)].data; }

  // The model's storage-file section written to `file`, after `before`.
  void WriteStorageFile(const std::filesystem::path& file, const char* before = "") {
    std::FILE* out = std::fopen(file.c_str(), "w");
    ASSERT_NE(out, nullptr) << file;
    std::fputs(before, out);
    model->WriteStorageSection(out);
    std::fclose(out);
  }

  // One sub-step with the given thread count (0: the current).
  void SubStep(int threads = 0, model_date date = {1, 1, 1, 2000}) {
    const int saved = omp_get_max_threads();
    if (threads > 0) omp_set_num_threads(threads);
    try {
      model->ComputeCells(date.hour, date.day, date.month, date.year);
    } catch (int code) {
      if (threads > 0) omp_set_num_threads(saved);
      ADD_FAILURE() << "the column computation ended with " << code << ":\n"
                    << ReadFile(cap.dir() / "diag.xml");
      throw;
    }
    if (threads > 0) omp_set_num_threads(saved);
  }

  // Water of a column in mm, summed per layer.
  double ColumnWater(int r, int c) const {
    const soil_entry& s = soil[static_cast<std::size_t>(soil_types[r][c])];
    const double* theta = model->StateStack(kStateTheta)[r][c];
    double sum = 0;
    for (int j = 1; j <= model->LayerCount(); ++j) sum += theta[j] * s.thickness[j] * 1000;
    return sum;
  }

  harness_options o_;
  diag_capture cap;
  std::filesystem::path old_cwd = std::filesystem::current_path();
  std::vector<soil_entry> soil;
  std::vector<landuse_entry> landuse;
  grid zones = nullptr, elevation = nullptr, soil_types = nullptr, root_depth = nullptr;
  grid coverage = nullptr, pot_transpiration0 = nullptr, pot_transpiration = nullptr;
  grid potential_evaporation = nullptr, slope = nullptr, max_ponding = nullptr, input = nullptr;
  grid pond_limit = nullptr;  // m, the ponding maximum each construction starts from
  std::unique_ptr<unsatzonmodellklasse> model;
  hru_record unit_placeholder, unit;
  std::vector<hru_record*> units;
};

// State of a column in hydrostatic equilibrium with a water table `depth`
// metres below the surface: unsaturated layers hold the content at the
// suction equal to their centre's height above the table (from the soil's
// own lookup, so heads and contents agree), the layer holding the table is
// saturated below it and holds that content above, deeper layers are
// saturated; every head is the table's elevation.
inline void SetHydrostatic(column_harness& h, int r, int c, double depth) {
  unsatzonmodellklasse& m = *h.model;
  const soil_entry& s = h.soil[static_cast<std::size_t>(h.soil_types[r][c])];
  const int n = m.LayerCount();
  const double* z = m.StateStack(kStateGeodetic)[r][c];
  double* theta = m.StateStack(kStateTheta)[r][c];
  double* heads = m.StateStack(kStateHeads)[r][c];
  const double table = z[0] - depth;
  int g = n;
  for (int j = 1; j <= n; ++j)
    if (z[j] <= table + 1e-12) {
      g = j;
      break;
    }
  double theta_gw = 0;
  for (int j = 1; j <= n; ++j) {
    const double centre = (z[j - 1] + z[j]) / 2;
    const double ts = s.layers[j].theta_sat;
    if (j < g) {
      theta[j] = s.GetThetaFromSuction(j, centre - table);
    } else if (j == g) {
      theta_gw = s.GetThetaFromSuction(j, (z[j - 1] - table) / 2);
      theta[j] = theta_gw + (table - z[j]) * (ts - theta_gw) / s.thickness[j];
    } else {
      theta[j] = ts;
    }
    heads[j] = table;
  }
  m.StateGrid(kStateGwDistance)[r][c] = -depth;
  m.StateGrid(kStateGwLevel)[r][c] = g;
  m.StateGrid(kStateThetaGw)[r][c] = theta_gw;
}

}  // namespace tavro::test
