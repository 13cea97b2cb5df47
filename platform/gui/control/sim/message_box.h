// Message boxes show nothing here: each is recorded, and answered with the
// button the test chose, or else its default button, as a person pressing
// Enter does.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace sim {

struct ShownMessageBox
{
    HWND owner;
    std::wstring text;
    std::wstring caption;
    UINT type;
    int answer;
};

// The answer (IDOK, IDCANCEL, IDYES ...) for the next message box; answers
// given in a row are used in that order.
void AnswerNextMessageBox(int answer);

// Every message box since the machine's reset, oldest first.
std::vector<ShownMessageBox> ShownMessageBoxes();

} // namespace sim
