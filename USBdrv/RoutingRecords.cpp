// The engine's reading of the routing records: the range check every block
// passes before it reaches m_settings, and which hardware input a patch
// cable brings along to its target.

#include "USBdrv/UsbCommon.h"

void CUsbCommon::CheckLinks(DrvSetBlock* block)
{
    for (uint32_t record = 0; record < ENGINE_ROUTING_SLOTS; ++record) {
        PatchLink& link = block->links[record];
        if (link.targetPort < 0 || link.targetPort > 3) {
            link.targetPort = 0;
        }
        if (link.targetJack < 0 || link.targetJack > 3) {
            link.targetJack = static_cast<int32_t>(record % 4);
        }
        // The input distribution reads this as a hardware input number.
        if (link.inputSource < -1 || link.inputSource > 1) {
            link.inputSource = -1;
        }
    }
}

void CUsbCommon::UpdateInputSources(DrvSetBlock* block)
{
    for (PatchLink& link : block->links) {
        link.inputSource = -1;
    }
    // When two hardware jacks end at one target, the later jack wins.
    for (uint32_t jack = 0; jack < DRV_LOGICAL_CHANNELS; ++jack) {
        const PatchLink& source = block->links[LinkIndex(DrvClientKind::INPUT, jack)];
        if (source.connected == 0) {
            continue;
        }
        const uint32_t target =
            static_cast<uint32_t>(source.targetPort) * 4 + static_cast<uint32_t>(source.targetJack);
        block->links[target].inputSource = static_cast<int32_t>(jack & 1);
    }
}
