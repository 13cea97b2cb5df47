// The USB 2.0 descriptor header of old; everything lives in usbspec.h.
#pragma once

#include <usbspec.h>
