// Message crackers of the host build, the few the programs use.
#pragma once

#include <windef.h>

#define GET_X_LPARAM(lp) ((int)(short)LOWORD(lp))
#define GET_Y_LPARAM(lp) ((int)(short)HIWORD(lp))
