// ctrlc: signal handlers, the Ctrl-C state and the Ctrl-C menu (see ctrlc.h).
#include "core/ctrlc.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <streambuf>
#include <thread>
#include <utility>

#include "core/diaglog.h"
#include "core/outlock.h"
#include "core/teilmod.h"

namespace tavro {

namespace {

static_assert(std::atomic<int>::is_always_lock_free,
              "the Ctrl-C state is shared with a signal handler");
static_assert(std::atomic<long>::is_always_lock_free, "read by a signal handler");
static_assert(std::atomic<teilmodellklasse*>::is_always_lock_free, "read by a signal handler");

std::atomic<int> ctrlc_state{kCtrlCNone};

// The sub-models of fpe_targets, in its order; kGate is the unsaturated zone.
constexpr int kTargetCount = 8;
constexpr int kGate = 4;
std::atomic<teilmodellklasse*> fpe_modules[kTargetCount];
// SIGFPE handlers running now; RemoveSignalHandlers waits for 0 before the
// modules may be freed.
std::atomic<int> fpe_handlers_running{0};

// The diagnostics file as seen by the fault path: a descriptor opened for
// reading and appending while the log is registered, and the local time
// offset for the finish line's time stamp (localtime is not safe in a
// handler, so the offset is taken beforehand on the driver thread).
std::atomic<int> log_fd{-1};
std::atomic<long> utc_offset_seconds{0};
std::unique_ptr<diagnostics_log>* log_owner = nullptr;  // driver thread only

// The first SIGTERM or SIGHUP received (0 none), and the actions found for
// them when the handlers were installed.
std::atomic<int> termination_signal{0};
struct sigaction found_term_action {};
struct sigaction found_hup_action {};
bool termination_handlers_on = false;  // driver thread only
// A run's time loop is on (between InstallSignalHandlers and
// RemoveSignalHandlers): its buffers may hold lines; driver thread only.
bool run_loop_on = false;

// How often a wait for standard input looks for a recorded SIGTERM or SIGHUP.
constexpr int kInputPollMilliseconds = 200;

constexpr char kCtrlCMessage[] = "\nCntr-C pressed! please wait...\n\n";
constexpr char kFpeMessage[] = "floating point error\n";
constexpr char kDiagEnd[] = "</Diag>\n";

// --- async-signal-safe helpers ---------------------------------------------------

void WriteAll(int fd, const char* text, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, text, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text += n;
    length -= static_cast<std::size_t>(n);
  }
}

void WriteText(int fd, const char* text) { WriteAll(fd, text, std::strlen(text)); }

// Non-negative value as decimal digits; returns the end of the text.
char* PutNumber(char* out, long value, int min_digits) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (n < min_digits) digits[n++] = '0';
  while (n > 0) *out++ = digits[--n];
  return out;
}

// Local time stamp "YYYY-MM-DDTHH:MM:SS" of the diagnostics log, from the
// seconds since the epoch and the offset taken beforehand (days to civil date
// after H. Hinnant, "chrono-compatible low-level date algorithms").
void FormatTimeStamp(long seconds, char out[32]) {
  long days = seconds / 86400;
  long rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  const long z = days + 719468;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const long doe = z - era * 146097;
  const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long mp = (5 * doy + 2) / 153;
  const long day = doy - (153 * mp + 2) / 5 + 1;
  const long month = mp < 10 ? mp + 3 : mp - 9;
  const long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char* p = PutNumber(out, year, 4);
  *p++ = '-';
  p = PutNumber(p, month, 2);
  *p++ = '-';
  p = PutNumber(p, day, 2);
  *p++ = 'T';
  p = PutNumber(p, rest / 3600, 2);
  *p++ = ':';
  p = PutNumber(p, rest / 60 % 60, 2);
  *p++ = ':';
  p = PutNumber(p, rest % 60, 2);
  *p = '\0';
}

// Length of the file up to and including its last line break (0 when none).
off_t LastLineEnd(int fd, off_t size) {
  char buffer[512];
  off_t position = size;
  while (position > 0) {
    const off_t chunk = position < static_cast<off_t>(sizeof buffer)
                            ? position
                            : static_cast<off_t>(sizeof buffer);
    position -= chunk;
    if (::pread(fd, buffer, static_cast<std::size_t>(chunk), position) != chunk) return 0;
    for (off_t i = chunk; i > 0; --i)
      if (buffer[i - 1] == '\n') return position + i;
  }
  return 0;
}

void WriteLogLine(int fd, const char* level, const char* description) {
  WriteText(fd, "\t<line level=\"");
  WriteText(fd, level);
  WriteText(fd, "\" description= \"");
  WriteText(fd, description);
  WriteText(fd, "\"/>\n");
}

// Completes the diagnostics file after a fault. The log object flushes at the
// end of every entry, so the file on disk is a sequence of whole lines plus,
// at most, the beginning of the entry being written; that beginning is cut
// off, then the two FATAL entries, the finish line and the closing tag follow.
void CloseLogAfterFault(const char* what) {
  const int fd = log_fd.exchange(-1);
  if (fd < 0) return;
  const off_t size = ::lseek(fd, 0, SEEK_END);
  const off_t tail = static_cast<off_t>(sizeof kDiagEnd - 1);
  if (size <= 0) return;
  char last[sizeof kDiagEnd];
  if (size >= tail && ::pread(fd, last, sizeof kDiagEnd - 1, size - tail) == tail &&
      std::memcmp(last, kDiagEnd, sizeof kDiagEnd - 1) == 0)
    return;  // already complete
  const off_t keep = LastLineEnd(fd, size);
  if (keep <= 0) return;
  if (keep < size && ::ftruncate(fd, keep) != 0) return;
  WriteLogLine(fd, "0", what);
  char aborted[64] = "Program aborted with exit code ";
  *PutNumber(aborted + std::strlen(aborted), kArithmeticFault, 1) = '\0';
  WriteLogLine(fd, "0", aborted);
  char finished[64] = "Tavro finished at ";
  FormatTimeStamp(static_cast<long>(std::time(nullptr)) + utc_offset_seconds.load(),
                  finished + std::strlen(finished));
  WriteLogLine(fd, "3", finished);
  WriteText(fd, kDiagEnd);
}

const char* FaultText(int si_code) {
  switch (si_code) {
    case FPE_INTDIV:
      return "arithmetic fault (signal SIGFPE): integer division by zero; the run cannot go on";
    case FPE_INTOVF:
      return "arithmetic fault (signal SIGFPE): integer overflow; the run cannot go on";
    case FPE_FLTDIV:
      return "arithmetic fault (signal SIGFPE): floating-point division by zero; the run "
             "cannot go on";
    case FPE_FLTOVF:
      return "arithmetic fault (signal SIGFPE): floating-point overflow; the run cannot go on";
    case FPE_FLTUND:
      return "arithmetic fault (signal SIGFPE): floating-point underflow; the run cannot go on";
    case FPE_FLTRES:
      return "arithmetic fault (signal SIGFPE): inexact floating-point result; the run cannot "
             "go on";
    case FPE_FLTINV:
      return "arithmetic fault (signal SIGFPE): invalid floating-point operation; the run "
             "cannot go on";
    case FPE_FLTSUB:
      return "arithmetic fault (signal SIGFPE): subscript out of range; the run cannot go on";
    default:
      return "arithmetic fault (signal SIGFPE); the run cannot go on";
  }
}

// Returning from a real fault re-runs the faulting instruction, which faults
// again at once; the only way on is out.
[[noreturn]] void EndOnArithmeticFault(int si_code) {
  const char* what = FaultText(si_code);
  WriteText(STDOUT_FILENO, "\n");
  WriteText(STDOUT_FILENO, what);
  WriteText(STDOUT_FILENO, "\nProgram aborted with exit code 95\n");
  CloseLogAfterFault(what);
  RemoveHeldOutputLock();
  ::_exit(kArithmeticFault);
}

void SetAction(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // Restarted system calls: a Ctrl-C during console or file output must not
  // turn into a failed write.
  action.sa_flags = SA_RESTART;
  ::sigaction(signal_number, &action, nullptr);
}

void TakeUtcOffset() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local)) utc_offset_seconds.store(local.tm_gmtoff);
}

}  // namespace

// --- Ctrl-C state ------------------------------------------------------------------

int TakeCtrlCRequest() { return ctrlc_state.exchange(kCtrlCNone); }
int CtrlCState() { return ctrlc_state.load(); }
void SetCtrlCState(int state) { ctrlc_state.store(state); }
int CtrlCRunEndCode() {
  return ctrlc_state.load() == kCtrlCEndAfterPass ? kCtrlCEndAfterPass : 0;
}

// --- handlers ------------------------------------------------------------------------

void OnCtrlC(int signal_number) {
  const int saved_errno = errno;
  SetAction(signal_number, SIG_IGN);
  int expected = kCtrlCNone;
  if (ctrlc_state.compare_exchange_strong(expected, kCtrlCPressed))
    WriteAll(STDOUT_FILENO, kCtrlCMessage, sizeof kCtrlCMessage - 1);
  errno = saved_errno;
}

void OnFloatingPointError(int /*signal_number*/, siginfo_t* info, void* /*context*/) {
  // A positive si_code comes from the processor (FPE_INTDIV ...); a signal
  // sent by kill, tgkill or sigqueue carries SI_USER, SI_TKILL or SI_QUEUE,
  // all at or below 0.
  if (info && info->si_code > 0) EndOnArithmeticFault(info->si_code);
  const int saved_errno = errno;
  fpe_handlers_running.fetch_add(1);
  teilmodellklasse* gate = fpe_modules[kGate].load();
  if (!gate || gate->FpeFlag() == 0) {
    for (auto& module : fpe_modules)
      if (teilmodellklasse* m = module.load()) m->SetFpeFlag(1);
    WriteAll(STDOUT_FILENO, kFpeMessage, sizeof kFpeMessage - 1);
  }
  fpe_handlers_running.fetch_sub(1);
  errno = saved_errno;
}

void OnTerminationSignal(int signal_number) {
  const int saved_errno = errno;
  int expected = 0;
  if (termination_signal.compare_exchange_strong(expected, signal_number)) {
    WriteText(STDOUT_FILENO, "\nsignal ");
    WriteText(STDOUT_FILENO, signal_number == SIGHUP ? "SIGHUP" : "SIGTERM");
    WriteText(STDOUT_FILENO, " received: the run ends at the next safe point\n");
  }
  errno = saved_errno;
}

void InstallCtrlCHandler() { SetAction(SIGINT, OnCtrlC); }

void ResetCtrlCHandler() { SetAction(SIGINT, SIG_DFL); }

void InstallSignalHandlers(const fpe_targets& targets) {
  teilmodellklasse* const ordered[kTargetCount] = {
      targets.radiation_correction, targets.evapotranspiration, targets.snow,
      targets.interception,         targets.unsaturated_zone,   targets.irrigation,
      targets.groundwater,          targets.routing};
  for (int i = 0; i < kTargetCount; ++i) fpe_modules[i].store(ordered[i]);
  ctrlc_state.store(kCtrlCNone);
  TakeUtcOffset();
  run_loop_on = true;
  InstallCtrlCHandler();
  struct sigaction action {};
  action.sa_sigaction = OnFloatingPointError;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  ::sigaction(SIGFPE, &action, nullptr);
}

void RemoveSignalHandlers() {
  ResetCtrlCHandler();
  SetAction(SIGFPE, SIG_DFL);
  for (auto& module : fpe_modules) module.store(nullptr);
  // A handler that started on another thread before the modules were
  // forgotten may still hold one of them.
  while (fpe_handlers_running.load() != 0) std::this_thread::yield();
  ctrlc_state.store(kCtrlCNone);
  run_loop_on = false;
}

// --- SIGTERM and SIGHUP ---------------------------------------------------------------

int TerminationSignal() { return termination_signal.load(); }

bool TerminationRequested() {
  return termination_signal.load(std::memory_order_relaxed) != 0;
}

void InstallTerminationHandlers() {
  termination_signal.store(0);
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (auto [signal_number, found] :
       {std::pair{SIGTERM, &found_term_action}, std::pair{SIGHUP, &found_hup_action}}) {
    ::sigaction(signal_number, nullptr, found);
    // A job started under nohup must outlive its terminal.
    if (found->sa_handler != SIG_IGN) ::sigaction(signal_number, &action, nullptr);
  }
  termination_handlers_on = true;
}

void RemoveTerminationHandlers() {
  if (!termination_handlers_on) return;
  ::sigaction(SIGTERM, &found_term_action, nullptr);
  ::sigaction(SIGHUP, &found_hup_action, nullptr);
  termination_handlers_on = false;
  termination_signal.store(0);
}

void AnswerTerminationSignal(diagnostics_log& diag, ctrlc_actions* actions) {
  const int signal_number = termination_signal.load();
  if (signal_number == 0) return;
  const char* name = signal_number == SIGHUP ? "SIGHUP" : "SIGTERM";
  if (actions) {
    try {
      actions->FlushAllBuffers();
    } catch (int code) {
      // The failing writer has logged its FATAL; the run ends for the
      // signal all the same.
      diag << "ERROR: flushing the output buffers failed with code " << code << kEndEntry;
    }
  }
  diag << "FATAL: run ended by signal " << name << " (" << signal_number
       << "): the statistics and point outputs are flushed, no storage section is written"
       << kEndEntry;
  const int code = kSignalExitBase + signal_number;
  diag << "FATAL: Program aborted with exit code " << code << kEndEntry;
  StopProcess(code);
}

void AnswerTerminationSignalAfterFile() {
  if (run_loop_on || termination_signal.load() == 0) return;
  if (log_owner && *log_owner) AnswerTerminationSignal(**log_owner, nullptr);
  StopProcess(kSignalExitBase + termination_signal.load());
}

// --- the process's diagnostics log ----------------------------------------------------

void SetProcessLog(std::unique_ptr<diagnostics_log>* owner) {
  const int old_fd = log_fd.exchange(-1);
  if (old_fd >= 0) ::close(old_fd);
  log_owner = owner;
  if (!owner || !*owner) return;
  TakeUtcOffset();
  log_fd.store(::open((*owner)->FileName().c_str(), O_RDWR | O_APPEND | O_CLOEXEC));
}

void StopProcess(int code) {
  RemoveHeldOutputLock();  // no destructor runs past _Exit
  const int fd = log_fd.exchange(-1);
  if (fd >= 0) ::close(fd);
  if (log_owner && *log_owner) log_owner->reset();  // finish line and closing tag
  std::cout.flush();
  std::fflush(stdout);
  std::_Exit(code);
}

// --- the Ctrl-C menu -----------------------------------------------------------------------

namespace {

// Standard input, read through poll(2) in short rounds so that a recorded
// SIGTERM or SIGHUP ends a wait for an answer: the signal may be taken by
// another thread, so the driver's read would not be interrupted. Nothing else
// in the program reads standard input.
class menu_input_buffer : public std::streambuf {
 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    while (termination_signal.load() == 0) {
      pollfd wait{STDIN_FILENO, POLLIN, 0};
      const int ready = ::poll(&wait, 1, kInputPollMilliseconds);
      if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
      if (ready < 0) break;
      // Readable, at its end, or not open: read says which.
      const ssize_t n = ::read(STDIN_FILENO, buffer_, sizeof buffer_);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) break;
      setg(buffer_, buffer_, buffer_ + n);
      return traits_type::to_int_type(*gptr());
    }
    return traits_type::eof();
  }

 private:
  char buffer_[64];
};

}  // namespace

std::istream& MenuInput() {
  static menu_input_buffer buffer;
  static std::istream input(&buffer);
  return input;
}

int AnswerCtrlCMenu(diagnostics_log& diag, std::istream& in, ctrlc_actions& actions) {
  diag << "SKIP: \n\nCtrl-C: cancel the model? \n0 = no (continue)\n1 = cancel with next "
          "interval (writing all grids and buffers)\n2 = cancel now without saving buffers!\n3 "
          "= flush buffers and go on\n\nchoose one of the above options: "
       << kEndEntry;
  int answer = 0;
  char c = 0;
  if (in >> c) {
    answer = c >= '0' && c <= '9' ? c - '0' : 0;
  } else {
    AnswerTerminationSignal(diag, &actions);  // the wait gave up for it
    // A closed standard input (a run in the background) has nobody to
    // answer: the run goes on as with 0.
    diag << "WARNING: no answer to the Ctrl-C menu (end of input); the run goes on" << kEndEntry;
  }
  int state = kCtrlCNone;
  switch (answer) {
    case 1:
      actions.EndAfterThisPass();
      state = kCtrlCEndAfterPass;
      break;
    case 2:
      diag << "WARNING: program manually killed by pressing Ctrl-C and selecting 2!" << kEndEntry;
      StopProcess(kCtrlCStopNow);
    case 3:
      actions.FlushAllBuffers();
      break;
    default:
      break;
  }
  ctrlc_state.store(state);
  InstallCtrlCHandler();
  return state;
}

}  // namespace tavro
