// Range checks and factory values of the panel's settings record.
#include "USBPan/PanelSettings.h"

#include <cstring>

namespace {

bool IsSupportedRate(uint32_t rate)
{
    return rate == 44100 || rate == 48000 || rate == 96000;
}

bool IsSupportedWheelStep(uint32_t step)
{
    return step == 1 || step == 2 || step == 4 || step == 8;
}

uint32_t AsFlag(uint32_t value)
{
    return value ? 1 : 0;
}

void SetStrip(StripState* strip, uint32_t level)
{
    strip->mute = 0;
    strip->left = level;
    strip->right = level;
}

} // namespace

bool IsSupportedLatency(uint32_t frames)
{
    for (uint32_t supported = DRV_LATENCY_MIN; supported <= DRV_LATENCY_MAX; supported *= 2) {
        if (frames == supported) {
            return true;
        }
    }
    return false;
}

uint32_t StripMaximum(int32_t index)
{
    return index == STRIP_OUTPUT ? STRIP_OUTPUT_MAX : STRIP_INPUT_MAX;
}

void ValidateDrvSet(DrvSet* record)
{
    if (record->modeIndex > 3) {
        record->modeIndex = PANEL_MODE_DEFAULT;
    }
    DrvSetBlock& block = record->block;
    if (!IsSupportedRate(block.sampleRate)) {
        block.sampleRate = PANEL_SAMPLE_RATE_DEFAULT;
    }
    if (block.bufferNumber - 2 > 3) {
        block.bufferNumber = PANEL_BUFFER_NUMBER_DEFAULT;
    }
    if (!IsSupportedLatency(block.latency)) {
        block.latency = PANEL_LATENCY_DEFAULT;
    }
}

void ValidateStoredDrvSet(DrvSet* record)
{
    ValidateDrvSet(record);
    if (!IsSupportedWheelStep(record->wheelStep)) {
        record->wheelStep = PANEL_WHEEL_STEP_DEFAULT;
    }
    record->block.mixCh34ToCh12 = AsFlag(record->block.mixCh34ToCh12);
    for (int32_t i = STRIP_OUTPUT; i <= STRIP_INPUT; ++i) {
        StripState& strip = record->deviceStrips[i];
        const uint32_t maximum = StripMaximum(i);
        strip.mute = AsFlag(strip.mute);
        strip.left = strip.left > maximum ? maximum : strip.left;
        strip.right = strip.right > maximum ? maximum : strip.right;
    }
}

void FillFactoryDrvSet(DrvSet* record)
{
    DrvSet factory;
    std::memset(&factory, 0, sizeof(factory));
    factory.wheelStep = PANEL_WHEEL_STEP_DEFAULT;
    factory.modeIndex = PANEL_MODE_DEFAULT;
    factory.block.sampleRate = PANEL_SAMPLE_RATE_DEFAULT;
    factory.block.latency = PANEL_LATENCY_DEFAULT;
    factory.block.bufferNumber = PANEL_BUFFER_NUMBER_DEFAULT;
    SetStrip(&factory.block.endpointStrips[STRIP_OUTPUT], STRIP_OUTPUT_ZERO_DB);
    SetStrip(&factory.block.endpointStrips[STRIP_INPUT], STRIP_INPUT_ZERO_DB);
    SetStrip(&factory.deviceStrips[STRIP_OUTPUT], STRIP_OUTPUT_ZERO_DB);
    SetStrip(&factory.deviceStrips[STRIP_INPUT], STRIP_INPUT_ZERO_DB);
    *record = factory;
}
