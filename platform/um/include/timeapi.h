// The timer calls of winmm; they are declared with the rest of it.
#pragma once

#include <mmsystem.h>
