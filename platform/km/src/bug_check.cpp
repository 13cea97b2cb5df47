// Bug checks and assertions stop the machine as violations.
#include <wdm.h>

#include <sim/verifier.h>

VOID NTAPI KeBugCheckEx(ULONG BugCheckCode, ULONG_PTR BugCheckParameter1,
                        ULONG_PTR BugCheckParameter2, ULONG_PTR BugCheckParameter3,
                        ULONG_PTR BugCheckParameter4)
{
    sim::ReportViolation(sim::Rule::BugCheck, "KeBugCheckEx",
                         "bug check 0x%08X (0x%lX, 0x%lX, 0x%lX, 0x%lX)", BugCheckCode,
                         BugCheckParameter1, BugCheckParameter2, BugCheckParameter3,
                         BugCheckParameter4);
}

VOID NTAPI RtlAssert(PVOID VoidFailedAssertion, PVOID VoidFileName, ULONG LineNumber,
                     PSTR MutableMessage)
{
    sim::ReportViolation(sim::Rule::AssertionFailed, "RtlAssert", "%s at %s:%u%s%s",
                         static_cast<const char*>(VoidFailedAssertion),
                         static_cast<const char*>(VoidFileName), LineNumber,
                         MutableMessage != nullptr ? ": " : "",
                         MutableMessage != nullptr ? MutableMessage : "");
}
