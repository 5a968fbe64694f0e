// Grid file input and output on a 5000 x 5000 grid (ASCII about 210 MB,
// binary double 200 MB, single 100 MB), in bytes of file per second. The
// files are read from the page cache after the first pass.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "core/diaglog.h"
#include "core/gridfile.h"
#include "core/modelobj.h"

namespace tavro {
namespace {

// The grid benchmarks share one bench_model, built at the first Model() call and kept until the
// program ends. ReadBench asks File() for its input, which is written on the first request for
// that format, and then times ReadGrid into a target of its own. WriteBench times WriteGrid from
// the shared data into a separate output file. The number benchmark at the end needs neither the
// model nor a file.
constexpr int kSide = 5000;

struct bench_model {
  bench_model() {
    // The closing slash is needed because the log path and Size() append file names to dir
    // directly.
    dir = (std::filesystem::temp_directory_path() / "tavro_gridfile_bench").string() + "/";
    std::filesystem::create_directories(dir);
    diag = std::make_unique<diagnostics_log>(dir + "diag.xml", kFatal, console);
    modelobject_args args;
    args.diag = diag.get();
    args.input_directory = dir.c_str();
    args.output_directory = dir.c_str();
    model = std::make_unique<modelobject>(args);
    model->SetGridMeasures(kSide, kSide, 612345.25, 5234567.5, 25, -9999);
    model->SetOwnRows(1, kSide);
    // Indices count from 1. The remainder keeps the cells between 100 and about 1336.9: cell (1,
    // 1) gets 100 + 48 * 0.01237 = 100.59376, which "%g" prints as 100.594.
    data = model->matrix(1, kSide, 1, kSide, kSide);
    // Values of typical length ("%g" of model states: 5 to 8 characters).
    for (int r = 1; r <= kSide; ++r)
      for (int c = 1; c <= kSide; ++c) data[r][c] = 100.0 + (r * 37 + c * 11) % 99991 * 0.01237;
  }
  ~bench_model() { model->FreeMatrix(data, 1, kSide, 1, kSide); }

  // Writes the file once per format.
  const std::string& File(bool ascii, bool as_double) {
    // The reference picks the member that remembers this format's file; an empty name means not
    // written yet. as_double has no effect when ascii is set.
    std::string& name = ascii ? ascii_name : as_double ? double_name : single_name;
    if (name.empty()) {
      name = ascii ? "bench.asc" : as_double ? "bench.dbl" : "bench.sgl";
      model->WriteGrid(name, data, ascii, as_double);
    }
    return name;
  }
  std::size_t Size(const std::string& name) { return std::filesystem::file_size(dir + name); }

  std::string dir;
  std::ostringstream console;
  // Declaration order matters: members are destroyed in reverse, so the model goes before the log
  // it points to, and the log before its console stream.
  std::unique_ptr<diagnostics_log> diag;
  std::unique_ptr<modelobject> model;
  grid data = nullptr;
  std::string ascii_name, double_name, single_name;
};

bench_model& Model() {
  static bench_model model;
  return model;
}

void ReadBench(benchmark::State& state, bool ascii, bool as_double) {
  bench_model& m = Model();
  const std::string& name = m.File(ascii, as_double);
  // The memset below covers kSide + 1 doubles per row, columns 0 to kSide.
  grid target = m.model->matrix(1, kSide, 1, kSide, kSide);
  // Touch the target first: its first-touch page faults belong to the
  // allocator, not to the reader.
  for (int r = 1; r <= kSide; ++r) std::memset(target[r], 1, sizeof(double) * (kSide + 1));
  for (auto _ : state) {
    m.model->ReadGrid(name, target, 0, false, false, 0, false);
    benchmark::DoNotOptimize(target[kSide][kSide]);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * m.Size(name)));
  m.model->FreeMatrix(target, 1, kSide, 1, kSide);
}

void WriteBench(benchmark::State& state, bool ascii, bool as_double) {
  bench_model& m = Model();
  // These names differ from those in File(), so a write benchmark cannot overwrite the input of a
  // read benchmark.
  const std::string name = ascii ? "out.asc" : "out.bin";
  for (auto _ : state) m.model->WriteGrid(name, m.data, ascii, as_double);
  // The size is taken after the loop, when the file is sure to have been written.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * m.Size(name)));
}

void BM_ReadAsciiGrid(benchmark::State& state) { ReadBench(state, true, false); }
void BM_ReadDoubleGrid(benchmark::State& state) { ReadBench(state, false, true); }
void BM_ReadSingleGrid(benchmark::State& state) { ReadBench(state, false, false); }
void BM_WriteAsciiGrid(benchmark::State& state) { WriteBench(state, true, false); }
void BM_WriteDoubleGrid(benchmark::State& state) { WriteBench(state, false, true); }

BENCHMARK(BM_ReadAsciiGrid)->Name("BM_ReadAsciiGrid/5000x5000")->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_ReadDoubleGrid)->Name("BM_ReadDoubleGrid/5000x5000")->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_ReadSingleGrid)->Name("BM_ReadSingleGrid/5000x5000")->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_WriteAsciiGrid)->Name("BM_WriteAsciiGrid/5000x5000")->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_WriteDoubleGrid)->Name("BM_WriteDoubleGrid/5000x5000")->Unit(benchmark::kMillisecond)->MinTime(3);

// The number kernel alone, on a block of typical cell texts.
void BM_ParseGridNumber(benchmark::State& state) {
  std::string text;
  // Each number is cut to 7 characters and closed by a tab, 8 bytes in all: i = 1 gives 100.012370
  // and so "100.012".
  for (int i = 0; i < 100000; ++i) text += std::to_string(100.0 + i * 0.01237).substr(0, 7) + "\t";
  for (auto _ : state) {
    const char* p = text.data();
    const char* end = p + text.size();
    double sum = 0, v = 0;
    while (p < end) {
      // The last number has its tab too, so memchr finds one for each p < end, and the final q + 1
      // equals end.
      const char* q = static_cast<const char*>(std::memchr(p, '\t', end - p));
      ParseGridNumber(p, q, v);
      sum += v;
      p = q + 1;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseGridNumber);

}  // namespace
}  // namespace tavro
