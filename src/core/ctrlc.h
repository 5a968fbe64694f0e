// ctrlc: signal handling of a run and the Ctrl-C menu.
//
// SIGINT (Ctrl-C) does not stop a run: OnCtrlC only records the request in
// the Ctrl-C state, and the time loop answers it at the start of its next
// pass with the menu (go on, end after this pass, stop now, flush and go on).
// SIGFPE sent by another process marks the sub-models so that each reports,
// once, the indices and values it is working on; a real arithmetic fault
// (integer division by zero) cannot be returned from, so it ends the process
// with a FATAL entry, a closed diagnostics file and exit code 95.
//
// Inputs: the answer read from an input stream (standard input in the
// program), the sub-models to mark on SIGFPE, the process's diagnostics log.
// Outputs: the Ctrl-C state (0 nothing pending, 1 pressed and not yet
// answered, 99 end after this pass), the sub-models' fpe flags, messages on
// standard output (written with write(2) from the handlers).
//
// SIGTERM (a batch system's notice before its time limit) and SIGHUP (the
// terminal is gone) end the run cleanly: OnTerminationSignal only records the
// signal, and the driver thread ends the run at its next safe point (see
// AnswerTerminationSignal); a computation that could keep it from one for
// long (a soil column's iteration) gives up its step instead
// (TerminationRequested, step_abandoned).
//
// Handlers may run on any thread: while the driver holds the signals back
// during file work (sigint_guard), the kernel hands a process-directed signal
// to an OpenMP worker that does not. That is harmless, because a handler only
// records a request.
//
// What runs inside a handler touches only lock-free atomics, sigaction,
// write(2) and, on a real fault, the diagnostics file through a descriptor
// opened beforehand; nothing allocates or takes a lock there.
#pragma once

#include <signal.h>

#include <iosfwd>
#include <memory>

namespace tavro {

class ctrlc_actions;
class diagnostics_log;
class teilmodellklasse;

// Ctrl-C states.
inline constexpr int kCtrlCNone = 0;
inline constexpr int kCtrlCPressed = 1;

// Exit codes of the process.
inline constexpr int kArithmeticFault = 95;    // SIGFPE from a real integer fault
inline constexpr int kCtrlCStopNow = 98;       // menu option 2
inline constexpr int kCtrlCEndAfterPass = 99;  // menu option 1; also the Ctrl-C state
// A run ended by SIGTERM or SIGHUP exits with this plus the signal number
// (143, 129), as a shell reports a process killed by it.
inline constexpr int kSignalExitBase = 128;

// --- Ctrl-C state --------------------------------------------------------------
// One process-wide lock-free atomic: the handler sets it 0 -> 1 with a
// compare-exchange, the time loop takes it with an exchange.

// Returns the state and clears it (the start of every pass).
int TakeCtrlCRequest();
int CtrlCState();
void SetCtrlCState(int state);
// The run's result once its loop has ended: 99 when the last pass was ended
// through option 1, else 0. A Ctrl-C pressed during the last pass and never
// answered does not count (the state 1 is no exit code).
int CtrlCRunEndCode();

// --- handlers --------------------------------------------------------------------

// SIGINT handler: ignores further SIGINTs until the menu has been answered;
// when nothing is pending, records the request and writes
// "\nCntr-C pressed! please wait...\n\n" to standard output.
void OnCtrlC(int signal_number);

// SIGFPE handler. Sent by another process (kill): the first signal sets the
// fpe flag of the registered sub-models to 1 and writes "floating point
// error\n"; while the unsaturated-zone model's flag is not 0 a further signal
// changes nothing. A real fault (si_code FPE_INTDIV and the like): FATAL
// entry and a closed diagnostics file, then _exit(95).
void OnFloatingPointError(int signal_number, siginfo_t* info, void* context);

// Sets the SIGINT action to OnCtrlC.
void InstallCtrlCHandler();
// Sets the SIGINT action to the default (Ctrl-C ends the process).
void ResetCtrlCHandler();

// The sub-models whose fpe flag the SIGFPE handler sets, in the order it sets
// them. Missing modules are null. The unsaturated-zone model is the gate: its
// flag not 0 means a report is already under way.
struct fpe_targets {
  teilmodellklasse* radiation_correction = nullptr;
  teilmodellklasse* evapotranspiration = nullptr;
  teilmodellklasse* snow = nullptr;
  teilmodellklasse* interception = nullptr;
  teilmodellklasse* unsaturated_zone = nullptr;
  teilmodellklasse* irrigation = nullptr;
  teilmodellklasse* groundwater = nullptr;
  teilmodellklasse* routing = nullptr;
};

// After a run's set-up, before its time loop: registers the sub-models,
// clears the Ctrl-C state and installs OnCtrlC for SIGINT and
// OnFloatingPointError for SIGFPE.
void InstallSignalHandlers(const fpe_targets& targets);
// After a run (also a failed one), before its sub-models are freed: SIGINT and
// SIGFPE get their default actions back, the sub-models are forgotten (a
// handler still running on another thread is waited for) and the Ctrl-C
// state is cleared, so no signal can reach a freed object.
void RemoveSignalHandlers();

// --- the process's diagnostics log -------------------------------------------------
// The program entry registers the owner of its log right after creating it,
// and unregisters it (null) before it deletes the log. The menu's option 2
// closes the log through it; a real SIGFPE closes the file through a
// descriptor opened here (the XML file is cut back to its last complete line,
// and the FATAL entries, the finish line and the closing tag are appended).
void SetProcessLog(std::unique_ptr<diagnostics_log>* owner);

// Closes and deletes the registered log (its finish line and closing tag are
// written), flushes standard output and ends the process with code at once:
// no buffer of the model is flushed, nothing else is written.
[[noreturn]] void StopProcess(int code);

// --- SIGTERM and SIGHUP ------------------------------------------------------------------
// The run ends at the driver's next safe point (or when a long column step
// gives up its step, see step_abandoned): the start of a pass, every
// round of the wait for a coupling file, the wait for an answer on standard
// input and, outside a run's time loop, the end of a file operation. There
// the statistics and point buffers hold whole lines only. Ending: the buffers
// are flushed (as the menu's option 3 does), a FATAL entry names the signal,
// the log is closed and the process exits with 128 + the signal number. No
// storage section is written: the state is not that of a step end.

// Records the first SIGTERM or SIGHUP and writes
// "\nsignal SIGTERM received: the run ends at the next safe point\n".
void OnTerminationSignal(int signal_number);
// The first SIGTERM or SIGHUP received since the handlers were installed, or 0.
int TerminationSignal();

// Whether a SIGTERM or SIGHUP has been recorded: one relaxed load, for any
// thread, inside a parallel region too. A computation that may run far
// longer than a step should (a column iteration allowed 1e9 iterations)
// looks now and then, stops, and after its loop, on the driver thread,
// throws step_abandoned.
bool TerminationRequested();

// Thrown on the driver thread when an end signal cut a step short: what the
// step computed is no step's result. The time loop drops the output lines
// of the pass and ends the run as at the start of the pass
// (AnswerTerminationSignal).
struct step_abandoned {};

// For the whole invocation (the program entry): OnTerminationSignal for
// SIGTERM and SIGHUP, and a cleared record. A signal found ignored stays
// ignored (nohup's SIGHUP).
void InstallTerminationHandlers();
// Restores the actions found by InstallTerminationHandlers.
void RemoveTerminationHandlers();

// Driver thread, at a safe point: when a signal has been recorded, calls
// actions->FlushAllBuffers() (actions may be null: nothing buffered), logs
// "FATAL: run ended by signal SIGTERM (...)" and the exit code, and ends the
// process through StopProcess(128 + signal). Returns when nothing has been
// recorded.
void AnswerTerminationSignal(diagnostics_log& diag, ctrlc_actions* actions);
// The end of a file operation (the outermost sigint_guard): outside a run's
// time loop (set-up, between control files) nothing is buffered, so a
// recorded signal ends the process there through the registered log; inside
// the loop the next pass start answers it.
void AnswerTerminationSignalAfterFile();

// --- the Ctrl-C menu ------------------------------------------------------------------

// The program's standard input for the menus' answers. Unlike std::cin, a
// read waiting on it gives up (end of input) as soon as a SIGTERM or SIGHUP
// has been recorded, so that a job waiting for an answer ends as well.
std::istream& MenuInput();

// What the menu asks of the application.
class ctrlc_actions {
 public:
  virtual ~ctrlc_actions() = default;
  // Option 1: every input variable's end date becomes its current record,
  // then every module's end date that record's date, so that this pass is the
  // last one.
  virtual void EndAfterThisPass() = 0;
  // Option 3: flush every output buffer.
  virtual void FlushAllBuffers() = 0;
};

// The menu, shown when the pass found the Ctrl-C state 1: logs the prompt as
// a "SKIP: " entry (console only), reads one character from in, skipping
// white space ('0'..'9' give 0..9, any other character 0; end of input gives
// 0 with a WARNING; when a SIGTERM or SIGHUP ended the wait, the run ends as
// AnswerTerminationSignal says) and answers:
//   0, 4..9: go on;  1: actions.EndAfterThisPass(), state 99, go on;
//   2: WARNING entry, then StopProcess(98);  3: actions.FlushAllBuffers(), go on.
// On every answer that goes on, the state is stored (0 or 99) and the Ctrl-C
// handler installed again. Returns the state.
int AnswerCtrlCMenu(diagnostics_log& diag, std::istream& in, ctrlc_actions& actions);

}  // namespace tavro
