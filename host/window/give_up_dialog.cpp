/*
 * Asks the shopper, through ask, whether to reopen the store after the runtime failed repeatedly,
 * and turns the returned button id into a GiveUpAnswer.
 */
#include "host/window/give_up_dialog.hpp"

#include "host/win32/task_dialog.hpp"

namespace cart::host {

GiveUpAnswer ask_what_to_do(HWND owner) {
  // Ids above the standard dialog results (IDOK through IDCONTINUE), so a standard result such as
  // IDCANCEL never matches either button.
  constexpr int kTryAgain = 100;
  constexpr int kClose = 101;
  const TASKDIALOG_BUTTON buttons[] = {{kTryAgain, L"Try again"}, {kClose, L"Close"}};
  Question question;
  question.owner = owner;
  question.title = L"CartTorvanel";
  question.instruction = L"The store stopped working";
  question.content =
      L"The part of Windows that shows the store (Microsoft Edge WebView2) failed several times in a row.\n\n"
      L"Try again opens the store again in this window. Close ends CartTorvanel; you stay signed in.";
  question.plain_content = question.content;
  question.buttons = buttons;
  question.default_button = kTryAgain;
  question.fallback_buttons = MB_RETRYCANCEL;
  switch (ask(question)) {
    case kTryAgain:
      return GiveUpAnswer::TryAgain;
    case kClose:
      return GiveUpAnswer::Close;
    default:
      return GiveUpAnswer::Dismissed;
  }
}

}  // namespace cart::host
