// One typical refused request on the ipc scheme, handled end to end (header checks, Origin and
// path parsing, body validation, access decision, reply), beside nlohmann's parse of the same body
// and the bridge's own validation of it. The bridge's own work should cost no more than the JSON it must read: the ratio printed
// at the end is handling time over parse time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "bridge/bridge.hpp"
#include "bridge/request.hpp"
#include "context/context.hpp"

namespace {

const std::string kKey = "rM<k/9Zq+2@x]Wv1^T(a";

// What a store page might send: a cart event with a few line items (about 400 bytes).
const std::string kBody =
    R"({"event":"cart-updated","payload":{"cartId":"c-7f3a91","currency":"EUR","items":[)"
    R"({"sku":"VA-1042-M","name":"Vesk Wool Coat","qty":1,"price":289.0,"tags":["outerwear","wool"]},)"
    R"({"sku":"VA-2210-L","name":"Torvanel Knit Scarf","qty":2,"price":49.5,"tags":["accessories"]},)"
    R"({"sku":"VA-3301-42","name":"Harbour Leather Boot","qty":1,"price":219.0,"tags":["footwear"]}],)"
    R"("total":607.0,"coupon":null,"updatedAt":"2025-01-01T12:00:00Z"}})";

cart::bridge::HttpRequest typical_request() {
  return {"POST",
          "ipc://localhost/plugin%3Aevent%7Cemit",
          {{"Accept", "*/*"},
           {"Content-Type", "application/json"},
           {"Torvanel-Callback", "3735928559"},
           {"Torvanel-Error", "1234567890"},
           {"Torvanel-Invoke-Key", kKey},
           {"Origin", "https://shop.torvanel.com"},
           {"Referer", "https://shop.torvanel.com/cart"},
           {"User-Agent", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Edg/120.0"}},
          kBody};
}

void BM_HandleSchemeRequest(benchmark::State& state) {
  const cart::context::Context context = cart::context::create();
  const cart::bridge::Bridge bridge(context, kKey);
  const cart::bridge::HttpRequest request = typical_request();
  for (auto _ : state) {
    auto reply = bridge.handle_scheme_request(request, "main", true);
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_HandleSchemeRequest);

void BM_ParseBodyJson(benchmark::State& state) {
  for (auto _ : state) {
    auto value = nlohmann::json::parse(kBody);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_ParseBodyJson);

// The bridge's own reader validating the body (no tree): the part of a parse that the bridge does.
void BM_ValidateBodyJson(benchmark::State& state) {
  for (auto _ : state) {
    auto error = cart::bridge::json_syntax_error(kBody);
    benchmark::DoNotOptimize(error);
  }
}
BENCHMARK(BM_ValidateBodyJson);

// nlohmann's validation of the same body, for comparison.
void BM_AcceptBodyJson(benchmark::State& state) {
  for (auto _ : state) {
    bool valid = nlohmann::json::accept(kBody);
    benchmark::DoNotOptimize(valid);
  }
}
BENCHMARK(BM_AcceptBodyJson);

// Keeps each benchmark's time per iteration for the ratio line.
class Collector : public benchmark::ConsoleReporter {
public:
  Collector() : ConsoleReporter(OO_Tabular) {}   // plain text: the figures end up in logs
  std::map<std::string, double> ns;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0)
        ns[run.run_name.function_name] = run.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();
  const double handle = collector.ns["BM_HandleSchemeRequest"];
  const double parse = collector.ns["BM_ParseBodyJson"];
  const double validate = collector.ns["BM_ValidateBodyJson"];
  const double accept = collector.ns["BM_AcceptBodyJson"];
  if (handle > 0 && parse > 0 && validate > 0 && accept > 0) {
    std::printf("bridge request, %zu-byte JSON body: handling %.0f ns, nlohmann parse %.0f ns, "
                "bridge validation alone %.0f ns (nlohmann's %.0f ns)\n", kBody.size(), handle,
                parse, validate, accept);
    std::printf("ratio handling / parse: %.2f (bridge's own work beyond validation: %.0f ns, "
                "%.2f of the parse)\n", handle / parse, handle - validate, (handle - validate) / parse);
  }
  return 0;
}
