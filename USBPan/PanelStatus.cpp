// The 33 ms poll of the driver's status block: rate and buffer number that
// changed under the panel, and the meters.
#include "USBPan/Panel.h"

#include "USBPan/ChannelStrip.h"

#include <cmath>

namespace {

constexpr int OUTPUT_LEFT = 0;
constexpr int OUTPUT_RIGHT = 1;
constexpr int INPUT_LEFT = 2;
constexpr int INPUT_RIGHT = 3;

// Peak 127 lights all of a meter; the scale is computed in single precision.
constexpr float METER_SCALE = 145.0f / 127.0f;

int MeterPixels(int level)
{
    return static_cast<int>(std::ceil(static_cast<float>(level) * METER_SCALE));
}

} // namespace

int DecayPeak(int newLevel, int previous)
{
    if (newLevel >= previous) {
        return newLevel;
    }
    return previous > PEAK_DECAY_STEP ? previous - PEAK_DECAY_STEP : previous - 1;
}

void CPanel::NoteFormatChange()
{
    if (m_pStatus) {
        m_pStatus->panelFlag = 1;
    }
}

void CPanel::FeedMeters()
{
    const int peaks[METER_COUNT] = {m_pStatus->outputPeaks[0], m_pStatus->outputPeaks[1],
                                    m_pStatus->inputPeaks[0], m_pStatus->inputPeaks[1]};
    for (int i = 0; i < METER_COUNT; ++i) {
        m_meterLevels[i] = DecayPeak(peaks[i], m_meterLevels[i]);
    }
    struct MeterTarget
    {
        int32_t strip;
        int side;
        int level;
    };
    const MeterTarget order[] = {{STRIP_INPUT, 0, INPUT_LEFT},
                                 {STRIP_INPUT, 1, INPUT_RIGHT},
                                 {STRIP_OUTPUT, 0, OUTPUT_LEFT},
                                 {STRIP_OUTPUT, 1, OUTPUT_RIGHT}};
    for (const MeterTarget& target : order) {
        if (m_pStrips[target.strip]) {
            m_pStrips[target.strip]->SetMeter(target.side,
                                              MeterPixels(m_meterLevels[target.level]));
        }
    }
}

int CPanel::PollStatus(HWND hwnd)
{
    if (!g_bDevicePresent || !m_pStatus) {
        return 0;
    }
    m_pStatus->panelFlag = 1;
    int count = 0;
    if (m_pStatus->sampleRate != m_appliedSet.block.sampleRate) {
        m_currentSet.block.sampleRate = m_pStatus->sampleRate;
        count = 1;
    }
    if (m_pStatus->bufferNumber != m_appliedSet.block.bufferNumber) {
        m_currentSet.block.bufferNumber = m_pStatus->bufferNumber;
        m_appliedSet.block.bufferNumber = m_pStatus->bufferNumber;
        ++count;
    }
    if (m_pStatus->panelFlag) {
        FeedMeters();
    }
    if (count != 0) {
        Apply(hwnd);
    }
    return count;
}
