// Land-use and soil table services for a run that needs no table rows:
// every table step of the settings object's start-up reads and checks
// nothing.
#pragma once

#include "settings/tablesvc.h"

namespace tavro::test {

class no_tables : public table_services {
 public:
  void ReadMultilayerLanduseTable(defaultini&) override {}
  void ReadLanduseTable(defaultini&) override {}
  void ReadSoilTable(defaultini&) override {}
  void CheckLanduseCodes(defaultini&, int) override {}
  void MakeLanduseLayerGrids(defaultini&) override {}
  void generateMultiLayerParameterGrids(defaultini&, int) override {}
  void check_SOIL_Codes(defaultini&, int) override {}
  void Release(defaultini&) override {}
};

}  // namespace tavro::test
