/*
 * Turns the tokens of a resource script into an rc::Script holding resources, menus, accelerators
 * and strings. ParseScript has ReadSource deliver the tokens and macro definitions, then a
 * recursive descent Parser walks them statement by statement. Numbers go through one expression
 * evaluator, which looks names up first among the script's macros and then among a fixed table of
 * system names. Files named by bitmap, icon and cursor statements are read at once and listed in
 * the result. Errors leave as ScriptError with the place of the token concerned, so a caller gets
 * either a complete Script or an exception.
 */
#include "rc_script.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <optional>
#include <cwctype>
#include <set>

namespace rc {
namespace {

// Resource type numbers as Windows defines them for its RT_ constants.
constexpr unsigned kCursor = 1;
constexpr unsigned kBitmap = 2;
constexpr unsigned kIcon = 3;
constexpr unsigned kMenu = 4;
constexpr unsigned kAccelerators = 9;
// Size of the BITMAPFILEHEADER at the start of a BMP file.
constexpr size_t kBmpFileHeaderSize = 14;

// MF_ flags of menu items, FVIRTKEY and friends of accelerators.
constexpr unsigned kMfGrayed = 0x0001;
constexpr unsigned kMfDisabled = 0x0002;
constexpr unsigned kMfChecked = 0x0008;
constexpr unsigned kMfPopup = 0x0010;
constexpr unsigned kMfMenuBarBreak = 0x0020;
constexpr unsigned kMfMenuBreak = 0x0040;
constexpr unsigned kMfSeparator = 0x0800;
constexpr unsigned kMfHelp = 0x4000;
constexpr unsigned char kFVirtKey = 0x01;
constexpr unsigned char kFNoInvert = 0x02;
constexpr unsigned char kFShift = 0x04;
constexpr unsigned char kFControl = 0x08;
constexpr unsigned char kFAlt = 0x10;

// Names the scripts take from the system headers, which are not read.
const std::map<std::string, long long>& SystemNames()
{
    // Built once, on first use, and shared by later calls.
    static const std::map<std::string, long long> names = [] {
        std::map<std::string, long long> n{
            {"IDOK", 1},         {"IDCANCEL", 2},     {"IDC_STATIC", -1},  {"VK_BACK", 0x08},
            {"VK_TAB", 0x09},    {"VK_RETURN", 0x0D}, {"VK_SHIFT", 0x10},  {"VK_CONTROL", 0x11},
            {"VK_MENU", 0x12},   {"VK_PAUSE", 0x13},  {"VK_ESCAPE", 0x1B}, {"VK_SPACE", 0x20},
            {"VK_PRIOR", 0x21},  {"VK_NEXT", 0x22},   {"VK_END", 0x23},    {"VK_HOME", 0x24},
            {"VK_LEFT", 0x25},   {"VK_UP", 0x26},     {"VK_RIGHT", 0x27},  {"VK_DOWN", 0x28},
            {"VK_INSERT", 0x2D}, {"VK_DELETE", 0x2E}, {"VK_ADD", 0x6B},    {"VK_SUBTRACT", 0x6D},
        };
        // The function keys have consecutive codes: VK_F1 is 0x6F + 1 = 0x70, and VK_F24 is 0x87.
        for (int f = 1; f <= 24; ++f) {
            n["VK_F" + std::to_string(f)] = 0x6F + f;
        }
        return n;
    }();
    return names;
}

// Memory and load options of resource statements, accepted and ignored.
bool IsLoadOption(const Token& token)
{
    static const std::set<std::string> options{"DISCARDABLE", "MOVEABLE", "FIXED",
                                               "PURE",        "IMPURE",   "PRELOAD",
                                               "LOADONCALL",  "SHARED",   "NONSHARED"};
    return token.kind == TokenKind::Identifier && options.count(token.text) != 0;
}

// A file that cannot be opened gives an empty vector rather than an error; the size checks in
// FileResource then reject it. Binary mode keeps the bytes unchanged.
std::vector<unsigned char> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>());
}

// A cursor over the tokens of a Source. The token list must not be empty or change during parsing,
// because the methods hold references into it while they read on. The source and the include
// directories are held by reference and must outlive the parser.
class Parser
{
public:
    Parser(Source& source, std::string dir, const std::vector<std::string>& includeDirs)
        : m_source(source), m_dir(std::move(dir)), m_includeDirs(includeDirs)
    {
    }

    Script Parse()
    {
        Script script;
        while (Peek().kind != TokenKind::End) {
            Statement(script);
        }
        // The script's own files come first, followed by the resource files found while parsing.
        // Together they are what the output depends on.
        script.files = m_source.files;
        for (const std::string& file : m_resourceFiles) {
            script.files.push_back(file);
        }
        return script;
    }

private:
    const Token& Peek() const { return m_source.tokens[m_at]; }
    // Stops at the last token and keeps returning it, so Peek stays within the list however often
    // a method reads past the end.
    const Token& Next()
    {
        return m_source.tokens[m_at < m_source.tokens.size() - 1 ? m_at++ : m_at];
    }
    bool IsWord(const Token& token, const char* word) const
    {
        return token.kind == TokenKind::Identifier && token.text == word;
    }
    bool IsPunct(const Token& token, const char* punct) const
    {
        return token.kind == TokenKind::Punct && token.text == punct;
    }
    [[noreturn]] void Fail(const Token& token, const std::string& message) const
    {
        throw ScriptError(token.where + ": " + message);
    }
    void ExpectBegin()
    {
        const Token& token = Next();
        if (!IsWord(token, "BEGIN") && !IsPunct(token, "{")) {
            Fail(token, "BEGIN expected");
        }
    }
    bool AtEnd() const { return IsWord(Peek(), "END") || IsPunct(Peek(), "}"); }
    // Commas are optional wherever this is called; a missing one is no error.
    void SkipComma()
    {
        if (IsPunct(Peek(), ",")) {
            Next();
        }
    }
    std::wstring ExpectString()
    {
        const Token& token = Next();
        if (token.kind != TokenKind::String) {
            Fail(token, "string expected");
        }
        return token.wide;
    }

    // Expressions: numbers, macros and system names with + - * / | & ~ NOT.
    long long Expression(int depth = 0) { return Binary(0, depth); }
    // Each level handles one group of operators and gets its operands from the next, tighter one;
    // level 4 leaves the table and reads a single operand. 1 | 2 + 3 * 4 thus becomes 1 | 14 = 15.
    // The loop makes operators of one level group from the left: 10 - 4 - 3 is 3.
    long long Binary(int level, int depth)
    {
        static const std::vector<std::string> levels[] = {{"|"}, {"&"}, {"+", "-"}, {"*", "/"}};
        if (level == 4) {
            return Unary(depth);
        }
        long long value = Binary(level + 1, depth);
        for (;;) {
            const Token& op = Peek();
            const auto& ops = levels[level];
            if (op.kind != TokenKind::Punct ||
                std::find(ops.begin(), ops.end(), op.text) == ops.end()) {
                return value;
            }
            Next();
            const long long right = Binary(level + 1, depth);
            switch (op.text[0]) {
            case '|': value |= right; break;
            case '&': value &= right; break;
            case '+': value += right; break;
            case '-': value -= right; break;
            case '*': value *= right; break;
            default:
                // Dividing integers by zero is undefined in C++, so it is reported at the operator
                // instead.
                if (right == 0) {
                    Fail(op, "division by zero");
                }
                value /= right;
            }
        }
    }
    // Reads one operand. The prefix operators apply to the next operand alone, so -2 + 5 is 3,
    // while parentheses start again at the loosest level.
    long long Unary(int depth)
    {
        const Token& token = Next();
        if (IsPunct(token, "-")) {
            return -Unary(depth);
        }
        if (IsPunct(token, "~") || IsWord(token, "NOT")) {
            return ~Unary(depth);
        }
        if (IsPunct(token, "(")) {
            const long long value = Expression(depth);
            if (!IsPunct(Next(), ")")) {
                Fail(token, "')' expected");
            }
            return value;
        }
        if (token.kind == TokenKind::Number) {
            return token.number;
        }
        if (token.kind == TokenKind::Identifier) {
            if (const auto value = Macro(token, depth)) {
                return *value;
            }
            Fail(token, "unknown name " + token.text);
        }
        Fail(token, "number expected");
    }
    // Evaluates a macro's text with a parser of its own, so the result counts as one value: with A
    // defined as 1+2, A*2 gives 6. The script's definitions win over the system names. An unknown
    // name gives no value, which Unary treats as an error and Name takes as a resource's name.
    std::optional<long long> Macro(const Token& token, int depth)
    {
        const auto define = m_source.defines.find(token.text);
        if (define != m_source.defines.end()) {
            // The depth grows by one with each macro inside a macro. A macro that refers to itself
            // would recurse without end; it fails on reaching depth 33.
            if (depth > 32) {
                Fail(token, "macro " + token.text + " expands without end");
            }
            Source inner;
            inner.tokens = Tokenize(define->second, token.where);
            // Gives the nested parser a last token to stop at, even when the macro's text is
            // empty.
            inner.tokens.push_back(Token{});
            inner.defines = m_source.defines;
            Parser parser(inner, m_dir, m_includeDirs);
            return parser.Expression(depth + 1);
        }
        const auto system = SystemNames().find(token.text);
        if (system != SystemNames().end()) {
            return system->second;
        }
        return std::nullopt;
    }
    // Accepts both the signed and the unsigned 16-bit range, so -1 is stored as 65535, while 65536
    // is an error.
    unsigned short Word(long long value, const Token& token)
    {
        if (value < -32768 || value > 65535) {
            Fail(token, "value out of 16-bit range");
        }
        return static_cast<unsigned short>(value);
    }

    // A resource's name: a number (or a macro that names one), else a name.
    void Name(Resource& resource, const Token& token)
    {
        if (token.kind == TokenKind::Number) {
            resource.id = Word(token.number, token);
        } else if (token.kind == TokenKind::Identifier) {
            // A word that is a macro or system name gives a number; otherwise the word itself is
            // the name.
            if (const auto value = Macro(token, 0)) {
                resource.id = Word(*value, token);
            } else {
                resource.name.assign(token.text.begin(), token.text.end());
            }
        } else if (token.kind == TokenKind::String) {
            resource.name = token.wide;
        } else {
            Fail(token, "resource name expected");
        }
        // Id 0 marks a resource that is known by its name, so the number 0 cannot be used as an
        // id.
        if (resource.id == 0 && resource.name.empty()) {
            Fail(token, "resource number 0");
        }
    }

    // Looks beside the script first, then in the include directories in their order, and takes the
    // first file that opens. Relative paths therefore do not start from the working directory. The
    // path found is noted for the list of dependencies.
    std::string FindFile(const Token& token, const std::wstring& wide)
    {
        const std::string file(wide.begin(), wide.end());
        std::vector<std::string> candidates{file[0] == '/' ? file : m_dir + "/" + file};
        for (const std::string& dir : m_includeDirs) {
            candidates.push_back(dir + "/" + file);
        }
        for (const std::string& candidate : candidates) {
            if (std::ifstream(candidate)) {
                m_resourceFiles.push_back(candidate);
                return candidate;
            }
        }
        Fail(token, "cannot find \"" + file + "\"");
    }

    // Reads one statement, starting at its first token. LANGUAGE is read and dropped, STRINGTABLE
    // adds to the script's strings, and the rest begin with a name and a type.
    void Statement(Script& script)
    {
        const Token& first = Next();
        if (IsWord(first, "LANGUAGE")) {
            Expression();
            SkipComma();
            Expression();
            return;
        }
        if (IsWord(first, "STRINGTABLE")) {
            StringTable(script, first);
            return;
        }
        Resource resource;
        resource.where = first.where;
        Name(resource, first);
        const Token& type = Next();
        while (IsLoadOption(Peek())) {
            Next();
        }
        if (IsWord(type, "BITMAP") || IsWord(type, "ICON") || IsWord(type, "CURSOR")) {
            FileResource(resource, type);
        } else if (IsWord(type, "MENU")) {
            resource.type = kMenu;
            resource.menu = MenuBlock();
        } else if (IsWord(type, "ACCELERATORS")) {
            resource.type = kAccelerators;
            Accelerators(resource);
        } else {
            // Types other than those above are passed over as a whole and leave no trace in the
            // script.
            SkipStatement();
            return;
        }
        // Type, id and name together identify a resource: a bitmap 1 and an icon 1 can stand side
        // by side, two bitmaps 1 cannot.
        for (const Resource& other : script.resources) {
            if (other.type == resource.type && other.id == resource.id &&
                other.name == resource.name) {
                Fail(first, "resource defined twice");
            }
        }
        script.resources.push_back(std::move(resource));
    }

    void FileResource(Resource& resource, const Token& type)
    {
        // Kept before the string is read, so that a missing or unsuitable file is reported at the
        // place of its name.
        const Token& fileToken = Peek();
        const std::string path = FindFile(fileToken, ExpectString());
        resource.data = ReadFile(path);
        const std::vector<unsigned char>& d = resource.data;
        if (type.text == "BITMAP") {
            resource.type = kBitmap;
            // The file must be longer than its header, so at least one byte remains after the
            // header is cut off.
            if (d.size() <= kBmpFileHeaderSize || d[0] != 'B' || d[1] != 'M') {
                Fail(fileToken, path + " is not a BMP file");
            }
            // A bitmap resource is the DIB without the file header.
            resource.data.erase(resource.data.begin(), resource.data.begin() + kBmpFileHeaderSize);
            return;
        }
        resource.type = type.text == "ICON" ? kIcon : kCursor;
        const unsigned char kind = type.text == "ICON" ? 1 : 2;
        // The header starts with a zero word and then the kind as a word, low byte first: 1 for
        // icons, 2 for cursors. Unlike a bitmap, the file is kept whole, header included.
        if (d.size() < 6 || d[0] != 0 || d[1] != 0 || d[2] != kind || d[3] != 0) {
            Fail(fileToken, path + " is not a ." + (kind == 1 ? "ico" : "cur") + " file");
        }
    }

    // Everything up to and including the statement's BEGIN ... END block.
    void SkipStatement()
    {
        while (!IsWord(Peek(), "BEGIN") && !IsPunct(Peek(), "{")) {
            if (Peek().kind == TokenKind::End) {
                return;
            }
            if (Peek().kind == TokenKind::String && m_at + 1 < m_source.tokens.size() &&
                m_source.tokens[m_at + 1].kind != TokenKind::Punct) {
                Next(); // a resource from a file, such as RCDATA "file"
                return;
            }
            Next();
        }
        // The first pass reads the opening BEGIN or brace and raises the depth to 1. Nested blocks
        // raise and lower it again, and the loop ends with the token that closes the outermost
        // block.
        int depth = 0;
        do {
            const Token& token = Next();
            if (token.kind == TokenKind::End) {
                Fail(token, "END expected");
            }
            depth += IsWord(token, "BEGIN") || IsPunct(token, "{");
            depth -= IsWord(token, "END") || IsPunct(token, "}");
        } while (depth > 0);
    }

    // Collects options in whatever order they come; GRAYED, CHECKED gives 0x0001 | 0x0008 =
    // 0x0009. The first token that is no option stays unread for the caller.
    unsigned MenuOptions()
    {
        unsigned flags = 0;
        for (;;) {
            SkipComma();
            const Token& token = Peek();
            if (IsWord(token, "CHECKED")) {
                flags |= kMfChecked;
            } else if (IsWord(token, "GRAYED")) {
                flags |= kMfGrayed;
            } else if (IsWord(token, "INACTIVE")) {
                flags |= kMfDisabled;
            } else if (IsWord(token, "MENUBREAK")) {
                flags |= kMfMenuBreak;
            } else if (IsWord(token, "MENUBARBREAK")) {
                flags |= kMfMenuBarBreak;
            } else if (IsWord(token, "HELP")) {
                flags |= kMfHelp;
            } else {
                return flags;
            }
            Next();
        }
    }

    // Reads one block including its closing END. A POPUP calls it again for its own block, so
    // submenus can be nested, and each call consumes the END that belongs to it.
    std::vector<MenuItem> MenuBlock()
    {
        ExpectBegin();
        std::vector<MenuItem> items;
        while (!AtEnd()) {
            const Token& token = Next();
            MenuItem item;
            if (IsWord(token, "POPUP")) {
                item.text = ExpectString();
                // The options stand between the popup's text and its block, so they must be read
                // before the recursive call.
                item.flags = kMfPopup | MenuOptions();
                item.items = MenuBlock();
            } else if (IsWord(token, "MENUITEM")) {
                if (IsWord(Peek(), "SEPARATOR")) {
                    Next();
                    // A separator has neither text nor identifier in the script.
                    item.flags = kMfSeparator;
                } else {
                    item.text = ExpectString();
                    SkipComma();
                    const Token& idToken = Peek();
                    item.id = Word(Expression(), idToken);
                    item.flags = MenuOptions();
                }
            } else {
                Fail(token, "POPUP or MENUITEM expected");
            }
            items.push_back(std::move(item));
        }
        Next();
        return items;
    }

    void StringTable(Script& script, const Token& first)
    {
        // Load options and a LANGUAGE may stand in mixed order before the block. Both are read
        // without effect.
        while (IsLoadOption(Peek()) || IsWord(Peek(), "LANGUAGE")) {
            if (IsWord(Next(), "LANGUAGE")) {
                Expression();
                SkipComma();
                Expression();
            }
        }
        ExpectBegin();
        while (!AtEnd()) {
            const Token& idToken = Peek();
            const unsigned id = Word(Expression(), idToken);
            SkipComma();
            // The strings of all tables go into one map, so an identifier must be unique across
            // the whole script, even between tables with different languages. The insertion fails
            // on a duplicate and keeps the first string.
            if (!script.strings.emplace(id, ExpectString()).second) {
                Fail(idToken, "string " + std::to_string(id) + " defined twice");
            }
        }
        Next();
        (void)first;
    }

    // Each entry is a key, a command and then options. The key may need a correction once the
    // options are known.
    void Accelerators(Resource& resource)
    {
        ExpectBegin();
        while (!AtEnd()) {
            const Token& event = Peek();
            Accelerator accelerator;
            bool fromText = false;
            std::wstring text;
            if (event.kind == TokenKind::String) {
                text = ExpectString();
                fromText = true;
                // ^ and a letter mean the control character: for "^C", 'C' - 'A' + 1 gives 3, and
                // "^c" gives the same because of the upper-casing.
                if (text.size() == 2 && text[0] == L'^') {
                    accelerator.key =
                        static_cast<unsigned short>(std::towupper(text[1]) - L'A' + 1);
                } else if (text.size() == 1) {
                    accelerator.key = static_cast<unsigned short>(text[0]);
                } else {
                    Fail(event, "an accelerator's key is one character or ^ and a letter");
                }
            } else {
                // Without quotes the key is an expression, typically a name such as VK_F5, which
                // gives 0x74.
                accelerator.key = Word(Expression(), event);
            }
            SkipComma();
            const Token& command = Peek();
            accelerator.command = Word(Expression(), command);
            for (;;) {
                SkipComma();
                // ASCII is accepted but sets no flag, since it is what holds without VIRTKEY. The
                // first token that is no option ends the entry.
                const Token& option = Peek();
                if (IsWord(option, "VIRTKEY")) {
                    accelerator.flags |= kFVirtKey;
                } else if (IsWord(option, "ASCII")) {
                } else if (IsWord(option, "NOINVERT")) {
                    accelerator.flags |= kFNoInvert;
                } else if (IsWord(option, "SHIFT")) {
                    accelerator.flags |= kFShift;
                } else if (IsWord(option, "CONTROL")) {
                    accelerator.flags |= kFControl;
                } else if (IsWord(option, "ALT")) {
                    accelerator.flags |= kFAlt;
                } else {
                    break;
                }
                Next();
            }
            // The virtual-key code of a letter is its capital, so "a" with VIRTKEY becomes 0x41;
            // without VIRTKEY it stays 0x61. This has to wait until here because VIRTKEY follows
            // the key. A key from text has at least one character, so text[0] exists.
            if (fromText && (accelerator.flags & kFVirtKey) && text[0] != L'^') {
                accelerator.key = static_cast<unsigned short>(std::towupper(text[0]));
            }
            resource.accelerators.push_back(accelerator);
        }
        Next();
    }

    Source& m_source;
    // Index of the next unread token; it never passes the last one.
    size_t m_at = 0;
    std::string m_dir;
    const std::vector<std::string>& m_includeDirs;
    std::vector<std::string> m_resourceFiles;
};

} // namespace

Script ParseScript(const std::string& path, const std::vector<std::string>& includeDirs)
{
    Source source = ReadSource(path, includeDirs);
    // The directory that resource files are looked up in first: "res/app.rc" gives "res", and a
    // bare "app.rc" gives ".". For "/app.rc" it is empty, and the slash added in FindFile makes
    // that the root.
    const size_t slash = path.find_last_of('/');
    Parser parser(source, slash == std::string::npos ? "." : path.substr(0, slash), includeDirs);
    return parser.Parse();
}

} // namespace rc
