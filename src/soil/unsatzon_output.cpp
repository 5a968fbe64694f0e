// unsatzonmodellklasse (see unsatzon.h): the single-point files of the
// control cell and the end of the run's outputs.
//
// Point records: "%ld\t%ld\t%ld\t%ld" (year, month, day, hour of the step),
// then "\t%g" per value, one line per sub-step, kept in buffers that grow
// to about 2 MiB and appended to their files when full, when flushed (every
// day's end, the Ctrl-C menu) and at the end.
#include <cstdio>

#include "core/diaglog.h"
#include "core/outfail.h"
#include "core/sigguard.h"
#include "soil/unsatzon.h"

namespace tavro {

void unsatzonmodellklasse::WritePointBuffer(soil_point_buffer& b) {
  const long count = b.records.Count();
  if (count == 0) return;
  // The records leave the buffer whether the write succeeds or not: a failed
  // write never appends them twice.
  struct empty_after_write {
    line_buffer& records;
    ~empty_after_write() { records.Clear(); }
  } empty{b.records};
  const bool routine = RoutineWrite();
  WriteOutputFile(b.file_name, [&] {
    // A Ctrl-C waits until the block is written: the file never ends in half a line.
    sigint_guard guard(sigint_after::kCtrlCHandler);
    if (!routine) *diag_ << "write " << b.file_name << kEndEntry;
    std::FILE* file = std::fopen(b.file_name.c_str(), "a+");
    if (!file) {
      *diag_ << "FATAL: \nerror opening file " << b.file_name << kEndEntry;
      throw kErrPointFileAppend;
    }
    for (long k = 0; k < count; ++k) {
      const long* date = b.records.Date(k);
      std::fprintf(file, "%ld\t%ld\t%ld\t%ld", date[0], date[1], date[2], date[3]);
      const double* values = b.records.Values(k);
      for (int i = b.first_value; i <= b.last_value; ++i) std::fprintf(file, "\t%g", values[i]);
      std::fputc('\n', file);
    }
    const bool failed = std::ferror(file) != 0;
    if (std::fclose(file) != 0 || failed) ThrowWriteError(b.file_name, kErrWriteFailed);
    // The byte count is that of a layer record, whatever the record's size.
    if (!routine)
      *diag_ << "(" << (8L * layers_ + 32) * count << " of " << 2097152 << " buffer-bytes)"
             << kEndEntry;
  });
}

void unsatzonmodellklasse::FlushBuffers() {
  if (header_.flow_control == 0) return;
  for (soil_point_buffer& b : point_buffers_) WritePointBuffer(b);
  FlushTracerBuffers();
  for (int which : {kTableQd, kTableQi, kTableQb, kTableGwin, kTableGwex, kTableQg, kTableSb1,
                    kTableSb2,
                    kTableGlacierWater, kTableRoot, kTableGwstand, kTableGwn, kTableInfilt,
                    kTableMacro, kTableSubsteps, kTableInfex, kTablePond, kTableQdrain, kTableThaw})
    if (zonalstatistic* t = statistics_.empty() ? nullptr
                                                 : statistics_[static_cast<std::size_t>(which)].get())
      t->FlushLines();
}

void unsatzonmodellklasse::FinishOutputs() {
  LogSoilWater(true);
  SummarizeIterations();
  for (soil_point_buffer& b : point_buffers_) WritePointBuffer(b);
  for (std::size_t t = 1; t < soil_tracers_.size(); ++t) WritePointBuffer(soil_tracers_[t].point);
  for (auto& t : statistics_)
    if (t) t->Release();
}

}  // namespace tavro
