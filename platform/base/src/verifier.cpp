// Stopping the machine on a violation of one of the verifier's rules.
#include <sim/verifier.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include <execinfo.h>
#include <unistd.h>

namespace sim {
namespace {

// In the order of Rule.
constexpr const char* kRuleNames[] = {
    "POOL_ZERO_SIZE",
    "POOL_ZERO_TAG",
    "POOL_BAD_TYPE",
    "POOL_ABOVE_DISPATCH_LEVEL",
    "POOL_PAGED_ABOVE_APC_LEVEL",
    "POOL_DOUBLE_FREE",
    "POOL_FREE_UNKNOWN_ADDRESS",
    "POOL_FREE_WRONG_TAG",
    "POOL_OVERRUN",
    "POOL_WRITE_AFTER_FREE",
    "IRQL_INVALID",
    "IRQL_RAISE_TO_LOWER",
    "IRQL_LOWER_TO_HIGHER",
    "IRQL_LOWERED_WHILE_SPIN_LOCK_HELD",
    "PAGED_CODE_ABOVE_APC_LEVEL",
    "SPIN_LOCK_ABOVE_DISPATCH_LEVEL",
    "SPIN_LOCK_BELOW_DISPATCH_LEVEL",
    "SPIN_LOCK_RECURSIVE_ACQUIRE",
    "SPIN_LOCK_NOT_OWNER",
    "SPIN_LOCK_NOT_INITIALIZED",
    "OBJECT_NOT_INITIALIZED",
    "EVENT_IRQL",
    "WAIT_AT_DISPATCH_LEVEL",
    "DEBUG_PRINT_FORMAT",
    "DEBUG_PRINT_UNICODE_ABOVE_PASSIVE_LEVEL",
    "THREAD_EXIT_AT_RAISED_IRQL",
    "ASSERTION_FAILED",
    "BUG_CHECK",
    "CALL_ABOVE_PASSIVE_LEVEL",
    "INVALID_KERNEL_HANDLE",
    "MUTEX_NOT_OWNER",
    "IRQL_TOO_HIGH",
    "KMODE_EXCEPTION_NOT_HANDLED",
    "MDL_UNKNOWN",
    "MDL_INVALID_SOURCE",
    "MDL_VIEW_UNKNOWN",
    "MDL_UNMAP_WRONG_PROCESS",
    "MDL_FREED_WITH_LIVE_VIEW",
    "POOL_FREED_WHILE_MAPPED",
    "IRP_COMPLETED_TWICE",
    "IRP_FREED_WHILE_IN_DRIVER",
    "IRP_NO_MORE_STACK_LOCATIONS",
    "IRP_COMPLETED_WITH_STATUS_PENDING",
    "IRP_PENDING_NOT_MARKED",
    "IRP_PENDING_NOT_PROPAGATED",
    "IRP_COMPLETED_WITH_CANCEL_ROUTINE",
    "DRIVER_UNLOADED_WITH_DEVICES",
    "WORK_ITEM_STILL_QUEUED",
    "TIMER_OR_DPC_IN_FREED_POOL",
    "PNP_IRP_WRONG_INITIAL_STATUS",
    "PNP_IRP_FAILED_AND_PASSED_DOWN",
    "PNP_IRP_NOT_SUPPORTED_CHANGED",
    "PNP_IRP_NOT_HANDLED",
    "PNP_IRP_MUST_NOT_FAIL",
    "PNP_IRP_NOT_PASSED_DOWN",
    "DEVICE_DELETED_WHILE_ATTACHED",
    "REMOVE_LOCK_RELEASED_WITHOUT_ACQUIRE",
    "REMOVE_LOCK_RELEASED_AND_WAITED_TWICE",
    "POWER_IRP_AT_DISPATCH_TO_PAGABLE",
    "POWER_SYSTEM_SET_FAILED",
    "MAPPING_TAG_IN_USE",
    "MAPPING_TAG_UNKNOWN",
    "HEAP_INVALID_BLOCK",
    "SIMULATION_MISUSE",
};
static_assert(std::size(kRuleNames) == static_cast<size_t>(Rule::SimulationMisuse) + 1,
              "one name per rule");

} // namespace

const char* RuleName(Rule rule)
{
    return kRuleNames[static_cast<size_t>(rule)];
}

std::string ViolationPattern(Rule rule)
{
    return std::string("VERIFIER: ") + RuleName(rule) + " in ";
}

void ReportViolation(Rule rule, const char* call, const char* format, ...)
{
    char details[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(details, sizeof details, format, args);
    va_end(args);
    std::fprintf(stderr, "\n*** VERIFIER: %s in %s: %s\n", RuleName(rule), call, details);
    std::fflush(stderr);
    void* frames[48];
    const int count = backtrace(frames, static_cast<int>(std::size(frames)));
    backtrace_symbols_fd(frames, count, STDERR_FILENO);
    std::abort();
}

} // namespace sim
