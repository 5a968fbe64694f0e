// line_buffer: dated output lines held until they are written (see linebuf.h).
#include "core/linebuf.h"

#include <algorithm>

namespace tavro {

namespace {

// Lines of the first allocation: a day of hourly steps.
constexpr long kFirstRoom = 32;

// Open routine write scopes (driver thread only).
int routine_writes = 0;

// The time loop's pass, and the pass abandoned (none: -1); driver thread.
long current_pass = 0;
long abandoned_pass = -1;

}  // namespace

void line_buffer::Shape(std::size_t width, long capacity) {
  Free();
  width_ = width;
  capacity_ = std::max(1L, capacity);
}

long line_buffer::Count() const { return pass_ == abandoned_pass ? before_pass_ : count_; }

double* line_buffer::Append(long year, long month, long day, long hour, double fill) {
  if (pass_ != current_pass) {
    pass_ = current_pass;
    before_pass_ = count_;
  }
  if (count_ == room_) {
    // Doubling keeps the copies few; the budget bounds the memory of a
    // table that is written when full (past it, a caller that writes later
    // still gets its line).
    long want = std::max(kFirstRoom, 2 * room_);
    if (room_ < capacity_) want = std::min(want, capacity_);
    room_ = want;
    dates_.reserve(4 * static_cast<std::size_t>(room_));
    values_.reserve(width_ * static_cast<std::size_t>(room_));
    dates_.resize(4 * static_cast<std::size_t>(room_));
    values_.resize(width_ * static_cast<std::size_t>(room_));
  }
  const long k = count_++;
  long* date = &dates_[4 * static_cast<std::size_t>(k)];
  date[0] = year;
  date[1] = month;
  date[2] = day;
  date[3] = hour;
  double* values = Values(k);
  std::fill(values, values + width_, fill);
  return values;
}

std::size_t line_buffer::HeldBytes() const {
  return dates_.capacity() * sizeof(long) + values_.capacity() * sizeof(double);
}

void line_buffer::DropFirst(long n) {
  n = std::clamp(n, 0L, count_);
  if (n == 0) return;
  const std::size_t w = width_;
  std::copy(dates_.begin() + 4 * n, dates_.begin() + 4 * count_, dates_.begin());
  std::copy(values_.begin() + static_cast<std::ptrdiff_t>(w * n),
            values_.begin() + static_cast<std::ptrdiff_t>(w * count_), values_.begin());
  count_ -= n;
  before_pass_ = std::max(0L, before_pass_ - n);
}

void line_buffer::Free() {
  count_ = before_pass_ = 0;
  room_ = 0;
  std::vector<long>().swap(dates_);  // "= {}" would keep the capacity
  std::vector<double>().swap(values_);
}

routine_write_scope::routine_write_scope() { ++routine_writes; }
routine_write_scope::~routine_write_scope() { --routine_writes; }
bool RoutineWrite() { return routine_writes > 0; }

void BeginPassLines() { ++current_pass; }
void AbandonPassLines() { abandoned_pass = current_pass; }

}  // namespace tavro
