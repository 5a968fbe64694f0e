// SpinUp and hydrologic response units.
//
// In SpinUp mode the model runs its meteorological series several times to
// bring the catchment's state into balance, optionally after a
// temperature-only pre-run, and it may group cells with equal properties into
// hydrologic response units: the sub-models then compute one master cell per
// unit and copy its state to the unit's other cells.
//
// Input: the optional control-file section "[SpinUp]" of the compiled control
// file, values each the first token of its own line:
//   SpinUp-switch           0 = no SpinUp (nothing more is read)
//   doTemperaturePreSpinUp  1 = temperature pre-run before the time loop
//   repeatCnt               repetitions of the series
//   numGrids                classifying grids; 0 = units from the standard
//                           grid "HydrologicResponseUnits"
// then numGrids lines "<identifier> <class width> <option>" (option text
// containing "sqrt": classify the square root of the value's magnitude).
// Outputs: the unit list (element 0 a placeholder), the grids
// "HydrologicResponseUnits" (unit id of every catchment cell) and
// "MasterHydrologicResponseUnits" (unit id in each master cell, nodata
// elsewhere), written once as "All_HydrologicResponseUnits" and
// "Master_HydrologicResponseUnits" (or "MasterHydrologicResponseUnits" for
// units taken from the standard grid). Cells outside the catchment column
// ranges hold 0 in the grids made here.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tavro {

class defaultini;

// One hydrologic response unit.
struct hru_record {
  long id = 0;          // 1..n in order of creation; 0 for the placeholder
  std::string key;      // class key, e.g. "0003'0012'"
  int row = 0;          // master cell: the unit's first cell in row order
  int column = 0;
  unsigned char flag = 0;
};

// The response units of one run. Element 0 of Units() is always the
// placeholder; elements 1..n are the units. Also remembers the grid store
// records that InitSpinUp allocated, so that ReleaseSpinUp frees exactly
// those.
class hru_list {
 public:
  hru_list();
  hru_list(const hru_list&) = delete;
  hru_list& operator=(const hru_list&) = delete;

  // The list the sub-models receive (pointers into this object).
  std::vector<hru_record*>& Units() { return pointers_; }
  const std::vector<hru_record*>& Units() const { return pointers_; }
  int Count() const { return static_cast<int>(pointers_.size()) - 1; }
  hru_record& Add(const std::string& key, int row, int column);
  // Back to the placeholder alone.
  void Reset();

  int unit_grid_index = 0;      // "HydrologicResponseUnits", 0 when none
  bool unit_grid_owned = false;  // allocated here (not a standard grid)
  int master_grid_index = 0;    // "MasterHydrologicResponseUnits", 0 when none

 private:
  std::vector<std::unique_ptr<hru_record>> records_;
  std::vector<hru_record*> pointers_;
};

// Class of a cell value: floor(v / width), with take_sqrt floor(√|v| / width).
double ResponseUnitClass(double value, double width, bool take_sqrt);
// Appends a class to a unit key: four digits, zero-padded, and an apostrophe.
void AppendClassToKey(std::string& key, double unit_class);
// The key of a cell of the standard grid "HydrologicResponseUnits".
std::string KeyOfGridValue(double value);

// Reads "[SpinUp]" from the settings object's compiled control file and
// builds the units. With no section the three values become 0; with a
// switch of 0 the pre-run flag and the repeat count keep the caller's
// values. Failures log a FATAL entry and throw the error code: 28 control
// file not opened, 17 values missing, 33 classifying grid missing, 12 no
// free grid record, 1030 no standard grid "HydrologicResponseUnits" for
// numGrids 0, 1031 a class above 9999, 11 control file not closed.
void InitSpinUp(defaultini& settings, int& spinup_switch, int& pre_spinup, int& repeat_count,
                hru_list& units);

// Frees the grids InitSpinUp allocated, releases their grid store records
// and empties the unit list. Call before the settings object is released.
void ReleaseSpinUp(defaultini& settings, hru_list& units);

}  // namespace tavro
