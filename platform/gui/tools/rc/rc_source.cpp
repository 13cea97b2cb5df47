#include "rc_source.h"

#include <cctype>
#include <fstream>
#include <sstream>

namespace rc {
namespace {

std::string Directory(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string Trim(const std::string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) {
        ++begin;
    }
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) {
        --end;
    }
    return text.substr(begin, end - begin);
}

bool EndsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Removes comments outside string literals, keeping line breaks.
std::string StripComments(const std::string& text)
{
    std::string out;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            out += c;
            if (c == '\\' && i + 1 < text.size()) {
                out += text[++i];
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
            out += c;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            while (i < text.size() && text[i] != '\n') {
                ++i;
            }
            out += '\n';
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            i += 2;
            while (i + 1 < text.size() && !(text[i] == '*' && text[i + 1] == '/')) {
                if (text[i] == '\n') {
                    out += '\n';
                }
                ++i;
            }
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

void AppendUtf8(std::wstring& out, const std::string& text, size_t& i)
{
    const unsigned char c = static_cast<unsigned char>(text[i]);
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    unsigned long code = extra == 3 ? c & 0x07 : extra == 2 ? c & 0x0F : extra == 1 ? c & 0x1F : c;
    while (extra-- > 0 && i + 1 < text.size()) {
        code = (code << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F);
    }
    out += static_cast<wchar_t>(code);
}

class Preprocessor
{
public:
    Preprocessor(Source& source, const std::vector<std::string>& includeDirs)
        : m_source(source), m_includeDirs(includeDirs)
    {
        m_source.defines["RC_INVOKED"] = "1";
        m_source.defines["_WIN32"] = "1";
    }

    void Read(const std::string& path, bool directivesOnly)
    {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            throw ScriptError(path + ": cannot be read");
        }
        m_source.files.push_back(path);
        std::stringstream buffer;
        buffer << in.rdbuf();
        std::istringstream lines(StripComments(buffer.str()));
        std::string line;
        int number = 0;
        const size_t depth = m_conditions.size();
        while (std::getline(lines, line)) {
            ++number;
            while (!line.empty() && line.back() == '\\' && std::getline(lines, line.append("\n"))) {
                line.erase(line.find_last_of('\\'));
                ++number;
            }
            const std::string where = path + ":" + std::to_string(number);
            const std::string trimmed = Trim(line);
            if (!trimmed.empty() && trimmed[0] == '#') {
                Directive(Trim(trimmed.substr(1)), where, Directory(path));
            } else if (!directivesOnly && Active()) {
                for (Token& token : Tokenize(line, where)) {
                    m_source.tokens.push_back(std::move(token));
                }
            }
        }
        if (m_conditions.size() != depth) {
            throw ScriptError(path + ": #if without #endif");
        }
    }

private:
    struct Condition
    {
        bool active; // this branch is taken
        bool taken;  // some branch of the group was taken
        bool outerActive;
    };

    bool Active() const { return m_conditions.empty() || m_conditions.back().active; }

    void Directive(const std::string& line, const std::string& where, const std::string& dir)
    {
        size_t nameEnd = 0;
        while (nameEnd < line.size() && std::isalpha(static_cast<unsigned char>(line[nameEnd]))) {
            ++nameEnd;
        }
        const std::string name = line.substr(0, nameEnd);
        const std::string rest = Trim(line.substr(nameEnd));
        if (name == "ifdef" || name == "ifndef") {
            const bool defined = m_source.defines.count(rest) != 0;
            Push(name == "ifdef" ? defined : !defined);
        } else if (name == "if") {
            Push(Active() && Evaluate(rest, where) != 0);
        } else if (name == "elif") {
            Condition& c = Back(where);
            c.active = c.outerActive && !c.taken && Evaluate(rest, where) != 0;
            c.taken = c.taken || c.active;
        } else if (name == "else") {
            Condition& c = Back(where);
            c.active = c.outerActive && !c.taken;
            c.taken = true;
        } else if (name == "endif") {
            Back(where);
            m_conditions.pop_back();
        } else if (!Active()) {
            return;
        } else if (name == "define") {
            size_t end = 0;
            while (end < rest.size() &&
                   (std::isalnum(static_cast<unsigned char>(rest[end])) || rest[end] == '_')) {
                ++end;
            }
            if (end < rest.size() && rest[end] == '(') {
                return; // function-like macros are not used in scripts
            }
            m_source.defines[rest.substr(0, end)] = Trim(rest.substr(end));
        } else if (name == "undef") {
            m_source.defines.erase(rest);
        } else if (name == "include") {
            Include(rest, where, dir);
        } else if (name == "error") {
            throw ScriptError(where + ": #error " + rest);
        }
    }

    void Include(const std::string& rest, const std::string& where, const std::string& dir)
    {
        if (rest.empty() || rest[0] == '<') {
            return; // system headers: their names are known to the compiler
        }
        if (rest[0] != '"' || rest.find('"', 1) == std::string::npos) {
            throw ScriptError(where + ": bad #include " + rest);
        }
        const std::string file = rest.substr(1, rest.find('"', 1) - 1);
        std::vector<std::string> candidates{dir + "/" + file};
        for (const std::string& include : m_includeDirs) {
            candidates.push_back(include + "/" + file);
        }
        for (const std::string& candidate : candidates) {
            if (std::ifstream(candidate)) {
                Read(candidate, EndsWith(file, ".h") || EndsWith(file, ".c"));
                return;
            }
        }
        throw ScriptError(where + ": cannot find \"" + file + "\"");
    }

    void Push(bool active)
    {
        const bool outer = Active();
        m_conditions.push_back({outer && active, active, outer});
    }

    Condition& Back(const std::string& where)
    {
        if (m_conditions.empty()) {
            throw ScriptError(where + ": #else or #endif without #if");
        }
        return m_conditions.back();
    }

    long long Evaluate(const std::string& text, const std::string& where);

    Source& m_source;
    const std::vector<std::string>& m_includeDirs;
    std::vector<Condition> m_conditions;
};

// #if takes defined(NAME), numbers and macros joined by ! && || == !=.
long long Preprocessor::Evaluate(const std::string& text, const std::string& where)
{
    std::string expanded;
    for (size_t i = 0; i < text.size();) {
        if (text.compare(i, 7, "defined") == 0) {
            size_t j = i + 7;
            while (j < text.size() && (text[j] == ' ' || text[j] == '(')) {
                ++j;
            }
            size_t end = j;
            while (end < text.size() &&
                   (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) {
                ++end;
            }
            expanded += m_source.defines.count(text.substr(j, end - j)) ? "1" : "0";
            i = end;
            while (i < text.size() && (text[i] == ' ' || text[i] == ')')) {
                ++i;
            }
        } else if (std::isalpha(static_cast<unsigned char>(text[i])) || text[i] == '_') {
            size_t end = i;
            while (end < text.size() &&
                   (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) {
                ++end;
            }
            const auto found = m_source.defines.find(text.substr(i, end - i));
            expanded +=
                found == m_source.defines.end() || found->second.empty() ? "0" : found->second;
            i = end;
        } else {
            expanded += text[i++];
        }
    }
    // Alternatives of conjunctions of (possibly negated) comparisons.
    long long any = 0;
    for (size_t start = 0; start <= expanded.size();) {
        size_t orAt = expanded.find("||", start);
        const std::string alternative =
            expanded.substr(start, orAt == std::string::npos ? std::string::npos : orAt - start);
        long long all = 1;
        for (size_t s = 0; s <= alternative.size();) {
            size_t andAt = alternative.find("&&", s);
            std::string term = Trim(
                alternative.substr(s, andAt == std::string::npos ? std::string::npos : andAt - s));
            bool negate = false;
            while (!term.empty() && (term[0] == '!' || term[0] == '(')) {
                negate ^= term[0] == '!';
                term = Trim(term.substr(1));
            }
            while (!term.empty() && term.back() == ')') {
                term.pop_back();
            }
            long long value = 0;
            const size_t eq = term.find("==");
            const size_t ne = term.find("!=");
            try {
                if (eq != std::string::npos) {
                    value = std::stoll(Trim(term.substr(0, eq)), nullptr, 0) ==
                            std::stoll(Trim(term.substr(eq + 2)), nullptr, 0);
                } else if (ne != std::string::npos) {
                    value = std::stoll(Trim(term.substr(0, ne)), nullptr, 0) !=
                            std::stoll(Trim(term.substr(ne + 2)), nullptr, 0);
                } else {
                    value = std::stoll(term, nullptr, 0);
                }
            } catch (const std::exception&) {
                throw ScriptError(where + ": cannot evaluate #if " + text);
            }
            all = all && ((value != 0) != negate);
            if (andAt == std::string::npos) {
                break;
            }
            s = andAt + 2;
        }
        any = any || all;
        if (orAt == std::string::npos) {
            break;
        }
        start = orAt + 2;
    }
    return any;
}

} // namespace

std::vector<Token> Tokenize(const std::string& text, const std::string& where)
{
    std::vector<Token> tokens;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        Token token;
        token.where = where;
        if (std::isspace(c)) {
            ++i;
            continue;
        }
        const bool wide = c == 'L' && i + 1 < text.size() && text[i + 1] == '"';
        if (c == '"' || wide) {
            i += wide ? 2 : 1;
            token.kind = TokenKind::String;
            for (;;) {
                if (i >= text.size()) {
                    throw ScriptError(where + ": unterminated string");
                }
                if (text[i] == '"') {
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        token.wide += L'"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                if (text[i] == '\\' && i + 1 < text.size()) {
                    const char e = text[++i];
                    if (e == 'x' || e == 'X') {
                        size_t used = 0;
                        const std::string digits = text.substr(i + 1, 4);
                        token.wide += static_cast<wchar_t>(std::stoul(digits, &used, 16));
                        i += 1 + used;
                        continue;
                    }
                    if (e >= '0' && e <= '7') {
                        size_t used = 0;
                        token.wide += static_cast<wchar_t>(std::stoul(text.substr(i, 3), &used, 8));
                        i += used;
                        continue;
                    }
                    token.wide += e == 'n'   ? L'\n'
                                  : e == 't' ? L'\t'
                                  : e == 'r' ? L'\r'
                                  : e == 'a' ? L'\a'
                                             : static_cast<wchar_t>(e);
                    ++i;
                    continue;
                }
                AppendUtf8(token.wide, text, i);
                ++i;
            }
        } else if (std::isdigit(c)) {
            size_t used = 0;
            token.kind = TokenKind::Number;
            token.number = std::stoll(text.substr(i), &used, 0);
            i += used;
            while (i < text.size() &&
                   (text[i] == 'L' || text[i] == 'l' || text[i] == 'U' || text[i] == 'u')) {
                ++i;
            }
        } else if (std::isalpha(c) || c == '_') {
            size_t end = i;
            // Paths and names may hold dots and backslashes in a bare word.
            while (end < text.size() &&
                   (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) {
                ++end;
            }
            token.kind = TokenKind::Identifier;
            token.text = text.substr(i, end - i);
            i = end;
        } else {
            token.kind = TokenKind::Punct;
            token.text = std::string(1, static_cast<char>(c));
            ++i;
        }
        tokens.push_back(std::move(token));
    }
    return tokens;
}

Source ReadSource(const std::string& script, const std::vector<std::string>& includeDirs)
{
    Source source;
    Preprocessor preprocessor(source, includeDirs);
    preprocessor.Read(script, false);
    Token end;
    end.where = script + ": end";
    source.tokens.push_back(end);
    return source;
}

} // namespace rc
