/*
 * Declares by hand the WebView2 COM interfaces the host calls or implements, with each method at
 * the vtable position the runtime uses. An interface opens with CART_WV2_INTERFACE and the slot of
 * its first own entry, lists every slot in order with CART_WV2_METHOD or CART_WV2_UNUSED, and
 * closes with CART_WV2_END, which records kVtableSize and checks it. A derived level passes its
 * parent's kVtableSize as its first slot, so the count carries down each inheritance line.
 * CART_WV2_IID then binds each interface's GUID, and the macros are undefined at the end so that
 * includers never see them.
 */
#pragma once
// The program's own declarations of the WebView2 COM interfaces it calls or implements.
//
// Only methods the program uses are named; every other vtable entry is an `unused_slot_N`
// placeholder, so each named method sits at its documented slot. Each entry states its slot and a
// static_assert compares it with the entry's real position in declaration order (counted with
// __COUNTER__), and each interface's total against the documented vtable size: a miscounted
// placeholder fails the build instead of calling the wrong method on a shopper's machine.
//
// Versioned interfaces that are never called themselves (ICoreWebView2_2.._12, Environment2..9,
// Controller3) are not declared: the next declared level carries their slots as placeholders.
// IIDs are attached with mingw's __CRT_UUID_DECL, so __uuidof, IID_PPV_ARGS and ComPtr::As work;
// `IID_<interface>` names the same GUID for code that wants it spelled out.
#include <windows.h>
#include <objidl.h>
#include <unknwn.h>
#include <eventtoken.h>

// ---------------------------------------------------------------------------------------------
// Enums and structs (all enums are 32-bit).

enum COREWEBVIEW2_PROCESS_FAILED_KIND : int {
  // Reported by ICoreWebView2ProcessFailedEventArgs::get_ProcessFailedKind (slot 3). The runtime
  // writes a raw 32-bit number, so each value here must equal the runtime's; the int base holds
  // numbers not listed too.
  COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED = 0,
  COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED = 1,
  COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE = 2,
  COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED = 3,
  COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED = 4,
  COREWEBVIEW2_PROCESS_FAILED_KIND_SANDBOX_HELPER_PROCESS_EXITED = 5,
  COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED = 6,
  COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_PLUGIN_PROCESS_EXITED = 7,
  COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_BROKER_PROCESS_EXITED = 8,
  COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED = 9,
};

// Reported by ICoreWebView2ProcessFailedEventArgs2::get_Reason (slot 4), which is only on args
// that answer QueryInterface for the Args2 IID; casting the Args pointer would call past the end
// of a shorter vtable.
enum COREWEBVIEW2_PROCESS_FAILED_REASON : int {
  COREWEBVIEW2_PROCESS_FAILED_REASON_UNEXPECTED = 0,
  COREWEBVIEW2_PROCESS_FAILED_REASON_UNRESPONSIVE = 1,
  COREWEBVIEW2_PROCESS_FAILED_REASON_TERMINATED = 2,
  COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED = 3,
  COREWEBVIEW2_PROCESS_FAILED_REASON_LAUNCH_FAILED = 4,
  COREWEBVIEW2_PROCESS_FAILED_REASON_OUT_OF_MEMORY = 5,
  COREWEBVIEW2_PROCESS_FAILED_REASON_PROFILE_DELETED = 6,
};

// The argument of ICoreWebView2Controller::MoveFocus (slot 12); the number crosses as a 32-bit
// int.
enum COREWEBVIEW2_MOVE_FOCUS_REASON : int {
  COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC = 0,
  COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT = 1,
  COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS = 2,
};

// The filter argument of AddWebResourceRequestedFilter (slot 57) and its ICoreWebView2_22 form
// (slot 123), and what get_ResourceContext (slot 7) reports for a request.
enum COREWEBVIEW2_WEB_RESOURCE_CONTEXT : int {
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL = 0,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT = 1,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET = 2,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE = 3,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MEDIA = 4,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT = 5,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT = 6,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_XML_HTTP_REQUEST = 7,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH = 8,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_TEXT_TRACK = 9,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_EVENT_SOURCE = 10,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_WEBSOCKET = 11,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MANIFEST = 12,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SIGNED_EXCHANGE = 13,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_PING = 14,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_CSP_VIOLATION_REPORT = 15,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER = 16,
};

// Unsigned base because ALL is 0xFFFFFFFF, which an int-based enum could not hold. The other kinds
// are single bits that combine, e.g. DOCUMENT | SERVICE_WORKER = 0x5; used by slot 123 of
// ICoreWebView2_22 and by get_RequestedSourceKind.
enum COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS : unsigned int {
  COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_NONE = 0,
  COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT = 0x1,
  COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SHARED_WORKER = 0x2,
  COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SERVICE_WORKER = 0x4,
  // Sets all 32 bits, so it also covers bits that no kind listed here uses.
  COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL = 0xFFFFFFFF,
};

// Crosses through get_ScrollBarStyle and put_ScrollBarStyle of EnvironmentOptions8, which the
// program implements, so the runtime reads whatever value the program returns.
enum COREWEBVIEW2_SCROLLBAR_STYLE : int {
  COREWEBVIEW2_SCROLLBAR_STYLE_DEFAULT = 0,
  COREWEBVIEW2_SCROLLBAR_STYLE_FLUENT_OVERLAY = 1,
};

// Set and read through ICoreWebView2Profile slots 8 and 9; the profile comes from
// ICoreWebView2_13::get_Profile (slot 105).
enum COREWEBVIEW2_PREFERRED_COLOR_SCHEME : int {
  COREWEBVIEW2_PREFERRED_COLOR_SCHEME_AUTO = 0,
  COREWEBVIEW2_PREFERRED_COLOR_SCHEME_LIGHT = 1,
  COREWEBVIEW2_PREFERRED_COLOR_SCHEME_DARK = 2,
};

// Crosses through EnvironmentOptions7 slots 3 and 4; its LEAST_STABLE value 1 matches the "1" that
// find_runtime reads from WEBVIEW2_CHANNEL_SEARCH_KIND as least stable first.
enum COREWEBVIEW2_CHANNEL_SEARCH_KIND : int {
  COREWEBVIEW2_CHANNEL_SEARCH_KIND_MOST_STABLE = 0,
  COREWEBVIEW2_CHANNEL_SEARCH_KIND_LEAST_STABLE = 1,
};

// The IDL spells the undocumented internal channel 0x16; the SDK's options class uses 0x10 for it
// and starts with all public channels plus that bit (0x1F).
enum COREWEBVIEW2_RELEASE_CHANNELS : int {
  // The four public bits equal the mask_bit values of runtime_channels() and sum to
  // kAllReleaseChannels (0xF). Crosses through EnvironmentOptions7 slots 5 and 6; find_runtime
  // keeps only the four public bits of an options mask.
  COREWEBVIEW2_RELEASE_CHANNELS_NONE = 0,
  COREWEBVIEW2_RELEASE_CHANNELS_STABLE = 0x1,
  COREWEBVIEW2_RELEASE_CHANNELS_BETA = 0x2,
  COREWEBVIEW2_RELEASE_CHANNELS_DEV = 0x4,
  COREWEBVIEW2_RELEASE_CHANNELS_CANARY = 0x8,
  COREWEBVIEW2_RELEASE_CHANNELS_INTERNAL = 0x16,
};

// Single-bit flags from 0x1 up to 0x1000, combined with |; all of them together fit in 13 bits,
// well inside the int base.
enum COREWEBVIEW2_PDF_TOOLBAR_ITEMS : int {
  COREWEBVIEW2_PDF_TOOLBAR_ITEMS_NONE = 0,
  COREWEBVIEW2_PDF_TOOLBAR_ITEMS_SAVE = 0x1,
  COREWEBVIEW2_PDF_TOOLBAR_ITEMS_PRINT = 0x2,
  COREWEBVIEW2_PDF_TOOLBAR_ITEMS_SAVE_AS = 0x4,
  COREWEBVIEW2_PDF_TOOLBAR_ITEMS_ZOOM_IN = 0x8,
  COREWEBVIEW2_PDF_TOOLBAR_ITEMS_ZOOM_OUT = 0x10,
  COREWEBVIEW2_PDF_TOOLBAR_ITEMS_ROTATE = 0x20,
  COREWEBVIEW2_PDF_TOOLBAR_ITEMS_FIT_PAGE = 0x40,
  COREWEBVIEW2_PDF_TOOLBAR_ITEMS_PAGE_LAYOUT = 0x80,
  COREWEBVIEW2_PDF_TOOLBAR_ITEMS_BOOKMARKS = 0x100,
  COREWEBVIEW2_PDF_TOOLBAR_ITEMS_PAGE_SELECTOR = 0x200,
  COREWEBVIEW2_PDF_TOOLBAR_ITEMS_SEARCH = 0x400,
  COREWEBVIEW2_PDF_TOOLBAR_ITEMS_FULL_SCREEN = 0x800,
  COREWEBVIEW2_PDF_TOOLBAR_ITEMS_MORE_SETTINGS = 0x1000,
};

// Reported by ICoreWebView2AcceleratorKeyPressedEventArgs::get_KeyEventKind (slot 3), alongside
// get_VirtualKey and get_KeyEventLParam, which carry the key and its Win32 lParam.
enum COREWEBVIEW2_KEY_EVENT_KIND : int {
  COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN = 0,
  COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP = 1,
  COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN = 2,
  COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_UP = 3,
};

// The argument of ICoreWebView2_19::put_MemoryUsageTargetLevel (slot 120).
enum COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL : int {
  COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_NORMAL = 0,
  COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_LOW = 1,
};

// Reported by ICoreWebView2NavigationCompletedEventArgs::get_WebErrorStatus (slot 4), read
// together with get_IsSuccess (slot 3) of the same args.
enum COREWEBVIEW2_WEB_ERROR_STATUS : int {
  COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN = 0,
  COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT = 1,
  COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED = 2,
  COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS = 3,
  COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED = 4,
  COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID = 5,
  COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE = 6,
  COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT = 7,
  COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE = 8,
  COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED = 9,
  COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET = 10,
  COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED = 11,
  COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT = 12,
  COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED = 13,
  COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED = 14,
  COREWEBVIEW2_WEB_ERROR_STATUS_REDIRECT_FAILED = 15,
  COREWEBVIEW2_WEB_ERROR_STATUS_UNEXPECTED_ERROR = 16,
  COREWEBVIEW2_WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED = 17,
  COREWEBVIEW2_WEB_ERROR_STATUS_VALID_PROXY_AUTHENTICATION_REQUIRED = 18,
};

// Field order is A, R, G, B; travels by value in a register.
struct COREWEBVIEW2_COLOR {
  BYTE A;
  BYTE R;
  BYTE G;
  BYTE B;
};
// Controller2::put_DefaultBackgroundColor (slot 27) takes the struct by value, so it must stay
// exactly four bytes for the call to match the runtime's; any padding or wider field fails the
// build here.
static_assert(sizeof(COREWEBVIEW2_COLOR) == 4);
// Each add_ method fills a token and each remove_ method takes one by value, so the token must be
// the 8-byte value the runtime passes.
static_assert(sizeof(EventRegistrationToken) == 8);

// ---------------------------------------------------------------------------------------------
// Declaration helpers. Every virtual function of an interface goes through CART_WV2_METHOD or
// CART_WV2_UNUSED, which each take exactly one __COUNTER__ value, so the position is exact.

#define CART_WV2_INTERFACE(Name, Parent, first_slot)    \
  struct Name : public Parent {                         \
    static constexpr int wv2_first_ = (first_slot);     \
    static constexpr int wv2_base_ = __COUNTER__;

// Each use takes one __COUNTER__ value, so the entry's position is that value minus the
// interface's base minus one, plus the first slot. Example: Environment5 starts at 8, and its
// fifth entry reads base + 5, giving 8 + 4 = 12, the slot stated for add_BrowserProcessExited. No
// other __COUNTER__ use and no virtual function outside these macros may appear in an interface
// body, or every later entry shifts or goes uncounted.
#define CART_WV2_SLOT_CHECK(slot, what)                                              \
  static_assert(wv2_first_ + (__COUNTER__ - wv2_base_ - 1) == (slot),               \
                "WebView2 vtable slot mismatch: " what);

// Each named method is pure virtual, returns HRESULT with the COM calling convention, and takes
// `params` pasted as its parenthesised list, so each interface stays abstract and is only ever
// called through a pointer.
#define CART_WV2_METHOD(slot, name, params)                \
  virtual HRESULT STDMETHODCALLTYPE name params = 0;       \
  CART_WV2_SLOT_CHECK(slot, #name)

// A placeholder only occupies its slot; its empty signature never matters because it is never
// called. Each interface with placeholders here is one the runtime implements, so no program class
// has to override them.
#define CART_WV2_UNUSED(slot)                                  \
  virtual HRESULT STDMETHODCALLTYPE unused_slot_##slot() = 0;  \
  CART_WV2_SLOT_CHECK(slot, "placeholder " #slot)

// Counts one more __COUNTER__ value, so kVtableSize is the first slot plus the number of entries:
// Environment starts at 3 with five entries, giving 8. The size check passes only with no data
// members and no second base, since wv2_first_, wv2_base_ and kVtableSize are static and add
// nothing.
#define CART_WV2_END(Name, vtable_size)                                                 \
    static constexpr int kVtableSize = wv2_first_ + (__COUNTER__ - wv2_base_ - 1);      \
  };                                                                                    \
  static_assert(Name::kVtableSize == (vtable_size), "WebView2 vtable size mismatch: " #Name); \
  static_assert(sizeof(Name) == sizeof(void*), #Name " must be a bare interface");

// Attaches the GUID outside the struct with mingw's __CRT_UUID_DECL, and IID_<Name> is a reference
// to the same GUID that __uuidof returns, not a second copy.
#define CART_WV2_IID(Name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)  \
  __CRT_UUID_DECL(Name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)    \
  inline constexpr const IID& IID_##Name = __uuidof(Name);

// ---------------------------------------------------------------------------------------------
// Forward declarations (interfaces refer to each other's pointers).

struct ICoreWebView2Environment;
// Adds add_ and remove_BrowserProcessExited at slots 12 and 13; as a COM level above the base
// environment, it is reached with QueryInterface on an environment.
struct ICoreWebView2Environment5;
// Adds the controller-options path at slots 20 and 21 and derives from Environment5, so a pointer
// to it also reaches the process-exit event.
struct ICoreWebView2Environment10;
// Program-implemented and handed to create_environment_with_options; the runtime calls its getters
// to learn arguments, language and the other settings.
struct ICoreWebView2EnvironmentOptions;
// Options2 to Options8 each derive from IUnknown alone, not from the previous level, so the
// runtime reaches each by QueryInterface on the options object, and the object must answer each
// IID with the vtable of that interface.
struct ICoreWebView2EnvironmentOptions2;
struct ICoreWebView2EnvironmentOptions3;
struct ICoreWebView2EnvironmentOptions4;
struct ICoreWebView2EnvironmentOptions5;
struct ICoreWebView2EnvironmentOptions6;
struct ICoreWebView2EnvironmentOptions7;
struct ICoreWebView2EnvironmentOptions8;
// Made by Environment10::CreateCoreWebView2ControllerOptions (slot 20), given a profile name and
// private mode, then passed to CreateCoreWebView2ControllerWithOptions (slot 21).
struct ICoreWebView2ControllerOptions;
// Arrives through the controller-completed handler's Invoke; sizes, shows and focuses the web view
// inside its parent window.
struct ICoreWebView2Controller;
// Adds put_DefaultBackgroundColor at slot 27, which takes a COREWEBVIEW2_COLOR by value.
struct ICoreWebView2Controller2;
// Adds put_AllowExternalDrop at slot 37; it derives from Controller2, and the placeholders at 28
// to 36 hold the slots of the level between.
struct ICoreWebView2Controller4;
// Reached from ICoreWebView2Controller::get_CoreWebView2 (slot 25); navigation, scripts, messages
// and resource events live on this interface.
struct ICoreWebView2;
// Adds get_Profile at slot 105; the placeholders at 61 to 104 hold the slots of the levels
// between.
struct ICoreWebView2_13;
// ICoreWebView2_19 and ICoreWebView2_22 both derive from ICoreWebView2_13, not from each other, so
// each restarts at slot 106 with its own placeholders; a pointer to one can never be used as the
// other.
struct ICoreWebView2_19;
struct ICoreWebView2_22;
// Reports the key's kind, virtual key and lParam; put_Handled (slot 8) tells the runtime the
// program has dealt with the key.
struct ICoreWebView2AcceleratorKeyPressedEventArgs;
// Registered with ICoreWebView2Controller::add_AcceleratorKeyPressed (slot 19); its sender is the
// controller, not the web view.
struct ICoreWebView2AcceleratorKeyPressedEventHandler;
// From ICoreWebView2::get_Settings (slot 3); Settings2 to Settings9 form a chain where each level
// derives from the one before, so a pointer to Settings9 reaches every setter below it.
struct ICoreWebView2Settings;
struct ICoreWebView2Settings2;
struct ICoreWebView2Settings3;
struct ICoreWebView2Settings4;
struct ICoreWebView2Settings5;
struct ICoreWebView2Settings6;
struct ICoreWebView2Settings7;
struct ICoreWebView2Settings8;
struct ICoreWebView2Settings9;
// Holds the preferred colour scheme at slots 8 and 9.
struct ICoreWebView2Profile;
// put_Cancel (slot 8) stops the navigation; NavigationStarting, ContentLoading and
// NavigationCompleted args all give get_NavigationId, so one navigation's events can be matched.
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2ContentLoadingEventArgs;
struct ICoreWebView2NavigationCompletedEventArgs;
// The runtime offers a new window here; put_Handled (slot 6) and put_NewWindow (slot 4) answer it,
// and GetDeferral (slot 9) lets the answer come later.
struct ICoreWebView2NewWindowRequestedEventArgs;
// Gives a posted message as JSON (slot 4) or, through TryGetWebMessageAsString (slot 5), as plain
// text.
struct ICoreWebView2WebMessageReceivedEventArgs;
// Carries a request the program's filters matched; put_Response (slot 5) takes a response built by
// Environment::CreateWebResourceResponse (slot 4), and GetDeferral (slot 6) lets it be supplied
// later.
struct ICoreWebView2WebResourceRequestedEventArgs;
// Adds get_RequestedSourceKind at slot 8, directly after the parent's seven slots.
struct ICoreWebView2WebResourceRequestedEventArgs2;
// The request's URI, method, body stream and headers, each with a getter and a setter.
struct ICoreWebView2WebResourceRequest;
struct ICoreWebView2WebResourceResponse;
struct ICoreWebView2HttpRequestHeaders;
struct ICoreWebView2HttpResponseHeaders;
// Walks a header collection: get_HasCurrentHeader before GetCurrentHeader, MoveNext to advance.
struct ICoreWebView2HttpHeadersCollectionIterator;
// Complete (slot 3) ends a deferral taken from new-window or web-resource args.
struct ICoreWebView2Deferral;
// Program-implemented and passed to create_environment_with_options; its Invoke gets the error
// code and the environment.
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;
// Passed to Environment slot 3 or Environment10 slot 21; its Invoke gets the error code and the
// controller.
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler;
// Each handler interface below holds only Invoke at slot 3, which the runtime calls with the
// sender and the event's args.
struct ICoreWebView2NavigationStartingEventHandler;
struct ICoreWebView2ContentLoadingEventHandler;
struct ICoreWebView2NavigationCompletedEventHandler;
// Its one getter tells a new document from a same-document change of the source.
struct ICoreWebView2SourceChangedEventArgs;
struct ICoreWebView2SourceChangedEventHandler;
struct ICoreWebView2NewWindowRequestedEventHandler;
struct ICoreWebView2WindowCloseRequestedEventHandler;
struct ICoreWebView2WebMessageReceivedEventHandler;
struct ICoreWebView2WebResourceRequestedEventHandler;
// One handler type serves both ICoreWebView2Controller::add_GotFocus (slot 15) and add_LostFocus
// (slot 17).
struct ICoreWebView2FocusChangedEventHandler;
// Receives the error code and the result text of an ICoreWebView2::ExecuteScript call (slot 29).
struct ICoreWebView2ExecuteScriptCompletedHandler;
// Receives the error code and result text of AddScriptToExecuteOnDocumentCreated (slot 27).
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler;
// Registered on Environment5 (slot 12); its sender is the environment, not a web view.
struct ICoreWebView2BrowserProcessExitedEventHandler;
struct ICoreWebView2BrowserProcessExitedEventArgs;   // never read: only the event matters
// Registered and removed on ICoreWebView2 slots 25 and 26; its args carry the kind, and Args2 adds
// the reason and exit code.
struct ICoreWebView2ProcessFailedEventHandler;
// The Args2 level is not declared ahead, because no interface names its pointer before it is
// defined.
struct ICoreWebView2ProcessFailedEventArgs;
// Registered through ICoreWebView2Environment slot 6 and removed through slot 7.
struct ICoreWebView2NewBrowserVersionAvailableEventHandler;
// Named only through pointers in EnvironmentOptions4's scheme-registration methods; it stays an
// incomplete type in this header, so its pointers can be stored and passed but not called.
struct ICoreWebView2CustomSchemeRegistration;
// Named only by NewWindowRequestedEventArgs::get_WindowFeatures (slot 10) and stays an incomplete
// type in this header.
struct ICoreWebView2WindowFeatures;

// ---------------------------------------------------------------------------------------------
// Interfaces, with their documented slots.

// ---- Environment (runtime-implemented).
CART_WV2_INTERFACE(ICoreWebView2Environment, IUnknown, 3)
  CART_WV2_METHOD(3, CreateCoreWebView2Controller, (HWND parentWindow, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler))
  CART_WV2_METHOD(4, CreateWebResourceResponse, (IStream* content, int statusCode, LPCWSTR reasonPhrase, LPCWSTR headers, ICoreWebView2WebResourceResponse** response))
  CART_WV2_UNUSED(5)
  CART_WV2_METHOD(6, add_NewBrowserVersionAvailable, (ICoreWebView2NewBrowserVersionAvailableEventHandler* eventHandler, EventRegistrationToken* token))
  CART_WV2_METHOD(7, remove_NewBrowserVersionAvailable, (EventRegistrationToken token))
CART_WV2_END(ICoreWebView2Environment, 8)
CART_WV2_IID(ICoreWebView2Environment, 0xb96d755e, 0x0319, 0x4e92, 0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc)

// Environment2..4 are not called: their slots 8..11 are placeholders here.
CART_WV2_INTERFACE(ICoreWebView2Environment5, ICoreWebView2Environment, ICoreWebView2Environment::kVtableSize)
  CART_WV2_UNUSED(8) CART_WV2_UNUSED(9) CART_WV2_UNUSED(10) CART_WV2_UNUSED(11)
  CART_WV2_METHOD(12, add_BrowserProcessExited, (ICoreWebView2BrowserProcessExitedEventHandler* eventHandler, EventRegistrationToken* token))
  CART_WV2_METHOD(13, remove_BrowserProcessExited, (EventRegistrationToken token))
CART_WV2_END(ICoreWebView2Environment5, 14)
CART_WV2_IID(ICoreWebView2Environment5, 0x319e423d, 0xe0d7, 0x4b8d, 0x92, 0x54, 0xae, 0x94, 0x75, 0xde, 0x9b, 0x17)

// Environment6..9 are not called: their slots 14..19 are placeholders here.
CART_WV2_INTERFACE(ICoreWebView2Environment10, ICoreWebView2Environment5, ICoreWebView2Environment5::kVtableSize)
  CART_WV2_UNUSED(14) CART_WV2_UNUSED(15) CART_WV2_UNUSED(16) CART_WV2_UNUSED(17) CART_WV2_UNUSED(18) CART_WV2_UNUSED(19)
  CART_WV2_METHOD(20, CreateCoreWebView2ControllerOptions, (ICoreWebView2ControllerOptions** value))
  CART_WV2_METHOD(21, CreateCoreWebView2ControllerWithOptions, (HWND parentWindow, ICoreWebView2ControllerOptions* options, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler))
  CART_WV2_UNUSED(22)
CART_WV2_END(ICoreWebView2Environment10, 23)
CART_WV2_IID(ICoreWebView2Environment10, 0xee0eb9df, 0x6f12, 0x46ce, 0xb5, 0x3f, 0x3f, 0x47, 0xb9, 0xc9, 0x28, 0xe0)

// ---- Environment options (program-implemented). Each derives from IUnknown on its own, so an
// implementation needs one vtable per interface.
CART_WV2_INTERFACE(ICoreWebView2EnvironmentOptions, IUnknown, 3)
  CART_WV2_METHOD(3, get_AdditionalBrowserArguments, (LPWSTR* value))
  CART_WV2_METHOD(4, put_AdditionalBrowserArguments, (LPCWSTR value))
  CART_WV2_METHOD(5, get_Language, (LPWSTR* value))
  CART_WV2_METHOD(6, put_Language, (LPCWSTR value))
  CART_WV2_METHOD(7, get_TargetCompatibleBrowserVersion, (LPWSTR* value))
  CART_WV2_METHOD(8, put_TargetCompatibleBrowserVersion, (LPCWSTR value))
  CART_WV2_METHOD(9, get_AllowSingleSignOnUsingOSPrimaryAccount, (BOOL* allow))
  CART_WV2_METHOD(10, put_AllowSingleSignOnUsingOSPrimaryAccount, (BOOL allow))
CART_WV2_END(ICoreWebView2EnvironmentOptions, 11)
CART_WV2_IID(ICoreWebView2EnvironmentOptions, 0x2fde08a8, 0x1e9a, 0x4766, 0x8c, 0x05, 0x95, 0xa9, 0xce, 0xb9, 0xd1, 0xc5)

CART_WV2_INTERFACE(ICoreWebView2EnvironmentOptions2, IUnknown, 3)
  CART_WV2_METHOD(3, get_ExclusiveUserDataFolderAccess, (BOOL* value))
  CART_WV2_METHOD(4, put_ExclusiveUserDataFolderAccess, (BOOL value))
CART_WV2_END(ICoreWebView2EnvironmentOptions2, 5)
CART_WV2_IID(ICoreWebView2EnvironmentOptions2, 0xff85c98a, 0x1ba7, 0x4a6b, 0x90, 0xc8, 0x2b, 0x75, 0x2c, 0x89, 0xe9, 0xe2)

CART_WV2_INTERFACE(ICoreWebView2EnvironmentOptions3, IUnknown, 3)
  CART_WV2_METHOD(3, get_IsCustomCrashReportingEnabled, (BOOL* value))
  CART_WV2_METHOD(4, put_IsCustomCrashReportingEnabled, (BOOL value))
CART_WV2_END(ICoreWebView2EnvironmentOptions3, 5)
CART_WV2_IID(ICoreWebView2EnvironmentOptions3, 0x4a5c436e, 0xa9e3, 0x4a2e, 0x89, 0xc3, 0x91, 0x0d, 0x35, 0x13, 0xf5, 0xcc)

CART_WV2_INTERFACE(ICoreWebView2EnvironmentOptions4, IUnknown, 3)
  CART_WV2_METHOD(3, GetCustomSchemeRegistrations, (UINT32* count, ICoreWebView2CustomSchemeRegistration*** schemeRegistrations))
  CART_WV2_METHOD(4, SetCustomSchemeRegistrations, (UINT32 count, ICoreWebView2CustomSchemeRegistration** schemeRegistrations))
CART_WV2_END(ICoreWebView2EnvironmentOptions4, 5)
CART_WV2_IID(ICoreWebView2EnvironmentOptions4, 0xac52d13f, 0x0d38, 0x475a, 0x9d, 0xca, 0x87, 0x65, 0x80, 0xd6, 0x79, 0x3e)

CART_WV2_INTERFACE(ICoreWebView2EnvironmentOptions5, IUnknown, 3)
  CART_WV2_METHOD(3, get_EnableTrackingPrevention, (BOOL* value))
  CART_WV2_METHOD(4, put_EnableTrackingPrevention, (BOOL value))
CART_WV2_END(ICoreWebView2EnvironmentOptions5, 5)
CART_WV2_IID(ICoreWebView2EnvironmentOptions5, 0x0ae35d64, 0xc47f, 0x4464, 0x81, 0x4e, 0x25, 0x9c, 0x34, 0x5d, 0x15, 0x01)

CART_WV2_INTERFACE(ICoreWebView2EnvironmentOptions6, IUnknown, 3)
  CART_WV2_METHOD(3, get_AreBrowserExtensionsEnabled, (BOOL* value))
  CART_WV2_METHOD(4, put_AreBrowserExtensionsEnabled, (BOOL value))
CART_WV2_END(ICoreWebView2EnvironmentOptions6, 5)
CART_WV2_IID(ICoreWebView2EnvironmentOptions6, 0x57d29cc3, 0xc84f, 0x42a0, 0xb0, 0xe2, 0xef, 0xfb, 0xd5, 0xe1, 0x79, 0xde)

CART_WV2_INTERFACE(ICoreWebView2EnvironmentOptions7, IUnknown, 3)
  CART_WV2_METHOD(3, get_ChannelSearchKind, (COREWEBVIEW2_CHANNEL_SEARCH_KIND* value))
  CART_WV2_METHOD(4, put_ChannelSearchKind, (COREWEBVIEW2_CHANNEL_SEARCH_KIND value))
  CART_WV2_METHOD(5, get_ReleaseChannels, (COREWEBVIEW2_RELEASE_CHANNELS* value))
  CART_WV2_METHOD(6, put_ReleaseChannels, (COREWEBVIEW2_RELEASE_CHANNELS value))
CART_WV2_END(ICoreWebView2EnvironmentOptions7, 7)
CART_WV2_IID(ICoreWebView2EnvironmentOptions7, 0xc48d539f, 0xe39f, 0x441c, 0xae, 0x68, 0x1f, 0x66, 0xe5, 0x70, 0xbd, 0xc5)

CART_WV2_INTERFACE(ICoreWebView2EnvironmentOptions8, IUnknown, 3)
  CART_WV2_METHOD(3, get_ScrollBarStyle, (COREWEBVIEW2_SCROLLBAR_STYLE* value))
  CART_WV2_METHOD(4, put_ScrollBarStyle, (COREWEBVIEW2_SCROLLBAR_STYLE value))
CART_WV2_END(ICoreWebView2EnvironmentOptions8, 5)
CART_WV2_IID(ICoreWebView2EnvironmentOptions8, 0x7c7ecf51, 0xe918, 0x5caf, 0x85, 0x3c, 0xe9, 0xa2, 0xbc, 0xc2, 0x77, 0x75)

// ---- Controller options and controller (runtime-implemented).
CART_WV2_INTERFACE(ICoreWebView2ControllerOptions, IUnknown, 3)
  CART_WV2_UNUSED(3)
  CART_WV2_METHOD(4, put_ProfileName, (LPCWSTR value))
  CART_WV2_UNUSED(5)
  CART_WV2_METHOD(6, put_IsInPrivateModeEnabled, (BOOL value))
CART_WV2_END(ICoreWebView2ControllerOptions, 7)
CART_WV2_IID(ICoreWebView2ControllerOptions, 0x12aae616, 0x8ccb, 0x44ec, 0xbc, 0xb3, 0xeb, 0x18, 0x31, 0x88, 0x16, 0x35)

CART_WV2_INTERFACE(ICoreWebView2Controller, IUnknown, 3)
  CART_WV2_UNUSED(3)
  CART_WV2_METHOD(4, put_IsVisible, (BOOL isVisible))
  CART_WV2_METHOD(5, get_Bounds, (RECT* bounds))
  CART_WV2_METHOD(6, put_Bounds, (RECT bounds))
  CART_WV2_UNUSED(7) CART_WV2_UNUSED(8) CART_WV2_UNUSED(9) CART_WV2_UNUSED(10) CART_WV2_UNUSED(11)
  CART_WV2_METHOD(12, MoveFocus, (COREWEBVIEW2_MOVE_FOCUS_REASON reason))
  CART_WV2_UNUSED(13) CART_WV2_UNUSED(14)
  CART_WV2_METHOD(15, add_GotFocus, (ICoreWebView2FocusChangedEventHandler* eventHandler, EventRegistrationToken* token))
  CART_WV2_UNUSED(16)
  CART_WV2_METHOD(17, add_LostFocus, (ICoreWebView2FocusChangedEventHandler* eventHandler, EventRegistrationToken* token))
  CART_WV2_UNUSED(18)
  CART_WV2_METHOD(19, add_AcceleratorKeyPressed, (ICoreWebView2AcceleratorKeyPressedEventHandler* eventHandler, EventRegistrationToken* token))
  CART_WV2_UNUSED(20) CART_WV2_UNUSED(21) CART_WV2_UNUSED(22)
  CART_WV2_METHOD(23, NotifyParentWindowPositionChanged, ())
  CART_WV2_METHOD(24, Close, ())
  CART_WV2_METHOD(25, get_CoreWebView2, (ICoreWebView2** coreWebView2))
CART_WV2_END(ICoreWebView2Controller, 26)
CART_WV2_IID(ICoreWebView2Controller, 0x4d00c0d1, 0x9434, 0x4eb6, 0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f)

CART_WV2_INTERFACE(ICoreWebView2Controller2, ICoreWebView2Controller, ICoreWebView2Controller::kVtableSize)
  CART_WV2_UNUSED(26)
  CART_WV2_METHOD(27, put_DefaultBackgroundColor, (COREWEBVIEW2_COLOR value))
CART_WV2_END(ICoreWebView2Controller2, 28)
CART_WV2_IID(ICoreWebView2Controller2, 0xc979903e, 0xd4ca, 0x4228, 0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e, 0xab)

// Controller3 is not called: its slots 28..35 are placeholders here.
CART_WV2_INTERFACE(ICoreWebView2Controller4, ICoreWebView2Controller2, ICoreWebView2Controller2::kVtableSize)
  CART_WV2_UNUSED(28) CART_WV2_UNUSED(29) CART_WV2_UNUSED(30) CART_WV2_UNUSED(31) CART_WV2_UNUSED(32) CART_WV2_UNUSED(33)
  CART_WV2_UNUSED(34) CART_WV2_UNUSED(35) CART_WV2_UNUSED(36)
  CART_WV2_METHOD(37, put_AllowExternalDrop, (BOOL value))
CART_WV2_END(ICoreWebView2Controller4, 38)
CART_WV2_IID(ICoreWebView2Controller4, 0x97d418d5, 0xa426, 0x4e49, 0xa1, 0x51, 0xe1, 0xa1, 0x0f, 0x32, 0x7d, 0x9e)

// ---- The web view.
CART_WV2_INTERFACE(ICoreWebView2, IUnknown, 3)
  CART_WV2_METHOD(3, get_Settings, (ICoreWebView2Settings** settings))
  CART_WV2_METHOD(4, get_Source, (LPWSTR* uri))
  CART_WV2_METHOD(5, Navigate, (LPCWSTR uri))
  CART_WV2_UNUSED(6)
  CART_WV2_METHOD(7, add_NavigationStarting, (ICoreWebView2NavigationStartingEventHandler* eventHandler, EventRegistrationToken* token))
  CART_WV2_UNUSED(8)
  CART_WV2_METHOD(9, add_ContentLoading, (ICoreWebView2ContentLoadingEventHandler* eventHandler, EventRegistrationToken* token))
  CART_WV2_UNUSED(10)
  CART_WV2_METHOD(11, add_SourceChanged, (ICoreWebView2SourceChangedEventHandler* eventHandler, EventRegistrationToken* token))
  CART_WV2_UNUSED(12) CART_WV2_UNUSED(13) CART_WV2_UNUSED(14)
  CART_WV2_METHOD(15, add_NavigationCompleted, (ICoreWebView2NavigationCompletedEventHandler* eventHandler, EventRegistrationToken* token))
  CART_WV2_UNUSED(16) CART_WV2_UNUSED(17) CART_WV2_UNUSED(18) CART_WV2_UNUSED(19) CART_WV2_UNUSED(20) CART_WV2_UNUSED(21)
  CART_WV2_UNUSED(22) CART_WV2_UNUSED(23) CART_WV2_UNUSED(24)
  CART_WV2_METHOD(25, add_ProcessFailed, (ICoreWebView2ProcessFailedEventHandler* eventHandler, EventRegistrationToken* token))
  CART_WV2_METHOD(26, remove_ProcessFailed, (EventRegistrationToken token))
  CART_WV2_METHOD(27, AddScriptToExecuteOnDocumentCreated, (LPCWSTR javaScript, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler))
  CART_WV2_UNUSED(28)
  CART_WV2_METHOD(29, ExecuteScript, (LPCWSTR javaScript, ICoreWebView2ExecuteScriptCompletedHandler* handler))
  CART_WV2_UNUSED(30)
  CART_WV2_METHOD(31, Reload, ())
  CART_WV2_UNUSED(32) CART_WV2_UNUSED(33)
  CART_WV2_METHOD(34, add_WebMessageReceived, (ICoreWebView2WebMessageReceivedEventHandler* handler, EventRegistrationToken* token))
  CART_WV2_UNUSED(35) CART_WV2_UNUSED(36) CART_WV2_UNUSED(37) CART_WV2_UNUSED(38) CART_WV2_UNUSED(39) CART_WV2_UNUSED(40)
  CART_WV2_UNUSED(41) CART_WV2_UNUSED(42) CART_WV2_UNUSED(43)
  CART_WV2_METHOD(44, add_NewWindowRequested, (ICoreWebView2NewWindowRequestedEventHandler* eventHandler, EventRegistrationToken* token))
  CART_WV2_UNUSED(45) CART_WV2_UNUSED(46) CART_WV2_UNUSED(47) CART_WV2_UNUSED(48) CART_WV2_UNUSED(49) CART_WV2_UNUSED(50)
  CART_WV2_UNUSED(51) CART_WV2_UNUSED(52) CART_WV2_UNUSED(53) CART_WV2_UNUSED(54)
  CART_WV2_METHOD(55, add_WebResourceRequested, (ICoreWebView2WebResourceRequestedEventHandler* eventHandler, EventRegistrationToken* token))
  CART_WV2_UNUSED(56)
  CART_WV2_METHOD(57, AddWebResourceRequestedFilter, (LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext))
  CART_WV2_UNUSED(58)
  CART_WV2_METHOD(59, add_WindowCloseRequested, (ICoreWebView2WindowCloseRequestedEventHandler* eventHandler, EventRegistrationToken* token))
  CART_WV2_UNUSED(60)
CART_WV2_END(ICoreWebView2, 61)
CART_WV2_IID(ICoreWebView2, 0x76eceacb, 0x0462, 0x4d94, 0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e)

// ICoreWebView2_2.._12 are not called: their slots 61..104 are placeholders here.
CART_WV2_INTERFACE(ICoreWebView2_13, ICoreWebView2, ICoreWebView2::kVtableSize)
  CART_WV2_UNUSED(61) CART_WV2_UNUSED(62) CART_WV2_UNUSED(63) CART_WV2_UNUSED(64) CART_WV2_UNUSED(65) CART_WV2_UNUSED(66)
  CART_WV2_UNUSED(67) CART_WV2_UNUSED(68) CART_WV2_UNUSED(69) CART_WV2_UNUSED(70) CART_WV2_UNUSED(71) CART_WV2_UNUSED(72)
  CART_WV2_UNUSED(73) CART_WV2_UNUSED(74) CART_WV2_UNUSED(75) CART_WV2_UNUSED(76) CART_WV2_UNUSED(77) CART_WV2_UNUSED(78)
  CART_WV2_UNUSED(79) CART_WV2_UNUSED(80) CART_WV2_UNUSED(81) CART_WV2_UNUSED(82) CART_WV2_UNUSED(83) CART_WV2_UNUSED(84)
  CART_WV2_UNUSED(85) CART_WV2_UNUSED(86) CART_WV2_UNUSED(87) CART_WV2_UNUSED(88) CART_WV2_UNUSED(89) CART_WV2_UNUSED(90)
  CART_WV2_UNUSED(91) CART_WV2_UNUSED(92) CART_WV2_UNUSED(93) CART_WV2_UNUSED(94) CART_WV2_UNUSED(95) CART_WV2_UNUSED(96)
  CART_WV2_UNUSED(97) CART_WV2_UNUSED(98) CART_WV2_UNUSED(99) CART_WV2_UNUSED(100) CART_WV2_UNUSED(101) CART_WV2_UNUSED(102)
  CART_WV2_UNUSED(103) CART_WV2_UNUSED(104)
  CART_WV2_METHOD(105, get_Profile, (ICoreWebView2Profile** value))
CART_WV2_END(ICoreWebView2_13, 106)
CART_WV2_IID(ICoreWebView2_13, 0xf75f09a8, 0x667e, 0x4983, 0x88, 0xd6, 0xc8, 0x77, 0x3f, 0x31, 0x5e, 0x84)

// ICoreWebView2_14.._18 are not called: their slots 106..118 are placeholders here.
CART_WV2_INTERFACE(ICoreWebView2_19, ICoreWebView2_13, ICoreWebView2_13::kVtableSize)
  CART_WV2_UNUSED(106) CART_WV2_UNUSED(107) CART_WV2_UNUSED(108) CART_WV2_UNUSED(109) CART_WV2_UNUSED(110) CART_WV2_UNUSED(111)
  CART_WV2_UNUSED(112) CART_WV2_UNUSED(113) CART_WV2_UNUSED(114) CART_WV2_UNUSED(115) CART_WV2_UNUSED(116) CART_WV2_UNUSED(117)
  CART_WV2_UNUSED(118)
  CART_WV2_UNUSED(119)
  CART_WV2_METHOD(120, put_MemoryUsageTargetLevel, (COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL value))
CART_WV2_END(ICoreWebView2_19, 121)
CART_WV2_IID(ICoreWebView2_19, 0x6921f954, 0x79b0, 0x437f, 0xa9, 0x97, 0xc8, 0x58, 0x11, 0x89, 0x7c, 0x68)

// ICoreWebView2_14.._21 are not called: their slots 106..122 are placeholders here.
CART_WV2_INTERFACE(ICoreWebView2_22, ICoreWebView2_13, ICoreWebView2_13::kVtableSize)
  CART_WV2_UNUSED(106) CART_WV2_UNUSED(107) CART_WV2_UNUSED(108) CART_WV2_UNUSED(109) CART_WV2_UNUSED(110) CART_WV2_UNUSED(111)
  CART_WV2_UNUSED(112) CART_WV2_UNUSED(113) CART_WV2_UNUSED(114) CART_WV2_UNUSED(115) CART_WV2_UNUSED(116) CART_WV2_UNUSED(117)
  CART_WV2_UNUSED(118) CART_WV2_UNUSED(119) CART_WV2_UNUSED(120) CART_WV2_UNUSED(121) CART_WV2_UNUSED(122)
  CART_WV2_METHOD(123, AddWebResourceRequestedFilterWithRequestSourceKinds, (LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS requestSourceKinds))
  CART_WV2_UNUSED(124)
CART_WV2_END(ICoreWebView2_22, 125)
CART_WV2_IID(ICoreWebView2_22, 0xdb75dfc7, 0xa857, 0x4632, 0xa3, 0x98, 0x69, 0x69, 0xdd, 0xe2, 0x6c, 0x0a)

// ---- Settings: a linear chain, each level reached by QueryInterface.
CART_WV2_INTERFACE(ICoreWebView2Settings, IUnknown, 3)
  CART_WV2_UNUSED(3)
  CART_WV2_METHOD(4, put_IsScriptEnabled, (BOOL isScriptEnabled))
  CART_WV2_UNUSED(5) CART_WV2_UNUSED(6) CART_WV2_UNUSED(7) CART_WV2_UNUSED(8) CART_WV2_UNUSED(9)
  CART_WV2_METHOD(10, put_IsStatusBarEnabled, (BOOL isStatusBarEnabled))
  CART_WV2_UNUSED(11)
  CART_WV2_METHOD(12, put_AreDevToolsEnabled, (BOOL areDevToolsEnabled))
  CART_WV2_UNUSED(13)
  CART_WV2_METHOD(14, put_AreDefaultContextMenusEnabled, (BOOL enabled))
  CART_WV2_UNUSED(15) CART_WV2_UNUSED(16) CART_WV2_UNUSED(17)
  CART_WV2_METHOD(18, put_IsZoomControlEnabled, (BOOL enabled))
  CART_WV2_UNUSED(19) CART_WV2_UNUSED(20)
CART_WV2_END(ICoreWebView2Settings, 21)
CART_WV2_IID(ICoreWebView2Settings, 0xe562e4f0, 0xd7fa, 0x43ac, 0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00)

CART_WV2_INTERFACE(ICoreWebView2Settings2, ICoreWebView2Settings, ICoreWebView2Settings::kVtableSize)
  CART_WV2_UNUSED(21)
  CART_WV2_METHOD(22, put_UserAgent, (LPCWSTR value))
CART_WV2_END(ICoreWebView2Settings2, 23)
CART_WV2_IID(ICoreWebView2Settings2, 0xee9a0f68, 0xf46c, 0x4e32, 0xac, 0x23, 0xef, 0x8c, 0xac, 0x22, 0x4d, 0x2a)

CART_WV2_INTERFACE(ICoreWebView2Settings3, ICoreWebView2Settings2, ICoreWebView2Settings2::kVtableSize)
  CART_WV2_UNUSED(23)
  CART_WV2_METHOD(24, put_AreBrowserAcceleratorKeysEnabled, (BOOL value))
CART_WV2_END(ICoreWebView2Settings3, 25)
CART_WV2_IID(ICoreWebView2Settings3, 0xfdb5ab74, 0xaf33, 0x4854, 0x84, 0xf0, 0x0a, 0x63, 0x1d, 0xeb, 0x5e, 0xba)

CART_WV2_INTERFACE(ICoreWebView2Settings4, ICoreWebView2Settings3, ICoreWebView2Settings3::kVtableSize)
  CART_WV2_UNUSED(25) CART_WV2_UNUSED(26) CART_WV2_UNUSED(27)
  CART_WV2_METHOD(28, put_IsGeneralAutofillEnabled, (BOOL value))
CART_WV2_END(ICoreWebView2Settings4, 29)
CART_WV2_IID(ICoreWebView2Settings4, 0xcb56846c, 0x4168, 0x4d53, 0xb0, 0x4f, 0x03, 0xb6, 0xd6, 0x79, 0x6f, 0xf2)

CART_WV2_INTERFACE(ICoreWebView2Settings5, ICoreWebView2Settings4, ICoreWebView2Settings4::kVtableSize)
  CART_WV2_UNUSED(29)
  CART_WV2_METHOD(30, put_IsPinchZoomEnabled, (BOOL value))
CART_WV2_END(ICoreWebView2Settings5, 31)
CART_WV2_IID(ICoreWebView2Settings5, 0x183e7052, 0x1d03, 0x43a0, 0xab, 0x99, 0x98, 0xe0, 0x43, 0xb6, 0x6b, 0x39)

CART_WV2_INTERFACE(ICoreWebView2Settings6, ICoreWebView2Settings5, ICoreWebView2Settings5::kVtableSize)
  CART_WV2_UNUSED(31)
  CART_WV2_METHOD(32, put_IsSwipeNavigationEnabled, (BOOL value))
CART_WV2_END(ICoreWebView2Settings6, 33)
CART_WV2_IID(ICoreWebView2Settings6, 0x11cb3acd, 0x9bc8, 0x43b8, 0x83, 0xbf, 0xf4, 0x07, 0x53, 0x71, 0x4f, 0x87)

CART_WV2_INTERFACE(ICoreWebView2Settings7, ICoreWebView2Settings6, ICoreWebView2Settings6::kVtableSize)
  CART_WV2_UNUSED(33) CART_WV2_UNUSED(34)
CART_WV2_END(ICoreWebView2Settings7, 35)
CART_WV2_IID(ICoreWebView2Settings7, 0x488dc902, 0x35ef, 0x42d2, 0xbc, 0x7d, 0x94, 0xb6, 0x5c, 0x4b, 0xc4, 0x9c)

CART_WV2_INTERFACE(ICoreWebView2Settings8, ICoreWebView2Settings7, ICoreWebView2Settings7::kVtableSize)
  CART_WV2_UNUSED(35) CART_WV2_UNUSED(36)
CART_WV2_END(ICoreWebView2Settings8, 37)
CART_WV2_IID(ICoreWebView2Settings8, 0x9e6b0e8f, 0x86ad, 0x4e81, 0x81, 0x47, 0xa9, 0xb5, 0xed, 0xb6, 0x86, 0x50)

CART_WV2_INTERFACE(ICoreWebView2Settings9, ICoreWebView2Settings8, ICoreWebView2Settings8::kVtableSize)
  CART_WV2_UNUSED(37)
  CART_WV2_METHOD(38, put_IsNonClientRegionSupportEnabled, (BOOL value))
CART_WV2_END(ICoreWebView2Settings9, 39)
CART_WV2_IID(ICoreWebView2Settings9, 0x0528a73b, 0xe92d, 0x49f4, 0x92, 0x7a, 0xe5, 0x47, 0xdd, 0xda, 0xa3, 0x7d)

// ---- Profile (from ICoreWebView2_13).
CART_WV2_INTERFACE(ICoreWebView2Profile, IUnknown, 3)
  CART_WV2_UNUSED(3) CART_WV2_UNUSED(4) CART_WV2_UNUSED(5) CART_WV2_UNUSED(6) CART_WV2_UNUSED(7)
  CART_WV2_METHOD(8, get_PreferredColorScheme, (COREWEBVIEW2_PREFERRED_COLOR_SCHEME* value))
  CART_WV2_METHOD(9, put_PreferredColorScheme, (COREWEBVIEW2_PREFERRED_COLOR_SCHEME value))
CART_WV2_END(ICoreWebView2Profile, 10)
CART_WV2_IID(ICoreWebView2Profile, 0x79110ad3, 0xcd5d, 0x4373, 0x8b, 0xc3, 0xc6, 0x06, 0x58, 0xf1, 0x7a, 0x5f)

// ---- Event args and web-resource objects (runtime-implemented).
CART_WV2_INTERFACE(ICoreWebView2NavigationStartingEventArgs, IUnknown, 3)
  CART_WV2_METHOD(3, get_Uri, (LPWSTR* uri))
  CART_WV2_METHOD(4, get_IsUserInitiated, (BOOL* isUserInitiated))
  CART_WV2_METHOD(5, get_IsRedirected, (BOOL* isRedirected))
  CART_WV2_METHOD(6, get_RequestHeaders, (ICoreWebView2HttpRequestHeaders** requestHeaders))
  CART_WV2_METHOD(7, get_Cancel, (BOOL* cancel))
  CART_WV2_METHOD(8, put_Cancel, (BOOL cancel))
  CART_WV2_METHOD(9, get_NavigationId, (UINT64* navigationId))
CART_WV2_END(ICoreWebView2NavigationStartingEventArgs, 10)
CART_WV2_IID(ICoreWebView2NavigationStartingEventArgs, 0x5b495469, 0xe119, 0x438a, 0x9b, 0x18, 0x76, 0x04, 0xf2, 0x5f, 0x2e, 0x49)

CART_WV2_INTERFACE(ICoreWebView2ContentLoadingEventArgs, IUnknown, 3)
  CART_WV2_METHOD(3, get_IsErrorPage, (BOOL* value))
  CART_WV2_METHOD(4, get_NavigationId, (UINT64* value))
CART_WV2_END(ICoreWebView2ContentLoadingEventArgs, 5)
CART_WV2_IID(ICoreWebView2ContentLoadingEventArgs, 0x0c8a1275, 0x9b6b, 0x4901, 0x87, 0xad, 0x70, 0xdf, 0x25, 0xba, 0xfa, 0x6e)

CART_WV2_INTERFACE(ICoreWebView2NavigationCompletedEventArgs, IUnknown, 3)
  CART_WV2_METHOD(3, get_IsSuccess, (BOOL* isSuccess))
  CART_WV2_METHOD(4, get_WebErrorStatus, (COREWEBVIEW2_WEB_ERROR_STATUS* webErrorStatus))
  CART_WV2_METHOD(5, get_NavigationId, (UINT64* navigationId))
CART_WV2_END(ICoreWebView2NavigationCompletedEventArgs, 6)
CART_WV2_IID(ICoreWebView2NavigationCompletedEventArgs, 0x30d68b7d, 0x20d9, 0x4752, 0xa9, 0xca, 0xec, 0x84, 0x48, 0xfb, 0xb5, 0xc1)

CART_WV2_INTERFACE(ICoreWebView2NewWindowRequestedEventArgs, IUnknown, 3)
  CART_WV2_METHOD(3, get_Uri, (LPWSTR* uri))
  CART_WV2_METHOD(4, put_NewWindow, (ICoreWebView2* newWindow))
  CART_WV2_METHOD(5, get_NewWindow, (ICoreWebView2** newWindow))
  CART_WV2_METHOD(6, put_Handled, (BOOL handled))
  CART_WV2_METHOD(7, get_Handled, (BOOL* handled))
  CART_WV2_METHOD(8, get_IsUserInitiated, (BOOL* isUserInitiated))
  CART_WV2_METHOD(9, GetDeferral, (ICoreWebView2Deferral** deferral))
  CART_WV2_METHOD(10, get_WindowFeatures, (ICoreWebView2WindowFeatures** value))
CART_WV2_END(ICoreWebView2NewWindowRequestedEventArgs, 11)
CART_WV2_IID(ICoreWebView2NewWindowRequestedEventArgs, 0x34acb11c, 0xfc37, 0x4418, 0x91, 0x32, 0xf9, 0xc2, 0x1d, 0x1e, 0xaf, 0xb9)

CART_WV2_INTERFACE(ICoreWebView2WebMessageReceivedEventArgs, IUnknown, 3)
  CART_WV2_METHOD(3, get_Source, (LPWSTR* value))
  CART_WV2_METHOD(4, get_WebMessageAsJson, (LPWSTR* value))
  CART_WV2_METHOD(5, TryGetWebMessageAsString, (LPWSTR* value))
CART_WV2_END(ICoreWebView2WebMessageReceivedEventArgs, 6)
CART_WV2_IID(ICoreWebView2WebMessageReceivedEventArgs, 0x0f99a40c, 0xe962, 0x4207, 0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49)

CART_WV2_INTERFACE(ICoreWebView2WebResourceRequestedEventArgs, IUnknown, 3)
  CART_WV2_METHOD(3, get_Request, (ICoreWebView2WebResourceRequest** request))
  CART_WV2_METHOD(4, get_Response, (ICoreWebView2WebResourceResponse** response))
  CART_WV2_METHOD(5, put_Response, (ICoreWebView2WebResourceResponse* response))
  CART_WV2_METHOD(6, GetDeferral, (ICoreWebView2Deferral** deferral))
  CART_WV2_METHOD(7, get_ResourceContext, (COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context))
CART_WV2_END(ICoreWebView2WebResourceRequestedEventArgs, 8)
CART_WV2_IID(ICoreWebView2WebResourceRequestedEventArgs, 0x453e667f, 0x12c7, 0x49d4, 0xbe, 0x6d, 0xdd, 0xbe, 0x79, 0x56, 0xf5, 0x7a)

CART_WV2_INTERFACE(ICoreWebView2WebResourceRequestedEventArgs2, ICoreWebView2WebResourceRequestedEventArgs, ICoreWebView2WebResourceRequestedEventArgs::kVtableSize)
  CART_WV2_METHOD(8, get_RequestedSourceKind, (COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS* value))
CART_WV2_END(ICoreWebView2WebResourceRequestedEventArgs2, 9)
CART_WV2_IID(ICoreWebView2WebResourceRequestedEventArgs2, 0x9c562c24, 0xb219, 0x4d7f, 0x92, 0xf6, 0xb1, 0x87, 0xfb, 0xba, 0xdd, 0x56)

CART_WV2_INTERFACE(ICoreWebView2WebResourceRequest, IUnknown, 3)
  CART_WV2_METHOD(3, get_Uri, (LPWSTR* uri))
  CART_WV2_METHOD(4, put_Uri, (LPCWSTR uri))
  CART_WV2_METHOD(5, get_Method, (LPWSTR* method))
  CART_WV2_METHOD(6, put_Method, (LPCWSTR method))
  CART_WV2_METHOD(7, get_Content, (IStream** content))
  CART_WV2_METHOD(8, put_Content, (IStream* content))
  CART_WV2_METHOD(9, get_Headers, (ICoreWebView2HttpRequestHeaders** headers))
CART_WV2_END(ICoreWebView2WebResourceRequest, 10)
CART_WV2_IID(ICoreWebView2WebResourceRequest, 0x97055cd4, 0x512c, 0x4264, 0x8b, 0x5f, 0xe3, 0xf4, 0x46, 0xce, 0xa6, 0xa5)

CART_WV2_INTERFACE(ICoreWebView2WebResourceResponse, IUnknown, 3)
  CART_WV2_METHOD(3, get_Content, (IStream** content))
  CART_WV2_METHOD(4, put_Content, (IStream* content))
  CART_WV2_METHOD(5, get_Headers, (ICoreWebView2HttpResponseHeaders** headers))
  CART_WV2_METHOD(6, get_StatusCode, (int* statusCode))
  CART_WV2_METHOD(7, put_StatusCode, (int statusCode))
  CART_WV2_METHOD(8, get_ReasonPhrase, (LPWSTR* reasonPhrase))
  CART_WV2_METHOD(9, put_ReasonPhrase, (LPCWSTR reasonPhrase))
CART_WV2_END(ICoreWebView2WebResourceResponse, 10)
CART_WV2_IID(ICoreWebView2WebResourceResponse, 0xaafcc94f, 0xfa27, 0x48fd, 0x97, 0xdf, 0x83, 0x0e, 0xf7, 0x5a, 0xae, 0xc9)

CART_WV2_INTERFACE(ICoreWebView2HttpRequestHeaders, IUnknown, 3)
  CART_WV2_METHOD(3, GetHeader, (LPCWSTR name, LPWSTR* value))
  CART_WV2_METHOD(4, GetHeaders, (LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** value))
  CART_WV2_METHOD(5, Contains, (LPCWSTR name, BOOL* value))
  CART_WV2_METHOD(6, SetHeader, (LPCWSTR name, LPCWSTR value))
  CART_WV2_METHOD(7, RemoveHeader, (LPCWSTR name))
  CART_WV2_METHOD(8, GetIterator, (ICoreWebView2HttpHeadersCollectionIterator** value))
CART_WV2_END(ICoreWebView2HttpRequestHeaders, 9)
CART_WV2_IID(ICoreWebView2HttpRequestHeaders, 0xe86cac0e, 0x5523, 0x465c, 0xb5, 0x36, 0x8f, 0xb9, 0xfc, 0x8c, 0x8c, 0x60)

CART_WV2_INTERFACE(ICoreWebView2HttpResponseHeaders, IUnknown, 3)
  CART_WV2_METHOD(3, AppendHeader, (LPCWSTR name, LPCWSTR value))
  CART_WV2_METHOD(4, Contains, (LPCWSTR name, BOOL* value))
  CART_WV2_METHOD(5, GetHeader, (LPCWSTR name, LPWSTR* value))
  CART_WV2_METHOD(6, GetHeaders, (LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** value))
  CART_WV2_METHOD(7, GetIterator, (ICoreWebView2HttpHeadersCollectionIterator** value))
CART_WV2_END(ICoreWebView2HttpResponseHeaders, 8)
CART_WV2_IID(ICoreWebView2HttpResponseHeaders, 0x03c5ff5a, 0x9b45, 0x4a88, 0x88, 0x1c, 0x89, 0xa9, 0xf3, 0x28, 0x61, 0x9c)

CART_WV2_INTERFACE(ICoreWebView2HttpHeadersCollectionIterator, IUnknown, 3)
  CART_WV2_METHOD(3, GetCurrentHeader, (LPWSTR* name, LPWSTR* value))
  CART_WV2_METHOD(4, get_HasCurrentHeader, (BOOL* hasCurrent))
  CART_WV2_METHOD(5, MoveNext, (BOOL* hasNext))
CART_WV2_END(ICoreWebView2HttpHeadersCollectionIterator, 6)
CART_WV2_IID(ICoreWebView2HttpHeadersCollectionIterator, 0x0702fc30, 0xf43b, 0x47bb, 0xab, 0x52, 0xa4, 0x2c, 0xb5, 0x52, 0xad, 0x9f)

CART_WV2_INTERFACE(ICoreWebView2Deferral, IUnknown, 3)
  CART_WV2_METHOD(3, Complete, ())
CART_WV2_END(ICoreWebView2Deferral, 4)
CART_WV2_IID(ICoreWebView2Deferral, 0xc10e7f7b, 0xb585, 0x46f0, 0xa6, 0x23, 0x8b, 0xef, 0xbf, 0x3e, 0x4e, 0xe0)

// ---- Handlers (program-implemented): IUnknown plus Invoke at slot 3; return S_OK.
// WindowCloseRequested and GotFocus/LostFocus pass a bare IUnknown* as args: nothing to query.
CART_WV2_INTERFACE(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, IUnknown, 3)
  CART_WV2_METHOD(3, Invoke, (HRESULT errorCode, ICoreWebView2Environment* result))
CART_WV2_END(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, 4)
CART_WV2_IID(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, 0x4e8a3389, 0xc9d8, 0x4bd2, 0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d)

CART_WV2_INTERFACE(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, IUnknown, 3)
  CART_WV2_METHOD(3, Invoke, (HRESULT errorCode, ICoreWebView2Controller* result))
CART_WV2_END(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, 4)
CART_WV2_IID(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, 0x6c4819f3, 0xc9b7, 0x4260, 0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c)

CART_WV2_INTERFACE(ICoreWebView2NavigationStartingEventHandler, IUnknown, 3)
  CART_WV2_METHOD(3, Invoke, (ICoreWebView2* sender, ICoreWebView2NavigationStartingEventArgs* args))
CART_WV2_END(ICoreWebView2NavigationStartingEventHandler, 4)
CART_WV2_IID(ICoreWebView2NavigationStartingEventHandler, 0x9adbe429, 0xf36d, 0x432b, 0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3)

CART_WV2_INTERFACE(ICoreWebView2ContentLoadingEventHandler, IUnknown, 3)
  CART_WV2_METHOD(3, Invoke, (ICoreWebView2* sender, ICoreWebView2ContentLoadingEventArgs* args))
CART_WV2_END(ICoreWebView2ContentLoadingEventHandler, 4)
CART_WV2_IID(ICoreWebView2ContentLoadingEventHandler, 0x364471e7, 0xf2be, 0x4910, 0xbd, 0xba, 0xd7, 0x20, 0x77, 0xd5, 0x1c, 0x4b)

// Same-document navigations (history API, fragments) change the source without a new document and
// without NavigationCompleted.
CART_WV2_INTERFACE(ICoreWebView2SourceChangedEventArgs, IUnknown, 3)
  CART_WV2_METHOD(3, get_IsNewDocument, (BOOL* value))
CART_WV2_END(ICoreWebView2SourceChangedEventArgs, 4)
CART_WV2_IID(ICoreWebView2SourceChangedEventArgs, 0x31e0e545, 0x1dba, 0x4266, 0x89, 0x14, 0xf6, 0x38, 0x48, 0xa1, 0xf7, 0xd7)

CART_WV2_INTERFACE(ICoreWebView2SourceChangedEventHandler, IUnknown, 3)
  CART_WV2_METHOD(3, Invoke, (ICoreWebView2* sender, ICoreWebView2SourceChangedEventArgs* args))
CART_WV2_END(ICoreWebView2SourceChangedEventHandler, 4)
CART_WV2_IID(ICoreWebView2SourceChangedEventHandler, 0x3c067f9f, 0x5388, 0x4772, 0x8b, 0x48, 0x79, 0xf7, 0xef, 0x1a, 0xb3, 0x7c)

CART_WV2_INTERFACE(ICoreWebView2NavigationCompletedEventHandler, IUnknown, 3)
  CART_WV2_METHOD(3, Invoke, (ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args))
CART_WV2_END(ICoreWebView2NavigationCompletedEventHandler, 4)
CART_WV2_IID(ICoreWebView2NavigationCompletedEventHandler, 0xd33a35bf, 0x1c49, 0x4f98, 0x93, 0xab, 0x00, 0x6e, 0x05, 0x33, 0xfe, 0x1c)

CART_WV2_INTERFACE(ICoreWebView2NewWindowRequestedEventHandler, IUnknown, 3)
  CART_WV2_METHOD(3, Invoke, (ICoreWebView2* sender, ICoreWebView2NewWindowRequestedEventArgs* args))
CART_WV2_END(ICoreWebView2NewWindowRequestedEventHandler, 4)
CART_WV2_IID(ICoreWebView2NewWindowRequestedEventHandler, 0xd4c185fe, 0xc81c, 0x4989, 0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51)

CART_WV2_INTERFACE(ICoreWebView2WindowCloseRequestedEventHandler, IUnknown, 3)
  CART_WV2_METHOD(3, Invoke, (ICoreWebView2* sender, IUnknown* args))
CART_WV2_END(ICoreWebView2WindowCloseRequestedEventHandler, 4)
CART_WV2_IID(ICoreWebView2WindowCloseRequestedEventHandler, 0x5c19e9e0, 0x092f, 0x486b, 0xaf, 0xfa, 0xca, 0x82, 0x31, 0x91, 0x30, 0x39)

CART_WV2_INTERFACE(ICoreWebView2WebMessageReceivedEventHandler, IUnknown, 3)
  CART_WV2_METHOD(3, Invoke, (ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args))
CART_WV2_END(ICoreWebView2WebMessageReceivedEventHandler, 4)
CART_WV2_IID(ICoreWebView2WebMessageReceivedEventHandler, 0x57213f19, 0x00e6, 0x49fa, 0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2)

CART_WV2_INTERFACE(ICoreWebView2WebResourceRequestedEventHandler, IUnknown, 3)
  CART_WV2_METHOD(3, Invoke, (ICoreWebView2* sender, ICoreWebView2WebResourceRequestedEventArgs* args))
CART_WV2_END(ICoreWebView2WebResourceRequestedEventHandler, 4)
CART_WV2_IID(ICoreWebView2WebResourceRequestedEventHandler, 0xab00b74c, 0x15f1, 0x4646, 0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71)

// The IIDs of the two key interfaces are not needed to call them (the runtime hands the args over
// and calls the handler through the pointer it was given); they are the SDK's, for QueryInterface.
CART_WV2_INTERFACE(ICoreWebView2AcceleratorKeyPressedEventArgs, IUnknown, 3)
  CART_WV2_METHOD(3, get_KeyEventKind, (COREWEBVIEW2_KEY_EVENT_KIND* keyEventKind))
  CART_WV2_METHOD(4, get_VirtualKey, (UINT* virtualKey))
  CART_WV2_METHOD(5, get_KeyEventLParam, (INT* lParam))
  CART_WV2_UNUSED(6)
  CART_WV2_UNUSED(7)
  CART_WV2_METHOD(8, put_Handled, (BOOL handled))
CART_WV2_END(ICoreWebView2AcceleratorKeyPressedEventArgs, 9)
CART_WV2_IID(ICoreWebView2AcceleratorKeyPressedEventArgs, 0x9f760f8a, 0xfb79, 0x42be, 0x99, 0x90, 0x7b, 0x56, 0x90, 0x0f, 0xa9, 0xc7)

CART_WV2_INTERFACE(ICoreWebView2AcceleratorKeyPressedEventHandler, IUnknown, 3)
  CART_WV2_METHOD(3, Invoke, (ICoreWebView2Controller* sender, ICoreWebView2AcceleratorKeyPressedEventArgs* args))
CART_WV2_END(ICoreWebView2AcceleratorKeyPressedEventHandler, 4)
CART_WV2_IID(ICoreWebView2AcceleratorKeyPressedEventHandler, 0xb29c7e28, 0xfa79, 0x41a8, 0x8e, 0x44, 0x65, 0x81, 0x1c, 0x76, 0xdc, 0xb2)

CART_WV2_INTERFACE(ICoreWebView2FocusChangedEventHandler, IUnknown, 3)
  CART_WV2_METHOD(3, Invoke, (ICoreWebView2Controller* sender, IUnknown* args))
CART_WV2_END(ICoreWebView2FocusChangedEventHandler, 4)
CART_WV2_IID(ICoreWebView2FocusChangedEventHandler, 0x05ea24bd, 0x6452, 0x4926, 0x90, 0x14, 0x4b, 0x82, 0xb4, 0x98, 0x13, 0x5d)

CART_WV2_INTERFACE(ICoreWebView2ExecuteScriptCompletedHandler, IUnknown, 3)
  CART_WV2_METHOD(3, Invoke, (HRESULT errorCode, LPCWSTR result))
CART_WV2_END(ICoreWebView2ExecuteScriptCompletedHandler, 4)
CART_WV2_IID(ICoreWebView2ExecuteScriptCompletedHandler, 0x49511172, 0xcc67, 0x4bca, 0x99, 0x23, 0x13, 0x71, 0x12, 0xf4, 0xc4, 0xcc)

CART_WV2_INTERFACE(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, IUnknown, 3)
  CART_WV2_METHOD(3, Invoke, (HRESULT errorCode, LPCWSTR result))
CART_WV2_END(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, 4)
CART_WV2_IID(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, 0xb99369f3, 0x9b11, 0x47b5, 0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17)
// The handler's IID is not in the facts table; it is the SDK IDL's
// {FA504257-A216-4911-A860-FE8825712861}. The runtime calls Invoke on the pointer it is given.
CART_WV2_INTERFACE(ICoreWebView2BrowserProcessExitedEventHandler, IUnknown, 3)
  CART_WV2_METHOD(3, Invoke, (ICoreWebView2Environment* sender, ICoreWebView2BrowserProcessExitedEventArgs* args))
CART_WV2_END(ICoreWebView2BrowserProcessExitedEventHandler, 4)
CART_WV2_IID(ICoreWebView2BrowserProcessExitedEventHandler, 0xfa504257, 0xa216, 0x4911, 0xa8, 0x60, 0xfe, 0x88, 0x25, 0x71, 0x28, 0x61)

CART_WV2_INTERFACE(ICoreWebView2ProcessFailedEventArgs, IUnknown, 3)
  CART_WV2_METHOD(3, get_ProcessFailedKind, (COREWEBVIEW2_PROCESS_FAILED_KIND* kind))
CART_WV2_END(ICoreWebView2ProcessFailedEventArgs, 4)
CART_WV2_IID(ICoreWebView2ProcessFailedEventArgs, 0x8155a9a4, 0x1474, 0x4a86, 0x8c, 0xae, 0x15, 0x1b, 0x0f, 0xa6, 0xb8, 0xca)

CART_WV2_INTERFACE(ICoreWebView2ProcessFailedEventArgs2, ICoreWebView2ProcessFailedEventArgs, ICoreWebView2ProcessFailedEventArgs::kVtableSize)
  CART_WV2_METHOD(4, get_Reason, (COREWEBVIEW2_PROCESS_FAILED_REASON* reason))
  CART_WV2_METHOD(5, get_ExitCode, (int* exitCode))
  CART_WV2_UNUSED(6)
  CART_WV2_UNUSED(7)
CART_WV2_END(ICoreWebView2ProcessFailedEventArgs2, 8)
CART_WV2_IID(ICoreWebView2ProcessFailedEventArgs2, 0x4dab9422, 0x46fa, 0x4c3e, 0xa5, 0xd2, 0x41, 0xd2, 0x07, 0x1d, 0x36, 0x80)

CART_WV2_INTERFACE(ICoreWebView2ProcessFailedEventHandler, IUnknown, 3)
  CART_WV2_METHOD(3, Invoke, (ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args))
CART_WV2_END(ICoreWebView2ProcessFailedEventHandler, 4)
CART_WV2_IID(ICoreWebView2ProcessFailedEventHandler, 0x79e0aea4, 0x990b, 0x42d9, 0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1)

CART_WV2_INTERFACE(ICoreWebView2NewBrowserVersionAvailableEventHandler, IUnknown, 3)
  CART_WV2_METHOD(3, Invoke, (ICoreWebView2Environment* sender, IUnknown* args))
CART_WV2_END(ICoreWebView2NewBrowserVersionAvailableEventHandler, 4)
CART_WV2_IID(ICoreWebView2NewBrowserVersionAvailableEventHandler, 0xf9a2976e, 0xd34e, 0x44fc, 0xad, 0xee, 0x81, 0xb6, 0xb5, 0x7c, 0xa9, 0x14)

#undef CART_WV2_INTERFACE
#undef CART_WV2_SLOT_CHECK
#undef CART_WV2_METHOD
#undef CART_WV2_UNUSED
#undef CART_WV2_END
#undef CART_WV2_IID
