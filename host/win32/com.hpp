#pragma once
// Small COM helpers of the host: handler objects around callables, CoTaskMem strings, the
// failure text of the web view's creation. Windows only.
#include <windows.h>
#include <wrl/client.h>

#include <exception>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "common/os_error.hpp"
#include "host/shell.hpp"

namespace cart::host {

using Microsoft::WRL::ComPtr;

// Takes over a reference the caller already owns (a fresh object, a Create function's result).
// mingw-w64's ComPtr::Attach adds a reference of its own, unlike Microsoft's, so Attach would
// leak every such object; this is the one way the host takes ownership of a raw pointer.
template <class T>
ComPtr<T> adopt(T* owned) {
  ComPtr<T> pointer;
  *pointer.ReleaseAndGetAddressOf() = owned;
  return pointer;
}

// A string the callee allocated with CoTaskMemAlloc (every `out LPWSTR*` of WebView2).
struct CoTaskMemFreer {
  void operator()(void* p) const noexcept { ::CoTaskMemFree(p); }
};
using CoTaskMemString = std::unique_ptr<wchar_t, CoTaskMemFreer>;

// Reads an `out LPWSTR*` getter into UTF-16, freeing the callee's copy. Null reads as "".
template <class Getter>
HRESULT read_string(Getter&& getter, std::wstring& out) {
  LPWSTR raw = nullptr;
  HRESULT hr = getter(&raw);
  CoTaskMemString owned(raw);
  if (SUCCEEDED(hr)) out = raw ? raw : L"";
  return hr;
}

// An export looked up at run time, as the function type it has (nullptr when absent).
template <class Fn>
Fn proc_address(HMODULE module, const char* name) {
  return module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name))) : nullptr;
}

// A fresh CoTaskMemAlloc copy for a getter the program implements; `value == nullptr` -> nullptr.
LPWSTR cotask_copy(const wchar_t* value);

// The error that ends the web view's creation: "runtime error: failed to create webview: " and
// `what`; webview2_failure says which HRESULT the runtime answered.
SetupError webview_creation_failure(const std::string& what);
SetupError webview2_failure(HRESULT hr);

namespace detail {
template <class Member>
struct InvokeSignature;
template <class C, class... A>
struct InvokeSignature<HRESULT (C::*)(A...)> {
  template <class Iface, class Fn>
  class Object final : public Iface {
  public:
    Object(Fn fn, ShellEvents* events) : fn_(std::move(fn)), events_(events) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
      if (!out) return E_POINTER;
      if (riid == __uuidof(IUnknown) || riid == __uuidof(Iface)) {
        *out = static_cast<Iface*>(this);
        AddRef();
        return S_OK;
      }
      *out = nullptr;
      return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ::InterlockedIncrement(&refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
      LONG left = ::InterlockedDecrement(&refs_);
      if (left == 0) delete this;
      return static_cast<ULONG>(left);
    }
    // No exception may cross into the runtime: park it for the run loop to rethrow.
    HRESULT STDMETHODCALLTYPE Invoke(A... args) override {
      try {
        if constexpr (std::is_void_v<std::invoke_result_t<Fn&, A...>>) {
          fn_(args...);
          return S_OK;
        } else {
          return fn_(args...);
        }
      } catch (...) {
        if (events_) events_->park(std::current_exception());
        return E_FAIL;
      }
    }

  private:
    Fn fn_;
    ShellEvents* events_;
    LONG refs_ = 1;
  };
};
}  // namespace detail

// A WebView2 handler object (IUnknown + Invoke) calling `fn` with Invoke's arguments. `fn` may
// return void (S_OK) or an HRESULT. Exceptions go to `events->park` (or are dropped without one).
template <class Iface, class Fn>
ComPtr<Iface> make_handler(Fn fn, ShellEvents* events) {
  using Sig = detail::InvokeSignature<decltype(&Iface::Invoke)>;
  using Object = typename Sig::template Object<Iface, Fn>;
  return adopt<Iface>(new Object(std::move(fn), events));   // the object starts with one reference
}

}  // namespace cart::host
