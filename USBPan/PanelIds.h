// Identifiers of the panel's controls, timers and resources that the
// application object and the channel strips use. Plain #defines so that the
// resource script can include this header too.
#pragma once

// Child controls on the main window; a strip's controls add its index. The
// routing popup's IDC_VRLO is the kit's (controls/patchbay/PatchPopup.h).
#define IDC_MUTE 0x100
#define IDC_FADER 0x200
#define IDC_LEVEL_TEXT 0x300
#define IDC_PEAK 0x400
#define IDC_MIX 0x500
#define IDC_MODE 0x700
#define IDC_TOGGLE 0x800

// Timers of the main window.
#define IDT_STATUS 0x7000
#define IDT_MENU_REFRESH 0x8000
#define IDT_IDLE_TICK 0x9000

// Resources.
#define IDR_PANEL_MENU 119
#define IDS_REGISTRY_KEY 6
