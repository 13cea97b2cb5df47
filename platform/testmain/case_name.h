// Readable names for table-driven tests: a case record with a `name` field
// names its test, and prints as that name where gtest shows the parameter.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace sim {

struct CaseName
{
    template <typename Case> std::string operator()(const testing::TestParamInfo<Case>& info) const
    {
        return info.param.name;
    }
};

} // namespace sim

// Declares PrintTo for a case record, found by gtest through the record's
// namespace.
#define Q57_PRINT_CASE_AS_NAME(Case)                                                               \
    [[maybe_unused]] inline void PrintTo(const Case& c, std::ostream* os)                          \
    {                                                                                              \
        *os << c.name;                                                                             \
    }
