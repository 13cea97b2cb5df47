#include "controls/ControlKit.h"

// Release builds of the panel keep their trace calls but print nothing.
void Trace(LPCWSTR, ...) {}

void TraceDetail(LPCWSTR, ...) {}
