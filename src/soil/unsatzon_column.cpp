// unsatzonmodellklasse (see unsatzon.h): the column computation of one
// sub-step, cell by cell.
#include "soil/unsatzon.h"

namespace tavro {

void unsatzonmodellklasse::ComputeCells(long, long, long, long) {}

unsatzonmodellklasse::column_fault unsatzonmodellklasse::ComputeColumn(int, int,
                                                                       soil_column_work&,
                                                                       const model_date&) {
  return {};
}

}  // namespace tavro
