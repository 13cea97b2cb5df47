// DbgPrint and DbgPrintEx: every message is formatted and kept, line by line,
// for tests to read.
#include "debug_format.h"
#include "machine_state.h"
#include "thread_state.h"

#include <sim/debug_output.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

namespace {

struct DebugOutput
{
    std::mutex lock;
    std::vector<sim::DebugLine> lines;
    // A message without a line end is continued by the same thread's next one.
    std::map<std::thread::id, sim::DebugLine> pending;
    bool echo = false;
};

DebugOutput& TheOutput()
{
    static DebugOutput output;
    return output;
}

void Capture(ULONG componentId, ULONG level, const std::string& text)
{
    DebugOutput& output = TheOutput();
    std::lock_guard<std::mutex> lock(output.lock);
    if (output.echo) {
        std::fprintf(stderr, "[DbgPrint %u/%u] %s%s", componentId, level, text.c_str(),
                     !text.empty() && text.back() == '\n' ? "" : "\n");
    }
    const std::thread::id thread = std::this_thread::get_id();
    auto pending = output.pending.find(thread);
    if (pending == output.pending.end()) {
        pending = output.pending.emplace(thread, sim::DebugLine{componentId, level, {}}).first;
    }
    for (char c : text) {
        if (c == '\n') {
            output.lines.push_back(pending->second);
            pending->second = sim::DebugLine{componentId, level, {}};
        } else {
            pending->second.text += c;
        }
    }
    if (pending->second.text.empty()) {
        output.pending.erase(pending);
    }
}

ULONG Print(const char* call, ULONG componentId, ULONG level, PCSTR format, va_list args)
{
    const std::string text = km::FormatDebugMessage(call, km::ThisThread().irql, format, args);
    Capture(componentId, level, text);
    return static_cast<ULONG>(STATUS_SUCCESS);
}

} // namespace

namespace km {

void ResetDebugOutput()
{
    DebugOutput& output = TheOutput();
    std::lock_guard<std::mutex> lock(output.lock);
    output.lines.clear();
    output.pending.clear();
}

} // namespace km

namespace sim {

std::vector<DebugLine> DebugLines()
{
    DebugOutput& output = TheOutput();
    std::lock_guard<std::mutex> lock(output.lock);
    std::vector<DebugLine> lines = output.lines;
    for (const auto& entry : output.pending) {
        lines.push_back(entry.second);
    }
    return lines;
}

void ClearDebugOutput()
{
    km::ResetDebugOutput();
}

void EchoDebugOutput(bool on)
{
    DebugOutput& output = TheOutput();
    std::lock_guard<std::mutex> lock(output.lock);
    output.echo = on;
}

} // namespace sim

ULONG DbgPrint(PCSTR Format, ...)
{
    va_list args;
    va_start(args, Format);
    const ULONG status = Print("DbgPrint", DPFLTR_DEFAULT_ID, DPFLTR_INFO_LEVEL, Format, args);
    va_end(args);
    return status;
}

ULONG DbgPrintEx(ULONG ComponentId, ULONG Level, PCSTR Format, ...)
{
    va_list args;
    va_start(args, Format);
    const ULONG status = Print("DbgPrintEx", ComponentId, Level, Format, args);
    va_end(args);
    return status;
}
