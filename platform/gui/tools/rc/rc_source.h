// Reading a .rc script: the preprocessor subset the scripts use (#include,
// #define of object-like macros, #undef, #ifdef, #ifndef, #if, #elif,
// #else, #endif; #pragma and system headers ignored) and the tokens of what
// remains.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace rc {

// A failure in a script, with the place it was found.
class ScriptError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

enum class TokenKind
{
    Number,
    String,
    Identifier,
    Punct,
    End,
};

struct Token
{
    TokenKind kind = TokenKind::End;
    std::string text;  // identifier or punctuation
    std::wstring wide; // a string's decoded text
    long long number = 0;
    std::string where; // "file:line"
};

struct Source
{
    std::vector<Token> tokens;
    std::map<std::string, std::string> defines;
    // Every file read, the script first, for the build's dependency list.
    std::vector<std::string> files;
};

// Preprocesses `script` and splits the result into tokens. Headers (.h) add
// only their directives, as the resource compiler reads them.
Source ReadSource(const std::string& script, const std::vector<std::string>& includeDirs);

// Tokens of one line of text (a macro's replacement), placed at `where`.
std::vector<Token> Tokenize(const std::string& text, const std::string& where);

} // namespace rc
