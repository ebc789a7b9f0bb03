#pragma once
// The host's COM building blocks: ownership of fresh objects, CoTaskMem strings, one IUnknown for
// every object the program implements, handler objects around callables, and the thread's
// apartment. Windows only.
#include <windows.h>
#include <wrl/client.h>

#include <ole2.h>

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "host/exception_boundary.hpp"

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

// A fresh CoTaskMemAlloc copy for a getter the program implements; `value == nullptr` -> nullptr.
LPWSTR cotask_copy(const wchar_t* value);

// The IUnknown of an object the program implements for the runtime or for OLE: QueryInterface
// over `Interfaces` (the first also answers IUnknown) and a reference count that deletes the
// `Derived` object with its last reference. Objects start with one reference, which
// make_com_object hands over.
template <class Derived, class... Interfaces>
class ComObject : public Interfaces... {
public:
  using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (riid == __uuidof(IUnknown)) {
      *out = static_cast<First*>(this);
    } else {
      ((riid == __uuidof(Interfaces) && (*out = static_cast<Interfaces*>(this))) || ...);
    }
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(::InterlockedIncrement(&refs_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = ::InterlockedDecrement(&refs_);
    if (left == 0) delete static_cast<Derived*>(this);
    return static_cast<ULONG>(left);
  }

protected:
  ComObject() = default;
  ~ComObject() = default;

private:
  LONG refs_ = 1;
};

template <class Object, class... Args>
ComPtr<Object> make_com_object(Args&&... args) {
  return adopt(new Object(std::forward<Args>(args)...));
}

// COM (or OLE, which drag and drop needs) on this thread for the owner's life.
class Apartment {
public:
  enum class Kind { Com, Ole };
  explicit Apartment(Kind kind)
      : kind_(kind),
        ok_(SUCCEEDED(kind == Kind::Ole ? ::OleInitialize(nullptr)
                                        : ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ~Apartment() {
    if (!ok_) return;
    if (kind_ == Kind::Ole)
      ::OleUninitialize();
    else
      ::CoUninitialize();
  }
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;

private:
  Kind kind_;
  bool ok_;
};

namespace detail {
template <class Member>
struct InvokeSignature;
template <class C, class... A>
struct InvokeSignature<HRESULT (C::*)(A...)> {
  template <class Iface, class Fn>
  class Object final : public ComObject<Object<Iface, Fn>, Iface> {
  public:
    Object(Fn fn, ShellEvents* events) : fn_(std::move(fn)), events_(events) {}

    HRESULT STDMETHODCALLTYPE Invoke(A... args) override {
      return run_or_park(events_, E_FAIL, [&]() -> HRESULT {
        if constexpr (std::is_void_v<std::invoke_result_t<Fn&, A...>>) {
          fn_(args...);
          return S_OK;
        } else {
          return fn_(args...);
        }
      });
    }

  private:
    Fn fn_;
    ShellEvents* events_;
  };
};
}  // namespace detail

// A WebView2 handler object (IUnknown + Invoke) calling `fn` with Invoke's arguments. `fn` may
// return void (S_OK) or an HRESULT. An exception answers E_FAIL and is parked in `events` (dropped
// without them): see run_or_park.
template <class Iface, class Fn>
ComPtr<Iface> make_handler(Fn fn, ShellEvents* events) {
  using Sig = detail::InvokeSignature<decltype(&Iface::Invoke)>;
  return make_com_object<typename Sig::template Object<Iface, Fn>>(std::move(fn), events);
}

}  // namespace cart::host
