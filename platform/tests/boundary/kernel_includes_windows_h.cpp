// Built only by the layer-boundary test: kernel code must not reach a
// user-mode header.
#include <windows.h>
