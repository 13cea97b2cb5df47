// MessageBoxW shows nothing: it records the box and gives the answer the
// test chose, or the box's default button.
#include "user_internal.h"

#include <sim/message_box.h>

#include <deque>

using namespace gui;

namespace {

struct MessageBoxState
{
    std::deque<int> answers;
    std::vector<sim::ShownMessageBox> shown;
};

MessageBoxState& Boxes()
{
    static MessageBoxState* boxes = new MessageBoxState();
    return *boxes;
}

// The buttons of each MB_TYPEMASK value, left to right.
const std::vector<int>& ButtonsOf(UINT type)
{
    static const std::vector<int> buttons[] = {
        {IDOK},
        {IDOK, IDCANCEL},
        {IDABORT, IDRETRY, IDIGNORE},
        {IDYES, IDNO, IDCANCEL},
        {IDYES, IDNO},
        {IDRETRY, IDCANCEL},
        {IDCANCEL, IDTRYAGAIN, IDCONTINUE},
    };
    return buttons[type & MB_TYPEMASK];
}

} // namespace

namespace gui {

void ResetMessageBoxes()
{
    Boxes().answers.clear();
    Boxes().shown.clear();
}

} // namespace gui

int WINAPI MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType)
{
    if ((uType & MB_TYPEMASK) > MB_CANCELTRYCONTINUE) {
        SetLastError(ERROR_INVALID_MSGBOX_STYLE);
        return 0;
    }
    const std::vector<int>& buttons = ButtonsOf(uType);
    const size_t defaultButton = (uType & MB_DEFMASK) >> 8;
    int answer = buttons[defaultButton < buttons.size() ? defaultButton : 0];
    std::lock_guard<std::mutex> lock(State().lock);
    MessageBoxState& boxes = Boxes();
    if (!boxes.answers.empty()) {
        answer = boxes.answers.front();
        boxes.answers.pop_front();
    }
    // A caption of null is "Error", as on Windows.
    boxes.shown.push_back(sim::ShownMessageBox{hWnd, lpText == nullptr ? L"" : lpText,
                                               lpCaption == nullptr ? L"Error" : lpCaption, uType,
                                               answer});
    return answer;
}

namespace sim {

void AnswerNextMessageBox(int answer)
{
    std::lock_guard<std::mutex> lock(State().lock);
    Boxes().answers.push_back(answer);
}

std::vector<ShownMessageBox> ShownMessageBoxes()
{
    std::lock_guard<std::mutex> lock(State().lock);
    return Boxes().shown;
}

} // namespace sim
