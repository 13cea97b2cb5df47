// The panel's life cycle: the application object created with the main
// window, the device opened, and the shutdown.
#pragma once

#include <windows.h>

// Unmangled: the C runtime's start-up calls it.
extern "C" int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine,
                               int showCommand);

// wWinMain in its three parts: up to the hidden main window, the message
// loop (the exit code), and what follows it.
enum class PanelStart
{
    Running,
    SecondInstance, // the first instance was asked to show itself
    NoWindow,
};
PanelStart StartPanelProgram(HINSTANCE instance);
int RunPanelMessageLoop(HINSTANCE instance);
void EndPanelProgram(HINSTANCE instance);

// True for a command line of the program and exactly one argument equal to
// "/default".
bool IsDefaultSwitch(LPCWSTR commandLine);

void PanelINIT(HINSTANCE instance, HWND hwnd);
void ShutdownPanel(HWND hwnd);

// "%s Disable" of the title, while the device is absent.
void ShowDisabledTitle(HWND hwnd);
// The installed driver's title and the HID identifiers it names, after the
// device was opened.
void ReadDriverInfoAndMatchHid(HWND hwnd);
