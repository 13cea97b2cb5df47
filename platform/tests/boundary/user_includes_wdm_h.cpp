// Built only by the layer-boundary test: user-mode code must not reach a
// kernel header.
#include <wdm.h>
