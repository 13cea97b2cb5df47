// Program-style code over the threads, registry, heap, winmm and command
// line calls, with the values programs depend on. It is compiled for the
// host (in the tests) and for Windows against mingw-w64's headers, so that
// what compiles here compiles there with the same values.
#include <windows.h>

#include <mmsystem.h>

static_assert(THREAD_PRIORITY_TIME_CRITICAL == 15 && THREAD_PRIORITY_IDLE == -15 &&
                  THREAD_PRIORITY_HIGHEST == 2 && THREAD_PRIORITY_LOWEST == -2,
              "thread priorities");
static_assert(CREATE_SUSPENDED == 4 && STILL_ACTIVE == 259 && MAXIMUM_WAIT_OBJECTS == 64,
              "thread creation and waits");
static_assert(THREAD_ALL_ACCESS == 0x1FFFFF && THREAD_PRIORITY_ERROR_RETURN == 0x7FFFFFFF,
              "thread access");
static_assert(KEY_READ == 0x20019 && KEY_WRITE == 0x20006 && KEY_ALL_ACCESS == 0xF003F &&
                  KEY_QUERY_VALUE == 1 && KEY_SET_VALUE == 2 && KEY_CREATE_SUB_KEY == 4 &&
                  KEY_ENUMERATE_SUB_KEYS == 8,
              "key rights");
static_assert(REG_SZ == 1 && REG_EXPAND_SZ == 2 && REG_BINARY == 3 && REG_DWORD == 4 &&
                  REG_MULTI_SZ == 7 && REG_QWORD == 11,
              "value types");
static_assert(REG_CREATED_NEW_KEY == 1 && REG_OPENED_EXISTING_KEY == 2 &&
                  REG_OPTION_NON_VOLATILE == 0,
              "key creation");
static_assert(ERROR_NO_MORE_ITEMS == 259 && ERROR_KEY_DELETED == 1018 && ERROR_MORE_DATA == 234 &&
                  ERROR_FILE_NOT_FOUND == 2,
              "registry errors");
static_assert(HEAP_ZERO_MEMORY == 8 && HEAP_REALLOC_IN_PLACE_ONLY == 0x10, "heap flags");
static_assert(TIMERR_NOERROR == 0 && TIMERR_NOCANDO == 97, "timer results");

namespace {

DWORD WINAPI ProbeThread(LPVOID parameter)
{
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    const HANDLE events[] = {static_cast<HANDLE>(parameter), static_cast<HANDLE>(parameter)};
    const DWORD woken = WaitForMultipleObjects(2, events, FALSE, 10);
    Sleep(1);
    return woken == WAIT_TIMEOUT ? 0 : woken - WAIT_OBJECT_0;
}

} // namespace

// Not called: the probe only has to compile.
DWORD ProbeUserModeCore(HANDLE event)
{
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 4096, &ProbeThread, event, CREATE_SUSPENDED, &id);
    ResumeThread(thread);
    WaitForSingleObject(thread, INFINITE);
    DWORD exitCode = STILL_ACTIVE;
    GetExitCodeThread(thread, &exitCode);
    const int priority = GetThreadPriority(thread);
    CloseHandle(thread);

    HKEY key = nullptr;
    DWORD disposition = 0;
    RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Probe", 0, nullptr, REG_OPTION_NON_VOLATILE,
                    KEY_ALL_ACCESS, nullptr, &key, &disposition);
    BYTE data[16] = {};
    DWORD size = sizeof data;
    DWORD type = REG_NONE;
    RegSetValueExW(key, L"Mixer", 0, REG_BINARY, data, sizeof data);
    RegQueryValueExW(key, L"Mixer", nullptr, &type, data, &size);
    RegSetValueExA(key, "Text", 0, REG_SZ, reinterpret_cast<const BYTE*>("a"), 2);
    RegQueryValueExA(key, "Text", nullptr, &type, nullptr, &size);
    WCHAR name[64];
    DWORD length = 64;
    FILETIME written;
    RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, &written);
    length = 64;
    RegEnumValueW(key, 0, name, &length, nullptr, &type, nullptr, nullptr);
    char narrow[64];
    DWORD narrowLength = 64;
    RegEnumKeyExA(key, 0, narrow, &narrowLength, nullptr, nullptr, nullptr, nullptr);
    RegDeleteValueW(key, L"Mixer");
    RegCloseKey(key);
    RegOpenKeyW(HKEY_CLASSES_ROOT, L"CLSID", &key);
    RegCloseKey(key);
    RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &key);
    RegCloseKey(key);
    RegCreateKeyW(HKEY_CURRENT_USER, L"Software\\Probe\\Sub", &key);
    RegCloseKey(key);
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Probe\\Sub");

    HANDLE heap = GetProcessHeap();
    void* block = HeapAlloc(heap, HEAP_ZERO_MEMORY, 32);
    block = HeapReAlloc(heap, 0, block, 64);
    const SIZE_T blockSize = HeapSize(heap, 0, block);
    HeapFree(heap, 0, block);

    timeBeginPeriod(1);
    const DWORD now = timeGetTime();
    timeEndPeriod(1);

    const LPWSTR commandLine = GetCommandLineW();
    const LPSTR narrowCommandLine = GetCommandLineA();
    return exitCode + static_cast<DWORD>(priority) + disposition + static_cast<DWORD>(blockSize) +
           now + (commandLine[0] == narrowCommandLine[0] ? 1 : 0);
}
