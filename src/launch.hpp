#pragma once
namespace cart::app {
// The process entry's four moves: builder, context thread, build, run. Never returns; every
// failure before the loop has taken over ends in a fatal error (exit code 101).
[[noreturn]] void launch();
}
