// output_failure_scope: without a scope a failing write throws its code; with
// one, every failure is recorded, the writing goes on, and the outermost
// scope names each file and throws the first code.
#include "core/outfail.h"

#include <gtest/gtest.h>

#include <string>

#include "core/diaglog.h"
#include "support/diag_capture.h"

namespace tavro {
namespace {

using test::diag_capture;
using test::ThrownCode;

// A writer of file that fails with code (0: succeeds) and counts its calls.
struct writer {
  int calls = 0;
  bool Write(const std::string& file, int code) {
    return WriteOutputFile(file, [&] {
      ++calls;
      if (code != 0) throw code;
    });
  }
};

TEST(OutputFailures, WithoutAScopeTheCodeIsThrown) {
  writer w;
  EXPECT_TRUE(w.Write("a.stat", 0));
  EXPECT_EQ(ThrownCode([&] { w.Write("b.stk", 18); }), 18);
  EXPECT_FALSE(RecordOutputFailure("c.txt", 65));
}

TEST(OutputFailures, EveryFileIsTriedAndTheOutermostReportsThem) {
  diag_capture diag;
  writer w;
  output_failure_scope outer;
  EXPECT_FALSE(w.Write("out/theta.stk", 18));
  {
    // A nested scope joins the open one and leaves the report to it.
    output_failure_scope inner;
    EXPECT_FALSE(inner.Outermost());
    EXPECT_FALSE(w.Write("out/hh.stk", 26));
    EXPECT_TRUE(w.Write("out/rain.stat", 0));
    EXPECT_EQ(ThrownCode([&] { inner.ThrowIfAnyFailed(diag.log(), "the flush"); }), -1);
  }
  EXPECT_EQ(w.calls, 3);
  ASSERT_EQ(outer.Failures().size(), 2u);
  EXPECT_EQ(outer.Failures()[1].file_name, "out/hh.stk");
  EXPECT_EQ(ThrownCode([&] { outer.ThrowIfAnyFailed(diag.log(), "the run end"); }), 18);
  EXPECT_TRUE(diag.Has(kFatal,
                       "2 output files of the run end could not be written (the other outputs "
                       "were):\n  out/theta.stk (error code 18)\n  out/hh.stk (error code 26)"));
}

TEST(OutputFailures, NothingFailedNothingReported) {
  diag_capture diag;
  output_failure_scope scope;
  writer w;
  EXPECT_TRUE(w.Write("a.stat", 0));
  EXPECT_EQ(ThrownCode([&] { scope.ThrowIfAnyFailed(diag.log(), "the run end"); }), -1);
  EXPECT_TRUE(diag.Find(kFatal, "").empty());
}

}  // namespace
}  // namespace tavro
