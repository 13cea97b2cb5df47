// The resources a .rc script defines, parsed from its tokens: BITMAP, ICON,
// CURSOR (with their files read), MENU, STRINGTABLE and ACCELERATORS, by
// number or by name. Other resource statements (DIALOG, VERSIONINFO, ...)
// are skipped.
#pragma once

#include "rc_source.h"

#include <map>
#include <string>
#include <vector>

namespace rc {

struct MenuItem
{
    unsigned flags = 0;
    unsigned id = 0;
    std::wstring text;
    std::vector<MenuItem> items;
};

struct Accelerator
{
    unsigned char flags = 0;
    unsigned short key = 0;
    unsigned short command = 0;
};

struct Resource
{
    unsigned type = 0; // RT_ number
    unsigned id = 0;   // numbered resource, else 0
    std::wstring name; // named resource
    std::vector<unsigned char> data;
    std::vector<MenuItem> menu;
    std::vector<Accelerator> accelerators;
    std::string where;
};

struct Script
{
    std::vector<Resource> resources;
    std::map<unsigned, std::wstring> strings;
    std::vector<std::string> files; // everything read, for dependencies
};

// Resource files are looked up beside the script, then in `includeDirs`.
Script ParseScript(const std::string& path, const std::vector<std::string>& includeDirs);

} // namespace rc
