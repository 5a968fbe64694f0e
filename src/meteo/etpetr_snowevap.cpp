// verdunstungsmodellklasse (see etpetr.h): snow evaporation. Where snow
// lies, the potential demands of the vegetation layers and of the ground are
// met from the snow first (TakeSnowEvaporation, one cell), and only what
// remains is left to the interception and soil models of the step.
#include <iomanip>

#include "core/diaglog.h"
#include "core/gridstore.h"
#include "core/rowloop.h"
#include "meteo/etpetr.h"
#include "meteo/etpetr_snowevap_kernel.h"

namespace tavro {

void verdunstungsmodellklasse::ComputeSnowEvaporation(long hour, long day, long month,
                                                      long year) {
  if (!GetFlowControl() || !solid_snow_storage_) return;
  SetCurrentDate(model_date{hour, day, month, year});
  if (diag_ && progress_interval_ >= 1 &&
      (progress_interval_ == 1 ||
       (hour + static_cast<long>(min_to_int_end_hours_)) % progress_interval_ == 0))
    *diag_ << std::setw(20) << "snow_evaporation" << " " << day << "." << month << "." << year
           << " " << hour << ". h " << "(time of meteo data)" << kEndEntry;

  // The glacier pack of the snow model, looked for once.
  if (!glacier_snow_looked_for_) {
    glacier_snow_looked_for_ = true;
    if (GridOf("SnowEvaporation_onGlacier") && GridOf("TotalSnowStorage_onGlacier")) {
      snow_evaporation_glacier_ = GridOf("SnowEvaporation_onGlacier");
      solid_snow_glacier_ = GridOf("SolidSnowStorage_onGlacier");
    }
  }
  zonalstatistic* table = TableAt(RowOfSingle(2));
  if (table) table->BeginStep();

  snow_evaporation_grids g;
  g.solid = solid_snow_storage_;
  g.evaporation = out_.snow;
  g.solid_glacier = solid_snow_glacier_;
  g.evaporation_glacier = snow_evaporation_glacier_;
  g.glacier_fraction = glacier_;
  g.transpiration = out_.pot.data();
  g.landuse = landuse_.data();
  g.potential_evaporation = out_.pevap;
  g.layers = layers_;
  // Cells are independent: each takes only from its own snow.
  ForEachRow(first_row_, last_row_, static_cast<long>(ncols_) * (layers_ + 2), [&](int r) {
    for (int c = column_ranges_[r].first; c <= column_ranges_[r].last; ++c)
      if (ComputedCell(r, c)) TakeSnowEvaporation(g, snow_method_, nodata_value_, r, c);
  });

  // Response-unit cells take the results of their master cell.
  if (response_units_ && hru_ && hru_master_)
    for (int r = first_row_; r <= last_row_; ++r)
      for (int c = column_ranges_[r].first; c <= column_ranges_[r].last; ++c)
        if (OwnedCell(r, c) && !ComputedCell(r, c)) CopySnowEvaporationOfMaster(r, c);

  if (table && table->Active() && zone_grid_ && zone_code_index_)
    table->AddGrid(out_.snow, zone_grid_, nodata_value_, zone_code_index_, column_ranges_,
                   first_row_, last_row_, 1.0, mpi_regions_, process_number_);
  if (table) table->EndStep(year, month, day, hour);
  WriteGridOutput(grids_->StoreIndex(RowOfSingle(2)));
}

void verdunstungsmodellklasse::CopySnowEvaporationOfMaster(int r, int c) {
  int mr = 0;
  int mc = 0;
  if (!MasterCellOf(r, c, mr, mc)) return;
  for (grid x : out_.pot) x[r][c] = x[mr][mc];
  for (grid x : out_.eip) x[r][c] = x[mr][mc];
  for (grid x : {out_.pevap, out_.snow, solid_snow_storage_, snow_evaporation_glacier_,
                 solid_snow_glacier_})
    if (x) x[r][c] = x[mr][mc];
}

}  // namespace tavro
