// The external coupling as a user runs it: the program against a partner
// script (python3) exchanging grids and semaphore files, a silent partner,
// the Ctrl-C question while waiting, and the section's and names' errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/modapuzr_doubles.h"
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
  EXPECT_GE(dated, 1);
  EXPECT_FALSE(std::filesystem::exists(dir / "partner.sem"));
  EXPECT_FALSE(std::filesystem::exists(dir / "Tavro_temporary_semaphore.file"));
}

// A silent partner: the model waits until it is ended from outside, and
// sleeps while it waits instead of spinning on the processor clock.
TEST(Coupling, SilentPartnerIsEndedByTimeoutWithoutBusyWaiting) {
  scratch_dir dir;
  test::WriteBasin(dir, "run.ctl", Control(Coupling("0\n", "0\n")));
  const auto r = RunShell(
      "cd '" + dir.path().string() + "' && python3 -c \"import subprocess, resource; "
      "c = subprocess.run(['timeout', '2', '" + Tavro() + "', 'run.ctl', '-diagfile:d.xml'], "
      "stdout=subprocess.DEVNULL); "
      "print('exit', c.returncode, 'cpu', resource.getrusage(resource.RUSAGE_CHILDREN).ru_utime)\"");
  ASSERT_NE(r.output.find("exit 124 cpu "), std::string::npos) << r.output;
  const double cpu = std::stod(r.output.substr(r.output.find("cpu ") + 4));
  EXPECT_LT(cpu, 0.5) << r.output;
}

// Ctrl-C while waiting asks whether to cancel; 2 ends the run with 98, end
// of input (no answer) goes on waiting.
TEST(Coupling, CtrlCAnsweredTwoWhileWaitingExits98) {
  scratch_dir dir;
  test::WriteBasin(dir, "run.ctl", Control(Coupling("0\n", "0\n")));
  const std::string start = "cd '" + dir.path().string() + "' && ";
  auto r = RunShell(start + "(echo 2 | '" + Tavro() +
                    "' run.ctl -diagfile:d.xml > out.txt & pid=$!; sleep 1; kill -INT $pid; "
                    "wait $pid; echo exit $?)");
  EXPECT_NE(r.output.find("exit 98"), std::string::npos) << r.output;
  EXPECT_NE(test::ReadFile(dir / "out.txt").find("Ctrl-C pressed while waiting for partner.sem"),
            std::string::npos);
  const std::string log = test::ReadFile(dir / "d.xml");
  EXPECT_NE(log.find("Exception in Modellapplication::WaitForFile() caught!"), std::string::npos);

  r = RunShell(start + "('" + Tavro() +
               "' run.ctl -diagfile:e.xml < /dev/null > out.txt & pid=$!; sleep 1; kill -INT $pid;"
               " sleep 0.5; touch partner.sem; wait $pid; echo exit $?)");
  EXPECT_NE(r.output.find("exit 0"), std::string::npos) << r.output;
  EXPECT_TRUE(std::filesystem::exists(dir / "tavro.sem"));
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
