// Client-style code over the loader's and COM's surface, as an ASIO host
// writes it. It is compiled for the host (in the tests) and for Windows
// against mingw-w64's headers, so that what compiles here compiles there.
#include "test_server.h"

namespace {

using CanUnloadNow = HRESULT(STDAPICALLTYPE*)(void);

// GetProcAddress's FARPROC goes through void*: a direct cast between
// function types warns in both builds.
CanUnloadNow CanUnloadNowOf(HMODULE module)
{
    return reinterpret_cast<CanUnloadNow>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
}

} // namespace

// The steps that failed, 0 when all went as documented.
int ProbeComClient(LPCWSTR serverPath)
{
    int failed = 0;
    auto check = [&failed](bool ok) { failed += ok ? 0 : 1; };

    check(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    ITestCounter* counter = nullptr;
    check(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter,
                           reinterpret_cast<LPVOID*>(&counter)) == S_OK);
    if (counter != nullptr) {
        check(counter->Increment() == 1);
        IUnknown* unknown = nullptr;
        check(counter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)) == S_OK);
        check(unknown != nullptr && unknown->Release() == 1);
        check(counter->Release() == 0);
    }

    OLECHAR text[39];
    CLSID parsed = {};
    check(StringFromGUID2(CLSID_TestCounter, text, 39) == 39);
    check(CLSIDFromString(text, &parsed) == NOERROR && IsEqualCLSID(parsed, CLSID_TestCounter));

    auto* memory = static_cast<BYTE*>(CoTaskMemAlloc(16));
    check(memory != nullptr);
    CoTaskMemFree(memory);

    HMODULE server = LoadLibraryW(serverPath);
    check(server != nullptr);
    if (server != nullptr) {
        const CanUnloadNow canUnloadNow = CanUnloadNowOf(server);
        check(canUnloadNow != nullptr && canUnloadNow() == S_OK);
        check(FreeLibrary(server) != FALSE);
    }
    CoFreeUnusedLibraries();
    CoUninitialize();
    return failed;
}
