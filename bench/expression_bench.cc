// Expression front end: parse + type check of a 10,000-term OR filter and of a
// typical five-condition filter (time, and the peak stack the work used,
// measured by painting the stack of a worker thread), and pack / unpack of a
// 1,000-node tree.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/lib/engine_base.h"
#include "engine/lib/error_codes.h"
#include "engine/expr/pack.h"
#include "engine/expr/parser.h"
#include "engine/expr/verifier.h"

#include "bench/filter_text.h"

namespace vedrix {
namespace {

struct Column {
  TEngineDataType type;
  std::int32_t size;
};

const std::map<std::string, Column>& Columns() {
  static const std::map<std::string, Column> columns = {
      {"Id", {dtINTEGER, 4}},     {"Name", {dtSTRING, 31}},  {"Age", {dtSMALLINT, 2}},
      {"Dept", {dtINTEGER, 4}},   {"Hired", {dtDATE, 4}},    {"Retired", {dtBOOLEAN, 2}},
  };
  return columns;
}

bool ResolveColumn(void*, TExpToken* field) {
  auto it = Columns().find(field->FFieldName);
  if (it == Columns().end()) return false;
  field->FFieldNumber = 1;
  field->FDataType = it->second.type;
  field->SetDataSize(it->second.size);
  return true;
}

TExpTokenPtr ParseAndVerify(const std::string& text) {
  return bench::ParseCheckedFilter(text, &ResolveColumn, true);
}

std::string OrChain(int terms) {
  std::string text = "Id = 0";
  for (int i = 1; i < terms; ++i) text += " OR Id = " + std::to_string(i);
  return text;
}

const char kTypicalFilter[] =
    "Name LIKE 'M%' AND Age >= 18 AND Dept IN (1, 2, 3) AND "
    "Hired BETWEEN '2020-01-01' AND '2024-12-31' AND NOT Retired";

// Runs `work` on a thread whose stack is painted with a pattern and returns
// the number of stack bytes the work touched.
std::size_t PeakStackBytes(const std::function<void()>& work) {
  constexpr std::size_t kStackSize = 16 << 20;
  std::vector<unsigned char> stack(kStackSize, 0xA5);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstack(&attr, stack.data(), stack.size());
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&work));
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  std::size_t untouched = 0;
  while (untouched < stack.size() && stack[untouched] == 0xA5) ++untouched;  // grows downwards
  return stack.size() - untouched;
}

void BM_ParseVerifyOrChain10000(benchmark::State& state) {
  TDataEngineBase engine;
  const std::string text = OrChain(10000);
  for (auto _ : state) {
    TExpTokenPtr root = ParseAndVerify(text);
    benchmark::DoNotOptimize(root.get());
  }
  std::size_t baseline = PeakStackBytes([] {});
  std::size_t used = PeakStackBytes([&text] { ParseAndVerify(text); });
  state.counters["stack_bytes"] = static_cast<double>(used - baseline);
  state.counters["terms"] = 10000;
}
BENCHMARK(BM_ParseVerifyOrChain10000)->Unit(benchmark::kMillisecond);

void BM_ParseVerifyTypicalFilter(benchmark::State& state) {
  TDataEngineBase engine;
  const std::string text = kTypicalFilter;
  for (auto _ : state) {
    TExpTokenPtr root = ParseAndVerify(text);
    benchmark::DoNotOptimize(root.get());
  }
  std::size_t baseline = PeakStackBytes([] {});
  std::size_t used = PeakStackBytes([&text] { ParseAndVerify(text); });
  state.counters["stack_bytes"] = static_cast<double>(used - baseline);
}
BENCHMARK(BM_ParseVerifyTypicalFilter)->Unit(benchmark::kMicrosecond);

// The deepest nesting the parser accepts: the stack it needs bounds what any
// filter text can cost.
void BM_ParseDeepestNesting(benchmark::State& state) {
  TDataEngineBase engine;
  const int depth = kMaxExpressionNesting - 1;
  const std::string text = std::string(depth, '(') + "Id = 1" + std::string(depth, ')');
  for (auto _ : state) {
    TExpTokenPtr root = ParseAndVerify(text);
    benchmark::DoNotOptimize(root.get());
  }
  std::size_t baseline = PeakStackBytes([] {});
  std::size_t used = PeakStackBytes([&text] { ParseAndVerify(text); });
  state.counters["stack_bytes"] = static_cast<double>(used - baseline);
  state.counters["nesting"] = depth;
}
BENCHMARK(BM_ParseDeepestNesting)->Unit(benchmark::kMicrosecond);

// A 1,000-node tree: NOT over a 250-term OR chain (3 nodes a comparison,
// 249 OR nodes).
TExpTokenPtr ThousandNodeTree() {
  TExpressionParser parser;
  parser.SetExpression("NOT (" + OrChain(250) + ")", 1, 1);
  parser.NextToken();
  return parser.ParseWholeExpression(kFilterParseOptions);
}

void BM_PackTree1000(benchmark::State& state) {
  TDataEngineBase engine;
  TExpTokenPtr tree = ThousandNodeTree();
  std::vector<std::uint8_t> packed;
  for (auto _ : state) {
    benchmark::DoNotOptimize(PackExpTokenTree(tree.get(), packed));
  }
  state.counters["bytes"] = static_cast<double>(packed.size());
}
BENCHMARK(BM_PackTree1000)->Unit(benchmark::kMicrosecond);

void BM_UnpackTree1000(benchmark::State& state) {
  TDataEngineBase engine;
  TExpTokenPtr tree = ThousandNodeTree();
  std::vector<std::uint8_t> packed;
  PackExpTokenTree(tree.get(), packed);
  for (auto _ : state) {
    TExpTokenPtr back;
    benchmark::DoNotOptimize(UnpackExpTokenTree(packed.data(), packed.size(), back));
  }
}
BENCHMARK(BM_UnpackTree1000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vedrix

BENCHMARK_MAIN();
