// ModellApplication: the coupling points of the time loop — waiting for the
// partner's semaphore file, the exchange interval logic and the model's own
// semaphore file. The exchanged grids and tables are the settings object's
// (settings/coupling.h).
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>
#include <thread>

#include "core/ctrlc.h"
#include "core/diaglog.h"
#include "core/errcodes.h"
#include "core/modapuzr.h"
#include "soil/unsatzon.h"

namespace tavro {

namespace {

// The answer to the cancel question that ends the run.
constexpr int kCancelNow = 2;
// Longest answer read to the cancel question.
constexpr std::size_t kAnswerChars = 15;

// The answer to the cancel question: one word read as a decimal number;
// anything else, a value outside 0..3 or the end of the input gives 0.
int ReadCancelAnswer(std::istream& in) {
  std::string word;
  if (!(in >> word)) return 0;
  if (word.size() > kAnswerChars) word.resize(kAnswerChars);
  char* end = nullptr;
  const long value = std::strtol(word.c_str(), &end, 10);
  return value < 0 || value > 3 ? 0 : static_cast<int>(value);
}

}  // namespace

void ModellApplication::Wait(long ticks) {
  const double seconds = static_cast<double>(ticks) / CLOCKS_PER_SEC;
  const auto pause = std::chrono::duration<double>(seconds < 0.001 ? 0.001 : seconds);
  std::this_thread::sleep_for(pause);
}

int ModellApplication::WaitForFile(const std::string& file_name, long ticks) {
  try {
    *diag_ << "waiting for external synchronisation file " << file_name << "...";
    std::FILE* file = nullptr;
    while (!(file = std::fopen(file_name.c_str(), "rb"))) {
      // A job waiting for its partner ends on SIGTERM or SIGHUP too.
      if (TerminationSignal() != 0) {
        *diag_ << kEndEntry;  // the waiting line
        AnswerTerminationSignal(*diag_, this);
      }
      if (CtrlCState() == kCtrlCPressed) {
        SetCtrlCState(kCtrlCNone);
        *diag_ << kEndEntry;  // the waiting line, before the question
        *diag_ << "SKIP: \n\nCtrl-C pressed while waiting for " << file_name
               << "\nCancel the model? \n0 = no (continue)\n2 = cancel now without saving "
                  "buffers!\n\nchoose one of the above options: "
               << kEndEntry;
        const int answer = ReadCancelAnswer(MenuInput());
        AnswerTerminationSignal(*diag_, this);  // ended the wait for the answer
        SetCtrlCState(answer);
        if (answer == kCancelNow) throw kCtrlCStopNow;
        InstallCtrlCHandler();
      }
      Wait(ticks);
      InstallCtrlCHandler();
    }
    std::fclose(file);
    *diag_ << "found it! " << kEndEntry;
    return 1;
  } catch (int) {
    *diag_ << "FATAL: Exception in Modellapplication::WaitForFile() caught!" << kEndEntry;
    throw;
  }
}

void ModellApplication::WriteSemaphoreFile(const std::string& inform_name,
                                           const std::string& content) {
  const auto fail = [&](const char* what, int code) {
    *diag_ << "FATAL: " << what << " the semaphore file " << kTemporarySemaphore << " for "
           << inform_name << ": " << std::strerror(errno) << kEndEntry;
    throw code;
  };
  std::FILE* file = std::fopen(kTemporarySemaphore, "wb");
  if (!file) fail("cannot create", kErrFileNotCreated);
  const bool written = std::fputs(content.c_str(), file) >= 0;
  if (std::fclose(file) != 0 || !written) fail("cannot write", kErrFileNotCreated);
  if (std::rename(kTemporarySemaphore, inform_name.c_str()) != 0)
    fail("cannot move", kExternalFileMoveError);
}

void ModellApplication::BeginExchangeInterval() {
  if (!settings_->IsExternalCouplingOn()) return;
  coupling_interval_ = settings_->GetExchangeInterval();
  if (!ExchangeIntervalBegins(coupling_interval_, current_date_, last_coupling_date_)) return;
  WaitForFile(settings_->GetSemaphoreFileName(), settings_->GetScanWaitInterval());
  last_coupling_date_ = current_date_;
  const model_date& d = current_date_;
  settings_->ReadExternalGrids(d.year, d.month, d.day, d.hour);
  if (settings_->HasExternalGWTable())
    soil_->ApplyExternalGroundwaterTable(settings_->GetExternalTimeStep());
}

// After the advance: the date of the next step decides whether the interval
// ended; the current date stays that of the next step.
void ModellApplication::EndExchangeInterval() {
  if (!settings_->IsExternalCouplingOn()) return;
  TakeStepDate();  // the advanced record: the date of the next step
  const model_date next = current_date_;
  coupling_interval_ = settings_->GetExchangeInterval();
  const model_date& last = last_coupling_date_;
  if (!ExchangeIntervalEnds(coupling_interval_, done_, next, last)) {
    settings_->AccumulateExternalOutputs();
    return;
  }
  settings_->WriteExternalOutputs(last.day, last.month, last.year,
                                  done_ || next.day != last.day,
                                  done_ || next.month != last.month,
                                  done_ || next.year != last.year);
  WriteSemaphoreFile(settings_->GetInformSemaphoreName(), settings_->GetInformSemaphoreContent());
  // The interval is over: the next step begins a new one. Without this a
  // SpinUp pass that starts on the day (month, year) the last one ended on
  // would skip its wait and announce outputs the partner never asked for.
  last_coupling_date_ = {-1, -1, -1, -1};
}

}  // namespace tavro
