// CommandLineToArgvW: the program name first (quoted or up to the first
// blank, backslashes taken as they are), then the arguments with the
// backslash-and-quote rules; the array and its strings in one local block.
#include "programs_state.h"

#include <shellapi.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

bool IsBlank(wchar_t c)
{
    return c == L' ' || c == L'\t';
}

std::vector<std::wstring> Split(const wchar_t* line)
{
    std::vector<std::wstring> args;
    const wchar_t* p = line;
    std::wstring first;
    if (*p == L'"') {
        for (++p; *p != L'\0' && *p != L'"'; ++p) {
            first += *p;
        }
        if (*p == L'"') {
            ++p;
        }
    } else {
        // Leading blanks make the program name empty.
        for (; *p != L'\0' && !IsBlank(*p); ++p) {
            first += *p;
        }
    }
    args.push_back(first);
    for (;;) {
        while (IsBlank(*p)) {
            ++p;
        }
        if (*p == L'\0') {
            return args;
        }
        std::wstring arg;
        bool quoted = false;
        while (*p != L'\0' && (quoted || !IsBlank(*p))) {
            size_t backslashes = 0;
            while (*p == L'\\') {
                ++backslashes;
                ++p;
            }
            if (*p == L'"') {
                arg.append(backslashes / 2, L'\\');
                if (backslashes % 2 == 1) {
                    arg += L'"';
                    ++p;
                } else if (quoted && p[1] == L'"') {
                    // A doubled quote inside quotes is a literal one.
                    arg += L'"';
                    p += 2;
                } else {
                    quoted = !quoted;
                    ++p;
                }
                continue;
            }
            arg.append(backslashes, L'\\');
            if (backslashes == 0 && *p != L'\0') {
                arg += *p++;
            }
        }
        args.push_back(arg);
    }
}

} // namespace

LPWSTR* WINAPI CommandLineToArgvW(LPCWSTR lpCmdLine, int* pNumArgs)
{
    if (pNumArgs == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::vector<std::wstring> args;
    if (lpCmdLine == nullptr || *lpCmdLine == L'\0') {
        args.push_back(gui::CurrentProgramPath());
    } else {
        args = Split(lpCmdLine);
    }
    size_t bytes = (args.size() + 1) * sizeof(LPWSTR);
    for (const std::wstring& arg : args) {
        bytes += (arg.size() + 1) * sizeof(WCHAR);
    }
    auto** argv = static_cast<LPWSTR*>(LocalAlloc(LMEM_FIXED, bytes));
    if (argv == nullptr) {
        return nullptr;
    }
    auto* text = reinterpret_cast<WCHAR*>(argv + args.size() + 1);
    for (size_t i = 0; i < args.size(); ++i) {
        argv[i] = text;
        std::memcpy(text, args[i].c_str(), (args[i].size() + 1) * sizeof(WCHAR));
        text += args[i].size() + 1;
    }
    argv[args.size()] = nullptr;
    *pNumArgs = static_cast<int>(args.size());
    return argv;
}
