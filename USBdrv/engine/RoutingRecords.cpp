// The engine's reading of the routing records: the range check every block
// passes before it reaches m_settings, and which hardware input a patch
// cable brings along to its target.

#include "USBdrv/engine/UsbCommon.h"

namespace {

// 0 .. count - 1: a record restored from the registry may carry anything.
bool InRange(int32_t value, uint32_t count)
{
    return value >= 0 && static_cast<uint32_t>(value) < count;
}

} // namespace

void CUsbCommon::CheckLinks(DrvSetBlock* block)
{
    for (uint32_t record = 0; record < ENGINE_ROUTING_SLOTS; ++record) {
        PatchLink& link = block->links[record];
        if (!InRange(link.targetPort, ENGINE_CLIENT_KINDS)) {
            link.targetPort = 0;
        }
        if (!InRange(link.targetJack, ENGINE_JACKS)) {
            link.targetJack = static_cast<int32_t>(record % ENGINE_JACKS);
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
    for (uint32_t jack = 0; jack < ENGINE_JACKS; ++jack) {
        const PatchLink& source = block->links[LinkIndex(DrvClientKind::INPUT, jack)];
        if (source.connected == 0) {
            continue;
        }
        block->links[LinkTargetIndex(source)].inputSource = static_cast<int32_t>(jack & 1);
    }
}
