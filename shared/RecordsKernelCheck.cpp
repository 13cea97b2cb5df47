// Compiles every boundary record in kernel mode, where its layout checks fire.

#include "shared/AsioLatency.h"
#include "shared/AudioBusInterface.h"
#include "shared/DrvClientKind.h"
#include "shared/DrvCommand.h"
#include "shared/DrvControlGuid.h"
#include "shared/DrvSet.h"
#include "shared/DrvSetBlock.h"
#include "shared/DrvStatus.h"
#include "shared/HidCommand.h"
