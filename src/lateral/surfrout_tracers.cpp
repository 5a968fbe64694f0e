// surfaceroutingclass (see surfrout.h): the tracer grids shared with the
// soil model ("_CONC_QD_<t>_", "_CONC_QI_<t>_": concentrations of its
// direct runoff and interflow) and the silting-up model
// ("concstor_tracer_<t>_SiltingUpModel": the concentration of the water
// left on the cells), and the copies of the module's own tracer stores.
#include <string>

#include "core/diaglog.h"
#include "core/gridstore.h"
#include "lateral/surfrout.h"

namespace tavro {

void surfaceroutingclass::BindTracerGrids() {
  const int T = TracerCount();
  const std::size_t size = static_cast<std::size_t>(T) + 1;
  conc_qd_.assign(size, nullptr);
  conc_qi_.assign(size, nullptr);
  silt_.assign(size, nullptr);
  store_copy_.assign(size, nullptr);
  silt_index_.assign(size, -1);
  if (T == 0) return;
  TakeFreeGridIndex();  // a full store fails here, before anything is made
  silt_flag_ = true;
  for (int t = 1; t <= T; ++t) {
    const std::size_t u = static_cast<std::size_t>(t);
    conc_qd_[u] = Record(RequireGrid("_CONC_QD_" + std::to_string(t) + "_"))->data;
    conc_qi_[u] = Record(RequireGrid("_CONC_QI_" + std::to_string(t) + "_"))->data;
    const std::string name = "concstor_tracer_" + std::to_string(t) + "_SiltingUpModel";
    if (const int found = FindGrid(name, true); found > 0) {
      silt_[u] = Record(found)->data;
    } else {
      silt_flag_ = false;
      grid g = matrix(1, nrows_, 1, ncols_, nrows_);
      for (int r = 1; r <= nrows_; ++r)
        for (int c = 1; c <= ncols_; ++c) g[r][c] = IsActive(r, c) ? 0.0 : nodata_value_;
      const int index = TakeFreeGridIndex();
      RegisterGrid(index, Tracer(t).store_file, g, nullptr, 0, name,
                   tracer_entries_ ? tracer_entries_[t].gridcode : 0, 1, nrows_);
      ExchangeBorderRows(index, g);
      silt_[u] = g;
      silt_index_[u] = index;
    }
    store_copy_[u] = matrix(first_row_, last_row_, 1, ncols_, last_row_ - first_row_ + 1);
  }
}

void surfaceroutingclass::FreeTracerGrids() {
  for (std::size_t u = 1; u < silt_.size(); ++u) {
    if (silt_index_[u] > 0) {
      ReleaseGrid(silt_index_[u]);
      FreeMatrix(silt_[u], 1, nrows_, 1, ncols_);
    }
    if (store_copy_[u]) FreeMatrix(store_copy_[u], first_row_, last_row_, 1, ncols_);
  }
  conc_qd_.clear();
  conc_qi_.clear();
  silt_.clear();
  store_copy_.clear();
  silt_index_.clear();
}

}  // namespace tavro
