#pragma once
// The shell's built-in command groups: every command a page can name as
// "plugin:<group>|<command>" (the group without its "core:" prefix), each with one allow- and one
// deny- permission, and the commands its default permission set allows. The compiled access rules
// grant none of them, and nothing adds a grant, so the program never consults this table: the
// access decision (bridge/access.cpp) refuses every group command without a lookup. It is kept
// as the list of what a page may try.
#include <span>
#include <string_view>

namespace cart::context {

struct CommandGroup {
  std::string_view name;                        // "core:window"
  std::span<const std::string_view> commands;   // the default set's commands first
  std::size_t defaults = 0;                     // how many of them the default set allows

  std::span<const std::string_view> default_set() const { return commands.first(defaults); }
};

// Every group with commands, in the order in which the "core" group's default set (which has no
// commands of its own) gathers their default sets: "core:path:default", "core:event:default", ...
std::span<const CommandGroup> command_groups();

}  // namespace cart::context
