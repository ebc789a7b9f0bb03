// Web-resource requests that reach the program through its filters, the responses it answers
// with, header collections and iterators, and deferrals.
#include <shlwapi.h>

#include <algorithm>
#include <cwctype>

#include "dispatcher.hpp"
#include "runtime.hpp"

namespace fake {

namespace {

// Header names compare ordinally and ignoring case, so "Content-Type" and "content-type" are the
// same name; the length test turns away unequal lengths before the call.
bool same_name(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() &&
         CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
             CSTR_EQUAL;
}

// Order and duplicates are kept, each header as a two-element [name, value] array, which
// response_header later reads back by index.
Json headers_json(const Headers& h) {
  Json list = Json::array();
  for (const auto& [name, value] : h) list.push_back(Json::array({utf8(name), utf8(value)}));
  return list;
}

// Reads what is left in a stream the program handed over.
Json body_json(IStream* s) {
  // Reads from the stream's current position to its end in 4096-byte chunks, stopping at a failed
  // Read or a zero-byte read; bytes handed back by a failing Read are still kept. Valid UTF-8
  // lands in "body"; anything else sets "body" to null and puts the bytes in "bodyBase64". A null
  // stream gives {"body": null}. Reading moves the stream's position, so a second call sees only
  // what is left.
  Json body = Json::object();
  if (!s) {
    body["body"] = nullptr;
    return body;
  }
  std::string bytes;
  char buf[4096];
  for (;;) {
    ULONG got = 0;
    HRESULT hr = s->Read(buf, sizeof(buf), &got);
    bytes.append(buf, got);
    if (FAILED(hr) || got == 0) break;
  }
  if (valid_utf8(bytes)) {
    body["body"] = bytes;
  } else {
    body["body"] = nullptr;
    body["bodyBase64"] = base64(bytes);
  }
  return body;
}

// ---- deferrals -------------------------------------------------------------------------------

HRESULT complete(Deferral* d) {
  // A second Complete is logged and refused without touching the owner's count, so outstanding
  // never drops below the number of deferrals still open.
  if (d->completed) {
    // "Complete should only be run once for each deferral taken."
    log_error("a deferral was completed twice");
    return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  }
  d->completed = true;
  // The reference keeps the owner alive until the posted task runs; the decrement and the possible
  // finish happen there, not inside the program's call to Complete.
  Ref<Deferrable> owner = d->owner;
  post([owner] {
    --owner->outstanding;
    owner->maybe_finish();
  });
  return S_OK;
}

const void* const* deferral_vtable() {
  return vtable<"ICoreWebView2Deferral",
                Bind<"ICoreWebView2Deferral", "Complete", &complete>>();
}

// A deferral released without Complete is counted as completed at once, here rather than through
// post, so the owner's finish can still run. The owner reference is dropped whether or not
// Complete was called.
void deferral_cleanup(Object* o) {
  auto* d = static_cast<Deferral*>(o);
  if (!d->completed && d->owner) {
    log_error("a deferral was released without Complete");
    d->completed = true;
    --d->owner->outstanding;
    d->owner->maybe_finish();
  }
  d->owner = {};
}

// ---- headers -----------------------------------------------------------------------------------

HeaderIterator* make_iterator(Headers items) {
  // The iterator owns its own copy of the items, so later edits to a header list do not change
  // what an existing iterator walks over.
  auto* it = create<HeaderIterator>(kHeaderIterator);
  it->items = std::move(items);
  return it;
}

// Returns the first header whose name matches, ignoring case; later entries of the same name are
// reachable only through GetHeaders. No match gives ERROR_NOT_FOUND with *out left null.
HRESULT get_header(HeaderList* h, const wchar_t* name, wchar_t** out) {
  if (!name || !out) return E_POINTER;
  *out = nullptr;
  for (const auto& [n, v] : *h->headers)
    if (same_name(n, name)) return out_string(out, v);
  return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
}

// Collects every matching header in list order, e.g. two "Set-Cookie" entries give an iterator
// over two; no match still succeeds, with an empty iterator.
HRESULT get_headers(HeaderList* h, const wchar_t* name, HeaderIterator** out) {
  if (!name || !out) return E_POINTER;
  Headers matching;
  for (const auto& hv : *h->headers)
    if (same_name(hv.first, name)) matching.push_back(hv);
  *out = make_iterator(std::move(matching));
  return S_OK;
}

HRESULT contains(HeaderList* h, const wchar_t* name, BOOL* out) {
  if (!name || !out) return E_POINTER;
  *out = FALSE;
  for (const auto& hv : *h->headers)
    if (same_name(hv.first, name)) *out = TRUE;
  return S_OK;
}

// Replaces rather than edits: every entry with that name, in any case, is removed and one new
// entry is appended, so the header moves to the end of the order.
HRESULT set_header(HeaderList* h, const wchar_t* name, const wchar_t* value) {
  if (!name || !value) return E_INVALIDARG;
  std::erase_if(*h->headers, [&](const auto& hv) { return same_name(hv.first, name); });
  h->headers->emplace_back(name, value);
  return S_OK;
}

// Removing a name that is not there is not an error.
HRESULT remove_header(HeaderList* h, const wchar_t* name) {
  if (!name) return E_INVALIDARG;
  std::erase_if(*h->headers, [&](const auto& hv) { return same_name(hv.first, name); });
  return S_OK;
}

// Unlike SetHeader, existing entries of the same name stay, so a name can appear several times.
HRESULT append_header(HeaderList* h, const wchar_t* name, const wchar_t* value) {
  if (!name || !value) return E_INVALIDARG;
  h->headers->emplace_back(name, value);
  return S_OK;
}

// The iterator walks a snapshot of the list as it is now.
HRESULT get_iterator(HeaderList* h, HeaderIterator** out) {
  if (!out) return E_POINTER;
  *out = make_iterator(*h->headers);
  return S_OK;
}

// Request headers can be changed with SetHeader and RemoveHeader, response headers only grow
// through AppendHeader; both share the read methods above over the same HeaderList.
const void* const* request_headers_vtable() {
  return vtable<"ICoreWebView2HttpRequestHeaders",
                Bind<"ICoreWebView2HttpRequestHeaders", "GetHeader", &get_header>,
                Bind<"ICoreWebView2HttpRequestHeaders", "GetHeaders", &get_headers>,
                Bind<"ICoreWebView2HttpRequestHeaders", "Contains", &contains>,
                Bind<"ICoreWebView2HttpRequestHeaders", "SetHeader", &set_header>,
                Bind<"ICoreWebView2HttpRequestHeaders", "RemoveHeader", &remove_header>,
                Bind<"ICoreWebView2HttpRequestHeaders", "GetIterator", &get_iterator>>();
}

const void* const* response_headers_vtable() {
  return vtable<"ICoreWebView2HttpResponseHeaders",
                Bind<"ICoreWebView2HttpResponseHeaders", "AppendHeader", &append_header>,
                Bind<"ICoreWebView2HttpResponseHeaders", "Contains", &contains>,
                Bind<"ICoreWebView2HttpResponseHeaders", "GetHeader", &get_header>,
                Bind<"ICoreWebView2HttpResponseHeaders", "GetHeaders", &get_headers>,
                Bind<"ICoreWebView2HttpResponseHeaders", "GetIterator", &get_iterator>>();
}

// Hands out fresh copies of name and value for the caller to free; past the end it returns
// ERROR_NO_MORE_ITEMS with both outputs null.
HRESULT current_header(HeaderIterator* it, wchar_t** name, wchar_t** value) {
  if (!name || !value) return E_POINTER;
  *name = *value = nullptr;
  if (it->index >= it->items.size()) return HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS);
  *name = cotask_copy(it->items[it->index].first);
  *value = cotask_copy(it->items[it->index].second);
  return S_OK;
}

HRESULT has_current(HeaderIterator* it, BOOL* out) {
  if (!out) return E_POINTER;
  *out = it->index < it->items.size();
  return S_OK;
}

// The index stops at the item count, so extra calls do no harm: with two headers the first
// MoveNext gives TRUE (index 1), the second FALSE (index 2), and any later call FALSE again.
HRESULT move_next(HeaderIterator* it, BOOL* out) {
  if (!out) return E_POINTER;
  if (it->index < it->items.size()) ++it->index;
  *out = it->index < it->items.size();
  return S_OK;
}

const void* const* iterator_vtable() {
  return vtable<"ICoreWebView2HttpHeadersCollectionIterator",
                Bind<"ICoreWebView2HttpHeadersCollectionIterator", "GetCurrentHeader", &current_header>,
                Bind<"ICoreWebView2HttpHeadersCollectionIterator", "get_HasCurrentHeader", &has_current>,
                Bind<"ICoreWebView2HttpHeadersCollectionIterator", "MoveNext", &move_next>>();
}

// ---- request and response ------------------------------------------------------------------------

HRESULT get_content(Message* m, IStream** out) {
  // Hands out the message's own stream with an added reference, not a copy, so reading it moves
  // the position a later read, such as body_json's, starts from. fail_content makes the getter
  // fail on purpose.
  if (!out) return E_POINTER;
  *out = nullptr;
  if (m->fail_content) return E_FAIL;
  if (m->content) m->content->AddRef();
  *out = m->content;
  return S_OK;
}

HRESULT put_content(Message* m, IStream* s) {
  // AddRef comes before Release so that putting the stream the message already holds does not free
  // it in between; a null stream clears the content.
  if (s) s->AddRef();
  if (m->content) m->content->Release();
  m->content = s;
  return S_OK;
}

void message_cleanup(Object* o) {
  auto* m = static_cast<Message*>(o);
  if (m->content) m->content->Release();
  m->content = nullptr;
}

template <const Kind& K>
HRESULT message_headers(Message* m, HeaderList** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (m->fail_headers) return E_FAIL;
  *out = create_headers(K, m->headers);
  return S_OK;
}

const void* const* request_vtable() {
  return vtable<"ICoreWebView2WebResourceRequest",
                Bind<"ICoreWebView2WebResourceRequest", "get_Content", &get_content>,
                Bind<"ICoreWebView2WebResourceRequest", "put_Content", &put_content>,
                Bind<"ICoreWebView2WebResourceRequest", "get_Headers", &message_headers<kRequestHeaders>>>();
}


const void* const* response_vtable() {
  return vtable<"ICoreWebView2WebResourceResponse",
                Bind<"ICoreWebView2WebResourceResponse", "get_Content", &get_content>,
                Bind<"ICoreWebView2WebResourceResponse", "put_Content", &put_content>,
                Bind<"ICoreWebView2WebResourceResponse", "get_Headers", &message_headers<kResponseHeaders>>>();
}

// ---- the event's arguments -----------------------------------------------------------------------

HRESULT args_request(WebResourceRequestedArgs* a, Request** out) {
  if (!out) return E_POINTER;
  *out = a->request.share();
  return S_OK;
}

HRESULT args_response(WebResourceRequestedArgs* a, Response** out) {
  if (!out) return E_POINTER;
  *out = a->response.share();
  return S_OK;
}

HRESULT args_put_response(WebResourceRequestedArgs* a, Unk* response) {
  // A null response is accepted and clears the answer; a non-null one must be a Response made by
  // this fake, otherwise the current response stays and E_INVALIDARG is returned.
  if (response && !ours<Response>(response, kResponse)) {
    log_error("put_Response with an object the environment did not create");
    return E_INVALIDARG;
  }
  a->response = Ref<Response>(ours<Response>(response, kResponse));
  return S_OK;
}

// The args are the Deferrable, so a deferral taken here holds back the outcome that
// handlers_returned waits for.
HRESULT args_deferral(WebResourceRequestedArgs* a, Deferral** out) { return make_deferral(a, out); }

const void* const* resource_args_vtable() {
  return vtable<"ICoreWebView2WebResourceRequestedEventArgs2",
                Bind<"ICoreWebView2WebResourceRequestedEventArgs", "get_Request", &args_request>,
                Bind<"ICoreWebView2WebResourceRequestedEventArgs", "get_Response", &args_response>,
                Bind<"ICoreWebView2WebResourceRequestedEventArgs", "put_Response", &args_put_response>,
                Bind<"ICoreWebView2WebResourceRequestedEventArgs", "GetDeferral", &args_deferral>>();
}

void resource_args_cleanup(Object* o) {
  auto* a = static_cast<WebResourceRequestedArgs*>(o);
  a->request = {};
  a->response = {};
}

// Flattens a response for the log: status, reason, parsed headers, raw header text, and
// body_json's fields merged at the top level. It reads the rest of the content stream, so that
// content is used up.
Json response_json(Response* r) {
  if (!r) return nullptr;
  Json j{{"statusCode", r->get<std::int64_t>("StatusCode")},
         {"reasonPhrase", string_property(r, "ReasonPhrase")},
         {"headers", headers_json(*r->headers)},
         {"rawHeaders", utf8(r->raw_headers)}};
  Json body = body_json(r->content);
  for (auto& [k, v] : body.items()) j[k] = v;
  return j;
}

}  // namespace

// Each Kind ties a type name and interface to a vtable and a cleanup; the header and iterator
// kinds need no cleanup, as they hold their data in a shared_ptr or by value.
const Kind kDeferral{"Deferral", "ICoreWebView2Deferral", deferral_vtable, deferral_cleanup};
const Kind kRequestHeaders{"HttpRequestHeaders", "ICoreWebView2HttpRequestHeaders", request_headers_vtable, nullptr};
const Kind kResponseHeaders{"HttpResponseHeaders", "ICoreWebView2HttpResponseHeaders", response_headers_vtable, nullptr};
const Kind kHeaderIterator{"HttpHeadersCollectionIterator", "ICoreWebView2HttpHeadersCollectionIterator",
                           iterator_vtable, nullptr};
const Kind kRequest{"WebResourceRequest", "ICoreWebView2WebResourceRequest", request_vtable, message_cleanup};
const Kind kResponse{"WebResourceResponse", "ICoreWebView2WebResourceResponse", response_vtable, message_cleanup};
const Kind kWebResourceRequestedArgs{"WebResourceRequestedEventArgs", "ICoreWebView2WebResourceRequestedEventArgs2",
                                     resource_args_vtable, resource_args_cleanup};

// Called once the event's handlers have returned: finish runs at once when no deferral is open,
// otherwise when the last one is completed.
void Deferrable::handlers_returned(std::function<void()> then) {
  finish = std::move(then);
  handlers_done = true;
  maybe_finish();
}

// finish runs at most once: it needs the handlers to have returned and outstanding at zero, and
// finished turns every later call away; clearing finish releases what it captured.
void Deferrable::maybe_finish() {
  if (finished || !handlers_done || outstanding > 0) return;
  finished = true;
  if (finish) finish();
  finish = nullptr;
}

// A deferral taken after finishing could delay nothing, so it is refused. deferred stays true
// after the deferral completes, recording that the program deferred at all.
HRESULT make_deferral(Deferrable* owner, Deferral** out) {
  if (!out) return E_POINTER;
  if (owner->finished) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  auto* d = create<Deferral>(kDeferral);
  d->owner = Ref<Deferrable>(owner);
  ++owner->outstanding;
  owner->deferred = true;
  *out = d;
  return S_OK;
}

HeaderList* create_headers(const Kind& kind, std::shared_ptr<Headers> headers) {
  auto* h = create<HeaderList>(kind);
  h->headers = std::move(headers);
  return h;
}

// The response takes its own reference on the stream; a null reason is stored as an empty optional
// and a null header text as an empty one.
Response* create_response(IStream* content, int status, const wchar_t* reason, const wchar_t* headers) {
  auto* r = create<Response>(kResponse);
  if (content) content->AddRef();
  r->content = content;
  r->set("StatusCode", static_cast<std::int64_t>(status));
  r->set("ReasonPhrase", reason ? std::optional<std::wstring>(reason) : std::nullopt);
  r->raw_headers = headers ? headers : L"";
  // "Name: value" lines separated by CRLF (a bare LF is taken too).
  std::wstring_view rest = r->raw_headers;
  // Example: "A: 1\r\nB" gives ("A", "1") and ("B", ""). The CR is cut, only spaces after the
  // colon are skipped, a line without a colon becomes a name with an empty value, and blank lines
  // are skipped.
  while (!rest.empty()) {
    size_t end = rest.find(L'\n');
    std::wstring_view line = rest.substr(0, end);
    rest = end == std::wstring_view::npos ? std::wstring_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == L'\r') line.remove_suffix(1);
    if (line.empty()) continue;
    size_t colon = line.find(L':');
    std::wstring_view name = line.substr(0, colon);
    std::wstring_view value = colon == std::wstring_view::npos ? std::wstring_view() : line.substr(colon + 1);
    while (!value.empty() && value.front() == L' ') value.remove_prefix(1);
    r->headers->emplace_back(std::wstring(name), std::wstring(value));
  }
  return r;
}

// Matching is case-sensitive and greedy with backtracking to the last '*' seen.
bool wildcard_match(std::wstring_view p, std::wstring_view t) {
  // '*' matches any run of characters; everything else matches itself.
  size_t pi = 0, ti = 0, star = std::wstring_view::npos, mark = 0;
  while (ti < t.size()) {
    if (pi < p.size() && p[pi] == L'*') {
      star = pi++;
      mark = ti;
    } else if (pi < p.size() && p[pi] == t[ti]) {
      ++pi;
      ++ti;
    } else if (star != std::wstring_view::npos) {
      // The last star takes one more text character and matching resumes after it. Example
      // p="a*c", t="abc": 'a' matches, '*' sets mark=1, 'c' fails on 'b', so ti becomes 2 and 'c'
      // matches 'c'.
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == L'*') ++pi;
  // Trailing stars match empty text, so "a*" matches "a".
  return pi == p.size();
}

void request_resource(WebView* wv, PlannedRequest plan, std::function<void()> done,
                      std::function<void(const Json&)> outcome) {
  // Only the first filter in registration order counts; a filter context of 0 matches any request
  // context, and source_kinds is tested as a bit mask against the request's kind.
  const Filter* match = nullptr;
  for (const auto& f : wv->filters) {
    if (wildcard_match(f.uri, plan.uri) && (f.context == 0 || f.context == plan.context) &&
        (f.source_kinds & plan.source_kind)) {
      match = &f;
      break;
    }
  }
  Json line{{"event", "WebResourceRequested"}, {"uri", utf8(plan.uri)}, {"method", utf8(plan.method)}};
  // An unmatched request is logged and reported to outcome at once, then done runs.
  if (!match) {
    line["matched"] = false;  // the runtime would fetch it from the network
    log_line(line);
    if (outcome) outcome(line);
    return done();
  }
  line["matched"] = true;
  line["filter"] = utf8(match->uri);

  Ref<Request> request(create<Request>(kRequest), false);
  request->set("Uri", std::optional<std::wstring>(plan.uri));
  request->set("Method", std::optional<std::wstring>(plan.method));
  *request->headers = plan.headers;
  if (!plan.no_content)
    request->content = SHCreateMemStream(reinterpret_cast<const BYTE*>(plan.body.data()), static_cast<UINT>(plan.body.size()));
  // plan.fail chooses which getter fails on purpose; any other non-empty value is reported and
  // otherwise ignored.
  request->fail_headers = plan.fail == "headers";
  request->fail_content = plan.fail == "body";
  if (!plan.fail.empty() && !request->fail_headers && !request->fail_content)
    log_error("FAKE_WEBVIEW2_SCRIPT: fail is \"headers\" or \"body\"");

  Ref<WebResourceRequestedArgs> args(create<WebResourceRequestedArgs>(kWebResourceRequestedArgs), false);
  args->request = request;
  args->set("ResourceContext", static_cast<std::int64_t>(plan.context));
  args->set("RequestedSourceKind", static_cast<std::int64_t>(plan.source_kind));
  WebResourceRequestedArgs* a = args.get();
  // The handlers run now and their count goes into the line; the remaining fields are filled in
  // when finish runs, at once without deferrals, otherwise after the last Complete.
  line["handlers"] = wv->events.raise<"ICoreWebView2WebResourceRequestedEventHandler">("WebResourceRequested", wv, a);
  a->handlers_returned([a, line, outcome]() mutable {
    line["deferred"] = a->deferred;
    line["response"] = response_json(a->response.get());
    // Without a response an http(s) request "will continue as normal" (to the network); what a
    // custom-scheme one does is not documented. Not an error: the test decides.
    line["unanswered"] = !a->response;
    log_line(line);
    if (outcome) outcome(line);
  });
  // done runs as soon as the handlers have returned, deferred or not, so the caller can move on
  // while the outcome is pending; without deferrals the outcome is already logged by this point.
  done();
}

namespace {

std::wstring lower(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(towlower(c));
  return s;
}

std::wstring trimmed(std::wstring_view s) {
  while (!s.empty() && (s.front() == L' ' || s.front() == L'\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == L' ' || s.back() == L'\t')) s.remove_suffix(1);
  return std::wstring(s);
}

// Items are trimmed of spaces and tabs and empty ones dropped, e.g. " a, ,b " gives ["a", "b"].
std::vector<std::wstring> comma_list(std::wstring_view s) {
  std::vector<std::wstring> out;
  while (true) {
    size_t comma = s.find(L',');
    std::wstring item = trimmed(s.substr(0, comma));
    if (!item.empty()) out.push_back(item);
    if (comma == std::wstring_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  return out;
}

// A CORS-safelisted request header needs no preflight (the Fetch standard's list; Content-Type only
// with the three form types).
bool safelisted(const std::wstring& name, const std::wstring& value) {
  std::wstring n = lower(name);
  if (n == L"accept" || n == L"accept-language" || n == L"content-language") return true;
  if (n != L"content-type") return false;
  // The essence is the text before ';', trimmed and lower-cased: "Text/Plain; charset=utf-8" gives
  // "text/plain", which is safelisted.
  std::wstring essence = lower(trimmed(std::wstring_view(value).substr(0, value.find(L';'))));
  return essence == L"application/x-www-form-urlencoded" || essence == L"multipart/form-data" ||
         essence == L"text/plain";
}

// The value of a header of the logged response (["name", "value"] pairs), or null.
std::optional<std::wstring> response_header(const Json& response, std::wstring_view name) {
  if (!response.is_object()) return std::nullopt;
  for (const auto& pair : response["headers"])
    if (same_name(wide(pair[0].get<std::string>()), name)) return wide(pair[1].get<std::string>());
  return std::nullopt;
}

// Chromium's check of a preflight's answer for a POST with the non-safelisted `requested`
// headers: an empty text when it passed, else why not.
std::string preflight_failure(const Json& line, const std::wstring& origin, const std::vector<std::wstring>& requested) {
  // Checks run in this order and the first failing one is the reason: no filter, no response, a
  // status outside 200..299, a missing or different Access-Control-Allow-Origin ("*" passes), then
  // each requested header.
  if (!line.value("matched", false)) return "the preflight reached no filter of the program (it went to the network)";
  const Json& response = line["response"];
  if (!response.is_object()) return "the program set no response for the preflight";
  std::int64_t status = response.value("statusCode", std::int64_t{0});
  if (status < 200 || status > 299) return "the preflight's status " + std::to_string(status) + " is not 2xx";
  auto allow_origin = response_header(response, L"Access-Control-Allow-Origin");
  if (!allow_origin) return "the preflight's answer has no Access-Control-Allow-Origin";
  if (*allow_origin != L"*" && *allow_origin != origin)
    return "Access-Control-Allow-Origin " + utf8(*allow_origin) + " is not the page's origin " + utf8(origin);
  std::vector<std::wstring> allowed;
  if (auto h = response_header(response, L"Access-Control-Allow-Headers"))
    for (auto& name : comma_list(*h)) allowed.push_back(lower(name));
  // Example: Allow-Headers "X-A, *" with requested ["authorization", "x-a"]: x-a is named, but
  // authorization fails because it is not named. Both sides are compared lower-cased.
  bool wildcard = std::find(allowed.begin(), allowed.end(), L"*") != allowed.end();
  for (const auto& name : requested) {
    // The wildcard does not cover Authorization, which must be named.
    bool ok = std::find(allowed.begin(), allowed.end(), name) != allowed.end() || (wildcard && name != L"authorization");
    if (!ok) return "request header " + utf8(name) + " is not allowed by Access-Control-Allow-Headers";
  }
  // POST is a CORS-safelisted method: Access-Control-Allow-Methods need not name it.
  return {};
}

// Both fields are null when the program set no response.
Json preflight_json(const Json& line) {
  const Json& response = line.value("response", Json());
  if (!response.is_object()) return Json{{"status", nullptr}, {"headers", nullptr}};
  return Json{{"status", response["statusCode"]}, {"headers", response["headers"]}};
}

}  // namespace

// Example: headers X-B, x-a, X-A and Accept give "x-a,x-b": Accept is safelisted and the two
// spellings of x-a fold into one after lower-casing and sorting.
void fetch(WebView* wv, PlannedFetch plan, std::function<void()> done) {
  // The non-safelisted header names, lower-cased, sorted and comma-joined, as Chromium sends them.
  std::vector<std::wstring> requested;
  for (const auto& [name, value] : plan.headers)
    if (!safelisted(name, value)) requested.push_back(lower(name));
  std::sort(requested.begin(), requested.end());
  requested.erase(std::unique(requested.begin(), requested.end()), requested.end());
  std::wstring joined;
  for (const auto& name : requested) joined += (joined.empty() ? L"" : L",") + name;

  // The preflight has no body; Origin goes only with send_origin, and
  // Access-Control-Request-Headers only when some header is not safelisted.
  PlannedRequest preflight;
  preflight.method = L"OPTIONS";
  preflight.uri = plan.uri;
  if (plan.send_origin) preflight.headers.emplace_back(L"Origin", plan.origin);
  preflight.headers.emplace_back(L"Access-Control-Request-Method", L"POST");
  if (!joined.empty()) preflight.headers.emplace_back(L"Access-Control-Request-Headers", joined);
  preflight.no_content = true;

  // The callbacks run after this function returns, so keep holds the web view for them.
  Ref<WebView> keep(wv);
  auto after_preflight = [keep, plan, requested, done](const Json& line) {
    Json report{{"event", "fetch"}, {"uri", utf8(plan.uri)}, {"preflight", preflight_json(line)}};
    std::string failure = preflight_failure(line, plan.origin, requested);
    report["passed"] = failure.empty();
    report["reason"] = failure.empty() ? Json(nullptr) : Json(failure);
    WebView* wv = keep.get();
    // Even a passed preflight sends no POST when the web view has died or closed in the meantime.
    if (!failure.empty() || wv->dead || wv->closed) {
      // The page's fetch rejects with a TypeError; the POST is never sent.
      report["response"] = nullptr;
      log_line(report);
      return post(done);
    }
    PlannedRequest request;
    request.method = L"POST";
    request.uri = plan.uri;
    request.headers = plan.headers;
    if (plan.send_origin) request.headers.emplace_back(L"Origin", plan.origin);
    request.body = plan.body;
    // The body goes out as a stream only with body_stream; otherwise the POST has no content even
    // when plan.body holds text.
    request.no_content = !plan.body_stream;
    post([keep, request, report, done] {
      // The POST's own done is empty; the fetch's done is posted only after the POST's outcome,
      // including any deferrals, was logged.
      request_resource(keep.get(), request, [] {}, [report, done](const Json& line) mutable {
        report["response"] = line.value("response", Json());
        log_line(report);
        post(done);
      });
    });
  };
  // The preflight's answer decides, once its deferrals (if any) were completed.
  request_resource(wv, preflight, [] {}, after_preflight);
}

}  // namespace fake
