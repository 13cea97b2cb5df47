// The death-test table every verifier rule of the kernel layer joins: a
// case names a statement and the rule that must stop the machine on it.
// verifier_death_test.cpp holds the test; other files add instantiations.
#pragma once

#include <sim/expect_violation.h>

#include <gtest/gtest.h>

#include "case_name.h"

namespace kmtest {

struct ViolationCase
{
    const char* name;
    void (*violate)();
    sim::Rule rule;
};

class VerifierStops : public testing::TestWithParam<ViolationCase>
{
};

Q57_PRINT_CASE_AS_NAME(ViolationCase)

} // namespace kmtest
