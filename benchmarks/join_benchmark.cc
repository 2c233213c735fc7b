// Micro-benchmarks of the three phases of a run: reading a document, the
// join, and writing rows. They measure and never assert.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <istream>
#include <memory>
#include <sstream>
#include <string>

#include "algebra.h"
#include "rows/source_text.h"
#include "table.h"

namespace {

// A one-to-one join document of `n` rows a side, keys in opposite orders.
std::string document(std::size_t n) {
  std::string text = "join(L,R)\n\nL(k int, a int, s char(20))\n";
  for (std::size_t i = 0; i < n; ++i) {
    text += std::to_string(i) + "," + std::to_string(i) + ",name" +
            std::to_string(i) + "\n";
  }
  text += "\nR(k int, b int, t char(20))\n";
  for (std::size_t i = n; i-- > 0;) {
    text += std::to_string(i) + "," + std::to_string(i) + ",title" +
            std::to_string(i) + "\n";
  }
  return text;
}

// Reads `text` as the tool reads a query file: in place, from memory.
Algebra parsed(const std::string& text) {
  Algebra algebra;
  read_document(owned_text(text), algebra);
  return algebra;
}

void BM_ReadDocument(benchmark::State& state) {
  const std::string text = document(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(parsed(text));
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadDocument)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_DataMerge(benchmark::State& state) {
  const Algebra algebra =
      parsed(document(static_cast<std::size_t>(state.range(0))));
  const Table& l = algebra.tables[0];
  const Table& r = algebra.tables[1];
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        DataMerge(l.rows, r.rows, l.head.header, r.head.header));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DataMerge)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);

void BM_WriteRows(benchmark::State& state) {
  const Table t =
      parsed(document(static_cast<std::size_t>(state.range(0)))).execute();
  for (auto _ : state) {
    std::ostringstream out;
    out << t.rows;
    benchmark::DoNotOptimize(out.str().size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteRows)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
