// line_buffer: the dated lines of one output table (statistics tables, point
// series, reservoir and abstraction rows, single-point files) held in memory
// until they are appended to the table's file.
//
// A line is a date (year, month, day, hour) and a fixed number of values in
// the table's own units and indexing. The memory grows with the lines held,
// by doubling, never beyond the table's budget of lines, and is kept after
// the lines are written: a table that is written once a simulated day holds
// one day of lines, not its whole budget, from the first step on.
//
// Each buffer knows which of its lines the current pass of the time loop
// appended. When an end signal abandons a pass (step_abandoned, core/ctrlc.h),
// those lines are no step's: from then on a buffer counts only the lines
// before the pass, so every writer leaves them out.
#pragma once

#include <cstddef>
#include <vector>

namespace tavro {

class line_buffer {
 public:
  // Lines of width values; Full() once capacity lines (at least 1) are
  // held. Drops every line and frees the memory.
  void Shape(std::size_t width, long capacity);

  // A new last line with the date; its values (width of them) all hold fill.
  // The pointer stays valid until the next Append, DropFirst or Free.
  double* Append(long year, long month, long day, long hour, double fill = 0.0);

  // The lines to write: all of them, or, once the pass was abandoned,
  // those of the passes before it.
  long Count() const;
  // Lines of the abandoned pass are held (and not counted).
  bool HoldsAbandonedLines() const { return Count() < count_; }
  long Capacity() const { return capacity_; }
  std::size_t Width() const { return width_; }
  bool Full() const { return count_ >= capacity_; }
  // Year, month, day, hour of line k (0..Count()-1).
  const long* Date(long k) const { return &dates_[4 * static_cast<std::size_t>(k)]; }
  double* Values(long k) { return &values_[width_ * static_cast<std::size_t>(k)]; }
  const double* Values(long k) const { return &values_[width_ * static_cast<std::size_t>(k)]; }
  // Bytes of memory the lines take now (the allocation, not the lines held).
  std::size_t HeldBytes() const;

  // Forgets every line; the memory stays for the next ones.
  void Clear() { count_ = before_pass_ = 0; }
  // Forgets the first n lines; the later ones move to the front.
  void DropFirst(long n);
  // Forgets every line and frees the memory.
  void Free();

 private:
  std::size_t width_ = 0;
  long capacity_ = 1;
  long count_ = 0;
  long pass_ = 0;                // the pass of the last line appended
  long before_pass_ = 0;         // lines appended before pass_
  long room_ = 0;                // lines the memory holds
  std::vector<long> dates_;      // 4 per line
  std::vector<double> values_;   // width per line
};

// While one is open, buffered lines are written as a routine (at the end of
// a simulated day): the writers leave no "write <file>" entry in the log,
// which would otherwise grow by one entry per table and day. Writes when a
// buffer is full, from the Ctrl-C menu and at the run end are logged.
class routine_write_scope {
 public:
  routine_write_scope();
  ~routine_write_scope();
  routine_write_scope(const routine_write_scope&) = delete;
  routine_write_scope& operator=(const routine_write_scope&) = delete;
};
bool RoutineWrite();

// The time loop, on the driver thread: a pass begins; the current pass is
// abandoned (its lines are never written, and the run ends).
void BeginPassLines();
void AbandonPassLines();

}  // namespace tavro
