// Tests of the tracer table: one tracer line with every key and every
// error, and the table of "[substance_transport]" with its count, its limit
// of nine and unique ids.
#include "settings/tracer.h"

#include <gtest/gtest.h>

#include <string>

#include "core/diaglog.h"
#include "support/diag_capture.h"
#include "support/test_support.h"

namespace tavro {
namespace {

using test::diag_capture;

// The part of a tracer line behind its radioactive switch and half time. It starts with a space,
// so it can be joined straight to what precedes it, and ends with a line break, so that several
// joined lines stay separate. The tests search it for exact pieces such as "gwini = 0.2"; changed
// spacing or values here break those searches.
const std::string kRest =
    " evaporating min_conc = 0.5 max_conc = 5 mg/l soilini = 0.1 gwini = 0.2 "
    "statcode = 2001 gridcode = 3 path = out/ statext = tab gridext = asc\n";

// One entry takes two lines in turn. The second has to overwrite what the first left: radioactive
// goes from 1 to 0 and half_time from 12.3 to kNoHalfTime.
TEST(TracerLine, EveryKeyIsRead) {
  tracer_entry e;
  const auto r = ParseTracerLine("Salt radioactive half_time = 12.3 d" + kRest, 1, 1, e);
  ASSERT_EQ(r.code, 0) << r.message;
  // The id is the first three characters of the name in lower case, so "Salt" gives "sal". A
  // shorter name is filled up with underscores, as "N" gives "n__" below.
  EXPECT_STREQ(e.id, "sal");
  EXPECT_EQ(e.radioactive, 1);
  EXPECT_EQ(e.evaporating, 1);
  EXPECT_DOUBLE_EQ(e.half_time, 12.3);
  EXPECT_DOUBLE_EQ(e.min_conc, 0.5);
  EXPECT_DOUBLE_EQ(e.max_conc, 5);
  EXPECT_DOUBLE_EQ(e.soilini, 0.1);
  EXPECT_DOUBLE_EQ(e.gwini, 0.2);
  EXPECT_EQ(e.statcode, 2001);
  EXPECT_EQ(e.gridcode, 3);
  EXPECT_EQ(e.path, "out/");
  EXPECT_EQ(e.statext, "tab");
  EXPECT_EQ(e.gridext, "asc");
  // Parsing does not turn the half time of 12.3 into a decay factor; the field is still 0
  // afterwards.
  EXPECT_EQ(e.decay_factor, 0.0);

  // The non_ forms decide; half_time is then not looked for.
  const auto n = ParseTracerLine("N non_radioactive non_evaporating min_conc = 0 max_conc = 5 "
                                 "soilini = 0 gwini = 0 statcode = 0 gridcode = 0 path = p "
                                 "statext = s gridext = g",
                                 2, 2, e);
  ASSERT_EQ(n.code, 0) << n.message;
  EXPECT_STREQ(e.id, "n__");
  EXPECT_EQ(e.radioactive, 0);
  EXPECT_EQ(e.evaporating, 0);
  EXPECT_EQ(e.half_time, kNoHalfTime);
}

// Since the unit may be left out, the word behind the value can be a unit, the next key or a
// mistake. "max_conc = 5 soilini = 0" has to pass, whereas "max_conc = 5 ppm" has to give 56 and
// not count as a value without unit. "Kg/Kg" passes too, so capitals do not matter there.
TEST(TracerLine, MaxConcUnits) {
  const struct {
    std::string max_conc;
    int code;
  } cases[] = {
      {"max_conc = 5 mg/l", 0},
      {"max_conc = 5 g/l", 0},
      {"max_conc = 5 Kg/Kg", 0},
      {"max_conc = 5", 0},       // no unit: kg/kg
      {"max_conc = 5 ppm", 56},  // a word that is no unit and no key
  };
  for (const auto& c : cases) {
    tracer_entry e;
    // The unit is the last word of the line, or a key follows the value.
    const std::string last = "Salt non_radioactive evaporating min_conc = 0 soilini = 0 "
                             "gwini = 0 statcode = 0 gridcode = 0 path = p statext = s "
                             "gridext = g " + c.max_conc;
    EXPECT_EQ(ParseTracerLine(last, 1, 1, e).code, c.code) << last;
    const std::string before_key = "Salt non_radioactive evaporating min_conc = 0 " + c.max_conc +
                                   " soilini = 0 gwini = 0 statcode = 0 gridcode = 0 path = p "
                                   "statext = s gridext = g";
    EXPECT_EQ(ParseTracerLine(before_key, 1, 1, e).code, c.code) << before_key;
    if (c.code == 0) {
      // The entry was filled twice, so this is the value from the line with a key behind it. It is
      // 5 for mg/l, g/l and kg/kg alike: parsing does not convert the number.
      EXPECT_DOUBLE_EQ(e.max_conc, 5);
    }
  }
}

// A good radioactive tracer line with from replaced by to.
std::string replaced(const std::string& from, const std::string& to) {
  std::string line = "Salt radioactive half_time = 1 d" + kRest;
  // The text must occur in the line: otherwise find gives npos and replace throws
  // std::out_of_range, so a misspelt piece cannot pass unnoticed. Only the first match is
  // replaced.
  line.replace(line.find(from), from.size(), to);
  return line;
}

// Most lines carry a single fault. "Salt radioactive half_time 1 d" also lacks everything behind
// the half time, and its message shows that the half time is checked before the missing keys are
// reported.
TEST(TracerLine, ErrorsName56AndTheKey) {
  const struct {
    std::string line;
    std::string message;
  } cases[] = {
      {replaced("radioactive", "stable"),
       "error reading parameters for tracer 3:\n need a key word \"radioactive\" or "
       "\"non_radioactive\"\n(may be, the number of tracers (4) is wrong?\n"},
      {replaced(" evaporating", " dry"),
       "error reading parameters for tracer 3:\n need a key word \"evaporating\" or "
       "\"non_evaporating\"\n(may be, the number of tracers (4) is wrong?"},
      {replaced("half_time = 1 d", ""),
       "error in tracer_info_table tracer 3: need a \"half_time = xxxx d\" sequence!"},
      {"Salt radioactive half_time 1 d", "error reading half_time for tracer 3: no \"half_time =\" found!"},
      {replaced("half_time = 1 d", "half_time = 12.3 days"),
       "error reading half_time for tracer 3: no \"d\" for measure found!"},
      {replaced("half_time = 1 d", "half_time = x d"), "error reading half_time for tracer 3"},
      {replaced("half_time = 1 d", "half_time = -1 d"),
       "error in half_time for tracer 3: must be greater than 0!"},
      {replaced("min_conc = 0.5", ""),
       "error reading parameters for tracer 3:\nneed a key word \"min_conc = xxxx\""},
      {replaced("min_conc = 0.5", "min_conc = ?"), "error reading min_conc for tracer 3"},
      {replaced("max_conc = 5 mg/l", "max_conc = 5 ppm"),
       "error reading max_conc for tracer 3:\nwrong measure (only mg/l, g/l or kg/kg resp. no "
       "measure are allowed!)\nread here: ppm"},
      {replaced("gwini = 0.2", "gwini = none"), "error reading gwini for tracer 3!"},
      {replaced("soilini = 0.1", "soil = 0.1"),
       "error reading parameters for tracer 3:\nneed a key word \"soilini = xxxx\""},
      {replaced("statcode = 2001", "statcode 2001"),
       "error reading statcode for tracer 3:\nneed a key word \"statcode = xxxx\""},
      {replaced("gridcode = 3", "gridcode = x"), "error reading gridcode for tracer 3!"},
      {replaced("gridext = asc\n", "gridext = "), "error reading gridext for tracer 3!"},
  };
  for (const auto& c : cases) {
    tracer_entry e;
    // 3 is the number of the tracer and 4 the number of tracers, as the messages "tracer 3" and
    // "the number of tracers (4)" show. With two different numbers, swapped arguments would be
    // noticed.
    const auto r = ParseTracerLine(c.line, 3, 4, e);
    EXPECT_EQ(r.code, 56) << c.line;
    // The whole text is compared down to its end: the message for the missing radioactive switch
    // closes with a line break, the one for the evaporating switch does not.
    EXPECT_EQ(r.message, c.message) << c.line;
  }
  tracer_entry e;
  EXPECT_EQ(ParseTracerLine(replaced("half_time = 1 d", "half_time = 0 d"), 1, 1, e).code, 0);
}

// A key given twice: only the first item would count (of a switch, the
// non_ form), so a second one meant to change the value would change nothing.
TEST(TracerLine, KeyGivenTwiceIsRefused) {
  const struct {
    std::string line;
    // The expected message puts quotes around this text. For a switch the text therefore holds the
    // inner quotes itself, so that both forms of the switch appear quoted in the result.
    const char* key;
  } cases[] = {
      {replaced("gwini = 0.2", "gwini = 0.2 min_conc = 3"), "min_conc"},
      {replaced("statcode = 2001", "statcode = 2001 statcode=0"), "statcode"},
      {replaced("path = out/", "path = out/ path = elsewhere/"), "path"},
      {replaced("half_time = 1 d", "half_time = 1 d half_time = 2 d"), "half_time"},
      {replaced(" evaporating", " evaporating non_evaporating"),
       "evaporating\" or \"non_evaporating"},
      {replaced("radioactive", "radioactive radioactive"), "radioactive\" or \"non_radioactive"},
  };
  for (const auto& c : cases) {
    tracer_entry e;
    const auto r = ParseTracerLine(c.line, 3, 4, e);
    EXPECT_EQ(r.code, 56) << c.line;
    EXPECT_EQ(r.message, std::string("error reading parameters for tracer 3:\nthe key \"") + c.key +
                             "\" is given more than once")
        << c.line;
    // The explanation is kept in point, apart from message. Only a part of it is searched for, so
    // the rest of its wording is free to change.
    EXPECT_NE(r.point.find("only the first would count"), std::string::npos) << c.line;
  }
  // A key word inside a value or a name is no second item.
  tracer_entry e;
  // Keys have to match as whole words. The name contains "radioactive", and the path becomes
  // "min_conc/" once the four characters of "out/" are replaced; a plain substring search would
  // find both keys twice and refuse this good line.
  EXPECT_EQ(ParseTracerLine("radioactive_salt non_radioactive" +
                                std::string(kRest).replace(kRest.find("out/"), 4, "min_conc/"),
                            1, 1, e)
                .code,
            0);
}

// Values are wholly finite numbers: read by their leading characters "0.5x"
// gave 0.5, "nan" filled every concentration grid and "2147483648" wrapped.
// The message stays that of an unreadable value; the point names the text.
TEST(TracerLine, ValuesAreWholeFiniteNumbers) {
  const struct {
    std::string line;
    // The closing "!" depends on the key: soilini, gwini, statcode and gridcode have it, while
    // min_conc, max_conc and half_time do not.
    std::string message;
    // The point quotes the word as it was read: "1xd" keeps its attached d, whereas "-nan" is
    // quoted without the d that stands apart.
    std::string point;
  } cases[] = {
      {replaced("min_conc = 0.5", "min_conc = 0.5x"), "error reading min_conc for tracer 3",
       "the min_conc \"0.5x\" is not a number"},
      {replaced("min_conc = 0.5", "min_conc = nan"), "error reading min_conc for tracer 3",
       "the min_conc \"nan\" is no finite number"},
      {replaced("max_conc = 5 mg/l", "max_conc = inf mg/l"), "error reading max_conc for tracer 3",
       "the max_conc \"inf\" is no finite number"},
      {replaced("max_conc = 5 mg/l", "max_conc = 1e400"), "error reading max_conc for tracer 3",
       "the max_conc \"1e400\" lies beyond the range of a number"},
      {replaced("half_time = 1 d", "half_time = 1xd"), "error reading half_time for tracer 3",
       "the half_time \"1xd\" is not a number"},
      {replaced("half_time = 1 d", "half_time = -nan d"), "error reading half_time for tracer 3",
       "the half_time \"-nan\" is no finite number"},
      {replaced("soilini = 0.1", "soilini = 9,5"), "error reading soilini for tracer 3!",
       "the soilini \"9,5\" is not a number"},
      {replaced("gwini = 0.2", "gwini = inf"), "error reading gwini for tracer 3!",
       "the gwini \"inf\" is no finite number"},
      {replaced("statcode = 2001", "statcode = 2001x"), "error reading statcode for tracer 3!",
       "the statcode \"2001x\" is not a whole number"},
      {replaced("gridcode = 3", "gridcode = 2147483648"), "error reading gridcode for tracer 3!",
       "the gridcode \"2147483648\" lies outside -2147483648 to 2147483647"},
      {replaced("gridcode = 3", "gridcode = 1.5"), "error reading gridcode for tracer 3!",
       "the gridcode \"1.5\" is not a whole number"},
  };
  for (const auto& c : cases) {
    // The checks in this loop print no line of their own, so the trace adds it to each failure.
    SCOPED_TRACE(c.line);
    tracer_entry e;
    const auto r = ParseTracerLine(c.line, 3, 4, e);
    EXPECT_EQ(r.code, 56);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.point, c.point);
  }
  // Whole numbers in other spellings stay numbers, and a unit written right
  // behind its number, as stored control files may have it, stays readable.
  tracer_entry e;
  const auto r = ParseTracerLine(replaced("min_conc = 0.5", "min_conc = 5e-1"), 3, 4, e);
  EXPECT_EQ(r.code, 0) << r.message;
  EXPECT_DOUBLE_EQ(e.min_conc, 0.5);
  // An attached unit is split off only if a number remains: "2.5d" gives 2.5, while "1xd" in the
  // table above is refused.
  std::string line = replaced("half_time = 1 d", "half_time = 2.5d");
  // 17 is the length of "max_conc = 5 mg/l", so the space before the next key survives.
  line.replace(line.find("max_conc = 5 mg/l"), 17, "max_conc = 7mg/l");
  const auto attached = ParseTracerLine(line, 3, 4, e);
  EXPECT_EQ(attached.code, 0) << attached.message;
  EXPECT_DOUBLE_EQ(e.half_time, 2.5);
  EXPECT_DOUBLE_EQ(e.max_conc, 7);
}

// The table read from a control file by the constructor.
struct table_run {
  // Members are destroyed in reverse order, so object goes before cap, whose log it was given by
  // pointer. Keep cap declared ahead of object.
  diag_capture cap;
  // Error and count start at -1, a value the tests do not expect, so a 0 found later was really
  // written by the constructor.
  int error = -1;
  int count = -1;
  tracer_entry* table = nullptr;
  std::unique_ptr<tracer_ini_class> object;

  explicit table_run(const std::string& section) {
    test::WriteFile(cap.dir() / "c.ctl", "[other]\n1\n" + section + "[after]\n");
    modelobject_args args;
    args.diag = &cap.log();
    args.control_file_path = cap.dir() / "c.ctl";
    object = std::make_unique<tracer_ini_class>(args, error, count, table);
  }
};

// The number in each name keeps the ids apart: T1 gives "t1_" and T10 gives "t10". With the
// default word this holds up to 99, because T100 would give "t10" again.
std::string Lines(int n, const std::string& first_word = "T") {
  std::string lines;
  for (int i = 1; i <= n; ++i)
    lines += first_word + std::to_string(i) + " non_radioactive" + kRest;
  return lines;
}

TEST(TracerTable, CountIsDecimal) {
  // "08" is eight (no octal), "010" ten.
  table_run eight("[substance_transport]\n08\n" + Lines(8));
  ASSERT_EQ(eight.error, 0);
  EXPECT_EQ(eight.count, 8);
  // The table is indexed from 1, so the eighth tracer is table[8]. These two ASSERT checks stop
  // the test before a null table would be read.
  ASSERT_NE(eight.table, nullptr);
  EXPECT_STREQ(eight.table[8].id, "t8_");
  EXPECT_TRUE(eight.cap.Has(kDebug, "reading parameters for tracer 8 ..."));

  table_run ten("[substance_transport]\n010\n" + Lines(10));
  // Read as octal, "010" would be 8 and slip under the limit of nine; 58 shows that it was taken
  // as ten.
  EXPECT_EQ(ten.error, 58);
  EXPECT_EQ(ten.count, 0);
  EXPECT_TRUE(ten.cap.Has(kFatal, "not more than 9 tracer species are allowed at one "
                                  "time (they need a very lot of memory!)"));
  // Refused before any tracer line is read.
  EXPECT_TRUE(ten.cap.Find(kDebug, "reading parameters for tracer").empty());
}

// The second FATAL points at the tracer's line in the control file.
TEST(TracerTable, RefusedValueNamesItsLine) {
  table_run run("[substance_transport]\n2\nT1 non_radioactive" + kRest + "T2 non_radioactive" +
                std::string(kRest).replace(kRest.find("gwini = 0.2"), 11, "gwini = nan"));
  EXPECT_EQ(run.error, 56);
  EXPECT_TRUE(run.cap.Has(kFatal, "error reading gwini for tracer 2!"));
  EXPECT_EQ(run.cap.Find(kFatal, ", line 6, section [substance_transport]: tracer 2: the gwini "
                                 "\"nan\" is no finite number").size(),
            1u);
}

TEST(TracerTable, SameIdGives59) {
  // Both lines are valid by themselves and the names differ, but "Chloride" and "chlorine" both
  // shorten to "chl". Ids are compared after shortening and lowering, not the full names.
  table_run run("[substance_transport]\n2\nChloride non_radioactive" + kRest +
                "chlorine non_radioactive" + kRest);
  EXPECT_EQ(run.error, 59);
  EXPECT_EQ(run.table, nullptr);
  EXPECT_TRUE(run.cap.Has(kFatal,
                          "\n----------- ERROR in substance_transport ---------\n\n"
                          "substance #2 and substance #1 have the same\nfirst 3 chars "
                          "(lowercase) in its name (chl <-> chl)\n\n"
                          "--------------------------------------------------\n"));
}

TEST(TracerTable, NoTracersAndMissingSection) {
  table_run none("[substance_transport]\n0\n");
  EXPECT_EQ(none.error, 0);
  EXPECT_EQ(none.count, 0);
  EXPECT_EQ(none.table, nullptr);
  // A count of 0 is an ordinary setting and brings no warning, unlike the negative count below.
  EXPECT_TRUE(none.cap.Find(kWarning, "").empty());

  // Below 0 reads no table, as 0 does, and says so naming the line: the
  // tracer lines behind it are not read.
  table_run negative("[substance_transport]\n-1\n" + Lines(1));
  EXPECT_EQ(negative.error, 0);
  EXPECT_EQ(negative.count, 0);
  EXPECT_EQ(negative.table, nullptr);
  EXPECT_EQ(negative.cap.Find(kWarning, ", line 4, section [substance_transport]: the number of "
                                        "tracers -1 is below 0: the run has no tracers").size(),
            1u);

  table_run missing("");
  // The file then holds only "[other]" and "[after]". A missing section is an error, whereas a
  // section with the count 0 is not.
  EXPECT_EQ(missing.error, 17);

  // Keys on a following line are not seen.
  table_run split("[substance_transport]\n1\nSalt non_radioactive evaporating\n"
                  "min_conc = 0 max_conc = 1\n");
  // The tracer line ends after "evaporating", so min_conc is missing there and the parser's 56
  // comes through as the error of the constructor.
  EXPECT_EQ(split.error, 56);

  table_run released("[substance_transport]\n1\n" + Lines(1));
  ASSERT_EQ(released.count, 1);
  released.object->ReleaseModule();
  // The object itself is asked, since released.count is a variable of the test. The count of 1 has
  // to be checked before the release, or the 0 here would prove nothing.
  EXPECT_EQ(released.object->TracerCount(), 0);
}

}  // namespace
}  // namespace tavro
