#pragma once
// A question in a task dialog, and the same words in a message box where the system offers no task
// dialog: the one shape of every dialog the program shows the shopper. Windows only.
#include <windows.h>
#include <commctrl.h>

#include <span>

namespace cart::host {

struct Question {
  HWND owner = nullptr;   // centred on it; none: the screen
  const wchar_t* title = L"";
  const wchar_t* instruction = nullptr;   // the main instruction, or none
  const wchar_t* content = L"";           // may hold <A href="...">links</A>
  const wchar_t* fallback_text = L"";     // the words of the message box: the instruction and the
                                          // content, without link markup
  std::span<const TASKDIALOG_BUTTON> buttons;   // none: one OK button
  int default_button = 0;
  // The message box's buttons (MB_OK, MB_RETRYCANCEL): IDOK and IDRETRY answer the first button,
  // anything else the second.
  UINT fallback_buttons = MB_OK;
};

// The id of the button chosen; IDCANCEL when the dialog was closed as a window closes (its close
// box, Alt+F4, Esc). A link clicked opens its address with the system's handler and leaves the
// dialog open.
int ask(const Question& question);

}  // namespace cart::host
