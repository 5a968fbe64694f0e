// abflussmodellklasse: discharge routing of the subbasin runoff through the
// channel tree to the subbasin outlets, with inflows, compared with observed
// discharge; routingclass: one routing description (an outlet subbasin, its
// TG subbasin, and the channels and inflows that bring water to it).
//
// Input: the control-file section "[routing_model]", beginning with the
// module header (flow control, time step in minutes), then the table
// settings (qmin, qmax in l/s/km², intervals, sub-intervals), the routed
// table's name and write code, the observed discharge file, its column
// descriptors (one "code column" pair per line), the R-square offset and the
// routing descriptions; the soil model's zone table; the start of the model
// time; the tracer table; the per-subbasin runoff arrays Qg[tracer][subbasin]
// (mm per step) of the soil model or of surface routing; its section of the
// storage content file.
// Output: routed discharge per subbasin (mm per step, or m³/s) with its
// goodness of fit against observed discharge, one "wq_table.NNN" file per
// channel in the working directory, the river-flow records, tracer
// concentration tables and the sections "[routing_model]",
// "[routing_irrigation]" and (with tracers) "[routing_channel_tracers]" of
// the storage content file.
//
// Units inside routing: water in mm per time step over the area of its
// slot; m³/s = mm A 16.6666667 / dt and mm = m³/s 0.06 dt / A, A in km², dt
// in minutes.
//
// With irrigation on, its river-water demand is taken from the tributaries
// and outlets and the water left is offered to it (abfluss_irrigation.cpp).
//
// Reservoirs ("SP") and abstractions ("AL") act at the outlet of their
// description's TG subbasin after its channels (abfluss_outlet.cpp). With a
// grid "lake_codes" and "[lake_model]" on, every reservoir is a lake
// (abfluss_lakemodel.cpp).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/routstat.h"
#include "core/tablefile.h"
#include "core/teilmod.h"
#include "core/zonerec.h"
#include "routing/abfluss_abstraction.h"
#include "routing/abfluss_channel.h"
#include "routing/abfluss_reservoir.h"

namespace tavro {

struct riverflow_table;
struct lake_grids;
class storage_section_reader;

// Code of routing without any runoff arrays.
inline constexpr int kNoDischargesForRouting = 43;
// Codes of the routing section and its descriptions.
inline constexpr int kRoutingEndOfSection = 38;
inline constexpr int kRoutingLineTooLong = 40;
inline constexpr int kRoutingBadCode = 41;
inline constexpr int kRoutingBadInflow = 42;
// Inflow series.
inline constexpr int kInflowDateMismatch = 36;
inline constexpr int kInflowEnded = 39;
// Storage content file not found.
inline constexpr int kStorageFileNotOpened = 64;
// The observed discharge file cannot be read.
inline constexpr int kObservedUnreadable = 203;
// The observed discharge file cannot be opened (any name but "none").
inline constexpr int kObservedNotOpened = 37;
// A record date of the observed discharge file is no date, out of order or
// not one time step after the one before: the code of a malformed station
// data file.
inline constexpr int kObservedDateFault = 49;
// The largest specific discharge of the channel tables [l/s/km²]: 1000 m³/s
// from every km², 3600 mm/h of runoff, more than the heaviest rain ever
// measured. A table beyond it spends its rows on flows no river has.
inline constexpr double kMaxSpecificDischarge = 1e6;
// The name of the observed discharge file that stands for none.
inline constexpr const char* kNoObservedFile = "none";
// Internal inflows and internal abstractions that do not pair one to one.
inline constexpr int kInternalInflowTwice = 300;
inline constexpr int kInternalPairSameTg = 301;
inline constexpr int kInternalInflowUnconnected = 302;
inline constexpr int kInternalAbstractionUnconnected = 303;

// Occurrences of pattern in text, overlapping ones included.
int CountSubstring(const std::string& text, const std::string& pattern);

enum class channel_kind { kOL, kSUMTRIB, kZL };

// Inflow modes.
inline constexpr int kInflowConstant = 1;
inline constexpr int kInflowIntern = 3;
inline constexpr int kInflowExtern = 4;

// What the stored state of a run's routing may hold beyond each
// description's own tables (abfluss_storage.cpp): the tracer table's largest
// concentration of tracers 1..T ([t], 0 where none is given), and for every
// subbasin slot 0..n whether it carries the routed outlet of a description,
// whose water may come from inflows as well as from the basin's rain.
// A channel's water falls below 0 where a step takes more from its input
// than the step brings: the irrigation demand of a tributary takes what its
// river carried the step before (so a falling runoff leaves less), and so
// does the soil's river infiltration. `withdrawn` is the most irrigation
// takes in a step (mm per step over the subbasin's area, 0 without river
// irrigation), `river_draw` whether the soil draws on the channels.
struct restart_limits {
  std::vector<double> max_conc;
  std::vector<char> routed_outlet;
  double withdrawn = 0;
  std::string withdrawn_text;
  bool river_draw = false;
};

// One channel of a routing description.
struct routing_channel {
  channel_kind kind = channel_kind::kOL;
  int element_code = 0;      // subbasin code (OL, first SUMTRIB code) or inflow number (ZL)
  std::vector<int> members;  // further SUMTRIB codes
  int slot = 0;              // subbasin index, or n + inflow number
  // Slots whose runoff the channel collects: the further SUMTRIB members
  // first, then the element code's.
  std::vector<int> inputs;
  wqtab tab;
  // The largest discharge (mm per step) the run looked up in the table, for
  // the WARNING at the run's end when it lies above the table's qmax.
  double largest_discharge_mm = 0;
};

// One inflow element.
struct inflow_element {
  int number = 0;
  int mode = 0;
  std::string file_name;
  int start_row = 0;
  int column = 0;
  double setup_value = 0;  // m³/s
  std::unique_ptr<table_file> reader;
};

// The model-wide arrays a routing description works on (owned by the
// routing model).
struct routing_arrays {
  int n = 0;                    // subbasins
  int tracers = 0;              // T
  int sub_intervals = 1;        // K
  double dt = 60;               // minutes
  double** discharge = nullptr;          // [t][slot]
  std::vector<std::vector<double*>>* sub = nullptr;  // [t][k] -> array over slots
  std::vector<std::vector<std::vector<double>>>* history = nullptr;  // [t][slot]
  double** abfrel = nullptr;             // [0] area shares, [1] area factors
  const std::vector<double>* observed_row = nullptr;  // current observed row (columns 1..C), or null
  const std::vector<int>* observed_column = nullptr;  // per subbasin index
  int observed_substitution = 0;
  // The observed values are in m³/s (the routed-discharge table's unit),
  // else in mm per step.
  bool observed_in_m3s = false;
  const std::vector<double>* decay = nullptr;  // per-sub-interval decay factor of tracers 1..T
};

class routingclass {
 public:
  routingclass(diagnostics_log* diag, int number, int tg_code, int tg_index, double tg_area,
               double tg_factor);

  int Number() const { return number_; }
  int TgCode() const { return tg_code_; }
  int TgIndex() const { return g_; }
  double TgArea() const { return tg_area_; }
  double TgFactor() const { return tg_factor_; }
  std::vector<routing_channel>& Channels() { return channels_; }
  const std::vector<routing_channel>& Channels() const { return channels_; }
  std::vector<inflow_element>& Inflows() { return inflows_; }
  const std::vector<double>& Shares() const { return shares_; }

  // Adds a channel (in the order OL, SUMTRIB, ZL) and builds its table.
  void AddChannel(routing_channel channel);
  // Opens an "extern" inflow's file at its start row and checks its date
  // and columns (37, 38); the set-up value is its first value column.
  void SetInflow(inflow_element inflow, const model_date& start);
  int MaxStorageElements(int previous) const;
  // The largest travel time (h) of any channel at its lowest discharge.
  double LongestTravelTime() const;
  // Area shares of the channels at the TG outlet and the check of the TG
  // area against the zone grid.
  void ComputeAreaShares(double** abfrel);
  // One "wq_table.NNN" or "wq_tabZL.NNN" file per channel.
  void WriteWQTables(const int* code_index) const;
  // Binds the model's arrays, sizes and fills the input-history buffers.
  void BindFlowArrays(const routing_arrays& arrays);
  void InitChannelStorage();
  void ReadInflowStep(long year, long month, long day, long hour);
  // One time step; a month of 0 marks a set-up pass.
  void RouteStep(long year, long month, long day, long hour);
  void BindRiverflowTable(riverflow_table* table);
  void ExportRiverflow();
  // Irrigation coupling (abfluss_irrigation.cpp): the irrigation model's
  // per-subbasin river-water demand (null: no coupling) and the river and
  // reservoir water available to it, [tracer][subbasin] in mm per step.
  void SetIrrigationDemand(zone_record* demand) { demand_ = demand; }
  void SetMaxIrrigArrays(double** max_irrig, double** max_irrig_from_reservoirs) {
    maxirrig_ = max_irrig;
    maxirrig_res_ = max_irrig_from_reservoirs;
  }
  // Water in the channels (mm per step times km², summed over channels).
  double StoredWater() const;
  // Tracer t in the channels: concentration times mm times km², summed over
  // the translation lines and storages of all channels.
  double StoredTracer(int t) const;
  // Every channel storage takes the concentrations of the water entering the
  // channel now (its slot of the discharge arrays).
  void FillStorageTracers();

  // Abstraction and reservoir elements (abfluss_outlet.cpp), 1-based in
  // the order of the description's text.
  std::vector<AL_class>& Abstractions() { return abstractions_; }
  const std::vector<AL_class>& Abstractions() const { return abstractions_; }
  std::vector<SP_class>& Reservoirs() { return reservoirs_; }
  const std::vector<SP_class>& Reservoirs() const { return reservoirs_; }
  void AddAbstraction(AL_class abstraction) { abstractions_.push_back(std::move(abstraction)); }
  void AddReservoir(SP_class reservoir) { reservoirs_.push_back(std::move(reservoir)); }
  void ReadReservoirRules(std::FILE* control, const std::string& control_name);
  void ReadAbstractionRules(std::FILE* control, const std::string& control_name);
  // What the abstractions of modes 3 to 7 took in the last step [mm per step].
  double GetAbstraction() const { return abstraction_sum_; }
  // Appends the elements' buffered rows to their files (abstractions first).
  void FlushElementOutputs();

  // The description's block of "[routing_model]". Every value read is
  // checked against what the run can hold (limits): beyond the run's own
  // tables one WARNING, beyond what any basin holds or carries refused (71).
  // The writer says when it leaves a value that a restart would refuse.
  void WriteState(std::FILE* file, const restart_limits& limits) const;
  void ReadState(storage_section_reader& in, const restart_limits& limits);
  // The most water [m³] reservoir sp of this description can hold at the
  // end of any run (abfluss_storage.cpp), and in basis where that comes
  // from: a stored volume beyond it is a broken file.
  double ReservoirVolumeLimit(const SP_class& sp, const restart_limits& limits,
                              std::string& basis) const;
  // The channel storages' tracer concentrations (every tank), one line per
  // sub-channel
  // (section "[routing_channel_tracers]").
  void WriteStorageTracers(std::FILE* file) const;
  void ReadStorageTracers(storage_section_reader& in, const restart_limits& limits);
  // One WARNING for each channel whose discharge rose above its table in
  // the run: its largest discharge, the table's largest, and the qmax that
  // would hold it. Called once, at the run's end.
  void WarnAboutDischargesAboveTables() const;
  // "free memory TG ..." entry.
  void LogRelease() const;

 private:
  double* TgInflow(int t) { return tg_inflow_[static_cast<std::size_t>(t)].data(); }
  void FillChannelInput(const routing_channel& c, bool setup_pass, double& weight_sum);
  void AddToTgInflow(const routing_channel& c, int i, double weight_sum);
  // The current observation of a gauged subbasin in mm per step when
  // observed values replace simulated ones, else -1.
  double ObservedValue(int slot) const;
  // Area [km²] over which the water of subbasin slot i is given: the
  // subbasin's own, or for the TG subbasin of a description the area routed
  // to its outlet divided by its TG area factor.
  double SubbasinSlotArea(int i) const;
  // Before the channels: the tributaries' river water becomes available to
  // irrigation and their demand leaves their runoff.
  void WithdrawTributaryIrrigation();
  // After the outlet's discharge: its availability and its own demand.
  void TakeOutletIrrigation();
  // After the outlet: the abstractions, then the reservoirs in series.
  void RouteElements(long year, long month, long day, long hour, bool setup_pass);
  // Slot n + number of the internal inflow an abstraction feeds takes
  // flow_m3s with the outlet's concentrations.
  void FeedInternalInflow(const AL_class& al, double flow_m3s);
  // "intern" inflows carry m³/s in their slot; their channel routes mm.
  void ConvertInternalInflow(const routing_channel& c);
  // Where channel c's water may come from outside the basin's rain (an
  // inflow, a routed outlet upstream, observed discharge in its input): the
  // smallest area [km²] that water is given over; else 0.
  double OutsideWaterArea(const routing_channel& c, const restart_limits& limits) const;

  diagnostics_log* diag_;
  int number_;
  int tg_code_;
  int g_;
  double tg_area_;
  double tg_factor_;
  std::vector<routing_channel> channels_;  // 1..C (entry 0 unused)
  std::vector<inflow_element> inflows_;    // 1..ZL (entry 0 unused)
  std::vector<double> shares_;             // 0..C
  routing_arrays a_;
  riverflow_table* riverflow_ = nullptr;
  zone_record* demand_ = nullptr;   // 1..n, the irrigation model's; not owned
  double** maxirrig_ = nullptr;     // the routing model's
  double** maxirrig_res_ = nullptr;
  // Work arrays per tracer over sub-intervals 0..K.
  std::vector<std::vector<double>> tg_inflow_;
  std::vector<std::vector<double>> input_;
  std::vector<double*> input_pointers_;
  std::vector<double*> buffer_pointers_;
  std::vector<AL_class> abstractions_;  // 1..AL (entry 0 unused)
  std::vector<SP_class> reservoirs_;    // 1..SP (entry 0 unused)
  double abstraction_sum_ = 0;          // mm per step
  std::vector<double> flow_record_;     // [0] m³/s, [t] concentrations
};

class abflussmodellklasse : public teilmodellklasse {
 public:
  // values carry the soil model's zone data and the model's end date; start is
  // the start of the model time.
  abflussmodellklasse(int& error, const shared_run_values& values, statistics_registry* registry,
                      int registry_capacity, const model_date& start, int tracer_count,
                      tracer_entry* tracer_table, int readgrid);
  ~abflussmodellklasse() override;

  // --- set-up ---------------------------------------------------------------------
  // The runoff arrays to route; a module that is on needs them (null: FATAL,
  // 43).
  virtual void SetDischargeArrays(double** qg);
  virtual void InitLakeModel(int interception_first);
  // The numbers of the lakes its reservoir elements are (empty while no
  // lake model runs): the codes of "lake_codes" whose water they keep.
  std::vector<int> LakeNumbers() const;
  virtual void InitRouting();
  virtual void SetIrrigationDemand(zone_record* demand);
  virtual void SetRiverflowTable(riverflow_table* table);
  // What a step may take from the channels' input beyond what it brings
  // (restart_limits), before the storage content file is read: the most
  // river irrigation takes in a step (mm over the subbasin, with where that
  // bound comes from) and whether the soil infiltrates river water.
  void SetChannelWithdrawal(double irrigation_mm, std::string basis, bool river_draw) {
    withdrawn_ = irrigation_mm;
    withdrawn_text_ = std::move(basis);
    river_draw_ = river_draw;
  }
  // Keeps the storage content file's name (empty: there is none) and reads
  // "[routing_model]" and the routing sections after it for a readgrid
  // parameter other than 0, 2 and 4.
  void ReadStorageSection(const std::string& storage_file_name, int readgrid) override;
  void WriteStorageSection(std::FILE* storage_file) override;
  // Per tracer the decay factors of a step and of a sub-interval and a
  // concentration table per subbasin.
  void InitTracers(int& error, int tracer_count, tracer_entry* tracer_table,
                   statistics_registry* registry, int registry_capacity) override;
  void ReleaseTracers() override;
  void FlushBuffers() override;

  // --- what irrigation receives (null when off) -------------------------------------
  virtual double** GetMaxIrrig();
  virtual double** GetMaxIrrigFromReservoirs();
  virtual int** GetRoutingTarget();
  virtual double** GetAbfrel();

  // --- step and end of run -------------------------------------------------------------
  // Keeps what the lakes' evapotranspiration grid holds before the step's
  // modules add to it (called before the snow, interception and soil steps).
  void BeginTimeStep(long hour, long day, long month, long year) override;
  void RunStep(long hour, long day, long month, long year) override;
  // Writes its end statistics and frees its data.
  void ReleaseModule() override;

  // Lake model: on for routing (a grid "lake_codes" and "[lake_model]" on),
  // and the readgrid value the initial routing and the lakes follow.
  int LakeModelFlag() const { return lake_flag_; }
  int RoutingReadgrid() const { return routing_readgrid_; }
  // The grids every lake reservoir works on (33 for a missing one).
  void FillLakeGrids(lake_grids& out);

  const model_date& RoutingStartDate() const { return routing_start_; }
  const std::string& StorageFileName() const { return storage_file_name_; }

  // --- read access for tests and the application ------------------------------------
  int DescriptionCount() const { return static_cast<int>(descriptions_.size()) - 1; }
  const routingclass& Description(int i) const { return *descriptions_[static_cast<std::size_t>(i)]; }
  // Water entry of slot s of the discharge arrays (mm per step).
  double Discharge(int t, int s) const { return discharge_[static_cast<std::size_t>(t)][static_cast<std::size_t>(s)]; }
  double StepDecayFactor(int t) const { return decay_step_[static_cast<std::size_t>(t)]; }
  double SubIntervalDecayFactor(int t) const { return decay_sub_[static_cast<std::size_t>(t)]; }
  int InitialPasses() const { return initial_passes_; }
  const fit_sums& LinearSums(int shift, int i) const {
    return fit_linear_[static_cast<std::size_t>(shift + kMaxFitShift)][static_cast<std::size_t>(i)];
  }
  // Water held in all channels, mm per step times km².
  double StoredWater() const;
  // Tracer t held in all channels, concentration times mm times km².
  double StoredTracer(int t) const;

 private:
  // A routing description's lines joined, with where each line begins in
  // the text and in the control file, for the messages.
  struct joined_description {
    std::string text;
    std::vector<std::size_t> line_starts;  // text position of each line's first character
    std::vector<long> line_offsets;        // byte offset of that line in the control file
  };
  // An element of a description: its text from behind its keyword and code
  // up to the next element keyword, and where it stands ("control file F,
  // line N, section S, routing description D (TG c), OL 1").
  struct element_span {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string where;
  };

  void ReadSettings();
  void FirstPass(std::vector<std::string>& lines);
  void ReadDescriptions();
  void ReadDescription(int number, const joined_description& d);
  // "control file F, line N, section S" of text position pos.
  std::string DescriptionPlace(const joined_description& d, std::size_t pos) const;
  element_span ElementSpan(const joined_description& d, std::size_t keyword, std::size_t begin,
                           int number, int tg_code) const;
  // The number right after the next "=" of the element from pos on (pos
  // moves behind it); missing or not a number: FATAL naming what, 17.
  double ElementValue(const joined_description& d, const element_span& e, std::size_t& pos,
                      const std::string& what) const;
  // A "=" after the element's last value (count values) means values that
  // stand elsewhere than they are read: FATAL, 17.
  void RefuseSurplusValues(const joined_description& d, const element_span& e, std::size_t pos,
                           int count) const;
  // The ten channel values from pos on, each within its bounds (17).
  void ReadChannelValues(const joined_description& d, const element_span& e, std::size_t pos,
                         double values[10]) const;
  // A channel with its table; a table the model cannot route is a FATAL
  // naming the element (17).
  routing_channel BuildChannel(const element_span& e, channel_kind kind, int code,
                               const double values[10]) const;
  // WARNING for subbasins that are neither an outlet nor a tributary.
  void WarnAboutUnroutedSubbasins() const;
  // Passes of the initial routing: the descriptions' longest travel times
  // (whole hours) in time steps, at least 1.
  int InitialPassCount() const;
  // More than 100000 initial passes: FATAL, 17 (nothing when the state is
  // read instead).
  void CheckInitialPasses() const;
  // The description's abstraction and reservoir elements, each from its
  // own part of the text (abfluss_outlet.cpp).
  void ReadElements(routingclass& description, const joined_description& d);
  // A reservoir ("SP") or abstraction ("AL") number met a second time:
  // FATAL, 35.
  void ClaimElementNumber(std::vector<std::pair<int, int>>& numbers, const char* keyword,
                          int number, int tg_code, const std::string& place) const;
  void ReadElementRules();
  int ReadKeywordInteger(const joined_description& d, std::size_t after, int number,
                         const char* keyword, std::size_t& end) const;
  int SubbasinIndexOrFail(int code, bool tributary, bool with_newline, int tg_code,
                          int element) const;
  void WarnAboutOrder() const;
  void CreateArrays();
  void CreateFlowArrays();
  void ReadLakeModelSection();
  // What the stored state of this run may hold (abfluss_storage.cpp).
  restart_limits RestartLimits() const;
  // The section "[routing_irrigation]" of the storage content file
  // (abfluss_storage.cpp).
  void WriteIrrigationWater(std::FILE* f) const;
  void ReadIrrigationWater(const std::string& path);
  // The section "[routing_channel_tracers]": the tracers the channels'
  // storages hold (none without tracers).
  void WriteChannelTracers(std::FILE* f) const;
  void ReadChannelTracers(const std::string& path);
  void SetUpStatistics(statistics_registry* registry, int capacity);
  void OpenObserved();
  // Reads the whole observed discharge file once and refuses a record date
  // that is no date, out of order or, from the start on, not one step after
  // the one before (49, naming file and line).
  void CheckObservedDates() const;
  // The observed discharge file's reader ended in state 5: 203, naming the
  // file, the line, and the field and text at fault.
  [[noreturn]] void FailObservedUnreadable(const table_file& reader) const;
  void CompareObserved(long year, long month, long day, long hour);
  void MoveObservedWindow(long year, long month, long day, long hour);
  void WriteRoutedStatistics(long year, long month, long day, long hour);
  void WriteTracerStatistics(long year, long month, long day, long hour);
  double TableValue(int i) const;
  void FillSubIntervals();
  void CheckInternalInflows();
  void FreeAll();

  model_date routing_start_;
  // The module is on and its construction completed: the operations that
  // work on its descriptions and arrays run only then.
  bool set_up_ = false;
  // SetChannelWithdrawal.
  double withdrawn_ = 0;
  std::string withdrawn_text_;
  bool river_draw_ = false;
  std::string storage_file_name_;
  double** qg_ = nullptr;  // not owned
  int tracer_count_ = 0;
  tracer_entry* tracer_table_ = nullptr;

  // Header values.
  table_settings settings_;
  std::string table_name_;
  int table_code_ = 0;
  std::string observed_name_;
  std::string observed_name_place_;  // where it stands in the control file
  // Reservoir numbers met so far (number, TG code of their description): a
  // number names one reservoir's rule section, lake and output file, so it
  // may stand once in all descriptions.
  std::vector<std::pair<int, int>> reservoir_numbers_;
  int descriptor_count_ = 0;
  long descriptions_offset_ = 0;  // of the line after the R-square offset
  std::vector<int> observed_column_;  // per subbasin index 0..n
  int r_offset_ = 0;
  int observed_substitution_ = 0;
  int total_ol_ = 0, total_sumtrib_ = 0, total_amp_ = 0, total_zl_ = 0, total_al_ = 0,
      total_sp_ = 0;
  int routing_readgrid_ = 0;
  // Irrigation coupling (abfluss_irrigation.cpp): the irrigation model's
  // demand accumulators (null: irrigation off), the step's mean demand
  // less the reservoir water before routing, the tributaries' water added
  // downstream after it.
  zone_record* irrigation_demand_ = nullptr;
  void PrepareIrrigationDemand();
  void AddTributaryIrrigation();

  std::vector<std::unique_ptr<routingclass>> descriptions_;  // 1..D
  int max_storage_elements_ = 0;
  int initial_passes_ = 0;

  // Model-wide arrays.
  std::vector<std::vector<double>> abfrel_store_;
  double* abfrel_[2] = {nullptr, nullptr};
  std::vector<std::vector<int>> target_store_;
  int* target_[3] = {nullptr, nullptr, nullptr};
  std::vector<std::vector<double>> maxirrig_store_, maxirrig_res_store_;
  std::vector<double*> maxirrig_, maxirrig_res_;
  std::vector<std::vector<double>> discharge_;
  std::vector<double*> discharge_pointers_;
  std::vector<std::vector<std::vector<double>>> sub_store_;  // [t][k][slot]
  std::vector<std::vector<double*>> sub_;                    // [t][k]
  std::vector<std::vector<std::vector<double>>> history_;    // [t][slot]
  std::vector<std::vector<double>> pass_copy_;               // set-up passes
  riverflow_table* riverflow_ = nullptr;

  // Routed-discharge table and observed discharge.
  statistics_registry* registry_ = nullptr;
  int unit_code_ = 0;
  std::vector<zone_record> table_zones_;
  std::unique_ptr<routstatistic> table_;
  int observed_record_ = 0;
  std::unique_ptr<table_file> observed_;
  bool observed_open_ = false;
  int observed_columns_ = 0;
  std::vector<std::vector<double>> window_;  // 21 rows, columns 1..C
  std::vector<double> observed_current_;     // row 10
  model_date observed_date_;
  int end_counter_ = 10;
  int comparison_steps_ = 0;
  std::vector<std::vector<fit_sums>> fit_linear_, fit_log_;  // [shift + 10][i]
  std::vector<const fit_sums*> fit_pointers_linear_, fit_pointers_log_;

  // "PrecOnLakes": the lake reservoirs' input, 0 while no lake model runs.
  grid prec_on_lakes_ = nullptr;
  int prec_on_lakes_index_ = 0;
  // Lake model (abfluss_lakemodel.cpp): its flag for routing, the grid
  // store indices of "lake_codes" and of the lake input grid, the lake
  // cells per process region.
  int lake_flag_ = 0;
  int lake_codes_index_ = 0;
  int lake_input_index_ = 0;
  std::vector<long long> lake_cells_per_region_;
  grid LakeGrid(int index) const;
  // With the lake model on: every catchment cell of "lake_codes" holds the
  // nodata value or a whole number of 0 or more, else 224 naming the first
  // cell (file, row, column, value) and the count.
  void CheckLakeCodes();
  // With the lake model on, after the routing descriptions: every lake code
  // of a catchment cell is the number of a lake element ("SP n"), else 224
  // naming, per code that names no lake, its first cell and its count.
  void CheckLakeCodesNameLakes();
  // Copies the lake input grid into "PrecOnLakes" on the lake cells.
  void UpdatePrecOnLakes();

  // Tracers.
  std::vector<double> decay_step_, decay_sub_;  // 1..T
  std::vector<std::vector<zone_record>> tracer_zones_;
  std::vector<std::unique_ptr<zonalstatistic>> tracer_tables_;
};

}  // namespace tavro
