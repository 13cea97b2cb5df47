// The panel's process-wide state shared by the main window and the
// application object.
#include "USBPan/Panel.h"
#include "USBPan/PanelSettings.h"

CPanel* g_pPanel = nullptr;
int g_bDevicePresent = 0;
int g_bDefaultSwitch = 0;
HINSTANCE g_hInstance = nullptr;
