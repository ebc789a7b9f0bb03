#pragma once
namespace cart::app {
// Routes standard-error lines to the process's standard error handle (discarded when it has none).
void install_error_output();
}
