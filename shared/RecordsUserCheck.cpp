// Compiles every boundary record as ordinary user-mode C++. The system
// headers come first, as in the programs, so a clash of names shows.

#include <windows.h>

#include "shared/AsioLatency.h"
#include "shared/AudioBusInterface.h"
#include "shared/DrvClientKind.h"
#include "shared/DrvCommand.h"
#include "shared/DrvControlGuid.h"
#include "shared/DrvSet.h"
#include "shared/DrvSetBlock.h"
#include "shared/DrvStatus.h"
#include "shared/HidCommand.h"
