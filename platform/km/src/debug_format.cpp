#include "debug_format.h"

#include "km_state.h"

#include <sim/verifier.h>

#include <cstdio>
#include <cstring>

namespace km {
namespace {

enum class Width
{
    Default,
    Char,
    Short,
    Bits32,
    Bits64,
    Wide
};

void AppendFormatted(std::string& out, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

void AppendFormatted(std::string& out, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (length > 0) {
        const size_t start = out.size();
        out.resize(start + static_cast<size_t>(length) + 1);
        std::vsnprintf(&out[start], static_cast<size_t>(length) + 1, format, again);
        out.resize(start + static_cast<size_t>(length));
    }
    va_end(again);
}

void AppendUtf8(std::string& out, wchar_t wc)
{
    const auto c = static_cast<unsigned long>(wc);
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | ((c >> 18) & 0x07));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// One conversion's flags, width and precision, rebuilt for the host printf.
struct Spec
{
    std::string flags;
    int width = -1;
    int precision = -1;

    std::string Prefix() const
    {
        std::string text = "%" + flags;
        if (width >= 0) {
            text += std::to_string(width);
        }
        if (precision >= 0) {
            text += "." + std::to_string(precision);
        }
        return text;
    }
    // For a text already cut to its precision: flags and width only.
    std::string PaddedString() const
    {
        std::string text = "%" + flags;
        if (width >= 0) {
            text += std::to_string(width);
        }
        return text + "s";
    }
};

class Formatter
{
public:
    Formatter(const char* call, KIRQL irql, va_list args) : call_(call), irql_(irql)
    {
        va_copy(args_, args);
    }
    ~Formatter() { va_end(args_); }

    std::string Run(const char* format)
    {
        const char* p = format;
        while (*p != '\0') {
            if (*p != '%') {
                out_ += *p++;
                continue;
            }
            p = Conversion(p + 1);
        }
        return out_;
    }

private:
    const char* Conversion(const char* p)
    {
        if (*p == '%') {
            out_ += '%';
            return p + 1;
        }
        Spec spec;
        while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr) {
            spec.flags += *p++;
        }
        if (*p == '*') {
            spec.width = va_arg(args_, int);
            if (spec.width < 0) {
                spec.flags += '-';
                spec.width = -spec.width;
            }
            ++p;
        } else {
            p = Number(p, spec.width);
        }
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                spec.precision = va_arg(args_, int);
                ++p;
            } else {
                spec.precision = 0;
                p = Number(p, spec.precision);
            }
        }
        Width width = Width::Default;
        if (p[0] == 'h' && p[1] == 'h') {
            width = Width::Char;
            p += 2;
        } else if (p[0] == 'h') {
            width = Width::Short;
            p += 1;
        } else if (p[0] == 'l' && p[1] == 'l') {
            width = Width::Bits64;
            p += 2;
        } else if (p[0] == 'l') {
            width = Width::Bits32; // with c and s: wide, see below
            p += 1;
            if (*p == 'c' || *p == 's') {
                width = Width::Wide;
            }
        } else if (p[0] == 'w') {
            width = Width::Wide;
            p += 1;
        } else if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
            width = Width::Bits64;
            p += 3;
        } else if (p[0] == 'I' && p[1] == '3' && p[2] == '2') {
            width = Width::Bits32;
            p += 3;
        } else if (p[0] == 'I' || p[0] == 'z' || p[0] == 't' || p[0] == 'j') {
            width = Width::Bits64; // pointer-sized on the 64-bit platform
            p += 1;
        }
        const char conversion = *p;
        if (conversion == '\0') {
            Fail("the format ends inside a conversion");
        }
        Convert(conversion, width, spec);
        return p + 1;
    }

    static const char* Number(const char* p, int& value)
    {
        if (*p < '0' || *p > '9') {
            return p;
        }
        value = 0;
        while (*p >= '0' && *p <= '9') {
            value = value * 10 + (*p++ - '0');
        }
        return p;
    }

    void Convert(char conversion, Width width, const Spec& spec)
    {
        switch (conversion) {
        case 'd':
        case 'i':
            AppendFormatted(out_, (spec.Prefix() + "lld").c_str(), SignedArgument(width));
            return;
        case 'u':
        case 'o':
        case 'x':
        case 'X': {
            const std::string format = spec.Prefix() + "ll" + conversion;
            AppendFormatted(out_, format.c_str(), UnsignedArgument(width));
            return;
        }
        case 'c':
            if (width == Width::Wide) {
                WideCharacter(spec);
            } else {
                AppendFormatted(out_, spec.PaddedString().c_str(),
                                std::string(1, static_cast<char>(va_arg(args_, int))).c_str());
            }
            return;
        case 'C': WideCharacter(spec); return;
        case 's':
            if (width == Width::Wide) {
                WideString(spec);
            } else {
                NarrowString(spec);
            }
            return;
        case 'S':
            if (width == Width::Short) {
                NarrowString(spec);
            } else {
                WideString(spec);
            }
            return;
        case 'p': {
            char digits[24];
            std::snprintf(
                digits, sizeof digits, "%016llX",
                static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(va_arg(args_, void*))));
            AppendFormatted(out_, spec.PaddedString().c_str(), digits);
            return;
        }
        case 'Z': Fail("%%Z and %%wZ are not supported on the host yet");
        case 'n': Fail("%%n is not supported");
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A': Fail("floating-point conversion %%%c is not supported by DbgPrint", conversion);
        default: Fail("unknown conversion %%%c", conversion);
        }
    }

    long long SignedArgument(Width width)
    {
        switch (width) {
        case Width::Char: return static_cast<signed char>(va_arg(args_, int));
        case Width::Short: return static_cast<short>(va_arg(args_, int));
        case Width::Bits64: return va_arg(args_, long long);
        default: return va_arg(args_, int);
        }
    }

    unsigned long long UnsignedArgument(Width width)
    {
        switch (width) {
        case Width::Char: return static_cast<unsigned char>(va_arg(args_, unsigned int));
        case Width::Short: return static_cast<unsigned short>(va_arg(args_, unsigned int));
        case Width::Bits64: return va_arg(args_, unsigned long long);
        default: return va_arg(args_, unsigned int);
        }
    }

    void NarrowString(const Spec& spec)
    {
        const char* text = va_arg(args_, const char*);
        AppendFormatted(out_, (spec.Prefix() + "s").c_str(), text != nullptr ? text : "(null)");
    }

    void WideString(const Spec& spec)
    {
        RequirePassive();
        const wchar_t* text = va_arg(args_, const wchar_t*);
        std::string narrow;
        if (text == nullptr) {
            narrow = "(null)";
        } else {
            for (int i = 0; text[i] != L'\0' && (spec.precision < 0 || i < spec.precision); ++i) {
                AppendUtf8(narrow, text[i]);
            }
        }
        AppendFormatted(out_, spec.PaddedString().c_str(), narrow.c_str());
    }

    void WideCharacter(const Spec& spec)
    {
        RequirePassive();
        std::string narrow;
        AppendUtf8(narrow, static_cast<wchar_t>(va_arg(args_, int)));
        AppendFormatted(out_, spec.PaddedString().c_str(), narrow.c_str());
    }

    void RequirePassive()
    {
        if (irql_ != PASSIVE_LEVEL) {
            sim::ReportViolation(sim::Rule::DebugPrintUnicodeAbovePassive, call_,
                                 "wide-character conversion at %s", IrqlName(irql_));
        }
    }

    [[noreturn]] void Fail(const char* what, char conversion = 0)
    {
        char detail[120];
        std::snprintf(detail, sizeof detail, what, conversion);
        sim::ReportViolation(sim::Rule::DebugPrintFormat, call_, "%s", detail);
    }

    const char* call_;
    KIRQL irql_;
    va_list args_;
    std::string out_;
};

} // namespace

std::string FormatDebugMessage(const char* call, KIRQL irql, const char* format, va_list args)
{
    return Formatter(call, irql, args).Run(format);
}

} // namespace km
