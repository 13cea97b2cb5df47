// A name generator for INSTANTIATE_TEST_SUITE_P that names each case after
// its printed parameter. Test names may hold only letters, digits and
// underscores: a minus or plus sign becomes a word, and every other run of
// characters one underscore.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

inline std::string NameFromPrinted(const std::string& printed)
{
    std::string name;
    bool gap = false;
    for (const char c : printed) {
        const char* word = c == '-' ? "Minus" : c == '+' ? "Plus" : nullptr;
        if (std::isalnum(static_cast<unsigned char>(c)) == 0 && word == nullptr) {
            gap = !name.empty();
            continue;
        }
        if (gap) {
            name += '_';
            gap = false;
        }
        if (word != nullptr) {
            name += word;
        } else {
            name += c;
        }
    }
    return name;
}

// A plain number reads as a case's index; a prefix says what it counts.
struct PrintedParamName
{
    const char* prefix = "";

    template <class Param> std::string operator()(const ::testing::TestParamInfo<Param>& info) const
    {
        return prefix + NameFromPrinted(::testing::PrintToString(info.param));
    }
};
