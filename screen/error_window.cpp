/*
 * Draws one error report as a modal window and connects that drawing to the error machinery. The
 * guard's constructor registers a presenter that calls ShowErrorWindow on its screen, and its
 * destructor clears it. ShowErrorWindow saves the cursor shape and blink mode, waits for a key and
 * then puts both back.
 */
#include "screen/error_window.h"

#include <algorithm>

#include "screen/widgets.h"

namespace kelp {

void ShowErrorWindow(Screen& screen, const ErrorReport& report) {
  const std::string code = ErrorCodeText(report.code);
  const bool has_action = !report.action.empty();
  const int w = static_cast<int>(std::max({report.source.size(), report.description.size(), report.action.size()}));
  // The 25 extra columns hold the labels and margins: with a longest text of 27 characters the
  // window is 52 wide from column 14, values fill columns 37 to 63, and the right border is at 65.
  const int width = w + 25;
  const int left = (80 - width) / 2;
  const int top = 10;
  const int height = has_action ? 11 : 9;

  CursorShape shape = screen.GetCursorShape();
  bool blink = screen.Blink();
  screen.SetCursorShape(CursorShape::Hidden);
  screen.SetBlink(false);
  {
    Window win(screen, top, left, height, width, kErrorWindowAttr, kErrorWindowAttr);
    win.SetTitle(report.title, kErrorTitleAttr);
    const int label_col = left + 2, value_col = left + 23;
    screen.Put(12, label_col, "Error Source      : ", kErrorLabelAttr);
    screen.Put(12, value_col, report.source, kErrorWindowAttr);
    screen.Put(13, label_col, "Error Code        : ", kErrorLabelAttr);
    screen.Put(13, value_col, code, kErrorWindowAttr);
    screen.Put(14, label_col, "Error Description : ", kErrorLabelAttr);
    screen.Put(14, value_col, report.description, kErrorWindowAttr);
    if (has_action) {
      screen.Put(16, label_col, "Action To Take    : ", kErrorLabelAttr);
      screen.Put(16, value_col, report.action, kErrorWindowAttr);
    }
    Button{"Any Key ~C~ontinues", 18, 30, kErrorButtonAttr, kErrorButtonHotAttr}.Draw(screen);
    screen.SetCursorShape(CursorShape::Hidden);
    for (int i = 0; i < 3; ++i) {
      screen.TwoToneBeep();
      screen.Delay(100);
    }
    screen.ReadKey();
  }
  screen.SetBlink(blink);
  screen.SetCursorShape(shape);
  screen.Flush();
}

ErrorWindowGuard::ErrorWindowGuard(Screen& screen) {
  // The presenter holds a reference, so the screen must outlive the guard.
  SetErrorPresenter([&screen](const ErrorReport& report) { ShowErrorWindow(screen, report); });
}

ErrorWindowGuard::~ErrorWindowGuard() { SetErrorPresenter(nullptr); }

}  // namespace kelp
