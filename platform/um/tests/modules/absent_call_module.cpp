// A DLL that imports a call the stand-in does not offer: loading it must
// stop the machine rather than fail like a missing import on Windows, since
// on the host it means the stand-in lacks a call.
#include <windows.h>

extern "C" BOOL WINAPI CallTheStandInLacks(void);

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return CallTheStandInLacks();
}
