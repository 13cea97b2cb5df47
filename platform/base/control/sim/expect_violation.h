// Death-test helpers for the verifier: the statement runs in a child process
// that the verifier must stop with the given rule.
#pragma once

#include <gtest/gtest.h>

#include <sim/verifier.h>

#define EXPECT_VIOLATION(statement, rule) EXPECT_DEATH(statement, ::sim::ViolationPattern(rule))
#define ASSERT_VIOLATION(statement, rule) ASSERT_DEATH(statement, ::sim::ViolationPattern(rule))
