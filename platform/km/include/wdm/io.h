// The I/O manager and the kernel's deferred execution, in the order their
// records depend on each other.
#pragma once

#include <wdm/deferred.h>
#include <wdm/objects.h>
#include <wdm/io_objects.h>
#include <wdm/work_items.h>
