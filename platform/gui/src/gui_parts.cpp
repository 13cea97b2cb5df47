// USER's part of the machine: a reset forgets every window, class, timer,
// menu and queue without running any window procedure; a finished test
// must have destroyed its windows and menus, unregistered its classes and
// killed its timers.
#include "menu_state.h"
#include "shell/programs_state.h"
#include "user_internal.h"

#include <sim/machine.h>

#include <string>

namespace gui {
namespace {

std::string Narrow(const std::wstring& text)
{
    std::string narrow;
    for (wchar_t c : text) {
        narrow.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
    }
    return narrow;
}

void ResetUser()
{
    UserState& state = State();
    std::lock_guard<std::mutex> lock(state.lock);
    for (auto& entry : state.queues) {
        for (SentMessage* sent : entry.second->incoming) {
            AbandonSentMessage(sent);
        }
    }
    state.windows.clear();
    state.topLevels.clear();
    state.classes.clear();
    state.queues.clear();
    state.timers.clear();
    state.registeredMessages.clear();
    state.nextHandle = 0;
    state.nextAtom = 0;
    state.nextThreadTimerId = 0;
    state.foreground = nullptr;
    state.capture = nullptr;
    state.cursorPos = POINT{};
    std::fill(std::begin(state.keyDown), std::end(state.keyDown), BYTE{0});
    ResetMenus();
    ResetResources();
    ResetMessageBoxes();
}

void CollectUserProblems(std::vector<std::string>& problems)
{
    UserState& state = State();
    std::lock_guard<std::mutex> lock(state.lock);
    for (const auto& entry : state.windows) {
        const Window& w = *entry.second;
        problems.push_back("a window of class \"" + Narrow(w.windowClass->name) + "\" titled \"" +
                           Narrow(w.text) + "\" was left created (DestroyWindow was not called)");
    }
    for (const auto& windowClass : state.classes) {
        problems.push_back("the window class \"" + Narrow(windowClass->name) +
                           "\" was left registered (UnregisterClassW was not called)");
    }
    for (const Timer& timer : state.timers) {
        problems.push_back("timer " + std::to_string(timer.id) + " of " +
                           (timer.window == nullptr ? "a thread" : "a window") +
                           " was left running (KillTimer was not called)");
    }
    CollectMenuProblems(problems);
}

bool AddUserPart()
{
    sim::AddMachinePart({"user", sim::MachineLayer::Gui, &ResetUser, &CollectUserProblems});
    // Added after USER's part, so reset before it: programs end while their
    // queues still exist.
    sim::AddMachinePart(
        {"programs", sim::MachineLayer::Gui, &ResetPrograms, &CollectProgramProblems});
    return true;
}

const bool g_userPartAdded = AddUserPart();

} // namespace
} // namespace gui
