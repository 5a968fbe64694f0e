// irrigationclass (see irrigate.h): the switched-off module and the checks of
// what the routing model hands over.
#include "soil/irrigate.h"

#include <string>

#include "core/diaglog.h"
#include "core/errcodes.h"
#include "core/gridstore.h"
#include "core/unbuilt.h"

namespace tavro {

namespace {
constexpr char kRoutingNeeded[] = "FATAL: if irrigation is modelled, also routing has to be modelled!";
}  // namespace

irrigationclass::irrigationclass(int& error, const shared_run_values& values,
                                 statistics_registry* /*registry*/, int /*registry_capacity*/,
                                 irrigation_entry* /*irrigation_table*/)
    : teilmodellklasse(error, values) {
  ReadOwnParameters(error, [&] { ThrowModuleNotInThisBuild(diag_, module_name_); });
}

zone_record* irrigationclass::GetSurfaceWaterDemand() { return nullptr; }

void irrigationclass::SetRiverflowTable(riverflow_table* table) {
  if (GetFlowControl()) riverflow_ = table;
}

void irrigationclass::SetQg(double** qg) {
  if (GetFlowControl()) qg_ = qg;
}

void irrigationclass::LinkSoilTracerStores() {}

void irrigationclass::SetMaxIrrig(double** max_irrig, double** max_irrig_from_reservoirs) {
  if (!GetFlowControl()) return;
  if (!max_irrig) {
    *diag_ << kRoutingNeeded << "\n(Adress of array maxirrig[] is NULL\n" << kEndEntry;
    throw kIrrigationNeedsRouting;
  }
  if (!max_irrig_from_reservoirs) {
    *diag_ << kRoutingNeeded << "\n(Adress of array maxirrigFromReservoirs[] is NULL\n"
           << kEndEntry;
    throw kIrrigationNeedsRouting;
  }
  max_irrig_ = max_irrig;
  max_irrig_from_reservoirs_ = max_irrig_from_reservoirs;
}

void irrigationclass::SetRoutingTarget(int** routing_target) {
  if (!GetFlowControl()) return;
  if (!routing_target) {
    *diag_ << kRoutingNeeded << " \n(Adress of array routing-target is NULL)\n" << kEndEntry;
    throw kIrrigationNeedsRouting;
  }
  routing_target_ = routing_target;
}

void irrigationclass::SetAbfrel(double** abfrel) {
  if (!GetFlowControl()) return;
  if (!abfrel) {
    *diag_ << kRoutingNeeded << " \n(Adress of array abfrel is NULL)\n" << kEndEntry;
    throw kIrrigationNeedsRouting;
  }
  abfrel_ = abfrel;
}

void irrigationclass::InitTracers(int& error, int tracer_count, tracer_entry* tracer_table,
                                  statistics_registry* registry, int registry_capacity) {
  error = 0;
  if (!GetFlowControl() || response_units_ != 0) return;
  teilmodellklasse::InitTracers(error, tracer_count, tracer_table, registry, registry_capacity);
  if (error != 0) return;
  try {
    tracer_input_.assign(static_cast<std::size_t>(TracerCount()) + 1, nullptr);
    for (int i = 1; i <= TracerCount(); ++i)
      tracer_input_[static_cast<std::size_t>(i)] =
          Record(RequireGrid("concflux_tracer_" + std::to_string(i) + "_input"))->data;
  } catch (int code) {
    error = code;
  } catch (...) {
    error = kErrUncaughtException;
  }
}

void irrigationclass::RunStep(long, long, long, long) {}

void irrigationclass::ReleaseModule() {
  riverflow_ = nullptr;
  qg_ = max_irrig_ = max_irrig_from_reservoirs_ = abfrel_ = nullptr;
  routing_target_ = nullptr;
  tracer_input_.clear();
  teilmodellklasse::ReleaseModule();
}

}  // namespace tavro
