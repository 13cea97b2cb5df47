#include "SessionOptions.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool ParseNumber(const char* text, double* value)
{
    char* end = nullptr;
    *value = std::strtod(text, &end);
    return end != text && *end == '\0';
}

bool ParseCount(const char* text, uint32_t* value)
{
    double number = 0;
    if (!ParseNumber(text, &number) || number < 0 || number > 4e9) {
        return false;
    }
    *value = static_cast<uint32_t>(number);
    return true;
}

bool ValidInput(const std::string& input)
{
    return input == "silence" || input == "loopback" || input.rfind("tone", 0) == 0 ||
           input.rfind("wav:", 0) == 0;
}

} // namespace

void PrintSessionHelp(const char* program)
{
    std::printf(
        "Usage: %s [options]\n"
        "\n"
        "Boots the simulated machine, plugs in the simulated USB audio device, lets the\n"
        "PnP manager load q57mzusbdrv and runs a session: an ASIO host in a simulated\n"
        "user process sets the device up through the control interface, enables two\n"
        "output and two input channels and plays a tone while the device runs.\n"
        "\n"
        "  --rate HZ           sample rate: 44100, 48000 or 96000 (default 48000)\n"
        "  --buffer-size N     frames per buffer, 32 to 1024 (default 256)\n"
        "  --buffers N         buffer number, output transfers in flight, 2 to 10 (default 4)\n"
        "  --seconds S         length of the session in machine time (default 3)\n"
        "  --clock virtual|real\n"
        "                      virtual: the clock steps as fast as the host can (default);\n"
        "                      real: it follows the host's clock\n"
        "  --input SOURCE      what the device's inputs receive: silence, tone[:HZ] (a\n"
        "                      sine, 440 Hz unless given), wav:PATH (a WAV file, looped)\n"
        "                      or loopback (the device's own output; the default)\n"
        "  --record PATH       writes what the device played to a WAV file\n"
        "  --unplug-at S       pulls the device out S seconds in (surprise removal)\n"
        "  --replug-at S       plugs it in again and restarts the host's channels\n"
        "  --sleep-at S        puts the machine to sleep (S3)\n"
        "  --wake-at S         wakes it again; the host enables its channels again\n"
        "  --soak N            N cycles of plug-in, streaming and surprise removal with\n"
        "                      the host holding its mappings; reports leaks and verifier\n"
        "                      stops\n"
        "  --panel-shot PATH   where the picture of the control panel at the session's\n"
        "                      end goes (default build/panel-session.png)\n"
        "  --help              this text\n"
        "\n"
        "Prints the device's set-up, a progress line per second on runs over 5 s, and at\n"
        "the end the transfers and periods counted, frames missed, peak levels, the\n"
        "control panel's time for one meter refresh with its picture's file name, and\n"
        "the driver's debug output.\n",
        program);
}

bool ParseSessionOptions(int argc, char** argv, SessionOptions* options, bool* help)
{
    *help = false;
    for (int i = 1; i < argc; ++i) {
        const char* name = argv[i];
        if (std::strcmp(name, "--help") == 0 || std::strcmp(name, "-h") == 0) {
            *help = true;
            return true;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "%s needs a value (see --help)\n", name);
            return false;
        }
        const char* value = argv[++i];
        bool ok = true;
        if (std::strcmp(name, "--rate") == 0) {
            ok = ParseCount(value, &options->rate);
        } else if (std::strcmp(name, "--buffer-size") == 0) {
            ok = ParseCount(value, &options->bufferSize);
        } else if (std::strcmp(name, "--buffers") == 0) {
            ok = ParseCount(value, &options->bufferNumber);
        } else if (std::strcmp(name, "--seconds") == 0) {
            ok = ParseNumber(value, &options->seconds) && options->seconds > 0;
        } else if (std::strcmp(name, "--clock") == 0) {
            ok = std::strcmp(value, "real") == 0 || std::strcmp(value, "virtual") == 0;
            options->realTime = std::strcmp(value, "real") == 0;
        } else if (std::strcmp(name, "--input") == 0) {
            options->input = value;
            ok = ValidInput(options->input);
        } else if (std::strcmp(name, "--record") == 0) {
            options->record = value;
        } else if (std::strcmp(name, "--unplug-at") == 0) {
            ok = ParseNumber(value, &options->unplugAt);
        } else if (std::strcmp(name, "--replug-at") == 0) {
            ok = ParseNumber(value, &options->replugAt);
        } else if (std::strcmp(name, "--sleep-at") == 0) {
            ok = ParseNumber(value, &options->sleepAt);
        } else if (std::strcmp(name, "--wake-at") == 0) {
            ok = ParseNumber(value, &options->wakeAt);
        } else if (std::strcmp(name, "--panel-shot") == 0) {
            options->panelShot = value;
        } else if (std::strcmp(name, "--soak") == 0) {
            ok = ParseCount(value, &options->cycles) && options->cycles > 0;
        } else {
            std::fprintf(stderr, "unknown option %s (see --help)\n", name);
            return false;
        }
        if (!ok) {
            std::fprintf(stderr, "bad value for %s: %s\n", name, value);
            return false;
        }
    }
    if (options->rate != 44100 && options->rate != 48000 && options->rate != 96000) {
        std::fprintf(stderr, "--rate must be 44100, 48000 or 96000\n");
        return false;
    }
    if (options->bufferSize < 32 || options->bufferSize > 1024) {
        std::fprintf(stderr, "--buffer-size must be 32 to 1024 frames\n");
        return false;
    }
    if (options->bufferNumber < 2 || options->bufferNumber > 10) {
        std::fprintf(stderr, "--buffers must be 2 to 10\n");
        return false;
    }
    return true;
}
