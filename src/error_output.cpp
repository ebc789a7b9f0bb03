// The sink that routes the program's standard-error lines to the process's standard error.
#include "src/error_output.hpp"

#include "common/error_output.hpp"

namespace cart::app {
namespace {

void sink(std::string_view line) { write_to_standard_error(line); }

}  // namespace

void install_error_output() { set_error_sink(sink); }

}  // namespace cart::app
