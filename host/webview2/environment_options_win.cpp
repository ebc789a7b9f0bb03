/*
 * Builds the COM object that carries environment settings to the WebView2 runtime, implementing
 * every options interface through the eighth on one class. Most options are a getter and setter
 * pair over one private field, generated by two macros and routed to shared static get/put
 * helpers. String options live in optional wstrings, so an unset value reads back as nullptr and a
 * set one is handed out as a fresh CoTaskMem copy. make_environment_options creates the object
 * with its field defaults and then writes the caller's values through the setters, while
 * user_ui_language asks Windows for the user's UI locale name.
 */
#include "host/webview2/environment_options_win.hpp"

#include <optional>

namespace cart::host {
namespace {

// Mirrors the SDK's own options class: unset strings read as nullptr, every getter hands out a
// fresh CoTaskMem copy that the runtime frees.
class EnvironmentOptions final : public ComObject<EnvironmentOptions, ICoreWebView2EnvironmentOptions,
                                                 ICoreWebView2EnvironmentOptions2,
                                                 ICoreWebView2EnvironmentOptions3,
                                                 ICoreWebView2EnvironmentOptions4,
                                                 ICoreWebView2EnvironmentOptions5,
                                                 ICoreWebView2EnvironmentOptions6,
                                                 ICoreWebView2EnvironmentOptions7,
                                                 ICoreWebView2EnvironmentOptions8> {
public:
// Each option is a getter and a setter over one field; the string ones hand out CoTaskMem copies.
#define CART_OPTION(Name, Type, field)                                                          \
  HRESULT STDMETHODCALLTYPE get_##Name(Type* value) override { return get(field, value); }      \
  HRESULT STDMETHODCALLTYPE put_##Name(Type value) override { return put(field, value); }
// The text variant's setter takes LPCWSTR and its getter fills an LPWSTR that the caller frees, so
// both resolve to the optional<wstring> overloads below rather than the template ones.
#define CART_TEXT_OPTION(Name, field)                                                           \
  HRESULT STDMETHODCALLTYPE get_##Name(LPWSTR* value) override { return get(field, value); }    \
  HRESULT STDMETHODCALLTYPE put_##Name(LPCWSTR value) override { return put(field, value); }

  // ICoreWebView2EnvironmentOptions
  CART_TEXT_OPTION(AdditionalBrowserArguments, additional_browser_arguments_)
  CART_TEXT_OPTION(Language, language_)
  CART_TEXT_OPTION(TargetCompatibleBrowserVersion, target_compatible_browser_version_)
  CART_OPTION(AllowSingleSignOnUsingOSPrimaryAccount, BOOL, allow_single_sign_on_)
  // ICoreWebView2EnvironmentOptions2
  CART_OPTION(ExclusiveUserDataFolderAccess, BOOL, exclusive_user_data_folder_access_)
  // ICoreWebView2EnvironmentOptions3
  CART_OPTION(IsCustomCrashReportingEnabled, BOOL, custom_crash_reporting_)

  // ICoreWebView2EnvironmentOptions4: the program registers no scheme through the options.
  HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(
      UINT32* count, ICoreWebView2CustomSchemeRegistration*** registrations) override {
    // Both out-pointers must be valid; with either null, nothing is written.
    if (!count || !registrations) return E_POINTER;
    *count = 0;
    *registrations = nullptr;
    // An empty list with a null array counts as success, so a caller looping over count entries
    // reads none.
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(
      UINT32 count, ICoreWebView2CustomSchemeRegistration** registrations) override {
    // Clearing the list (count 0) succeeds as a no-op; any nonempty list gets E_NOTIMPL, and
    // registrations is never read.
    return count == 0 ? S_OK : E_NOTIMPL;
  }

  // ICoreWebView2EnvironmentOptions5..8
  CART_OPTION(EnableTrackingPrevention, BOOL, tracking_prevention_)
  CART_OPTION(AreBrowserExtensionsEnabled, BOOL, browser_extensions_)
  CART_OPTION(ChannelSearchKind, COREWEBVIEW2_CHANNEL_SEARCH_KIND, channel_search_kind_)
  CART_OPTION(ReleaseChannels, COREWEBVIEW2_RELEASE_CHANNELS, release_channels_)
  CART_OPTION(ScrollBarStyle, COREWEBVIEW2_SCROLLBAR_STYLE, scroll_bar_style_)
#undef CART_OPTION
#undef CART_TEXT_OPTION

private:
  // *value is set before any success return: nullptr for an unset field or a failed copy, so the
  // caller never frees an uninitialized pointer. E_OUTOFMEMORY means cotask_copy returned null.
  static HRESULT get(const std::optional<std::wstring>& field, LPWSTR* value) {
    if (!value) return E_POINTER;
    *value = nullptr;
    if (!field) return S_OK;
    *value = cotask_copy(field->c_str());
    return *value ? S_OK : E_OUTOFMEMORY;
  }
  // A null pointer unsets the field so the getter reports nullptr again. A non-null one, even L"",
  // is stored as a present string. The result is always S_OK.
  static HRESULT put(std::optional<std::wstring>& field, LPCWSTR value) {
    if (value) {
      field = std::wstring(value);
    } else {
      field.reset();
    }
    return S_OK;
  }
  template <class T>
  static HRESULT get(const T& field, T* value) {
    if (!value) return E_POINTER;
    *value = field;
    return S_OK;
  }
  template <class T>
  static HRESULT put(T& field, T value) {
    field = value;
    return S_OK;
  }

  std::optional<std::wstring> additional_browser_arguments_;
  std::optional<std::wstring> language_;
  // Starts present, so the getter returns the header's version string until someone stores
  // nullptr.
  std::optional<std::wstring> target_compatible_browser_version_ =
      std::wstring(kTargetCompatibleBrowserVersion);
  BOOL allow_single_sign_on_ = FALSE;
  BOOL exclusive_user_data_folder_access_ = FALSE;
  BOOL custom_crash_reporting_ = FALSE;
  // Tracking prevention starts on; every other BOOL option starts off.
  BOOL tracking_prevention_ = TRUE;
  BOOL browser_extensions_ = FALSE;
  COREWEBVIEW2_CHANNEL_SEARCH_KIND channel_search_kind_ = COREWEBVIEW2_CHANNEL_SEARCH_KIND_MOST_STABLE;
  // All public channels plus the SDK's internal bit, as the SDK's class starts.
  COREWEBVIEW2_RELEASE_CHANNELS release_channels_ = static_cast<COREWEBVIEW2_RELEASE_CHANNELS>(0x1F);
  COREWEBVIEW2_SCROLLBAR_STYLE scroll_bar_style_ = COREWEBVIEW2_SCROLLBAR_STYLE_DEFAULT;
};

}  // namespace

// The static_cast holds because make_com_object<EnvironmentOptions> created this very object, so
// the setters are called directly and not through QueryInterface. c_str() is never null, so an
// empty argument or language string is stored as a present empty string, not left unset. The
// setters used here only return S_OK, so their results are not checked.
ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options(const EnvironmentOptionValues& values) {
  ComPtr<ICoreWebView2EnvironmentOptions> options = make_com_object<EnvironmentOptions>();
  auto* object = static_cast<EnvironmentOptions*>(options.Get());
  object->put_AdditionalBrowserArguments(values.additional_browser_arguments.c_str());
  object->put_Language(values.language.c_str());
  object->put_AreBrowserExtensionsEnabled(values.browser_extensions_enabled ? TRUE : FALSE);
  object->put_ScrollBarStyle(values.scroll_bar_style);
  return options;
}

std::wstring user_ui_language() {
  const LANGID language = ::GetUserDefaultUILanguage();
  wchar_t name[32] = {};
  // The call returns the characters written, terminator included, or 0 on failure;
  // LOCALE_ALLOW_NEUTRAL_NAMES lets a language without a region still yield a name.
  const int n = ::LCIDToLocaleName(MAKELCID(language, SORT_DEFAULT), name, 32, LOCALE_ALLOW_NEUTRAL_NAMES);
  // On failure an empty string is returned, which the header documents as the system being unable
  // to name the language.
  if (n <= 0) return {};
  return name;
}

}  // namespace cart::host
