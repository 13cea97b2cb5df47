// The ASIO drivers installed on the machine, as hosts list them: one key
// per driver under HKEY_LOCAL_MACHINE\SOFTWARE\ASIO, named by the driver,
// with its COM class in the value "CLSID" and a "Description".
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct AsioDriverEntry
{
    std::string name; // the key's name
    std::string description;
    CLSID clsid;
};

// Every driver whose CLSID parses, in the registry's order; none when the
// key is missing.
std::vector<AsioDriverEntry> ReadAsioDriverList();
