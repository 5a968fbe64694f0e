// Tests of the record operations of the input variables: the records from
// the start to the end date for every kind of input file, the end of the
// data, the SpinUp rewind, the moved end date, the date check of the step
// and two variables driven as the time loop drives them.
#include "meteo/meteoint.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/errcodes.h"
#include "meteo/meteoint_fixture.h"

namespace tavro {
namespace {

using test::meteo_fixture;
using test::meteo_record;
using test::RecordDate;
using test::section_text;

class records : public ::testing::Test, public meteo_fixture {
 protected:
  // A variable of method m reading file (a fixture or a scratch path).
  void Variable(const std::string& name, const std::string& method,
                const std::vector<std::string>& station_lines,
                const std::string& method_line = "regression.txt") {
    section_text s;
    s.name = name;
    s.method = method;
    s.station_lines = station_lines;
    s.method_line = method_line;
    control_ += s.Text();
    Control(control_);
  }
  std::string control_;
};

void ExpectSameRecords(const std::vector<meteo_record>& got, const std::vector<meteo_record>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].date, want[i].date) << "record " << i;
    EXPECT_EQ(got[i].values, want[i].values) << "record " << i << " of " << got[i].date;
  }
}

// --- the records from the start to the end date -------------------------------------------

TEST_F(records, StationFileDeliversEveryRecordFromStartDateToEndDate) {
  // The values are those awk reads (missing rule and year rule applied
  // independently); the last step is the record of the end date. A file
  // saved with CR LF or CR line ends delivers the same records.
  struct file_case {
    const char* file;
    int additional;
    const char* line_end;
  };
  for (const file_case& fc :
       {file_case{"stations_3.txt", 0, "\n"}, file_case{"stations_ac2.txt", 2, "\n"},
        file_case{"stations_3.txt", 0, "\r\n"}, file_case{"stations_ac2.txt", 2, "\r"}}) {
    SCOPED_TRACE(std::string(fc.file) + (fc.line_end[0] == '\n' ? "" : fc.line_end[1] ? " CR LF" : " CR"));
    control_.clear();
    std::string file = Data(fc.file);
    if (fc.line_end[0] != '\n') {
      std::string text = test::ReadFile(file);
      std::string converted;
      for (const char ch : text) converted += ch == '\n' ? std::string(fc.line_end) : std::string(1, ch);
      file = Path("converted.txt");
      test::WriteFile(file, converted);
    }
    Variable("precipitation", "1",
             {file + " AdditionalColumns=" + std::to_string(fc.additional)});
    start = model_date{3, 1, 1, 2001};
    values.end = model_date{5, 2, 1, 2001};
    auto v = Make();
    ASSERT_TRUE(v);
    EXPECT_EQ(v->StationFile(0).all_values_equal, 0);  // never set for the start record
    const auto want = test::Between(test::AwkStationRecords(Data(fc.file), fc.additional, 3, 999),
                                    start, values.end);
    ASSERT_EQ(want.size(), 27u);
    ExpectSameRecords(test::Deliver(*v), want);
    EXPECT_EQ(v->LastDataDate(), values.end);
    EXPECT_EQ(v->EndReason(), data_end::kEndDate);
    // The advance after the end keeps the end of data.
    v->ReadNextRecord();
    EXPECT_TRUE(v->IsEndOfData());
  }
}

TEST_F(records, MissingRuleAndEqualValuesFlag) {
  Variable("precipitation", "1", {Data("stations_3.txt")});
  auto v = Make();
  ASSERT_TRUE(v);
  std::vector<std::vector<double>> seen;
  std::vector<int> equal;
  for (int i = 0; i < 8; ++i) {
    seen.push_back(v->StationFile(0).values);
    equal.push_back(v->StationFile(0).all_values_equal);
    v->ReadNextRecord();
  }
  EXPECT_EQ(seen[3][2], -1000.0);  // -9999 is outside [-999, 999]
  EXPECT_EQ(seen[4][1], -999.0);   // the bound itself is valid
  EXPECT_EQ(seen[5][3], -1000.0);  // 1000 is missing
  EXPECT_EQ(seen[6][2], 100.0);    // 1e2
  EXPECT_EQ(equal, (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 1}));
}

TEST_F(records, TwoStationFilesAdvanceTogether) {
  Variable("temperature", "6",
           {Data("gradients.txt"), Data("residuals.txt") + "   AdditionalColumns=1  the residuals"});
  auto v = Make("temperature");
  ASSERT_TRUE(v);
  ASSERT_EQ(v->StationFileCount(), 2);
  const auto a = test::Deliver(*v, 0);
  v->RewindToStartDate();
  v->ReadNextRecord();
  const auto b = test::Deliver(*v, 1);
  ExpectSameRecords(a, test::AwkStationRecords(Data("gradients.txt"), 0, 3, 999));
  ExpectSameRecords(b, test::AwkStationRecords(Data("residuals.txt"), 1, 3, 999));
}

TEST_F(records, RegressionFilesTextAndBinaryGiveTheSameRecords) {
  for (const char* file : {"regression.txt", "regression.bin"}) {
    SCOPED_TRACE(file);
    control_.clear();
    Variable("temperature", "2", {"unused.txt"}, Data(file));
    start = model_date{2, 1, 1, 2001};
    values.end = model_date{6, 1, 1, 2001};
    auto v = Make("temperature");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->RegressionFile().text_form, std::string(file).ends_with(".txt"));
    std::vector<model_date> dates;
    for (int i = 1; i <= 5; ++i) {
      dates.push_back(RecordDate(*v));
      // Record i (from 0) holds coefficient k as k + i/100.
      const regression_record& r = v->CurrentRegression();
      EXPECT_DOUBLE_EQ(r.a1, 1 + i / 100.0);
      EXPECT_DOUBLE_EQ(r.h_low, 3 + i / 100.0);
      EXPECT_DOUBLE_EQ(r.cy, 11 + i / 100.0);
      EXPECT_EQ(r.year, 2001);  // 101 in the binary file
      v->ReadNextRecord();
    }
    EXPECT_TRUE(v->IsEndOfData());
    EXPECT_EQ(dates.front(), start);
    EXPECT_EQ(dates.back(), values.end);
  }
}

TEST_F(records, StationAndRegressionFileOfMethod3) {
  Variable("temperature", "3", {Data("stations_3.txt")}, Data("regression.txt"));
  auto v = Make("temperature");
  ASSERT_TRUE(v);
  const auto got = test::Deliver(*v);
  ExpectSameRecords(got, test::AwkStationRecords(Data("stations_3.txt"), 0, 3, 999));
  EXPECT_DOUBLE_EQ(v->CurrentRegression().a1, 1.47);  // the record of the end date
}

TEST_F(records, GridListGivesItsGridNames) {
  Variable("precipitation", "9", {Data("grid_list.txt")}, "8.9e-5 0.0767 127 6e-6 0.098  GIF mapping");
  auto v = Make();
  ASSERT_TRUE(v);
  std::vector<std::string> names;
  int steps = 0;
  for (;;) {
    names.push_back(v->CurrentGridName());
    ++steps;
    v->ReadNextRecord();
    if (v->IsEndOfData()) break;
  }
  ASSERT_EQ(steps, 48);
  EXPECT_EQ(names[0], "grids/g00.asc");
  EXPECT_EQ(names[4], "-9999");
  EXPECT_EQ(names[47], "grids/g47.asc");
  EXPECT_EQ(v->Section().gif_threshold, 127);
}

// --- SpinUp ----------------------------------------------------------------------------------

TEST_F(records, RewindRepeatsTheRecordsForEveryKindOfFile) {
  struct rewind_case {
    const char* method;
    std::vector<std::string> files;
    std::string method_line;
  };
  const std::vector<rewind_case> cases = {
      {"1", {Data("stations_3.txt")}, "regression.txt"},
      {"2", {"unused.txt"}, Data("regression.bin")},
      {"3", {Data("stations_ac2.txt") + " AdditionalColumns=2"}, Data("regression.txt")},
      {"6", {Data("gradients.txt"), Data("residuals.txt") + " AdditionalColumns=1"}, "x"},
      {"9", {Data("grid_list.txt")}, "1 1 127 1 1"},
  };
  for (const rewind_case& c : cases) {
    SCOPED_TRACE(std::string("method ") + c.method);
    control_.clear();
    Variable("wind_speed", c.method, c.files, c.method_line);
    start = model_date{4, 1, 1, 2001};
    values.end = model_date{20, 2, 1, 2001};
    auto v = Make("wind_speed");
    ASSERT_TRUE(v);
    const auto first = test::Deliver(*v);
    for (int repetition = 2; repetition <= 3; ++repetition) {
      v->RewindToStartDate();
      EXPECT_FALSE(v->IsEndOfData());
      v->ReadNextRecord();
      EXPECT_EQ(RecordDate(*v), start);
      if (c.method[0] == '9') {
        EXPECT_EQ(v->CurrentGridName(), "grids/g03.asc");
      }
      if (c.method[0] == '2') {
        EXPECT_DOUBLE_EQ(v->CurrentRegression().a1, 1.03);
      }
      const auto again = test::Deliver(*v);
      ExpectSameRecords(again, first);
    }
    EXPECT_EQ(first.size(), 41u);
    EXPECT_EQ(first.back().date, values.end);
  }
}

TEST_F(records, RewindOfASingleRecordPeriodDeliversItAgain) {
  // Start and end date equal: the advance after the rewind must still give
  // the start record, not the end of the data.
  Variable("precipitation", "1", {Data("stations_3.txt")});
  start = values.end = model_date{6, 1, 1, 2001};
  auto v = Make();
  ASSERT_TRUE(v);
  v->ReadNextRecord();
  EXPECT_TRUE(v->IsEndOfData());
  v->RewindToStartDate();
  v->ReadNextRecord();
  EXPECT_FALSE(v->IsEndOfData());
  EXPECT_EQ(RecordDate(*v), start);
  EXPECT_EQ(v->StationFile(0).values[3], -1000.0);
  // The rewound start record passes the step's date check.
  EXPECT_EQ(test::ThrownCode([&] { v->InterpolateStep(6, 1, 1, 2001); }), -1);
}

// --- end of the data ----------------------------------------------------------------------------

TEST_F(records, DataEndingBeforeTheEndDate) {
  // The file ends (with and without a final line end), or a line dated 0 0 0
  // ends the data early; the records before are delivered, the end date is
  // never reached.
  const std::string body =
      "title\nYY MM DD HH 1 2\nYY MM DD HH 0 0\nYY MM DD HH 0 0\nnames\n"
      "2001 1 1 1 1 2\n2001 1 1 2 3 4\n2001 1 1 3 5 6\n";
  struct end_case {
    const char* name;
    std::string text;
    data_end reason;
    int records;
  };
  const std::vector<end_case> cases = {
      {"final line end", body, data_end::kEndOfFile, 3},
      {"no final line end", body.substr(0, body.size() - 1), data_end::kEndOfFile, 3},
      {"blank lines at the end", body + "\n   \n\n", data_end::kEndOfFile, 3},
      {"0 0 0 line", "title\nYY MM DD HH 1 2\nYY MM DD HH 0 0\nYY MM DD HH 0 0\nnames\n"
                     "2001 1 1 1 1 2\n2001 1 1 2 3 4\n0 0 0 0\n2001 1 1 3 5 6\n",
       data_end::kEndMarker, 2},
  };
  for (const end_case& c : cases) {
    SCOPED_TRACE(c.name);
    test::WriteFile(Path("short.txt"), c.text);
    control_.clear();
    Variable("precipitation", "1", {Path("short.txt")});
    auto v = Make();
    ASSERT_TRUE(v);
    const auto got = test::Deliver(*v);
    ASSERT_EQ(static_cast<int>(got.size()), c.records);
    EXPECT_EQ(got.back().values, (std::vector<double>{0, 2.0 * c.records - 1, 2.0 * c.records}));
    EXPECT_EQ(v->EndReason(), c.reason);
    EXPECT_EQ(v->LastDataDate(), (model_date{c.records, 1, 1, 2001}));
    // The next step of a longer run fails its date check, naming the
    // variable whose data ended and its last record.
    EXPECT_EQ(test::ThrownCode([&] { v->InterpolateStep(c.records + 1, 1, 1, 2001); }),
              kRecordDateMismatch);
    EXPECT_TRUE(FatalNames({"error in date columns of precipitation",
                            "the data of precipitation ended after its record of 1.1.2001 " +
                                std::to_string(c.records) + ". h"}));
  }
}

TEST_F(records, FileLongerThanOneBufferEndsAfterItsLastRecord) {
  // 2000 stations: a buffer holds 130 records, so 300 records take three
  // refills, the last one reaching the end of the file.
  const int n = 2000;
  const int count = 300;
  ASSERT_EQ(StationBufferCapacity(n), 130);
  for (const bool final_newline : {true, false}) {
    SCOPED_TRACE(final_newline ? "final line end" : "no final line end");
    std::ofstream out(Path("many.txt"));
    out << "title\nYYYY MM DD HH";
    for (int s = 1; s <= n; ++s) out << " " << s;
    for (int line = 3; line <= 4; ++line) {
      out << "\nYYYY MM DD HH";
      for (int s = 1; s <= n; ++s) out << " " << 10 * s;
    }
    out << "\nnames";
    for (int i = 0; i < count; ++i) {
      out << "\n" << 2001 << " " << 1 + i / 24 / 31 << " " << 1 + (i / 24) % 31 << " " << 1 + i % 24;
      for (int s = 1; s <= n; ++s) out << " " << (i * 7 + s) % 1000;
    }
    if (final_newline) out << "\n";
    out.close();
    control_.clear();
    Variable("precipitation", "1", {Path("many.txt")});
    values.end = model_date{24, 31, 12, 2001};
    auto v = Make();
    ASSERT_TRUE(v);
    int i = 0;
    for (;; ++i) {
      const auto& values_now = v->StationFile(0).values;
      ASSERT_EQ(values_now[1], (i * 7 + 1) % 1000) << "record " << i;
      ASSERT_EQ(values_now[n], (i * 7 + n) % 1000) << "record " << i;
      v->ReadNextRecord();
      if (v->IsEndOfData()) break;
    }
    EXPECT_EQ(i + 1, count);
    EXPECT_EQ(v->EndReason(), data_end::kEndOfFile);
  }
}

TEST_F(records, EndDateBetweenTwoRecordsMakesTheFirstAfterItTheLastStep) {
  std::string text = "t\nYY MM DD HH 1\nYY MM DD HH 0\nYY MM DD HH 0\nnames\n";
  for (int h = 0; h < 48; h += 6) text += "2001 1 " + std::to_string(1 + h / 24) + " " +
                                         std::to_string(6 + h % 24) + " " + std::to_string(h) + "\n";
  test::WriteFile(Path("six.txt"), text);
  Variable("precipitation", "1", {Path("six.txt")});
  start = model_date{6, 1, 1, 2001};
  values.end = model_date{14, 1, 1, 2001};  // between hours 12 and 18
  auto v = Make();
  ASSERT_TRUE(v);
  const auto got = test::Deliver(*v);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got.back().date, (model_date{18, 1, 1, 2001}));
}

TEST_F(records, EndDateMovedToTheCurrentRecordMakesItsStepTheLast) {
  Variable("precipitation", "1", {Data("stations_3.txt")});
  auto v = Make();
  ASSERT_TRUE(v);
  for (int i = 0; i < 4; ++i) v->ReadNextRecord();
  v->SetEndDateToCurrent();
  EXPECT_EQ(v->EndDate(), (model_date{5, 1, 1, 2001}));
  EXPECT_EQ(v->EndDateKey(), MakeDateKey(2001, 1, 1, 5));
  v->ReadNextRecord();
  EXPECT_TRUE(v->IsEndOfData());
  // A rewind keeps the moved end date: the repetition ends there too.
  v->RewindToStartDate();
  v->ReadNextRecord();
  EXPECT_EQ(test::Deliver(*v).size(), 5u);
}

// --- the step's date check --------------------------------------------------------------

TEST_F(records, StepWithAnotherDateFailsItsDateCheck) {
  Variable("precipitation", "1", {Data("stations_3.txt")});
  auto v = Make();
  ASSERT_TRUE(v);
  EXPECT_EQ(test::ThrownCode([&] { v->InterpolateStep(2, 1, 1, 2001); }), kRecordDateMismatch);
  EXPECT_TRUE(FatalNames({std::string(77, '-'), "error in date columns of precipitation",
                          "first Meteo data set (this is the set from which data is get:\n"
                          "1.1.2001 2. h\n\nbut in precipitation:\n1.1.2001 1. h"}));
  EXPECT_EQ(test::ThrownCode([&] { v->InterpolateStep(1, 1, 1, 2001); }), -1);
}

// The last record is known while it is the current one: the end-date record,
// the record before the file's end, before a 0 0 0 marker; never a record
// with another one behind it, also after a SpinUp rewind.
TEST_F(records, LastRecordIsKnownBeforeTheAdvance) {
  const std::string head = "t\nYY MM DD HH 1\nYY MM DD HH 0\nYY MM DD HH 0\nnames\n";
  test::WriteFile(Path("three.txt"), head + "2001 1 1 1 1\n2001 1 1 2 3\n2001 1 1 3 5\n");
  test::WriteFile(Path("marker.txt"), head + "2001 1 1 1 1\n2001 1 1 2 3\n0 0 0 0 0\n9 9 9 9 9\n");
  const struct {
    const char* name;  // also the variable's name: one section each
    std::string file;
    model_date end;
    std::vector<bool> last;  // per step
  } cases[] = {
      {"file_ends_first", Path("three.txt"), {24, 31, 1, 2001}, {false, false, true}},
      {"end_date_inside", Path("three.txt"), {2, 1, 1, 2001}, {false, true}},
      {"end_marker", Path("marker.txt"), {24, 31, 1, 2001}, {false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Variable(c.name, "1", {c.file});
    values.end = c.end;
    auto v = Make(c.name);
    ASSERT_TRUE(v);
    for (int pass = 0; pass < 2; ++pass) {
      std::vector<bool> seen;
      for (;;) {
        seen.push_back(v->IsLastRecord());
        v->ReadNextRecord();
        if (v->IsEndOfData()) break;
      }
      EXPECT_EQ(seen, c.last);
      v->RewindToStartDate();
      v->ReadNextRecord();
    }
  }
}

// --- two variables driven by the time loop ---------------------------------------------

// The record operations as the time loop calls them: the date of variable 1,
// every variable's date check, the advance, the end test over all variables
// and the SpinUp repetitions. Returns the step dates.
std::vector<model_date> RunLoop(const std::vector<meteointerpol*>& variables, int repetitions) {
  std::vector<model_date> dates;
  int pass = 1;
  bool done = false;
  while (!done) {
    const model_date date = RecordDate(*variables[0]);
    dates.push_back(date);
    for (meteointerpol* v : variables) {
      // InterpolateStep throws 52 on a wrong date.
      const int code =
          test::ThrownCode([&] { v->InterpolateStep(date.hour, date.day, date.month, date.year); });
      if (code != -1) throw code;
    }
    for (meteointerpol* v : variables) v->ReadNextRecord();
    done = true;
    for (meteointerpol* v : variables) done = done && v->IsEndOfData();
    if (done && pass < repetitions) {
      done = false;
      for (meteointerpol* v : variables) {
        v->RewindToStartDate();
        v->ReadNextRecord();
      }
      ++pass;
    }
  }
  return dates;
}

TEST_F(records, TimeLoopTakesItsDatesFromVariableOneAndRepeatsForSpinUp) {
  Variable("temperature", "6", {Data("gradients.txt"), Data("residuals.txt") + " AdditionalColumns=1"});
  Variable("precipitation", "1", {Data("stations_ac2.txt") + " AdditionalColumns=2"});
  Variable("wind_speed", "2", {"unused"}, Data("regression.bin"));
  start = model_date{23, 1, 1, 2001};
  values.end = model_date{4, 2, 1, 2001};
  auto t = Make("temperature");
  auto p = Make("precipitation");
  auto w = Make("wind_speed");
  ASSERT_TRUE(t && p && w);
  const auto dates = RunLoop({t.get(), p.get(), w.get()}, 3);
  ASSERT_EQ(dates.size(), 3u * 6u);
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(dates[6 * r], start);
    EXPECT_EQ(dates[6 * r + 1], (model_date{24, 1, 1, 2001}));
    EXPECT_EQ(dates[6 * r + 2], (model_date{1, 2, 1, 2001}));
    EXPECT_EQ(dates[6 * r + 5], values.end);
  }
}

TEST_F(records, VariableWhoseDataEndFirstStopsTheLoopWithCode52) {
  const std::string text = "t\nYY MM DD HH 1\nYY MM DD HH 0\nYY MM DD HH 0\nnames\n"
                           "2001 1 1 1 1\n2001 1 1 2 3\n2001 1 1 3 5\n";
  test::WriteFile(Path("short.txt"), text);
  Variable("temperature", "1", {Data("stations_3.txt")});
  Variable("precipitation", "1", {Path("short.txt")});
  auto t = Make("temperature");
  auto p = Make("precipitation");
  ASSERT_TRUE(t && p);
  EXPECT_EQ(test::ThrownCode([&] { RunLoop({t.get(), p.get()}, 1); }), kRecordDateMismatch);
  EXPECT_TRUE(FatalNames({"error in date columns of precipitation", "1.1.2001 4. h",
                          "the data of precipitation ended after its record of 1.1.2001 3. h (the "
                          "end of " + Path("short.txt") + ")"}));
}

TEST_F(records, VariablesEndingAtTheSameRecordEndTheLoop) {
  const std::string text = "t\nYY MM DD HH 1\nYY MM DD HH 0\nYY MM DD HH 0\nnames\n"
                           "2001 1 1 1 1\n2001 1 1 2 3\n2001 1 1 3 5\n";
  test::WriteFile(Path("a.txt"), text);
  test::WriteFile(Path("b.txt"), text);
  Variable("temperature", "1", {Path("a.txt")});
  Variable("precipitation", "1", {Path("b.txt")});
  auto t = Make("temperature");
  auto p = Make("precipitation");
  ASSERT_TRUE(t && p);
  EXPECT_EQ(RunLoop({t.get(), p.get()}, 2).size(), 6u);
}

}  // namespace
}  // namespace tavro
