// A DLL for the loader's tests. Its DllMain says in the debug output what it
// was called for, under which path the module was listed, and how many
// attaches its own data have seen, so a test tells a fresh image from a
// reused one. Built three times: PROBE_ATTACH_RESULT FALSE makes the attach
// fail, PROBE_DISABLE_THREAD_CALLS 0 keeps the thread notifications.
#include <windows.h>

#include <cstdio>

namespace {

int g_attaches = 0;

void Say(const char* what)
{
    char line[MAX_PATH + 32];
    std::snprintf(line, sizeof line, "probe %s %d\n", what, g_attaches);
    OutputDebugStringA(line);
}

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    switch (reason) {
    case DLL_PROCESS_ATTACH: {
        ++g_attaches;
        if (PROBE_DISABLE_THREAD_CALLS) {
            DisableThreadLibraryCalls(instance);
        }
        WCHAR path[MAX_PATH];
        char narrow[MAX_PATH];
        const DWORD length = GetModuleFileNameW(instance, path, MAX_PATH);
        for (DWORD i = 0; i <= length && i < MAX_PATH; ++i) {
            narrow[i] = static_cast<char>(path[i]);
        }
        Say(length != 0 ? narrow : "unlisted");
        Say("attach");
        return PROBE_ATTACH_RESULT;
    }
    case DLL_PROCESS_DETACH: Say(reserved != nullptr ? "detach at exit" : "detach on free"); break;
    case DLL_THREAD_ATTACH: Say("thread attach"); break;
    case DLL_THREAD_DETACH: Say("thread detach"); break;
    default: break;
    }
    return TRUE;
}

extern "C" int ProbeAttachCount()
{
    return g_attaches;
}

// Not in the .def: GetProcAddress must not find it.
extern "C" int ProbeHidden()
{
    return g_attaches + 1;
}
