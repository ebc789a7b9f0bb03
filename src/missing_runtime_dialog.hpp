#pragma once
namespace cart::app {
// The one failure shown on screen: no WebView2 runtime. Returns once the dialog is dismissed.
void show_missing_runtime_dialog();
}
