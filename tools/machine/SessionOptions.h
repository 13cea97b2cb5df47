// The session tool's command line.
#pragma once

#include <cstdint>
#include <string>

struct SessionOptions
{
    uint32_t rate = 48000;
    uint32_t bufferSize = 256; // frames per buffer
    uint32_t bufferNumber = 4;
    double seconds = 3.0;
    bool realTime = false;
    std::string input = "loopback"; // silence, tone[:HZ], wav:PATH, loopback
    std::string record;             // WAV of the device's output
    double unplugAt = -1;
    double replugAt = -1;
    double sleepAt = -1;
    double wakeAt = -1;
    uint32_t cycles = 0;                               // soak: surprise removals while streaming
    std::string panelShot = "build/panel-session.png"; // the panel at the session's end
};

// False with a message on stderr when the line is wrong; `help` set when
// --help was asked for.
bool ParseSessionOptions(int argc, char** argv, SessionOptions* options, bool* help);
void PrintSessionHelp(const char* program);
