// The USB 1.x descriptor header of old; everything lives in usbspec.h.
#pragma once

#include <usbspec.h>
