// The control panel at the end of the main job's session: the program
// started on the simulated machine while the ASIO host streams, its window
// shown, its meter refresh timed and its picture saved. Plain types, beside
// the kernel-side session.
#pragma once

#include <functional>
#include <string>

struct PanelSessionReport
{
    bool started = false;
    int polls = 0;
    double medianPollMicroseconds = 0; // host time of one 33 ms status poll
    bool screenshotSaved = false;
};

// The panel finds the session's rate, buffer size and buffer number stored
// as its own settings, so that its start changes nothing under the host.
struct PanelSessionSettings
{
    unsigned rate;
    unsigned bufferSize;
    unsigned bufferNumber;
};

// `step` moves the machine (and the streaming host) on by one millisecond.
PanelSessionReport RunPanelSession(const PanelSessionSettings& settings,
                                   const std::string& screenshotPath,
                                   const std::function<void()>& step);
// Closes the panel (WM_CLOSE); its handles close with its process.
void EndPanelSession();
