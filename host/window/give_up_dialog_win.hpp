#pragma once
// The question the store window asks when the runtime keeps failing. Windows only.
#include <windows.h>

namespace cart::host {

enum class GiveUpAnswer { TryAgain, Close, Dismissed };

// Centred on the store's window, in the shopper's words: what happened, and what each button does.
// Dismissed: closed as a window closes (its close box, Alt+F4, Esc).
GiveUpAnswer ask_what_to_do(HWND owner);

}  // namespace cart::host
