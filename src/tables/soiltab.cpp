// Soil table reader, soil code check and table release (see soiltab.h).
#include "tables/soiltab.h"

#include "core/diaglog.h"
#include "core/errcodes.h"
#include "settings/defltuzr.h"

namespace tavro {

namespace {

[[noreturn]] void NotBuiltYet(defaultini& settings, const char* operation) {
  if (settings.Log())
    *settings.Log() << "FATAL: the soil table (" << operation << ") is not part of this build"
                    << kEndEntry;
  throw kNotInThisBuild;
}

}  // namespace

void soil_entry::ReadOneLineEntry(diagnostics_log&, const std::string&) { throw kNotInThisBuild; }
void soil_entry::ReadBlockEntry(diagnostics_log&, const std::string&, const std::string&) {
  throw kNotInThisBuild;
}

void soil_entry::BuildLayerTables(int j) { tavro::BuildLayerTables(layers[j], tables[j]); }

void soil_entry::BuildFreezingCurve(int j, double x) {
  tavro::BuildFreezingCurve(layers[j], x, freezing[j], freezing_t_min);
}

void ReadSoilTable(defaultini& settings) { NotBuiltYet(settings, "ReadSoilTable"); }

void CheckSoilCodes(defaultini& settings, int) { NotBuiltYet(settings, "check_SOIL_Codes"); }

void ReleaseSoilTable(defaultini& settings) {
  delete[] settings.SoilTable();
  settings.SetSoilTable(nullptr);
}

}  // namespace tavro
