/*
 * Builds the give-up question for ask, including a text for the fallback message box, and maps the
 * button id it returns to a GiveUpAnswer.
 */
#include "host/window/give_up_dialog_win.hpp"

#include "host/win32/task_dialog_win.hpp"

namespace cart::host {

GiveUpAnswer ask_what_to_do(HWND owner) {
  constexpr int kTryAgain = 100;
  constexpr int kClose = 101;
  const TASKDIALOG_BUTTON buttons[] = {{kTryAgain, L"Try again"}, {kClose, L"Close"}};
  Question question;
  question.owner = owner;
  question.title = L"CartTorvanel";
// A macro so that adjacent wide literals join at compile time: the fallback text is the
// instruction, a blank line, then the same content.
#define CART_GIVE_UP_TEXT                                                                              \
  L"The part of Windows that shows the store (Microsoft Edge WebView2) failed several times in a row.\n\n" \
  L"Try again opens the store again in this window. Close ends CartTorvanel; you stay signed in."
  question.instruction = L"The store stopped working";
  question.content = CART_GIVE_UP_TEXT;
  question.fallback_text = L"The store stopped working.\n\n" CART_GIVE_UP_TEXT;
#undef CART_GIVE_UP_TEXT
  question.buttons = buttons;
  question.default_button = kTryAgain;
  question.fallback_buttons = MB_RETRYCANCEL;
  switch (ask(question)) {
    case kTryAgain:
      return GiveUpAnswer::TryAgain;
    case kClose:
      return GiveUpAnswer::Close;
    // Any other returned id counts as Dismissed.
    default:
      return GiveUpAnswer::Dismissed;
  }
}

}  // namespace cart::host
