// The machine's debug output: what the debug channels of every layer
// printed, kept line by line for tests to read.
#include <base/debug_sink.h>

#include <sim/debug_output.h>
#include <sim/machine.h>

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

void ClearLines()
{
    DebugOutput& output = TheOutput();
    std::lock_guard<std::mutex> lock(output.lock);
    output.lines.clear();
    output.pending.clear();
}

const bool g_debugOutputAdded =
    (sim::AddMachinePart({"debug output", sim::MachineLayer::Base, &ClearLines, nullptr}), true);

} // namespace

namespace base {

void CaptureDebugText(uint32_t componentId, uint32_t level, const std::string& text)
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

} // namespace base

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
    ClearLines();
}

void EchoDebugOutput(bool on)
{
    DebugOutput& output = TheOutput();
    std::lock_guard<std::mutex> lock(output.lock);
    output.echo = on;
}

} // namespace sim
