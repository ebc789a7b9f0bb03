// Thread names on the native build: a thread-local text (win/thread_name.cpp is the Windows side).
#include "common/thread_name.hpp"

namespace cart {
namespace {
thread_local std::string t_name = "<unnamed>";
}

void set_thread_name(std::string name) { t_name = std::move(name); }
std::string thread_name() { return t_name; }

}  // namespace cart
