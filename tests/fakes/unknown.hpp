#pragma once
// IUnknown for the hand-written COM objects of the fake and of its helper programs (drop targets,
// data objects, drop sources): QueryInterface answers IUnknown and each interface listed, AddRef
// and Release keep the count, and the lifetime says what the last Release does. The runtime's own
// objects, whose vtables come from the facts table, share one IUnknown in com.cpp instead.
#include <windows.h>
#include <unknwn.h>

namespace fake {

enum class Lifetime {
  Counted,  // deleted by the last Release
  Owned,    // lives in its owner's scope (a local, a static): Release only counts
};

template <Lifetime L, class First, class... More>
class Unknown : public First, public More... {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    void* found = IsEqualGUID(iid, IID_IUnknown) ? static_cast<First*>(this) : nullptr;
    if (!found) found = match<First>(iid);
    ((found = found ? found : match<More>(iid)), ...);
    *out = found;
    if (!found) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    LONG n = InterlockedDecrement(&refs_);
    if (n == 0 && L == Lifetime::Counted) delete this;
    return static_cast<ULONG>(n);
  }
  LONG references() const { return refs_; }

 protected:
  Unknown() = default;
  virtual ~Unknown() = default;

 private:
  template <class I>
  void* match(REFIID iid) {
    return IsEqualGUID(iid, __uuidof(I)) ? static_cast<I*>(this) : nullptr;
  }
  LONG refs_ = 1;
};

}  // namespace fake
