// The application object and the device flag, shared by the main window's
// handlers and the waiter threads.
#include "USBPan/Panel.h"

CPanel* g_pPanel = nullptr;
int g_bDevicePresent = 0;
