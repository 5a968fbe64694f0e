// verdunstungsmodellklasse (see etpetr.h): the real evapotranspiration of a
// step. The soil model fills "real_transpiration" n and "real_evaporation"
// during its sub-steps; afterwards the total of every cell is formed in
// "real_transpiration" 0 and the statistics are weighted by the glacier
// fraction of the cell.
#include <iomanip>

#include "core/diaglog.h"
#include "core/gridstore.h"
#include "core/zonerec.h"
#include "meteo/etpetr.h"

#ifdef _OPENMP
#include <omp.h>
#endif

namespace tavro {

void verdunstungsmodellklasse::BeginRealEvapotranspiration(long hour, long day, long month,
                                                           long year) {
  if (!GetFlowControl()) return;
  SetCurrentDate(model_date{hour, day, month, year});
#ifdef _OPENMP
  const bool in_parallel = omp_in_parallel() != 0;
#else
  const bool in_parallel = false;
#endif
  if (diag_ && !in_parallel && progress_interval_ >= 1 &&
      (progress_interval_ == 1 ||
       (hour + static_cast<long>(min_to_int_end_hours_)) % progress_interval_ == 0))
    *diag_ << std::setw(20) << "real evapotranspir." << " " << day << "." << month << "." << year
           << " " << hour << ". h " << "(time of meteo data)" << kEndEntry;
  if (!interception_evaporation_) interception_evaporation_ = GridOf("interception_evaporation0");
  for (int n = 0; n <= layers_; ++n)
    if (zonalstatistic* t = TableAt(RowOfRealTranspiration(n)))
      t->BeginStep();
  if (zonalstatistic* t = TableAt(RowOfSingle(1)))
    t->BeginStep();
}

void verdunstungsmodellklasse::RunSubStep(long, long, long, long) {}

void verdunstungsmodellklasse::FinishRealEvapotranspiration(long hour, long day, long month,
                                                            long year) {
  if (!GetFlowControl()) return;
  SetCurrentDate(model_date{hour, day, month, year});
  const grid real0 = out_.real[0];
  const grid evar = out_.evar;
  const grid snow = out_.snow;
  const grid snow_glacier = snow_evaporation_glacier_ ? snow_evaporation_glacier_ : snow;
  zonalstatistic* evar_table = TableAt(RowOfSingle(1));
  for (int r = first_row_; r <= last_row_; ++r)
    for (int c = column_ranges_[r].first; c <= column_ranges_[r].last; ++c) {
      if (!OwnedCell(r, c)) continue;
      // Weights of the part without glacier and of the glacierized part.
      double wn = 1;
      double wg = 0;
      if (glacier_) {
        const double g = glacier_[r][c];
        if (g > 1) {
          wn = 0;
          wg = 1;
        } else if (g >= 0) {
          wn = 1 - g;
          wg = g;
        }
      }
      const int code = ZoneCodeOf(zone_grid_[r][c]);
      const int zone = zone_code_index_ && code >= 0 ? zone_code_index_[code] : 0;
      double layer_sum = 0;
      for (int n = 1; n <= layers_; ++n) {
        const std::size_t k = static_cast<std::size_t>(n);
        const double real = out_.real[k][r][c];
        const double v = landuse_[k][r][c] > nodata_value_ ? real : 0.0;
        layer_sum += real;
        if (zonalstatistic* t = TableAt(RowOfRealTranspiration(n))) {
          t->AddValue(r, c, zone, v, wn);
          t->AddValue(r, c, zone, 0.0, wg);
        }
      }
      // Interception, snow and soil evaporation and the layers'
      // transpiration; without an interception grid the soil model has left
      // its own total of soil evaporation and transpiration here.
      if (interception_evaporation_)
        real0[r][c] = interception_evaporation_[r][c] + snow[r][c] + evar[r][c] + layer_sum;
      else
        real0[r][c] += snow[r][c];
      if (zonalstatistic* t = TableAt(RowOfRealTranspiration(0)))
        t->AddValue(r, c, zone, real0[r][c] * wn + wg * snow_glacier[r][c], 1.0);
      if (evar_table) {
        evar_table->AddValue(r, c, zone, evar[r][c], wn);
        evar_table->AddValue(r, c, zone, 0.0, wg);
      }
    }
  for (int n = 0; n <= layers_; ++n) {
    const int row = RowOfRealTranspiration(n);
    if (zonalstatistic* t = TableAt(row))
      t->EndStep(year, month, day, hour);
    WriteGridOutput(grids_->StoreIndex(row));
  }
  if (evar_table) evar_table->EndStep(year, month, day, hour);
  WriteGridOutput(grids_->StoreIndex(RowOfSingle(1)));
}

}  // namespace tavro
