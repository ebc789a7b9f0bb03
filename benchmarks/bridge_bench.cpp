// A refused bridge call handled end to end, from the raw request to the reply's bytes (header
// checks, Origin and path parsing, body validation, access decision, reply), on both transports,
// for a typical 426-byte body and a 64 KiB one, beside nlohmann's parse of the same body and the
// bridge's own validation of it. The bridge's work should cost no more than parsing the JSON it
// must read: the ratios printed at the end are handling time over parse time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/bridge.hpp"
#include "bridge/request.hpp"

namespace {

const std::string kKey = "rM<k/9Zq+2@x]Wv1^T(a";

// What a store page might send: a cart event with a few line items (about 400 bytes).
const std::string kBody =
    R"({"event":"cart-updated","payload":{"cartId":"c-7f3a91","currency":"EUR","items":[)"
    R"({"sku":"VA-1042-M","name":"Vesk Wool Coat","qty":1,"price":289.0,"tags":["outerwear","wool"]},)"
    R"({"sku":"VA-2210-L","name":"Torvanel Knit Scarf","qty":2,"price":49.5,"tags":["accessories"]},)"
    R"({"sku":"VA-3301-42","name":"Harbour Leather Boot","qty":1,"price":219.0,"tags":["footwear"]}],)"
    R"("total":607.0,"coupon":null,"updatedAt":"2025-01-01T12:00:00Z"}})";

// A large cart: the same line items repeated until the body reaches 64 KiB.
std::string large_body() {
  const std::string item =
      R"({"sku":"VA-1042-M","name":"Vesk Wool Coat","qty":1,"price":289.0,"tags":["outerwear","wool"]})";
  std::string body = R"({"event":"cart-updated","payload":{"cartId":"c-7f3a91","currency":"EUR","items":[)";
  const std::string tail = R"(],"total":607.0,"coupon":null,"updatedAt":"2025-01-01T12:00:00Z"}})";
  body += item;
  while (body.size() + 1 + item.size() + tail.size() <= (64u << 10)) body += "," + item;
  return body + tail;
}

struct Case {
  const char* name;
  std::string body;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all{{"typical", kBody}, {"64KiB", large_body()}};
  return all;
}

cart::bridge::HttpRequest scheme_request(const std::string& body) {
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
          body};
}

// The same call on the message channel: one JSON text that carries the body as its payload.
std::string channel_message(const std::string& body) {
  return R"({"cmd":"plugin:event|emit","callback":3735928559,"error":1234567890,"payload":)" + body +
         R"(,"options":{"headers":{}},"invokeKey":")" + kKey + R"("})";
}

void register_benchmarks() {
  for (const Case& c : cases()) {
    const std::string suffix = std::string("/") + c.name;
    benchmark::RegisterBenchmark(("BM_HandleSchemeRequest" + suffix).c_str(), [&c](benchmark::State& state) {
      const cart::bridge::Bridge bridge(kKey);
      const cart::bridge::HttpRequest request = scheme_request(c.body);
      for (auto _ : state) {
        auto reply = bridge.handle_scheme_request(request, true);
        benchmark::DoNotOptimize(reply);
      }
    });
    benchmark::RegisterBenchmark(("BM_HandleMessage" + suffix).c_str(), [&c](benchmark::State& state) {
      const cart::bridge::Bridge bridge(kKey);
      const std::string text = channel_message(c.body);
      for (auto _ : state) {
        auto script = bridge.handle_message(text, "https://shop.torvanel.com/cart");
        benchmark::DoNotOptimize(script);
      }
    });
    benchmark::RegisterBenchmark(("BM_ParseBodyJson" + suffix).c_str(), [&c](benchmark::State& state) {
      for (auto _ : state) {
        auto value = nlohmann::json::parse(c.body);
        benchmark::DoNotOptimize(value);
      }
    });
    // The bridge's own reader validating the body (no tree): the part of a parse the bridge does.
    benchmark::RegisterBenchmark(("BM_ValidateBodyJson" + suffix).c_str(), [&c](benchmark::State& state) {
      for (auto _ : state) {
        auto error = cart::bridge::json_syntax_error(c.body);
        benchmark::DoNotOptimize(error);
      }
    });
    // nlohmann's validation of the same body, for comparison.
    benchmark::RegisterBenchmark(("BM_AcceptBodyJson" + suffix).c_str(), [&c](benchmark::State& state) {
      for (auto _ : state) {
        bool valid = nlohmann::json::accept(c.body);
        benchmark::DoNotOptimize(valid);
      }
    });
  }
}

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
  register_benchmarks();
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();
  for (const Case& c : cases()) {
    const std::string suffix = std::string("/") + c.name;
    const double scheme = collector.ns["BM_HandleSchemeRequest" + suffix];
    const double message = collector.ns["BM_HandleMessage" + suffix];
    const double parse = collector.ns["BM_ParseBodyJson" + suffix];
    const double validate = collector.ns["BM_ValidateBodyJson" + suffix];
    const double accept = collector.ns["BM_AcceptBodyJson" + suffix];
    if (scheme <= 0 || message <= 0 || parse <= 0 || validate <= 0 || accept <= 0) continue;
    std::printf("bridge request, %zu-byte JSON body: ipc %.0f ns, message channel %.0f ns, nlohmann parse "
                "%.0f ns, bridge validation alone %.0f ns (nlohmann's %.0f ns)\n",
                c.body.size(), scheme, message, parse, validate, accept);
    std::printf("  ratio handling / parse (goal at most 1.00): ipc %.2f, message channel %.2f\n",
                scheme / parse, message / parse);
  }
  return 0;
}
