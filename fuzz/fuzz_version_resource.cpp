// The product version read from a runtime's version resource. Input (bytes): the resource, as
// FindResource gives it. What must hold: no read outside the bytes, an answer only from a whole
// VS_VERSION_INFO root, and an answer that is a non-empty text without NUL; bytes that gave an
// answer give the same one with anything appended (the root's length bounds the read).
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_support.hpp"
#include "host/webview2/runtime_search.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto version = cart::host::product_version_in(bytes);
  if (!version) return 0;
  CART_FUZZ_CHECK(!version->empty());
  CART_FUZZ_CHECK(version->find(u'\0') == std::u16string::npos);
  std::vector<std::uint8_t> longer(data, data + size);
  longer.insert(longer.end(), {0x34, 0x00, 0x01, 0x00});
  CART_FUZZ_CHECK(cart::host::product_version_in(longer) == version);
  return 0;
}
