// The storage content file's record: the checksum of its state files and
// sections, in bytes of text per second, on a text of per-cell rows as a
// state stack holds them (a restart of the Ammer hashes some 44 MB), for the
// record's own checksum and for the byte-wise FNV-1a of older records.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "core/storefile.h"

namespace tavro {
namespace {

const std::string& StackText() {
  static const std::string text = [] {
    std::string t;
    for (int i = 0; t.size() < (16u << 20); ++i) {
      t += std::to_string(0.25 + (i % 9973) * 1.37e-5);
      t += i % 334 == 333 ? " \n" : " ";
    }
    return t;
  }();
  return text;
}

// In blocks of 64 KiB, as the files are read.
void BM_WordChecksum(benchmark::State& state) {
  const std::string& text = StackText();
  constexpr std::size_t kBlock = 1 << 16;
  for (auto _ : state) {
    word_checksum sum;
    for (std::size_t at = 0; at < text.size(); at += kBlock)
      sum.Add(text.data() + at, std::min(kBlock, text.size() - at));
    benchmark::DoNotOptimize(sum.Value());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_WordChecksum)->Name("BM_WordChecksum/16MiB")->Unit(benchmark::kMillisecond);

void BM_ContentChecksum(benchmark::State& state) {
  const std::string& text = StackText();
  for (auto _ : state) benchmark::DoNotOptimize(ContentChecksum(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ContentChecksum)->Name("BM_ContentChecksum/16MiB")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavro
