#pragma once
namespace cart::app {
// The process's start: the per-launch key, the context made on its own thread, DPI awareness and
// the runtime check, then the run loop, which creates the windows as its first message. Never
// returns; every failure before the loop has taken over ends in a fatal error (exit code 101).
[[noreturn]] void launch();
}
