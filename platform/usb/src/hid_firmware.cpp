// The firmware's register protocol: an output report carries the report ID
// 0, the two guard bytes, a register number, a zero, a data length n of at
// most 16, the n data bytes from byte 6, and at byte 22 the request type,
// 0x80 for a write of the n registers from the one named. Anything else is
// received and ignored. Level registers take 0x7F plus a fader step of
// 0.5 dB (output: 128 steps to 0 dB; input: 80 steps to 0 dB, up to +12 dB);
// an output value below 0x7F, or an input mute value with bit 7 set,
// silences the side. Levels are staged until the apply register is written
// with 1, so that a panel's whole change takes effect at once.
#include "hid_firmware.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace usb {
namespace {

constexpr ULONG kGuardOffset = 1;
constexpr ULONG kRegisterOffset = 3;
constexpr ULONG kLengthOffset = 5;
constexpr ULONG kDataOffset = 6;
constexpr ULONG kRequestOffset = 22;
constexpr UCHAR kRegisterWrite = 0x80;
constexpr ULONG kMaxData = 16;

constexpr UCHAR kLevelBase = 0x7F;
constexpr int kOutputUnityStep = 128;
constexpr int kInputUnityStep = 80;

// Factor of a level register; 0 for silence.
double LevelFactor(UCHAR value, int unityStep)
{
    if (value < kLevelBase) {
        return 0;
    }
    const int step = value - kLevelBase;
    return step == unityStep ? 1.0 : std::pow(10.0, (step - unityStep) / 2.0 / 20.0);
}

void Scale(int32_t* samples, uint32_t frames, const double factor[2])
{
    for (uint32_t i = 0; i < frames * 2; ++i) {
        const double f = factor[i % 2];
        if (f == 1.0) {
            continue;
        }
        const double scaled = std::nearbyint(samples[i] * f);
        samples[i] = static_cast<int32_t>(std::clamp(scaled, double(INT32_MIN), double(INT32_MAX)));
    }
}

} // namespace

CHidFirmware::CHidFirmware()
{
    m_registers[sim::kHidRegOutLeft] = kLevelBase + kOutputUnityStep;
    m_registers[sim::kHidRegOutRight] = kLevelBase + kOutputUnityStep;
    m_registers[sim::kHidRegInLeft] = kLevelBase + kInputUnityStep;
    m_registers[sim::kHidRegInRight] = kLevelBase + kInputUnityStep;
    m_registers[sim::kHidRegInMute] = 0x01;
    Apply();
    m_applied.applies = 0;
}

void CHidFirmware::TakeOutputReport(const UCHAR* report, ULONG length)
{
    m_reports.emplace_back(report, report + length);
    if (length <= kRequestOffset || report[0] != 0 ||
        report[kGuardOffset] != sim::kHidFirmwareGuard[0] ||
        report[kGuardOffset + 1] != sim::kHidFirmwareGuard[1] || report[kLengthOffset] > kMaxData ||
        report[kRequestOffset] != kRegisterWrite) {
        return;
    }
    sim::HidRegisterWrite write;
    write.registerNumber = report[kRegisterOffset];
    write.data.assign(report + kDataOffset, report + kDataOffset + report[kLengthOffset]);
    for (size_t i = 0; i < write.data.size(); ++i) {
        m_registers[(write.registerNumber + i) & 0xFF] = write.data[i];
    }
    m_writes.push_back(write);
    const auto covers = [&](UCHAR number) {
        return static_cast<UCHAR>(number - write.registerNumber) < write.data.size();
    };
    if (covers(sim::kHidRegSync)) {
        ++m_applied.syncs;
    }
    if (covers(sim::kHidRegApply) && m_registers[sim::kHidRegApply] == 1) {
        Apply();
    }
}

void CHidFirmware::Apply()
{
    m_applied.outputLeft = m_registers[sim::kHidRegOutLeft];
    m_applied.outputRight = m_registers[sim::kHidRegOutRight];
    m_applied.inputLeft = m_registers[sim::kHidRegInLeft];
    m_applied.inputRight = m_registers[sim::kHidRegInRight];
    m_applied.inputMuted = (m_registers[sim::kHidRegInMute] & 0x80) != 0;
    ++m_applied.applies;
    m_outputFactor[0] = LevelFactor(m_applied.outputLeft, kOutputUnityStep);
    m_outputFactor[1] = LevelFactor(m_applied.outputRight, kOutputUnityStep);
    const double inputMute = m_applied.inputMuted ? 0.0 : 1.0;
    m_inputFactor[0] = inputMute * LevelFactor(m_applied.inputLeft, kInputUnityStep);
    m_inputFactor[1] = inputMute * LevelFactor(m_applied.inputRight, kInputUnityStep);
}

void CHidFirmware::ApplyOutputGain(int32_t* interleaved, uint32_t frames) const
{
    Scale(interleaved, frames, m_outputFactor);
}

void CHidFirmware::ApplyInputGain(int32_t* interleaved, uint32_t frames) const
{
    Scale(interleaved, frames, m_inputFactor);
}

} // namespace usb
