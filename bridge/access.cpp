#include "bridge/access.hpp"

#include <string>

#include "common/error_output.hpp"

namespace cart::bridge {
namespace {

bool context_applies(const context::ExecutionContext& scope, Locality locality,
                     const url::Url* request_url) {
  if (scope.kind == context::ExecutionContext::Kind::Local) return locality == Locality::Local;
  return locality == Locality::Remote && request_url &&
         glob_match(scope.url_pattern, request_url->href());
}

bool any_matches(const std::vector<std::string>& patterns, std::string_view label) {
  for (const std::string& pattern : patterns) {
    if (glob_match(pattern, label)) return true;
  }
  return false;
}

}  // namespace

std::optional<Reply> decide(const context::Context& context, std::string_view launch_key,
                            const InvokeRequest& request, std::string_view webview_label) {
  if (!keys_equal(launch_key, request.invoke_key)) {
    // Neither key goes into the log: the expected one is the secret, the other is page text.
    write_error_line("dropped a bridge request with an invalid invoke key");
    return std::nullopt;
  }

  const url::Url* request_url = request.url ? &*request.url : nullptr;
  const Locality locality = locality_of(request_url, context, webview_label);
  const CommandKey key = parse_command_key(request.cmd);
  const bool channel_fetch = request.cmd == kChannelFetch;
  // A web view and its window share one label in this shell.
  const bool granted = is_granted(context.access_rules, request.cmd, locality, request_url,
                                  webview_label, webview_label);

  if ((key.is_group || locality == Locality::Remote || context.access_rules.has_app_manifest) &&
      !channel_fetch && !granted) {
    return command_refusal(request.cmd, Refusal::NotAllowed);
  }
  if (channel_fetch) {
    if (!request.channel_id || !parse_u32(*request.channel_id)) return error_reply(kMissingChannelId);
    // No channel ever holds data in this program.
    return error_reply(kNoChannelData);
  }
  // The application has no commands, and no command group of this build runs a command.
  return command_refusal(request.cmd, Refusal::NotFound);
}

Locality locality_of(const url::Url* request_url, const context::Context& context,
                     std::string_view webview_label) {
  if (!request_url) return Locality::Remote;
  bool https = false;
  for (const context::WindowDefinition& window : context.windows) {
    if (window.label == webview_label) {
      https = window.useHttpsScheme;
      break;
    }
  }
  const std::string own_host = std::string(context::kContentScheme) + ".localhost";
  const bool local = request_url->scheme() == (https ? "https" : "http") &&
                     request_url->host() == own_host;
  return local ? Locality::Local : Locality::Remote;
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // Greedy with one backtrack point: linear in practice, never exponential.
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool is_granted(const context::AccessRules& rules, std::string_view command_key,
                Locality locality, const url::Url* request_url, std::string_view window_label,
                std::string_view webview_label) {
  // The tables are keyed by the whole command key, which a page can make as long as its request:
  // with nothing in them (as compiled) nothing is looked up, and the key is not copied.
  if (rules.granted.empty() && rules.denied.empty()) return false;
  const std::string key(command_key);
  if (auto denied = rules.denied.find(key); denied != rules.denied.end()) {
    for (const context::Grant& deny : denied->second) {
      if (context_applies(deny.context, locality, request_url)) return false;
    }
  }
  auto granted = rules.granted.find(key);
  if (granted == rules.granted.end()) return false;
  for (const context::Grant& grant : granted->second) {
    if (!context_applies(grant.context, locality, request_url)) continue;
    if (any_matches(grant.webviews, webview_label) || any_matches(grant.windows, window_label))
      return true;
  }
  return false;
}

bool keys_equal(std::string_view expected, std::string_view received) {
  // The expected key's length is no secret; its bytes are.
  if (expected.size() != received.size()) return false;
  volatile unsigned char difference = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    difference = difference | static_cast<unsigned char>(expected[i] ^ received[i]);
  }
  return difference == 0;
}

}  // namespace cart::bridge
