/*
 * Provides an in-process implementation of the runtime's environment-options interfaces, versions
 * one through eight, and a factory that fills it from EnvironmentOptionValues. The runtime reads
 * the options through the getters. make_environment_options sets only the browser arguments,
 * language, extensions flag and scroll-bar style, so every other option keeps the default given on
 * its field. user_ui_language supplies the language value from the user's interface language.
 */
#include "host/webview2/environment_options.hpp"

#include <optional>

namespace cart::host {
namespace {

// Mirrors the SDK's own options class: unset strings read as nullptr, every getter hands out a
// fresh CoTaskMem copy that the runtime frees.
class EnvironmentOptions final : public ComObject<ICoreWebView2EnvironmentOptions,
                                                 ICoreWebView2EnvironmentOptions2,
                                                 ICoreWebView2EnvironmentOptions3,
                                                 ICoreWebView2EnvironmentOptions4,
                                                 ICoreWebView2EnvironmentOptions5,
                                                 ICoreWebView2EnvironmentOptions6,
                                                 ICoreWebView2EnvironmentOptions7,
                                                 ICoreWebView2EnvironmentOptions8> {
public:
  // ICoreWebView2EnvironmentOptions
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return get(additional_browser_arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    return put(additional_browser_arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return get(language_, value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override { return put(language_, value); }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return get(target_compatible_browser_version_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    return put(target_compatible_browser_version_, value);
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    return get(allow_single_sign_on_, allow);
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override {
    allow_single_sign_on_ = allow;
    return S_OK;
  }

  // ICoreWebView2EnvironmentOptions2
  HRESULT STDMETHODCALLTYPE get_ExclusiveUserDataFolderAccess(BOOL* value) override {
    return get(exclusive_user_data_folder_access_, value);
  }
  HRESULT STDMETHODCALLTYPE put_ExclusiveUserDataFolderAccess(BOOL value) override {
    exclusive_user_data_folder_access_ = value;
    return S_OK;
  }

  // ICoreWebView2EnvironmentOptions3
  HRESULT STDMETHODCALLTYPE get_IsCustomCrashReportingEnabled(BOOL* value) override {
    return get(custom_crash_reporting_, value);
  }
  HRESULT STDMETHODCALLTYPE put_IsCustomCrashReportingEnabled(BOOL value) override {
    custom_crash_reporting_ = value;
    return S_OK;
  }

  // ICoreWebView2EnvironmentOptions4: the program registers no scheme through the options.
  HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(
      UINT32* count, ICoreWebView2CustomSchemeRegistration*** registrations) override {
    // The getter always reports an empty list with a null array, so the runtime has nothing to
    // free.
    if (!count || !registrations) return E_POINTER;
    *count = 0;
    *registrations = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(
      UINT32 count, ICoreWebView2CustomSchemeRegistration** registrations) override {
    // An empty list is accepted and does nothing; any registrations are refused with E_NOTIMPL
    // rather than dropped.
    return count == 0 ? S_OK : E_NOTIMPL;
  }

  // ICoreWebView2EnvironmentOptions5
  HRESULT STDMETHODCALLTYPE get_EnableTrackingPrevention(BOOL* value) override {
    return get(tracking_prevention_, value);
  }
  HRESULT STDMETHODCALLTYPE put_EnableTrackingPrevention(BOOL value) override {
    tracking_prevention_ = value;
    return S_OK;
  }

  // ICoreWebView2EnvironmentOptions6
  HRESULT STDMETHODCALLTYPE get_AreBrowserExtensionsEnabled(BOOL* value) override {
    return get(browser_extensions_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AreBrowserExtensionsEnabled(BOOL value) override {
    browser_extensions_ = value;
    return S_OK;
  }

  // ICoreWebView2EnvironmentOptions7
  HRESULT STDMETHODCALLTYPE get_ChannelSearchKind(COREWEBVIEW2_CHANNEL_SEARCH_KIND* value) override {
    return get(channel_search_kind_, value);
  }
  HRESULT STDMETHODCALLTYPE put_ChannelSearchKind(COREWEBVIEW2_CHANNEL_SEARCH_KIND value) override {
    channel_search_kind_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ReleaseChannels(COREWEBVIEW2_RELEASE_CHANNELS* value) override {
    return get(release_channels_, value);
  }
  HRESULT STDMETHODCALLTYPE put_ReleaseChannels(COREWEBVIEW2_RELEASE_CHANNELS value) override {
    release_channels_ = value;
    return S_OK;
  }

  // ICoreWebView2EnvironmentOptions8
  HRESULT STDMETHODCALLTYPE get_ScrollBarStyle(COREWEBVIEW2_SCROLLBAR_STYLE* value) override {
    return get(scroll_bar_style_, value);
  }
  HRESULT STDMETHODCALLTYPE put_ScrollBarStyle(COREWEBVIEW2_SCROLLBAR_STYLE value) override {
    scroll_bar_style_ = value;
    return S_OK;
  }

private:
  // An unset field yields nullptr and S_OK. A set field, even an empty one, yields a fresh copy
  // that the caller owns, and a failed copy returns E_OUTOFMEMORY.
  static HRESULT get(const std::optional<std::wstring>& field, LPWSTR* value) {
    if (!value) return E_POINTER;
    *value = nullptr;
    if (!field) return S_OK;
    *value = cotask_copy(field->c_str());
    return *value ? S_OK : E_OUTOFMEMORY;
  }
  static HRESULT put(std::optional<std::wstring>& field, LPCWSTR value) {
    // A null pointer unsets the field. An empty string, by contrast, is kept as a set value.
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

  std::optional<std::wstring> additional_browser_arguments_;
  std::optional<std::wstring> language_;
  // Unlike the other strings, this one starts set, to kTargetCompatibleBrowserVersion.
  std::optional<std::wstring> target_compatible_browser_version_ =
      std::wstring(kTargetCompatibleBrowserVersion);
  BOOL allow_single_sign_on_ = FALSE;
  BOOL exclusive_user_data_folder_access_ = FALSE;
  BOOL custom_crash_reporting_ = FALSE;
  // Tracking prevention starts on and extensions start off; the factory overrides only the
  // extensions flag.
  BOOL tracking_prevention_ = TRUE;
  BOOL browser_extensions_ = FALSE;
  COREWEBVIEW2_CHANNEL_SEARCH_KIND channel_search_kind_ = COREWEBVIEW2_CHANNEL_SEARCH_KIND_MOST_STABLE;
  // All public channels plus the SDK's internal bit, as the SDK's class starts.
  COREWEBVIEW2_RELEASE_CHANNELS release_channels_ = static_cast<COREWEBVIEW2_RELEASE_CHANNELS>(0x1F);
  COREWEBVIEW2_SCROLLBAR_STYLE scroll_bar_style_ = COREWEBVIEW2_SCROLLBAR_STYLE_DEFAULT;
};

}  // namespace

ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options(const EnvironmentOptionValues& values) {
  ComPtr<ICoreWebView2EnvironmentOptions> options = make_com_object<EnvironmentOptions>();
  // The pointer was just made as an EnvironmentOptions, so the setters are called directly. Their
  // results are always S_OK and are not checked.
  auto* object = static_cast<EnvironmentOptions*>(options.Get());
  // c_str never gives null, so an empty value is stored as an empty string rather than left unset.
  object->put_AdditionalBrowserArguments(values.additional_browser_arguments.c_str());
  object->put_Language(values.language.c_str());
  object->put_AreBrowserExtensionsEnabled(values.browser_extensions_enabled ? TRUE : FALSE);
  object->put_ScrollBarStyle(values.scroll_bar_style);
  return options;
}

std::wstring user_ui_language() {
  const LANGID language = ::GetUserDefaultUILanguage();
  wchar_t name[32] = {};
  // MAKELCID with SORT_DEFAULT turns the language id into a locale id, and
  // LOCALE_ALLOW_NEUTRAL_NAMES lets a neutral language come back as a name. A failed conversion
  // yields an empty string.
  const int n = ::LCIDToLocaleName(MAKELCID(language, SORT_DEFAULT), name, 32, LOCALE_ALLOW_NEUTRAL_NAMES);
  if (n <= 0) return {};
  return name;
}

}  // namespace cart::host
