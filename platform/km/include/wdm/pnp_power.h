// Plug and play, power and DMA adapters, in the order their records
// depend on each other.
#pragma once

#include <wdm/pnp.h>
#include <wdm/power.h>
#include <wdm/dma.h>
