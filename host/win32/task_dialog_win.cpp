/*
 * Shows a Question as a task dialog and loads TaskDialogIndirect from comctl32 only when a
 * question is asked. When that function is absent or fails, a message box shows the fallback text
 * instead. Links are opened from the dialog's callback through ShellExecuteW. The message box's
 * answer is then mapped onto the question's own button ids.
 */
#include "host/win32/task_dialog_win.hpp"

#include <shellapi.h>

#include "common/system_dll_win.hpp"

namespace cart::host {
namespace {

HRESULT CALLBACK on_dialog_event(HWND, UINT notification, WPARAM, LPARAM lp, LONG_PTR) {
  // For this notification lp is the link's href; every other notification is ignored.
  if (notification == TDN_HYPERLINK_CLICKED)
    ::ShellExecuteW(nullptr, nullptr, reinterpret_cast<const wchar_t*>(lp), nullptr, nullptr, SW_SHOWNORMAL);
  return S_OK;
}

}  // namespace

int ask(const Question& question) {
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = question.owner;
  // Allowing cancellation makes Esc and the close box answer IDCANCEL.
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | (question.owner ? TDF_POSITION_RELATIVE_TO_WINDOW : 0) |
                   TDF_ENABLE_HYPERLINKS;
  config.pszWindowTitle = question.title;
  config.pszMainIcon = TD_ERROR_ICON;
  config.pszMainInstruction = question.instruction;
  config.pszContent = question.content;
  config.pfCallback = on_dialog_event;
  if (question.buttons.empty()) {
    config.dwCommonButtons = TDCBF_OK_BUTTON;
  } else {
    config.cButtons = static_cast<UINT>(question.buttons.size());
    config.pButtons = question.buttons.data();
    config.nDefaultButton = question.default_button;
  }
  int button = 0;
  // comctl32 is loaded only now: most launches never show a dialog.
  auto task_dialog = comctl32().task_dialog_indirect;
  if (task_dialog && SUCCEEDED(task_dialog(&config, &button, nullptr, nullptr))) return button;

  const int answer =
      ::MessageBoxW(question.owner, question.fallback_text, question.title, question.fallback_buttons | MB_ICONERROR);
  // Without custom buttons, every answer from the box counts as OK.
  if (question.buttons.empty()) return IDOK;
  const bool first = answer == IDOK || answer == IDRETRY;
  // Example: buttons {Retry, Quit} with MB_RETRYCANCEL; Cancel gives IDCANCEL, so index 1 and
  // Quit's id are returned. A single button is always chosen.
  return question.buttons[first || question.buttons.size() < 2 ? 0 : 1].nButtonID;
}

}  // namespace cart::host
