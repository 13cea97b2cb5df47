// asio-smoke: the windows build's q57MZUSBAsio.dll met as a host meets it,
// on a machine without the device: loaded, its class factory asked for the
// driver's class, the driver object created, init failing cleanly, the
// object released and the library unloadable and freed.
//   asio-smoke.exe PATH\q57MZUSBAsio.dll
// Exit code 0 when every step answered as it should; otherwise the step's
// number, with a line saying what it answered.

#include "asio/AsioInterface.h"

#include <windows.h>
#include <objbase.h>

#include <stdio.h>
#include <string.h>

namespace {

// {477FBF12-000D-4FFC-9FFF-071540FCC5CC}
const CLSID kAsioClass = {
    0x477FBF12, 0x000D, 0x4FFC, {0x9F, 0xFF, 0x07, 0x15, 0x40, 0xFC, 0xC5, 0xCC}};

using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using CanUnloadNow = HRESULT(STDAPICALLTYPE*)();

// By way of void (*)(void), the cast the compiler takes as deliberate.
template <typename Function> Function Export(HMODULE module, const char* name)
{
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

int Failed(int step, const char* what, long answer)
{
    printf("step %d: %s (answered 0x%08lX)\n", step, what, static_cast<unsigned long>(answer));
    return step;
}

int Run(const char* path)
{
    HMODULE module = LoadLibraryA(path);
    if (module == nullptr) {
        return Failed(1, "LoadLibrary", static_cast<long>(GetLastError()));
    }
    const auto getClassObject = Export<GetClassObject>(module, "DllGetClassObject");
    const auto canUnloadNow = Export<CanUnloadNow>(module, "DllCanUnloadNow");
    if (getClassObject == nullptr || canUnloadNow == nullptr) {
        return Failed(2, "GetProcAddress of DllGetClassObject and DllCanUnloadNow", 0);
    }
    IClassFactory* factory = nullptr;
    HRESULT result =
        getClassObject(kAsioClass, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (result != S_OK || factory == nullptr) {
        return Failed(3, "DllGetClassObject for the driver's class", result);
    }
    IASIO* driver = nullptr;
    // Hosts ask for the class id as the interface id.
    result = factory->CreateInstance(nullptr, kAsioClass, reinterpret_cast<void**>(&driver));
    factory->Release();
    if (result != S_OK || driver == nullptr) {
        return Failed(4, "IClassFactory::CreateInstance", result);
    }
    printf("driver object created\n");
    if (canUnloadNow() != S_FALSE) {
        return Failed(5, "DllCanUnloadNow while the driver object lives", canUnloadNow());
    }
    const ASIOBool initialized = driver->init(nullptr);
    char text[256] = {};
    driver->getErrorMessage(text);
    printf("init without the device: %ld, getErrorMessage \"%s\"\n", static_cast<long>(initialized),
           text);
    if (initialized != ASIOFalse || strstr(text, "ASIO Open Fails") == nullptr) {
        return Failed(6, "init without the device", initialized);
    }
    int32_t inputs = -1;
    int32_t outputs = -1;
    const ASIOError channels = driver->getChannels(&inputs, &outputs);
    if (channels != ASE_NotPresent) {
        return Failed(7, "getChannels of a driver not initialised", channels);
    }
    const ULONG left = driver->Release();
    if (left != 0) {
        return Failed(8, "Release of the driver object", static_cast<long>(left));
    }
    if (canUnloadNow() != S_OK) {
        return Failed(9, "DllCanUnloadNow after the release", canUnloadNow());
    }
    if (!FreeLibrary(module)) {
        return Failed(10, "FreeLibrary", static_cast<long>(GetLastError()));
    }
    printf("released, unloadable, freed\n");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        printf("usage: asio-smoke PATH\\q57MZUSBAsio.dll\n");
        return 100;
    }
    return Run(argv[1]);
}
