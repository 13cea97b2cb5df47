// The routing popup in the gallery: popups.png with its cables and a port
// mute, popup-drag.png with a cable being drawn.
#pragma once

#include <windows.h>

#include <string>

bool SavePopups(HINSTANCE instance, const std::string& directory);
