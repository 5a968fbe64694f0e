// The glacier list and its yearly re-sizing (see snowmod_glacier_list.h).
//
// Scans of one glacier (counting, edge and growth search) visit only the
// glacier's bounding box grown by one cell: every cell of its code lies in
// the box (the box grows with every cell a growth pass takes and never
// shrinks), and every cell a growth pass can take borders one of them. The
// cells are visited in the same order as a whole-grid scan would visit them.
#include <algorithm>
#include <cmath>
#include <string>

#include "core/diaglog.h"
#include "snow/snowmod_glacier_list.h"

namespace tavro {

namespace {

constexpr int kErrGlacierInTwoSubbasins = 84;

// Neighbours in the order north, east, south, west.
constexpr int kRowStep[4] = {-1, 0, 1, 0};
// Used with kRowStep at the same index: n = 1 gives row +0, column +1. The order decides which
// neighbour's firn a cell taken by FindGrowthCells can get.
constexpr int kColumnStep[4] = {0, 1, 0, -1};

}  // namespace

void glacier_list::Bind(const glacier_grid_views& views, const glacier_list_parameters& parameters,
                        diagnostics_log* diag) {
  // Existing records stay as they are, so Build or SetUp has to run before they describe the new
  // grids. diag may be null; logging is then skipped.
  g_ = views;
  p_ = parameters;
  diag_ = diag;
}

void glacier_list::Clear() {
  for (glacier_record& r : records_) r.DeleteBands();
  // Records, boxes and positions share one numbering and have to change together.
  records_.clear();
  boxes_.clear();
  positions_.clear();
}

int glacier_list::PositionOf(int code) const {
  const auto it = positions_.find(code);
  return it == positions_.end() ? -1 : it->second;
}

int glacier_list::FirstColumn(int r) const { return g_.ranges ? g_.ranges[r].first : 1; }
int glacier_list::LastColumn(int r) const { return g_.ranges ? g_.ranges[r].last : g_.ncols; }

bool glacier_list::Catchment(int r, int c) const {
  // The column test comes first, so zone is read only within the row's range; r itself is not
  // tested and must lie in 1..nrows.
  return c >= FirstColumn(r) && c <= LastColumn(r) && g_.zone[r][c] != g_.nodata;
}

int glacier_list::ListedCode(int r, int c) const {
  const double code = g_.code[r][c];
  if (code < 0) return -1;
  return PositionOf(static_cast<int>(code));
}

void glacier_list::Include(cell_box& box, int r, int c) const {
  // last_row below first_row marks an empty box. The first cell replaces it, since a minimum with
  // the initial 0 would pull the box to row 0.
  if (box.last_row < box.first_row) {
    box = cell_box{r, r, c, c};
    return;
  }
  box.first_row = std::min(box.first_row, r);
  box.last_row = std::max(box.last_row, r);
  box.first_column = std::min(box.first_column, c);
  box.last_column = std::max(box.last_column, c);
}

glacier_list::cell_box glacier_list::ScanBox(int position) const {
  if (position < 0) return cell_box{1, g_.nrows, 1, g_.ncols};
  const cell_box& b = boxes_[static_cast<std::size_t>(position)];
  if (b.last_row < b.first_row) return b;
  return cell_box{std::max(1, b.first_row - 1), std::min(g_.nrows, b.last_row + 1),
                  std::max(1, b.first_column - 1), std::min(g_.ncols, b.last_column + 1)};
}

void glacier_list::Build() {
  Clear();
  const double cell_area = g_.cell_size * g_.cell_size;
  for (int r = 1; r <= g_.nrows; ++r)
    for (int c = FirstColumn(r); c <= LastColumn(r); ++c) {
      if (!Catchment(r, c) || !(g_.fraction[r][c] > 0) || !(g_.code[r][c] > 0)) continue;
      const int code = static_cast<int>(g_.code[r][c]);
      const int subbasin = static_cast<int>(g_.subbasin[r][c]);
      auto it = positions_.find(code);
      if (it == positions_.end()) {
        glacier_record rec(code, p_.numElevBands, p_.extraWeightFactorBand0, subbasin, g_.cell_size,
                           p_.VAscaling, p_.VAexponent, 0, 0);
        records_.push_back(rec);
        boxes_.push_back(cell_box{});
        it = positions_.emplace(code, static_cast<int>(records_.size()) - 1).first;
      }
      glacier_record& rec = records_[static_cast<std::size_t>(it->second)];
      if (subbasin != rec.subbasin) {
        if (diag_)
          *diag_ << "FATAL: \n\n=======================================\n"
                 << "!!!! ERROR !!!! \n\n"
                 << "glacier " << code << " is located in more than one subbasin:\n"
                 << "First cell was found in subbasin " << rec.subbasin << ",\n"
                 << "whereas the cell in row " << r << " and col " << c << " belongs to subbasin "
                 << subbasin
                 << ".\nPlease make sure that each single glacier belongs to one specific "
                    "subbasin only."
                 << kEndEntry;
        // The list then holds the glaciers met so far, still without boxes.
        throw kErrGlacierInTwoSubbasins;
      }
      // Cells under firn do not widen the elevation range of the bands.
      const bool widen = !(g_.firn_total && g_.firn_total[r][c] != 0);
      rec.AddCell(widen, cell_area, g_.elevation[r][c], g_.fraction[r][c]);
    }
  // Boxes: every catchment cell of a listed code, whatever its fraction.
  for (int r = 1; r <= g_.nrows; ++r)
    for (int c = FirstColumn(r); c <= LastColumn(r); ++c) {
      // This needs a second scan because a cell without ice can come before the cell that puts its
      // code on the list.
      if (!Catchment(r, c)) continue;
      const int position = ListedCode(r, c);
      if (position >= 0) Include(boxes_[static_cast<std::size_t>(position)], r, c);
    }
}

void glacier_list::SetUp() {
  Build();
  for (glacier_record& rec : records_) {
    if (rec.area <= kSmallestGlacierArea) rec.area = kSmallestGlacierArea;
    rec.volume = rec.VAscaling * std::pow(rec.area, rec.VAexponent);
    rec.old_volume = rec.volume <= kSmallestGlacierVolume ? kSmallestGlacierVolume : rec.volume;
    rec.old_area = std::pow(rec.old_volume / rec.VAscaling, 1.0 / rec.VAexponent);
    rec.CreateBands();
  }
  // The bands must exist by now, since AddCellToBand stores nothing when there are none.
  FindEdgeCells(-1);
}

std::vector<glacier_list::carried_volume> glacier_list::CarriedVolumes() const {
  std::vector<carried_volume> list;
  for (const glacier_record& r : records_)
    list.push_back({r.code, r.area, r.volume, r.old_area, r.old_volume});
  return list;
}

// Collects the new order first and swaps it in at the end. With codes 5 and 7 listed and 7, 9, 5
// carried, 9 is passed over, order becomes 1, 0, and afterwards 7 has position 0 and 5 position 1.
// Of a code carried twice the first entry counts.
bool glacier_list::RestoreCarriedVolumes(const std::vector<carried_volume>& carried) {
  // Positions of the listed glaciers in carried order, each once.
  std::vector<int> order;
  std::vector<const carried_volume*> values;
  std::vector<bool> taken(records_.size(), false);
  for (const carried_volume& v : carried) {
    const int position = PositionOf(v.code);
    if (position < 0 || taken[static_cast<std::size_t>(position)]) continue;
    taken[static_cast<std::size_t>(position)] = true;
    order.push_back(position);
    values.push_back(&v);
  }
  if (order.size() != records_.size()) return false;
  std::vector<glacier_record> records;
  std::vector<cell_box> boxes;
  for (std::size_t i = 0; i < order.size(); ++i) {
    // The copied bands stay valid because they point to grid cells, not into the record.
    glacier_record r = records_[static_cast<std::size_t>(order[i])];
    r.area = values[i]->area;
    r.volume = values[i]->volume;
    r.old_area = values[i]->old_area;
    r.old_volume = values[i]->old_volume;
    records.push_back(std::move(r));
    boxes.push_back(boxes_[static_cast<std::size_t>(order[i])]);
  }
  // The order can affect results: AdjustAreas re-sizes in list order, and a growing glacier can
  // take cells that a later one would have used.
  records_ = std::move(records);
  boxes_ = std::move(boxes);
  positions_.clear();
  for (std::size_t i = 0; i < records_.size(); ++i)
    positions_.emplace(records_[i].code, static_cast<int>(i));
  return true;
}

// Adds to the counts already in the records, so ResetCount has to run first for a fresh count.
// Cells of fraction 0 are included, also in the elevation range when it is widened.
void glacier_list::CountCells(int code, bool widen_range) {
  const int selected = code >= 0 ? PositionOf(code) : -1;
  // An unlisted code must return here, because below this point a selected of -1 means all
  // glaciers.
  if (code >= 0 && selected < 0) return;
  const cell_box box = ScanBox(selected);
  const double cell_area = g_.cell_size * g_.cell_size;
  for (int r = box.first_row; r <= box.last_row; ++r) {
    const int first = std::max(box.first_column, FirstColumn(r));
    const int last = std::min(box.last_column, LastColumn(r));
    for (int c = first; c <= last; ++c) {
      if (!Catchment(r, c)) continue;
      const int position = ListedCode(r, c);
      if (position < 0 || (selected >= 0 && position != selected)) continue;
      records_[static_cast<std::size_t>(position)].AddCell(widen_range, cell_area,
                                                          g_.elevation[r][c], g_.fraction[r][c]);
    }
  }
}

bool glacier_list::EdgeNeighbour(int r, int c) const {
  const double code = g_.code[r][c];
  for (int n = 0; n < 4; ++n) {
    const int nr = r + kRowStep[n];
    const int nc = c + kColumnStep[n];
    if (nr < 1 || nr > g_.nrows || nc < 1 || nc > g_.ncols) continue;
    if (g_.code[nr][nc] != code) return true;
  }
  return false;
}

// Refills the bands with the cells a re-sizing may change: partly covered ones wherever they lie,
// full ones when a neighbour has another code. Cells under firn are left out at first. The band
// limits must already be set by CreateBands.
void glacier_list::FindEdgeCells(int code) {
  const int selected = code >= 0 ? PositionOf(code) : -1;
  if (code >= 0 && selected < 0) return;
  for (int l = 0; l < Size(); ++l)
    if (selected < 0 || l == selected) records_[static_cast<std::size_t>(l)].ClearBands();
  const cell_box box = ScanBox(selected);
  for (int r = box.first_row; r <= box.last_row; ++r) {
    const int first = std::max(box.first_column, FirstColumn(r));
    const int last = std::min(box.last_column, LastColumn(r));
    for (int c = first; c <= last; ++c) {
      if (!Catchment(r, c) || !(g_.fraction[r][c] > 0) || !(g_.code[r][c] > 0)) continue;
      if (g_.firn_total && g_.firn_total[r][c] > 0) continue;
      if (!(g_.fraction[r][c] < 1) && !EdgeNeighbour(r, c)) continue;
      const int position = ListedCode(r, c);
      if (position < 0 || (selected >= 0 && position != selected)) continue;
      records_[static_cast<std::size_t>(position)].AddCellToBand(&g_.fraction[r][c],
                                                                &g_.code[r][c], g_.elevation[r][c]);
    }
  }
  // A glacier whose every cell lies under firn takes its border cells.
  for (int l = 0; l < Size(); ++l) {
    if (selected >= 0 && l != selected) continue;
    glacier_record& rec = records_[static_cast<std::size_t>(l)];
    // Cells just taken by FindGrowthCells have fraction 0 and fail the scan above; they enter the
    // bands here when that scan found nothing else.
    if (rec.cells_in_bands > 0) continue;
    const cell_box own = ScanBox(l);
    for (int r = own.first_row; r <= own.last_row; ++r) {
      const int first = std::max(own.first_column, FirstColumn(r));
      const int last = std::min(own.last_column, LastColumn(r));
      for (int c = first; c <= last; ++c) {
        if (!Catchment(r, c) || !(g_.code[r][c] > 0) || g_.code[r][c] != rec.code) continue;
        const double f = g_.fraction[r][c];
        if (!EdgeNeighbour(r, c) && !(f >= 0 && f < 1)) continue;
        rec.AddCellToBand(&g_.fraction[r][c], &g_.code[r][c], g_.elevation[r][c]);
      }
    }
  }
}

// Looks for cells to grow into in four passes from strict to loose and stops after the first that
// finds any. Passes 1 and 3 take cells with a negative code beside ice that has almost no firn; 2
// and 4 take cells of any code and ignore the neighbour's firn. Passes 3 and 4 also accept
// fractions below 0, which become 0 when the cell is taken.
void glacier_list::FindGrowthCells(int code) {
  const int position = PositionOf(code);
  if (position < 0) return;
  glacier_record& rec = records_[static_cast<std::size_t>(position)];
  rec.ClearBands();
  const double glacier_code = static_cast<double>(code);
  const int levels = g_.firn_levels;
  for (int pass = 1; pass <= 4; ++pass) {
    const bool firn_test = pass == 1 || pass == 3;
    const cell_box box = ScanBox(position);
    cell_box grown = boxes_[static_cast<std::size_t>(position)];
    for (int r = box.first_row; r <= box.last_row; ++r) {
      const int first = std::max(box.first_column, FirstColumn(r));
      const int last = std::min(box.last_column, LastColumn(r));
      for (int c = first; c <= last; ++c) {
        if (!Catchment(r, c)) continue;
        const double f = g_.fraction[r][c];
        const double cell_code = g_.code[r][c];
        bool candidate = false;
        switch (pass) {
          case 1: candidate = cell_code < 0 && f == 0; break;
          case 2: candidate = f == 0; break;
          case 3: candidate = cell_code < 0 && f <= 0; break;
          default: candidate = f <= 0; break;
        }
        if (!candidate) continue;
        int from_row = 0;
        int from_column = 0;
        for (int n = 0; n < 4 && from_row == 0; ++n) {
          const int nr = r + kRowStep[n];
          const int nc = c + kColumnStep[n];
          if (nr < 1 || nr > g_.nrows || nc < 1 || nc > g_.ncols) continue;
          // The neighbour has to be completely covered. Cells taken in this call have fraction 0
          // and cannot qualify, so one call grows the glacier by one ring at most.
          if (g_.subbasin[nr][nc] != g_.subbasin[r][c] || g_.fraction[nr][nc] != 1 ||
              g_.code[nr][nc] != glacier_code)
            continue;
          if (firn_test && g_.firn_total && !(g_.firn_total[nr][nc] < 1e-4)) continue;
          from_row = nr;
          from_column = nc;
        }
        if (from_row == 0) continue;
        g_.code[r][c] = glacier_code;
        g_.fraction[r][c] = 0;
        if (g_.firn_total) {
          // A cell taken from firn-covered ice gets the neighbour's firn:
          // level 0 holds the total, the layers share it evenly.
          const double neighbour =
              firn_test ? 0.0 : std::max(0.0, g_.firn_total[from_row][from_column]);
          g_.firn_total[r][c] = neighbour;
          if (g_.firn) {
            g_.firn[r][c][0] = neighbour;
            for (int l = 1; l <= levels; ++l) g_.firn[r][c][l] = neighbour / levels;
          }
        }
        Include(grown, r, c);
        rec.AddCellToBand(&g_.fraction[r][c], &g_.code[r][c], g_.elevation[r][c]);
      }
    }
    // Without this update the next ring of growth could fall outside ScanBox.
    boxes_[static_cast<std::size_t>(position)] = grown;
    if (rec.cells_in_bands > 0) break;
  }
}

// The order is fixed: CreateBands needs the counted elevation range and drops the bands' cells,
// which FindEdgeCells then collects again with cleared flags. The area becomes the sum over the
// grid fractions, in place of the value from ComputeArea.
void glacier_list::RecountOne(int position) {
  glacier_record& rec = records_[static_cast<std::size_t>(position)];
  rec.ResetCount();
  // The bands span the lowest and highest elevation of the glacier's cells.
  CountCells(rec.code, true);
  rec.CreateBands();
  FindEdgeCells(rec.code);
}

void glacier_list::LogUnplaced(int position, const std::vector<int>& bands) {
  if (!diag_ || bands.empty()) return;
  const glacier_record& rec = records_[static_cast<std::size_t>(position)];
  *diag_ << "WARNING: glacier " << rec.code << " (list position " << position
         << "): elevation band";
  // An index can appear more than once, since each round that gives up appends it.
  for (std::size_t i = 0; i < bands.size(); ++i) *diag_ << (i ? ", " : " ") << bands[i];
  *diag_ << " could not place its share of the area change within " << kMaxBandPasses
         << " passes; the rest goes back to the glacier's next iteration" << kEndEntry;
}

// Builds the bands from the present grids, turns the mass balance into volume, and then takes the
// glaciers in turn: each gets its area from the volume and places the difference at its edge
// cells. An iteration distributes what the bands can take; the rest, held in w, goes to the next
// one after the cells have been searched and counted again.
void glacier_list::AdjustAreas() {
  for (glacier_record& rec : records_) {
    rec.ResetCount();
    rec.volume = rec.old_volume;
  }
  // Needed for the elevation range of the bands; ComputeArea replaces the counted area below.
  CountCells(-1, true);
  for (glacier_record& rec : records_) rec.CreateBands();
  FindEdgeCells(-1);

  // The year's mass balance (mm water) changes the ice volume (10^6 m³).
  const double cell_area = g_.cell_size * g_.cell_size;
  for (int r = 1; r <= g_.nrows; ++r)
    for (int c = FirstColumn(r); c <= LastColumn(r); ++c) {
      if (!Catchment(r, c) || !(g_.fraction[r][c] >= 0)) continue;
      const int position = ListedCode(r, c);
      if (position < 0) continue;
      // Only the difference between the two balance grids counts. 850 mm more water on a full 100
      // m cell is 1000 mm of ice, which is 10000 m³ or 0.01 in the unit of volume.
      records_[static_cast<std::size_t>(position)].AddVolume(
          (g_.mass_balance[r][c] - g_.mass_balance_old[r][c]) / kIceDensityRatio *
          g_.fraction[r][c] / 1000 * cell_area / 1e6);
    }
  if (diag_) *diag_ << "DEBUG: Glacierbalance\n" << kEndEntry;

  for (int l = 0; l < Size(); ++l) {
    glacier_record& rec = records_[static_cast<std::size_t>(l)];
    rec.ComputeArea();
    rec.ComputeCellsToChange();
    double w = rec.cells_to_change;
    rec.ComputeChangePerCell();
    if (diag_)
      *diag_ << "DEBUG: " << "Glacier:\t" << l << "\n" << "Old Volume:\t" << rec.old_volume << "\n"
             << "New Volume:\t" << rec.volume << "\n" << "Old Area:\t" << rec.old_area << "\n"
             << "New Area:\t" << rec.area << "\n" << kEndEntry;
    std::vector<int> unplaced;
    // The sign of w gives the direction, positive to grow and negative to shrink. A NaN fails the
    // comparison, so the loop ends at once.
    for (int m = 1; m <= kMaxGlacierIterations && std::fabs(w) > kGlacierChangeTolerance; ++m) {
      const std::int64_t n = rec.CountChangeableCells(w);
      if (n > 0 && !rec.bands.empty()) {
        const double d = rec.ComputeChangePerCellFor(true, w);
        if (diag_)
          *diag_ << "DEBUG: " << "number of cells to add: \t" << w << "\n"
                 << "number of changeable cells: \t" << n << "\n"
                 << "fraction of cells to add per iteration: \t" << d << kEndEntry;
        double rest = 0;
        // These calls give band i the N - i rounds that Denominator assumes. With three bands and
        // no extra weight, a cell of band 0 is offered d three times, one of band 1 twice and one
        // of band 2 once, so the lowest cells change most.
        for (int h = 0; h < rec.numElevBands; ++h) {
          rec.DistributeChange(h, d, &unplaced);
          rest += rec.undistributed;
        }
        w = rest;
        if (std::fabs(w) <= kGlacierChangeTolerance) break;
      }
      rec.ResetCount();
      // Shrinking needs no search: melted cells have lost their code, so RecountOne can find the
      // cells behind them as the new edge.
      if (w > 0) {
        if (diag_) *diag_ << "DEBUG: " << "growing the glacier..." << kEndEntry;
        FindGrowthCells(rec.code);
      } else if (diag_) {
        *diag_ << "DEBUG: " << "shrinking the glacier..." << kEndEntry;
      }
      RecountOne(l);
    }
    LogUnplaced(l, unplaced);
    if (std::fabs(w) > kGlacierChangeTolerance && diag_)
      *diag_ << "WARNING: \n----------- WARNING: ----------\nThere were too many iterations when "
                "trying to remove or add glacier areas for glacier"
             << l << "\n-----------------------------\n" << kEndEntry;
    if (diag_) *diag_ << "DEBUG: " << "---------------------------------\n\n" << kEndEntry;
    // The next call starts from these values, and CarriedVolumes hands them on.
    rec.old_area = rec.area;
    rec.old_volume = rec.volume;
  }
}

// Shares the balance of ice that changed hands in the re-sizing among the glacier's present cells,
// using the old grids from before it. A cell of 1000 mm going from 0.8 to 0.5 hands on 300; with a
// fraction sum of 3 the shift is 100 mm. A cell that grew hands on a negative amount. While the
// glacier has area, this keeps the fraction-weighted balance sum of cells that kept their code.
void glacier_list::EvaluateMassBalance(int code) {
  const int selected = code >= 0 ? PositionOf(code) : -1;
  if (code >= 0 && selected < 0) return;
  for (int l = 0; l < Size(); ++l) {
    if (selected >= 0 && l != selected) continue;
    records_[static_cast<std::size_t>(l)].shifted_balance = 0;
    records_[static_cast<std::size_t>(l)].fraction_sum = 0;
  }
  // The result -1 stands both for an unlisted code and for a glacier other than the selected one.
  auto listed = [&](double code_value) {
    if (code_value < 0) return -1;
    const int position = PositionOf(static_cast<int>(code_value));
    return (selected >= 0 && position != selected) ? -1 : position;
  };
  for (int r = 1; r <= g_.nrows; ++r)
    for (int c = FirstColumn(r); c <= LastColumn(r); ++c) {
      if (!Catchment(r, c)) continue;
      const int old_position = listed(g_.code_old[r][c]);
      // A cell that had no glacier before has a negative old code and shifts nothing, but its new
      // fraction still counts in fraction_sum.
      if (old_position >= 0) {
        glacier_record& rec = records_[static_cast<std::size_t>(old_position)];
        // What the fraction that changed hands carried moves to the glacier.
        if (g_.code[r][c] == g_.code_old[r][c])
          rec.shifted_balance += (g_.fraction_old[r][c] - g_.fraction[r][c]) * g_.mass_balance[r][c];
        else
          rec.shifted_balance += g_.mass_balance[r][c] * g_.fraction_old[r][c];
      }
      const int position = listed(g_.code[r][c]);
      if (position >= 0)
        records_[static_cast<std::size_t>(position)].fraction_sum += g_.fraction[r][c];
    }
  for (int l = 0; l < Size(); ++l) {
    if (selected >= 0 && l != selected) continue;
    glacier_record& rec = records_[static_cast<std::size_t>(l)];
    // A glacier without area left gets no shift, which also avoids dividing by 0.
    rec.balance_shift = rec.fraction_sum > 0 ? rec.shifted_balance / rec.fraction_sum : 0;
  }
  // The shift is known only after the whole grid is summed, hence another scan. It changes the
  // balance in place, so a second call would start from values already shifted.
  for (int r = 1; r <= g_.nrows; ++r)
    for (int c = FirstColumn(r); c <= LastColumn(r); ++c) {
      if (!Catchment(r, c)) continue;
      const int position = listed(g_.code[r][c]);
      if (position >= 0)
        g_.mass_balance[r][c] += records_[static_cast<std::size_t>(position)].balance_shift;
    }
}

}  // namespace tavro
