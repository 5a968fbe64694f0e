// zonalstatistic: statistics table files of zonal means (see zonestat.h).
//
// The step sums of a zone live in the caller's zone table copy: of each
// zone_record the weighted_cells field holds the weight sum, cell_count the
// weighted value sum and second_weighted_cells the area weight sum, so that
// code and area_share stay readable beside them.
#include "core/zonestat.h"

#include <algorithm>
#include <cstddef>
#include <new>

#include "core/diaglog.h"
#include "core/outclaim.h"
#include "core/gridfile.h"
#include "core/modelobj.h"
#include "core/outfail.h"
#include "core/rowloop.h"
#include "core/zonerec.h"

namespace tavro {

namespace {

constexpr std::size_t kTitleBytes = 1200;

// Doubles per cache line: each band's sums start on their own line.
constexpr std::size_t kCacheLineDoubles = 8;

// The three step sums of a zone back in their place.
void StoreSums(double* zone_sums, double w, double vw, double aw) {
  zone_sums[0] = w;
  zone_sums[1] = vw;
  zone_sums[2] = aw;
}

// Weighted mean of a zone from its step or interval sums; 0 for a zone that
// received no cell (or only cells without area).
double ZoneMean(const zone_record& e) {
  return e.weighted_cells > 0 && e.second_weighted_cells != 0
             ? e.cell_count / e.second_weighted_cells
             : 0.0;
}

}  // namespace

zonalstatistic::zonalstatistic(int& error, diagnostics_log* diag, grid rel_cell_area,
                               int rel_rows, int rel_cols, zone_record* zone_table,
                               int zone_count, int statcode, int precision,
                               const std::string& file_name, const char* output_directory,
                               int output_list_length, const int* output_list_codes,
                               double value_nodata)
    : diag_(diag),
      zone_table_(zone_table),
      rel_cell_area_(rel_cell_area),
      rel_rows_(rel_rows),
      rel_cols_(rel_cols),
      value_nodata_(value_nodata),
      zone_count_(zone_count),
      precision_(precision),
      file_name_(file_name) {
  error = 0;
  if (statcode < 1001) {
    mode_ = -1;
    initialised_ = 1;
    return;
  }
  mode_ = statcode / 1000;
  steps_per_line_ = statcode % 1000;
  output_list_length_ =
      output_list_codes ? std::max(0, std::min(output_list_length, zone_count_)) : 0;
  output_list_codes_ = output_list_codes;
  file_name_ = PrefixDirectory(output_directory, file_name);

  const auto fail = [&] {
    error = 1;
    initialised_ = 0;
    FreeBuffers();
    mode_ = -1;
  };

  try {
    // Listed codes are looked up in table order: each one after the zone of
    // the code before it. A list out of that order would fill the columns
    // of a line in another order than its header names them.
    if (output_list_length_ >= 1) {
      output_list_map_.assign(output_list_length_ + 1, 0);
      int previous = 0;
      for (int j = 1; j <= output_list_length_; ++j) {
        const double code = output_list_codes_[j];
        int found = 0;
        for (int i = std::max(j, previous + 1); i <= zone_count_ && !found; ++i)
          if (zone_table_[i].code == code) found = i;
        if (!found) {
          if (diag_) {
            // Which table, which entry of the list, and what it could name.
            std::string zones;
            for (int i = 1; i <= zone_count_ && i <= 20; ++i)
              zones += (i > 1 ? ", " : "") + std::to_string(static_cast<long>(zone_table_[i].code));
            if (zone_count_ > 20) zones += ", ...";
            *diag_ << "FATAL: \n\n ------ error ------\n\n there is a code in the output list "
                      "which no zone exists for ("
                   << output_list_codes_[j] << ")\n the statistics table " << file_name_
                   << ": the code is number " << j << " of [output_list]; its zones are "
                   << zones << " (listed codes must rise)" << kEndEntry;
          }
          fail();
          return;
        }
        output_list_map_[j] = found;
        previous = found;
      }
    }

    long line_capacity = 0;
    if (mode_ == 1 || mode_ == 3) {
      columns_ = 2;  // the total and a spare
      line_capacity = kTotalOnlyLineCapacity;
    } else {
      columns_ = (AllZonesMode() ? zone_count_ : output_list_length_) + 1;
      line_capacity = std::max<long>(1, kStatisticsBufferBytes / (8 * columns_ + 32));
    }
    const std::size_t width = static_cast<std::size_t>(columns_) + 1;  // index 0 unused
    // No line memory yet: it grows with the lines, up to the budget.
    lines_.Shape(width, line_capacity);
    current_values_.assign(width, 0.0);
    exchange_sums_.assign(width, 0.0);
    area_shares_.assign(width, 0.0);
    zone_codes_.assign(width, 0);
    title_.assign(kTitleBytes, '\0');

    descriptor_.column_count = columns_;
    descriptor_.current_values = current_values_.data();
    descriptor_.exchange_sums = exchange_sums_.data();
    descriptor_.area_shares = area_shares_.data();
    descriptor_.title = title_.data();
    descriptor_.zone_codes = zone_codes_.data();
    descriptor_.total_column = 1;

    if (zone_table_)
      for (int i = 0; i <= zone_count_; ++i) {
        zone_table_[i].weighted_cells = 0;
        zone_table_[i].cell_count = 0;
        zone_table_[i].second_weighted_cells = 0;
      }
    if (steps_per_line_ > 1) {
      interval_weights_.assign(zone_count_ + 1, 0.0);
      interval_values_.assign(zone_count_ + 1, 0.0);
      interval_areas_.assign(zone_count_ + 1, 0.0);
    }
  } catch (const std::bad_alloc&) {
    if (diag_) *diag_ << "FATAL: no free memory in zonalstatistik::zonalstatistik " << kEndEntry;
    fail();
    return;
  }
  initialised_ = 1;
}

zonalstatistic::~zonalstatistic() {
  if (file_) std::fclose(file_);
}

int zonalstatistic::ZoneColumns() const {
  if (AllZonesMode()) return zone_count_;
  if (ListedZonesMode()) return output_list_length_;
  return 0;
}

int zonalstatistic::ZoneOfColumn(int k) const {
  return AllZonesMode() ? k : output_list_map_[k];
}

void zonalstatistic::OpenFile(const char* mode) {
  file_ = OpenOutputFile(file_name_, mode, diag_, "error opening \n" + file_name_);
  if (!file_) throw kStatisticsFileNotOpened;
}

void zonalstatistic::CloseFile() {
  if (!file_) return;
  // A write that failed on the way (a full disk) must not pass as a
  // complete table.
  const bool write_failed = std::ferror(file_) != 0;
  const int closed = std::fclose(file_);
  file_ = nullptr;
  if (write_failed || closed != 0) {
    if (diag_) *diag_ << "FATAL: cannot close " << file_name_ << kEndEntry;
    throw kStatisticsFileNotClosed;
  }
}

void zonalstatistic::FlushLines() {
  if (!Active() || lines_.Count() == 0) return;
  const long lines = lines_.Count();
  const std::uint64_t values = values_in_line_;
  // The lines leave the buffer whether the write succeeds or not: a failed
  // write never appends them twice.
  struct empty_after_write {
    zonalstatistic& table;
    ~empty_after_write() {
      table.lines_.Clear();
      table.values_in_line_ = 0;
    }
  } empty{*this};
  const bool written = WriteOutputFile(file_name_, [&] {
    OpenFile("a+");
    const bool decimals = precision_ < kSignificantDigitsPrecision;
    for (long k = 0; k < lines; ++k) {
      const long* date = lines_.Date(k);
      const double* line = lines_.Values(k);
      std::fprintf(file_, "%2ld\t%2ld\t%2ld\t%2ld", date[0], date[1], date[2], date[3]);
      for (std::uint64_t v = 1; v <= values; ++v) {
        if (decimals)
          std::fprintf(file_, "\t%.*f", precision_, line[v]);
        else
          std::fprintf(file_, "\t%.6g", line[v]);
      }
      std::fputc('\n', file_);
    }
    CloseFile();
  });
  // One entry names the file and the buffer bytes used; it is written after
  // the file is closed so that a failed open or close stands in its own
  // FATAL entry. The day's routine write leaves none.
  if (written && diag_ && !RoutineWrite())
    *diag_ << "write " << file_name_ << "("
           << static_cast<unsigned long>((values * 8 + 32) * static_cast<std::uint64_t>(lines))
           << " of " << kStatisticsBufferBytes << " buffer-bytes)" << kEndEntry;
}

void zonalstatistic::AddValue(int row, int column, int zone_index, double value, double weight) {
  if (!Active()) return;
  // A nodata cell has no value to average; a zone of nodata cells only shows 0.
  if (value == value_nodata_ || zone_index < 0 || zone_index > zone_count_) return;
  zone_record& e = zone_table_[zone_index];
  AddCellToSums(e.weighted_cells, e.cell_count, e.second_weighted_cells, value, weight,
                RelativeAreaFactor(rel_cell_area_, rel_rows_, rel_cols_, row, column, rel_nodata_));
}

void zonalstatistic::AddGrid(grid values, grid zone_grid, double zone_nodata,
                             const int* code_index, const column_range* ranges, int first_row,
                             int last_row, double weight, grid regions, double own_region) {
  if (!Active() || !values || !zone_grid || !code_index || !ranges || last_row < first_row) return;
  const int rows = last_row - first_row + 1;
  const std::size_t used = 3 * (static_cast<std::size_t>(zone_count_) + 1);
  const std::size_t stride = (used + kCacheLineDoubles - 1) / kCacheLineDoubles * kCacheLineDoubles;
  const int bands = RowBandCount(rows, stride * sizeof(double));
  band_sums_.assign(static_cast<std::size_t>(bands) * stride, 0.0);
  double* const sums = band_sums_.data();
  const int zones = zone_count_;
  const double value_nodata = value_nodata_;
  const grid rel = rel_cell_area_;
  const int rel_rows = rel_rows_;
  const int rel_cols = rel_cols_;
  const double rel_nodata = rel_nodata_;

  // A zone look-up and three sums per cell, over the catchment's columns.
  long cells = 0;
  for (int r = first_row; r <= last_row; ++r) cells += std::max(0, ranges[r].last - ranges[r].first + 1);
  const long row_cells = 4 * cells / rows + 1;
  ForEachRowBand(first_row, last_row, bands, row_cells, [=](int b, int r0, int r1) {
    double* const s = sums + static_cast<std::size_t>(b) * stride;
    for (int r = r0; r < r1; ++r) {
      const double* const zone_row = zone_grid[r];
      const double* const value_row = values[r];
      const double* const region_row = regions ? regions[r] : nullptr;
      // The sums of the zone at hand stay in registers while the row stays
      // in it (the same additions in the same order as through memory).
      int current = -1;
      double w = 0, vw = 0, aw = 0;
      for (int c = ranges[r].first; c <= ranges[r].last; ++c) {
        const double code = zone_row[c];
        const double v = value_row[c];
        if (code == zone_nodata || v == value_nodata) continue;
        if (region_row && region_row[c] != own_region) continue;
        if (!(code >= 0 && code < kMaxZoneCode + 1)) continue;
        const int z = code_index[static_cast<int>(code)];
        if (z < 0 || z > zones) continue;
        if (z != current) {
          if (current >= 0) StoreSums(s + 3 * static_cast<std::size_t>(current), w, vw, aw);
          current = z;
          const double* const zs = s + 3 * static_cast<std::size_t>(z);
          w = zs[0];
          vw = zs[1];
          aw = zs[2];
        }
        AddCellToSums(w, vw, aw, v, weight, RelativeAreaFactor(rel, rel_rows, rel_cols, r, c, rel_nodata));
      }
      if (current >= 0) StoreSums(s + 3 * static_cast<std::size_t>(current), w, vw, aw);
    }
  });

  for (int b = 0; b < bands; ++b) {
    const double* const s = sums + static_cast<std::size_t>(b) * stride;
    for (int z = 0; z <= zones; ++z) {
      zone_record& e = zone_table_[z];
      e.weighted_cells += s[3 * z];
      e.cell_count += s[3 * z + 1];
      e.second_weighted_cells += s[3 * z + 2];
    }
  }
}

void zonalstatistic::BeginStep() {
  if (!Active()) return;
  ++step_counter_;
  for (int i = 0; i <= zone_count_; ++i) {
    zone_table_[i].weighted_cells = 0;
    zone_table_[i].cell_count = 0;
    zone_table_[i].second_weighted_cells = 0;
  }
}

void zonalstatistic::EndStep(long year, long month, long day, long hour) {
  if (!Active()) return;
  const bool interval = steps_per_line_ > 1;
  // Fold the interval so far into the step sums. The mean modes divide the
  // interval's value sum by its area sum; the sum modes by the area sum of
  // this step alone, which turns the quotient into a sum of step means.
  if (interval)
    for (int i = 0; i <= zone_count_; ++i) {
      zone_record& e = zone_table_[i];
      e.cell_count += interval_values_[i];
      if (MeanMode()) {
        e.weighted_cells += interval_weights_[i];
        e.second_weighted_cells += interval_areas_[i];
      }
    }

  const bool complete = steps_per_line_ > 0 && step_counter_ == steps_per_line_;
  double* line = complete ? BeginLine(year, month, day, hour) : nullptr;

  double value_sum = 0;
  double area_sum = 0;
  for (int i = 1; i <= zone_count_; ++i) {
    const zone_record& e = zone_table_[i];
    value_sum += e.cell_count;
    area_sum += e.second_weighted_cells;
    if (!complete) continue;
    const bool written =
        AllZonesMode() ||
        (ListedZonesMode() && values_in_line_ < static_cast<std::uint64_t>(output_list_length_) &&
         output_list_map_[values_in_line_ + 1] == i);
    if (written) {
      const std::uint64_t column = ++values_in_line_;
      line[column] = current_values_[column] = ZoneMean(e);
    }
  }
  const double total = area_sum > 0 ? value_sum / area_sum : 0.0;

  if (interval)
    for (int i = 0; i <= zone_count_; ++i) {
      interval_weights_[i] = zone_table_[i].weighted_cells;
      interval_values_[i] = zone_table_[i].cell_count;
      interval_areas_[i] = zone_table_[i].second_weighted_cells;
    }

  if (!complete) return;
  const std::uint64_t column = ++values_in_line_;
  line[column] = current_values_[column] = total;
  if (interval) {
    std::fill(interval_weights_.begin(), interval_weights_.end(), 0.0);
    std::fill(interval_values_.begin(), interval_values_.end(), 0.0);
    std::fill(interval_areas_.begin(), interval_areas_.end(), 0.0);
  }
  step_counter_ = 0;
  if (lines_.Full()) FlushLines();
}

double* zonalstatistic::BeginLine(long year, long month, long day, long hour) {
  values_in_line_ = 0;
  descriptor_.year = year;
  descriptor_.month = month;
  descriptor_.day = day;
  descriptor_.hour = hour;
  return lines_.Append(year, month, day, hour);
}

int zonalstatistic::WriteHeader(const std::string& name, const std::string& module_name,
                                statistics_registry* registry, int capacity) {
  if (!Active()) return -1;
  ClaimOutputFile(file_name_, "the statistics table \"" + name + "\" of " + module_name);
  OpenFile("w");

  int registered = -1;
  if (registry && !current_values_.empty())
    for (int i = 0; i < capacity; ++i)
      if (!registry[i].current_values) {
        registry[i] = descriptor_;
        registered = i;
        break;
      }

  WriteHeaderLines(name, module_name, true,
                   [&](int zone) { return zone_table_[zone].area_share; });
  CloseFile();
  return registered;
}

void zonalstatistic::WriteHeaderLines(const std::string& name, const std::string& module_name,
                                      bool with_total, const std::function<double(int)>& share) {
  const int zone_columns = ZoneColumns();
  std::fprintf(file_, "YY\tMM\tDD\tHH");
  for (int k = 1; k <= zone_columns; ++k) {
    const double code = zone_table_[ZoneOfColumn(k)].code;
    std::fprintf(file_, "\t\"%.0lf\"", code);
    current_values_[k] = 0;
    exchange_sums_[k] = 0;
    zone_codes_[k] = static_cast<std::int64_t>(code);
  }
  std::fputs(with_total ? "\ttot_average\n" : "\n", file_);

  std::fprintf(file_, "%s_submodel:%s\n", name.c_str(), module_name.c_str());
  std::snprintf(title_.data(), title_.size(), "%s_submodel:%s", name.c_str(), module_name.c_str());

  std::fprintf(file_, "--\t--\t--\t--");
  for (int k = 1; k <= zone_columns; ++k) {
    area_shares_[k] = share(ZoneOfColumn(k));
    std::fprintf(file_, "\t%.7lf", area_shares_[k]);
  }
  if (!with_total) {
    std::fputc('\n', file_);
    return;
  }
  std::fprintf(file_, "\t1.0000\n");
  const int total = zone_columns + 1;
  current_values_[total] = 0;
  exchange_sums_[total] = 0;
  zone_codes_[total] = 0;
  area_shares_[total] = 1.0;
}

void zonalstatistic::Release() {
  if (!Active()) return;
  if (lines_.Count() > 0 && initialised_ == 1) FlushLines();
  FreeBuffers();
  mode_ = -1;
}

void zonalstatistic::FreeBuffers() {
  lines_.Free();
  current_values_ = {};
  exchange_sums_ = {};
  area_shares_ = {};
  title_ = {};
  zone_codes_ = {};
  output_list_map_ = {};
  interval_weights_ = {};
  interval_values_ = {};
  interval_areas_ = {};
  band_sums_ = {};
  descriptor_ = statistics_registry{};
  values_in_line_ = 0;
}

}  // namespace tavro
