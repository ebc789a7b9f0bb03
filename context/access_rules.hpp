#pragma once
// The bridge's access rules as compiled into the application context, and the permission
// manifests of the shell's built-in command groups. Data only; the lookup is bridge/access.cpp.
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace cart::context {

struct ExecutionContext {
  enum class Kind { Local, Remote } kind = Kind::Local;
  std::string url_pattern;   // Remote only: a glob over the request URL
};

struct Grant {
  ExecutionContext context;
  std::vector<std::string> windows;    // glob patterns over window labels
  std::vector<std::string> webviews;   // glob patterns over web view labels
  std::optional<std::string> scope;
};

struct AccessRules {
  std::map<std::string, std::vector<Grant>> granted;   // command key -> grants
  std::map<std::string, std::vector<Grant>> denied;    // command key -> grants (win over grants)
  std::map<std::string, std::vector<std::string>> command_scopes;
  std::map<std::string, std::vector<std::string>> global_scopes;
  bool has_app_manifest = false;
};

struct PermissionSet {
  std::string identifier;                 // "default"
  std::string description;                // empty
  std::vector<std::string> permissions;   // members of the set
};

struct GroupManifest {
  std::string group;                      // "core:window"
  PermissionSet default_set;
  std::vector<std::string> permissions;   // "allow-<cmd>", "deny-<cmd>" for every command
};

// The group manifests, keyed by group name ("core", "core:app", ...).
const std::map<std::string, GroupManifest>& group_manifests();

}  // namespace cart::context
