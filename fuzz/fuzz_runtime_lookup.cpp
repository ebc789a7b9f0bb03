// The loader's decisions over a system played from the input: the variables, the registry values
// (of any type and bytes) and the files it finds. What must hold:
// - a registry value reads as a non-empty text without an ending NUL, or as nothing;
// - a runtime that is found is a client DLL that exists, with a version, in the form the browser
//   folder override asked for (fixed) or the registry named (evergreen); one that is not found
//   comes with a text that says why.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "fuzz_support.hpp"
#include "host/webview2/runtime_lookup.hpp"

using namespace cart;
using namespace cart::host;

namespace {

std::wstring text_from(FuzzedDataProvider& in) {
  const std::string bytes = in.ConsumeRandomLengthString(64);
  std::wstring text;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    text += static_cast<wchar_t>(static_cast<std::uint8_t>(bytes[i]) | static_cast<std::uint8_t>(bytes[i + 1]) << 8);
  // Paths and versions of the kind the registry and the environment hold, mixed with the rest.
  static const wchar_t* const kPieces[] = {L"C:\\rt\\131.0.2903.146", L"\\", L"rt", L"86.0.616.0",
                                            L"\\Edge\\Application", L"1", L"0,3", L"*"};
  if (in.ConsumeBool()) text = kPieces[in.ConsumeIntegralInRange<std::size_t>(0, 7)] + text;
  return text;
}

struct PlayedSystem : LoaderSystem {
  FuzzedDataProvider& in;
  std::wstring exe;
  std::map<std::wstring, bool> files;
  explicit PlayedSystem(FuzzedDataProvider& input) : in(input), exe(text_from(input)) {}

  std::optional<std::wstring> environment(std::wstring_view) override {
    return in.ConsumeBool() ? std::optional(text_from(in)) : std::nullopt;
  }
  std::optional<RegistryValue> registry(RegistryRoot, std::wstring_view, std::wstring_view, bool) override {
    if (!in.ConsumeBool()) return std::nullopt;
    RegistryValue value;
    value.type = in.ConsumeIntegralInRange<std::uint32_t>(0, 5);
    if (in.ConsumeBool()) {
      const std::wstring text = text_from(in) + L'\0';
      for (wchar_t c : text) value.bytes.append({char(c & 0xFF), char(c >> 8)});
    } else {
      const std::string bytes = in.ConsumeRandomLengthString(12);
      value.bytes = bytes;
    }
    if (const auto text = registry_text(value)) {
      CART_FUZZ_CHECK(!text->empty() && text->back() != L'\0');
    }
    return value;
  }
  std::wstring executable_path() override { return exe; }
  bool is_file(std::wstring_view path) override {
    const bool there = in.ConsumeBool();
    files[std::wstring(path)] = there;
    return there;
  }
  std::optional<std::wstring> product_version(std::wstring_view) override {
    if (!in.ConsumeBool()) return std::nullopt;
    std::wstring version = text_from(in);
    if (version.empty()) version = L"1";
    return version;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  PlayedSystem system(in);
  OptionsPreference options;
  if (in.ConsumeBool()) options.least_stable_first = in.ConsumeBool();
  if (in.ConsumeBool()) options.mask = in.ConsumeIntegral<unsigned>();

  const RuntimeFound found = find_runtime(system, options);
  if (found.problem != RuntimeFound::Problem::None) {
    CART_FUZZ_CHECK(!found.text.empty());
  } else {
    const std::wstring_view dll = L"EBWebView\\x64\\EmbeddedBrowserWebView.dll";
    CART_FUZZ_CHECK(found.text.empty());
    CART_FUZZ_CHECK(found.client_dll.ends_with(dll));
    CART_FUZZ_CHECK(system.files[found.client_dll]);
    CART_FUZZ_CHECK(!found.version.empty());
    CART_FUZZ_CHECK(found.runtime_type == kRuntimeEvergreen || found.runtime_type == kRuntimeFixedVersion);
  }
  const std::wstring folder = user_data_folder(system, text_from(in));
  CART_FUZZ_CHECK(!folder.empty());
  return 0;
}
