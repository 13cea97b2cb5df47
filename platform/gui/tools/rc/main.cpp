// q57_host_rc: compiles a .rc script into the C++ source of the module's
// resource table for the host build.
//   q57_host_rc --module NAME --output FILE.cpp [--depfile FILE.d] [-I DIR]... SCRIPT.rc
#include "rc_emit.h"

#include <cstdio>
#include <fstream>
#include <iostream>

namespace {

// Reads the command line, has the script parsed and writes the generated C++ source, plus a make
// dependency file if one was asked for. Options may come in any order, but exactly one script is
// accepted, and module, output and script are required. The exit code is 2 for a wrong command
// line, 1 for a script error or an unwritable output, and 0 otherwise.
int Usage()
{
    std::cerr << "usage: q57_host_rc --module NAME --output FILE.cpp [--depfile FILE.d] [-I "
                 "DIR]... SCRIPT.rc\n";
    return 2;
}

std::string EscapeForMake(const std::string& path)
{
    std::string out;
    for (char c : path) {
        if (c == ' ') {
            out += '\\';
        }
        out += c;
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    std::string module;
    std::string output;
    std::string depfile;
    std::string script;
    std::vector<std::string> includeDirs;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option without its value falls through to the usage message, since its leading dash
        // keeps it from being taken as the script.
        const bool hasValue = i + 1 < argc;
        if (arg == "--module" && hasValue) {
            module = argv[++i];
        } else if (arg == "--output" && hasValue) {
            output = argv[++i];
        } else if (arg == "--depfile" && hasValue) {
            depfile = argv[++i];
        } else if (arg == "-I" && hasValue) {
            includeDirs.push_back(argv[++i]);
        } else if (script.empty() && !arg.empty() && arg[0] != '-') {
            script = arg;
        } else {
            return Usage();
        }
    }
    if (module.empty() || output.empty() || script.empty()) {
        return Usage();
    }
    try {
        const rc::Script parsed = rc::ParseScript(script, includeDirs);
        std::ofstream out(output, std::ios::binary);
        out << rc::EmitModule(parsed, module, script);
        if (!out) {
            std::cerr << output << ": cannot be written\n";
            return 1;
        }
        if (!depfile.empty()) {
            std::ofstream deps(depfile);
            deps << EscapeForMake(output) << ":";
            // The output depends on the script's files and on the resource files it names.
            for (const std::string& file : parsed.files) {
                deps << " \\\n  " << EscapeForMake(file);
            }
            deps << "\n";
        }
    } catch (const rc::ScriptError& error) {
        std::cerr << error.what() << "\n";
        // An output left behind could look up to date to the build.
        std::remove(output.c_str());
        return 1;
    }
    return 0;
}
