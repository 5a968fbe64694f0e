// The external coupling as a user runs it: the program against a partner
// script (python3) exchanging grids and semaphore files, a silent partner,
// the Ctrl-C question while waiting, and the section's and names' errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "core/modapuzr_doubles.h"
#include "settings/coupling.h"
#include "support/test_support.h"

namespace tavro {
namespace {

using test::RunShell;
using test::scratch_dir;

std::string Coupling(const std::string& reads, const std::string& writes,
                     const std::string& stats = "0\n") {
  return "[ExternalCoupling]\n1 coupling mode\npartner.sem\n1000 ticks\nI\n60 minutes\n" + reads +
         writes + stats + "tavro.sem\nready\n";
}

// The basin with a variable grid "ext" (0 on the catchment) and extra
// sections.
std::string Control(const std::string& extra) {
  std::string c = test::BasinControl({}, extra);
  const std::string none = "[variable_grids]\n0\n";
  c.replace(c.find(none), none.size(), "[variable_grids]\n1\nnone.asc ext 0 0\n0\n0\n");
  return c;
}

std::string Tavro() { return TAVRO_BINARY; }

// 'I' over three SpinUp passes: the partner's grid arrives in the variable
// grid at every pass, is moved to a dated name, the semaphore is deleted and
// the running total holds the sum of the passes so far.
TEST(Coupling, PartnerExchangesEveryPass) {
  scratch_dir dir;
  test::WriteBasin(dir, "run.ctl",
                   Control("[SpinUp]\n1\n0\n3\n1\nzone_grid 1 none\n" +
                           Coupling("1\next.asc ext 0 1\n", "1\ntot.asc ext SumTotal\n")));
  const auto r = RunShell("cd '" + dir.path().string() + "' && (python3 '" +
                          test::DataPath("core/coupling_partner.py") + "' . 3 > partner.log 2>&1 & "
                          "timeout 60 '" + Tavro() + "' run.ctl -diagfile:d.xml > /dev/null; "
                          "echo model $?; wait $!; echo partner $?; cat partner.log)");
  EXPECT_NE(r.output.find("model 0\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("partner 0\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("exchange 3 ok"), std::string::npos) << r.output;
  int dated = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    if (entry.path().filename().string().rfind("ext.asc_-9999_-9999_-9999_-9999_", 0) == 0) ++dated;
  EXPECT_EQ(dated, 3);  // the clock ticks tell the passes apart
  EXPECT_FALSE(std::filesystem::exists(dir / "partner.sem"));
  EXPECT_FALSE(std::filesystem::exists(dir / "Tavro_temporary_semaphore.file"));
}

// The basin over hours of the Huagrahuma gauge's rain (4 to 6 January 2010)
// from hour 1 of 4 January to end (hour day month year, one per line), the
// rain interpolated as "precipitation" every hour.
std::string RainControl(const std::string& end, const std::string& extra) {
  std::string c = Control(
      "[precipitation]\n1\nrain.txt\nnone\nrain.asc\n0\n1.0\nrain.stat 2001\n999\n2\n0.5\n"
      "100000\n0\n1\n-1\n0\n500\n500\n0\n" + extra);
  const auto replace = [&c](const std::string& from, const std::string& to) {
    c.replace(c.find(from), from.size(), to);
  };
  replace("[meteo_data_count]\n0\n[meteo_names]\n",
          "[meteo_data_count]\n1\n[meteo_names]\nprecipitation\n");
  replace("[model_time]\n1\n1\n1\n2001\n24\n31\n1\n2001\n", "[model_time]\n1\n4\n1\n2010\n" + end);
  return c;
}

void WriteRainBasin(const scratch_dir& dir, const std::string& control) {
  test::WriteBasin(dir, "run.ctl", control);
  std::filesystem::copy_file(test::DataPath("core/huagrahuma_rain_hourly.txt"), dir / "rain.txt");
}

// The partner against the model: "model <exit>", "partner <exit>" and the
// partner's lines.
test::process_result RunWithPartner(const scratch_dir& dir, const std::string& partner_args) {
  return RunShell("cd '" + dir.path().string() + "' && (python3 '" +
                  test::DataPath("core/coupling_partner.py") + "' . " + partner_args +
                  " > partner.log 2>&1 & timeout 60 '" + Tavro() +
                  "' run.ctl -diagfile:d.xml > /dev/null; echo model $?; wait $!; "
                  "echo partner $?; cat partner.log)");
}

int Count(const std::string& text, const std::string& piece) {
  int n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
    ++n;
  return n;
}

// 'D' on three days of hourly rain: one wait per day; the partner checks
// the day's sum and mean, the end-of-day totals and the statistics file
// against sums of the station file it makes itself.
TEST(Coupling, DailyExchangeOverHourlyRain) {
  scratch_dir dir;
  WriteRainBasin(
      dir, RainControl("24\n6\n1\n2010\n",
                       "[ExternalCoupling]\n1\npartner.sem\n1000\nD\n60\n1\next.asc ext 0 1\n"
                       "3\nsum.asc precipitation Sum\nmean.asc precipitation Mean\n"
                       "tot.asc precipitation SumTotal_D\n"
                       "1\nstat.txt precipitation Sum\ntavro.sem\nready\n"));
  const auto r = RunWithPartner(dir, "3 rain.txt");
  EXPECT_NE(r.output.find("model 0\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("partner 0\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("exchange 3 ok"), std::string::npos) << r.output;
  EXPECT_EQ(Count(test::ReadFile(dir / "d.xml"), "waiting for external synchronisation file"), 3);
}

// 'I' on hourly steps with real dates over two SpinUp passes of 12 hours:
// every consumed partner grid keeps a dated name of its own, each hour's
// name twice (once per pass).
TEST(Coupling, HourlyExchangesKeepEveryPartnerGrid) {
  scratch_dir dir;
  WriteRainBasin(dir, RainControl("12\n4\n1\n2010\n",
                                  "[SpinUp]\n1\n0\n2\n1\nzone_grid 1 none\n" +
                                      Coupling("1\next.asc ext 0 1\n", "1\ntot.asc ext SumTotal\n")));
  const auto r = RunWithPartner(dir, "24");
  EXPECT_NE(r.output.find("model 0\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("partner 0\n"), std::string::npos) << r.output;
  std::map<std::string, int> per_hour;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("ext.asc_2010_01_04_", 0) == 0) ++per_hour[name.substr(19, 2)];
  }
  ASSERT_EQ(per_hour.size(), 12u);
  EXPECT_EQ(per_hour.begin()->first, "01");
  EXPECT_EQ(per_hour.rbegin()->first, "12");
  for (const auto& [hour, count] : per_hour) EXPECT_EQ(count, 2) << hour;
}

// SpinUp over one day with 'D': the interval that the end of the first pass
// closed is over, so the second pass waits for the partner again at its
// first step although its day equals the last coupling day.
TEST(Coupling, RepeatedPassBeginsANewInterval) {
  scratch_dir dir;
  WriteRainBasin(dir, RainControl("24\n4\n1\n2010\n", "[SpinUp]\n1\n0\n2\n1\nzone_grid 1 none\n" +
                                                          Coupling("0\n", "0\n")));
  std::string control = test::ReadFile(dir / "run.ctl");
  control.replace(control.find("ticks\nI\n"), 8, "ticks\nD\n");
  test::WriteFile(dir / "run.ctl", control);
  // The partner: per exchange its semaphore, then the model's.
  const auto r = RunShell(
      "cd '" + dir.path().string() + "' && (for k in 1 2; do echo go > partner.sem; "
      "while [ ! -e tavro.sem ]; do sleep 0.01; done; rm tavro.sem; done & "
      "timeout 30 '" + Tavro() + "' run.ctl -diagfile:d.xml > /dev/null; echo model $?; "
      "kill $! 2> /dev/null; true)");
  EXPECT_NE(r.output.find("model 0\n"), std::string::npos) << r.output;
  EXPECT_EQ(Count(test::ReadFile(dir / "d.xml"), "waiting for external synchronisation file"), 2);
  EXPECT_FALSE(std::filesystem::exists(dir / "partner.sem"));
}

// The model's own semaphore: a failure to create it or to move it to the
// inform name ends the run naming both files, so that the partner is not
// left waiting for it.
TEST(Coupling, OwnSemaphoreFailuresAreFatal) {
  const struct {
    std::string name;
    std::string inform;
    bool blocked;  // a directory stands where the temporary file goes
    int code;
    std::string fatal;
  } cases[] = {
      {"create", "tavro.sem", true, 26,
       "cannot create the semaphore file Tavro_temporary_semaphore.file for tavro.sem"},
      {"write", "tavro.sem", false, 26,
       "cannot write the semaphore file Tavro_temporary_semaphore.file for tavro.sem"},
      {"move", "missing/tavro.sem", false, 1002,
       "cannot move the semaphore file Tavro_temporary_semaphore.file for missing/tavro.sem"},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    std::string section = Coupling("0\n", "0\n");
    section.replace(section.find("tavro.sem"), 9, c.inform);
    test::WriteBasin(dir, "run.ctl", Control(section));
    test::WriteFile(dir / "partner.sem", "go");
    if (c.blocked) std::filesystem::create_directory(dir / kTemporarySemaphore);
    if (c.name == "write") {  // a full disk: opening succeeds, writing fails
      if (!std::filesystem::exists("/dev/full")) continue;
      std::filesystem::create_symlink("/dev/full", dir / kTemporarySemaphore);
    }
    const auto r = test::RunTavro({"run.ctl", "-diagfile:d.xml"}, dir.path());
    EXPECT_EQ(r.exit_code, c.code % 256) << c.name;
    const std::string log = test::ReadFile(dir / "d.xml");
    EXPECT_NE(log.find("Program aborted with exit code " + std::to_string(c.code)),
              std::string::npos)
        << c.name << "\n" << log;
    EXPECT_NE(log.find(c.fatal), std::string::npos) << c.name << "\n" << log;
  }
}

// With an input directory the partner's grid is read from it, and the move
// and the delete act on that file, never on a file of the same name in the
// working directory. With an output directory the exchanged grids and
// statistics files are written into it.
TEST(Coupling, PartnerFilesFollowTheInputAndOutputDirectories) {
  const struct {
    int rename_code;
    bool kept;   // in/ext.asc still there
    bool dated;  // in/ext.asc_2010_01_04_01_<ticks> made
  } cases[] = {{0, false, false}, {1, false, true}, {2, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rename_code);
    scratch_dir dir;
    const std::filesystem::path in = dir.path() / "in", out = dir.path() / "out";
    std::string control = RainControl(
        "1\n4\n1\n2010\n", Coupling("1\next.asc ext 0 " + std::to_string(c.rename_code) + "\n",
                                    "1\nsum.asc ext Sum\n", "1\nstat.txt precipitation Sum\n"));
    control.replace(control.find("WriteAsciiGrids = 1\n"), 20,
                    "WriteAsciiGrids = 1\nInitialStateDirectory = in/\n"
                    "DefaultOutputDirectory = out/\n");
    WriteRainBasin(dir, control);
    std::filesystem::create_directory(in);
    std::filesystem::create_directory(out);
    for (const char* name : {"zones.asc", "dem.asc"})
      std::filesystem::copy_file(dir / name, in / name);
    test::WriteFile((in / "ext.asc").string(), test::TinyGrid(std::vector<double>(12, 7)));
    const std::string decoy = test::TinyGrid(std::vector<double>(12, 3));
    test::WriteFile(dir / "ext.asc", decoy);
    test::WriteFile(dir / "partner.sem", "go");
    const auto r = test::RunTavro({"run.ctl", "-diagfile:d.xml"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << test::ReadFile(dir / "d.xml");
    EXPECT_EQ(test::ReadFile(dir / "ext.asc"), decoy);
    EXPECT_EQ(std::filesystem::exists(in / "ext.asc"), c.kept);
    int dated = 0;
    for (const auto& entry : std::filesystem::directory_iterator(in))
      if (entry.path().filename().string().rfind("ext.asc_2010_01_04_01_", 0) == 0) ++dated;
    EXPECT_EQ(dated, c.dated ? 1 : 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "partner.sem"));
    // The grid that arrived is the input directory's (7), not the decoy (3).
    const std::string sum = test::ReadFile((out / "sum.asc").string());
    EXPECT_NE(sum.find("\n-9999\t7\t7\t7\n"), std::string::npos) << sum;
    // The hour's rain (0 mm at hour 1 of 4 January) in both zones, under
    // the long title's header.
    const std::string stat = test::ReadFile((out / "stat.txt").string());
    EXPECT_NE(stat.find(" Gebiete\n1\t0\n2\t0\n"), std::string::npos) << stat;
    EXPECT_FALSE(std::filesystem::exists(dir / "stat.txt"));
  }
}

// A silent partner: the model waits until it is ended from outside, and
// sleeps while it waits instead of spinning on the processor clock.
TEST(Coupling, SilentPartnerIsEndedByTimeoutWithoutBusyWaiting) {
  scratch_dir dir;
  test::WriteBasin(dir, "run.ctl", Control(Coupling("0\n", "0\n")));
  // CPU time of a run killed after the given seconds of waiting. The set-up
  // before the wait costs the same in both runs (more on a loaded machine),
  // so only the difference tells whether the wait itself burns the CPU.
  const auto cpu_after = [&](int seconds) {
    const auto r = RunShell(
        "cd '" + dir.path().string() + "' && python3 -c \"import subprocess, resource; "
        "c = subprocess.run(['timeout', '" + std::to_string(seconds) + "', '" + Tavro() +
        "', 'run.ctl', '-diagfile:d.xml'], stdout=subprocess.DEVNULL); "
        "print('exit', c.returncode, 'cpu', resource.getrusage(resource.RUSAGE_CHILDREN).ru_utime + "
        "resource.getrusage(resource.RUSAGE_CHILDREN).ru_stime)\"");
    EXPECT_NE(r.output.find("exit 124 cpu "), std::string::npos) << r.output;
    const std::size_t at = r.output.find("cpu ");
    return at == std::string::npos ? 1e9 : std::stod(r.output.substr(at + 4));
  };
  const double short_wait = cpu_after(1);
  const double long_wait = cpu_after(3);
  // Two more seconds of waiting: a spinning waiter would take about 2 s more.
  // Half of that is the limit: the set-up's CPU time varies by a few tenths
  // of a second between the two runs on a loaded machine.
  EXPECT_LT(long_wait - short_wait, 1.0) << short_wait << " s after 1 s, " << long_wait
                                         << " s after 3 s";
}

// Shell lines that wait, at most a minute, until the run in the folder has
// ended its set-up: only then are its handlers of Ctrl-C in place (a
// background job of a shell starts with SIGINT ignored), so a signal sent
// after a fixed second reaches a slow set-up (a sanitizer build, a busy
// machine) too early and is lost.
constexpr const char* kAfterSetUp =
    "for i in $(seq 600); do grep -q 'end of initialization reached' out.txt && break; "
    "sleep 0.1; done; sleep 0.3; ";

// Ctrl-C while waiting asks whether to cancel; 2 ends the run with 98, end
// of input (no answer) goes on waiting.
TEST(Coupling, CtrlCAnsweredTwoWhileWaitingExits98) {
  scratch_dir dir;
  test::WriteBasin(dir, "run.ctl", Control(Coupling("0\n", "0\n")));
  const std::string start = "cd '" + dir.path().string() + "' && ";
  auto r = RunShell(start + "(echo 2 | '" + Tavro() +
                    "' run.ctl -diagfile:d.xml > out.txt & pid=$!; " + kAfterSetUp +
                    "kill -INT $pid; wait $pid; echo exit $?)");
  EXPECT_NE(r.output.find("exit 98"), std::string::npos) << r.output;
  EXPECT_NE(test::ReadFile(dir / "out.txt").find("Ctrl-C pressed while waiting for partner.sem"),
            std::string::npos);
  const std::string log = test::ReadFile(dir / "d.xml");
  EXPECT_NE(log.find("Exception in Modellapplication::WaitForFile() caught!"), std::string::npos);

  r = RunShell(start + "('" + Tavro() +
               "' run.ctl -diagfile:e.xml < /dev/null > out.txt & pid=$!; " + kAfterSetUp +
               "kill -INT $pid; sleep 0.5; touch partner.sem; wait $pid; echo exit $?)");
  EXPECT_NE(r.output.find("exit 0"), std::string::npos) << r.output;
  EXPECT_TRUE(std::filesystem::exists(dir / "tavro.sem"));
}

// A job waiting for its partner, or for the answer to the cancel question,
// ends on SIGTERM or SIGHUP at once with 128 + the signal and a closed log.
// Its standard input is a FIFO opened for reading and writing: it never ends
// and no answer comes (a watchdog kills a hung run after 20 s).
TEST(Coupling, TerminationSignalEndsTheWait) {
  const struct {
    const char* name;
    const char* before;  // what comes before the signal
    const char* signal;
    int code;
  } cases[] = {
      {"waiting for the partner", "", "TERM", 143},
      {"waiting for the partner, SIGHUP", "", "HUP", 129},
      {"waiting for the cancel answer", "kill -INT $pid; sleep 0.5; ", "TERM", 143},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir dir;
    test::WriteBasin(dir, "run.ctl", Control(Coupling("0\n", "0\n")));
    const auto r = RunShell(
        "cd '" + dir.path().string() + "' && mkfifo answers && ('" + Tavro() +
        "' run.ctl -diagfile:d.xml <>answers > out.txt & pid=$!; "
        "(sleep 20; kill -KILL $pid) > /dev/null 2>&1 & " + kAfterSetUp +
        c.before + "start=$(date +%s%N); kill -" + c.signal +
        " $pid; wait $pid; echo exit $? after $(( ($(date +%s%N) - start) / 1000000 )) ms)");
    EXPECT_NE(r.output.find("exit " + std::to_string(c.code)), std::string::npos) << r.output;
    const std::size_t after = r.output.find(" after ");
    ASSERT_NE(after, std::string::npos) << r.output;
    EXPECT_LT(std::stol(r.output.substr(after + 7)), 2500) << r.output;
    const std::string log = test::ReadFile(dir / "d.xml");
    EXPECT_NE(log.find(std::string("run ended by signal SIG") + c.signal), std::string::npos)
        << log;
    EXPECT_EQ(log.substr(log.size() - 8), "</Diag>\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "tavro.sem"));
    if (test::HaveProgram("xmllint")) {
      const auto valid = RunShell("xmllint --noout --schema '" +
                                  test::DataPath("core/pi_diag.xsd") + "' '" + (dir / "d.xml") +
                                  "'");
      EXPECT_EQ(valid.exit_code, 0) << valid.output;
    }
  }
}

// Codes above 255 reach the shell modulo 256: they are read from the log.
TEST(Coupling, SectionAndNameErrors) {
  const struct {
    std::string name;
    std::string section;
    int code;
    std::string fatal;
  } cases[] = {
      {"interval code", "[ExternalCoupling]\n1\np.sem\n100\n D\n60\n0\n0\n0\nt.sem\nok\n", 10,
       "error reading Coupling Mode (I, H, D, M or Y)"},
      {"read entry", "[ExternalCoupling]\n1\np.sem\n100\nI\n60\n1\next.asc ext x\n0\n0\nt\nok\n",
       10, "error reading external (read) grid name/entity/fill code/rename code defaults"},
      {"missing line", "[ExternalCoupling]\n1\np.sem\n", 17, "wait interval for scanning"},
      {"soil grid", Coupling("1\ngw.asc GWTableExtern 0 0\n", "0\n"), 1003,
       "error looking for internal grid to read from gw.asc, with internal name"},
      {"write grid", Coupling("0\n", "1\nout.asc Ext Sum\n"), 1004,
       "error looking for internal grid to write to out.asc with internal name"},
      {"statistic", Coupling("0\n", "0\n", "1\nq.txt observed_Runoff Sum\n"), 1005,
       "error looking for zonal statistic with internal name &quot;observed_Runoff&quot;"},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    test::WriteBasin(dir, "run.ctl", Control(c.section));
    const auto r = test::RunTavro({"run.ctl", "-diagfile:d.xml"}, dir.path());
    EXPECT_EQ(r.exit_code, c.code % 256) << c.name;
    const std::string log = test::ReadFile(dir / "d.xml");
    EXPECT_NE(log.find("Program aborted with exit code " + std::to_string(c.code)),
              std::string::npos)
        << c.name;
    EXPECT_NE(log.find(c.fatal), std::string::npos) << c.name << "\n" << log;
  }
}

}  // namespace
}  // namespace tavro
