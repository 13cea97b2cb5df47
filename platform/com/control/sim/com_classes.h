// Installing COM classes for a test, as setup would: an in-process server's
// registration under HKEY_CLASSES_ROOT (\Registry\Machine\SOFTWARE\Classes).
// The module's path still needs its file (sim::MapModulePath).
#pragma once

#include <guiddef.h>

#include <string>

namespace sim {

// CLSID\{clsid}\InprocServer32: the default value `modulePath` and, unless
// empty, ThreadingModel.
void RegisterInprocServer(const GUID& clsid, const std::wstring& modulePath,
                          const std::wstring& threadingModel = L"Apartment");

} // namespace sim
