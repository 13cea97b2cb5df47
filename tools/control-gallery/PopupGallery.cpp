#include "tools/control-gallery/PopupGallery.h"

#include "controls/patchbay/RoutingPopup.h"

#include <sim/screen.h>

namespace {

struct GalleryCable
{
    int sourcePort;
    int sourceJack;
    int targetPort;
    int targetJack;
};

// Windows playback into the ASIO inputs and back, a hardware input to each
// client, two cables into one jack.
constexpr GalleryCable CABLES[] = {
    {0, 0, 2, 0}, {0, 1, 2, 1}, {2, 2, 0, 2}, {2, 3, 0, 2}, {3, 0, 0, 0}, {3, 1, 2, 3},
};

void StoreCables(DrvSetBlock& block)
{
    for (PatchLink& link : block.links) {
        link = PatchLink{0, 0, 0, 0, 0, 0, -1};
    }
    for (const GalleryCable& c : CABLES) {
        PatchLink& source = block.links[c.sourcePort * 4 + c.sourceJack];
        source = PatchLink{1, source.linkCount, c.targetPort, 1, c.targetJack, 0, -1};
        ++block.links[c.targetPort * 4 + c.targetJack].linkCount;
    }
    block.links[0].portMute = 1; // the Windows port muted on the outputs
}

bool Save(HWND popup, const std::string& path)
{
    RedrawWindow(popup, nullptr, nullptr, RDW_ALLCHILDREN | RDW_UPDATENOW);
    return sim::SaveWindowPng(popup, path);
}

} // namespace

bool SavePopups(HINSTANCE instance, const std::string& directory)
{
    DrvSetBlock block{};
    StoreCables(block);
    HWND popup = CreateVrloAdvanceWindow(instance, nullptr, IDC_VRLO, 5, 38, 4, 4, L"VR_F_VIRTUAL",
                                         L"VR_JAK_N", L"VR_JAK_F", block.links);
    if (!popup) {
        return false;
    }
    ShowWindow(popup, SW_SHOW);
    bool saved = Save(popup, directory + "/popups.png");

    // ASIO output 1 being led to the Windows input 3, the jack under the
    // pointer lit.
    SendMessageW(popup, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(176 + 12, 52 + 23 + 7));
    SendMessageW(popup, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(89 + 39 + 14, 52 + 69 + 3));
    saved = saved && Save(popup, directory + "/popup-drag.png");
    SendMessageW(popup, WM_LBUTTONUP, 0, MAKELPARAM(10, 10));
    DestroyWindow(popup);
    return saved;
}
