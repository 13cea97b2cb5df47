// ProbeForRead/ProbeForWrite, ExRaiseStatus and the caller-memory guard.
// The guard is a sigsetjmp point per thread; a raise jumps back to it with
// the status, and so does a fault on a page of a user range (an unmapped
// view, a page never mapped) while a guard is active. Any other fault is
// not ours and goes on to the previous handler.
#include "mdl_state.h"
#include "pool_blocks.h"
#include "probe_state.h"
#include "process_state.h"

#include <sim/verifier.h>

#include <csetjmp>
#include <csignal>
#include <mutex>

namespace {

// Below this nothing is ever user memory, as Windows keeps the first 64 KiB.
constexpr ULONG_PTR kNoAccessBelow = 0x10000;

struct GuardFrame
{
    sigjmp_buf resume;
    NTSTATUS status;
    GuardFrame* outer;
};

thread_local GuardFrame* t_guard = nullptr;

struct sigaction g_previousSegv;
struct sigaction g_previousBus;

[[noreturn]] void Resume(NTSTATUS status)
{
    GuardFrame* frame = t_guard;
    frame->status = status;
    siglongjmp(frame->resume, 1);
}

void OnFault(int signal, siginfo_t* info, void* context)
{
    const auto address = reinterpret_cast<ULONG_PTR>(info->si_addr);
    if (t_guard != nullptr && (address < kNoAccessBelow || km::InAnyUserRange(address))) {
        Resume(STATUS_ACCESS_VIOLATION);
    }
    // Not a fault of caller memory: hand it on, and let the instruction fault again.
    const struct sigaction& previous = signal == SIGSEGV ? g_previousSegv : g_previousBus;
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
        previous.sa_sigaction(signal, info, context);
        return;
    }
    sigaction(signal, &previous, nullptr);
}

void InstallFaultHandler()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action = {};
        action.sa_sigaction = &OnFault;
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        sigaction(SIGSEGV, &action, &g_previousSegv);
        sigaction(SIGBUS, &action, &g_previousBus);
    });
}

// Where a probe of [start, start + length) fails, or STATUS_SUCCESS.
NTSTATUS CheckRange(ULONG_PTR start, SIZE_T length, ULONG alignment, bool forWrite)
{
    if ((start & (alignment - 1)) != 0) {
        return STATUS_DATATYPE_MISALIGNMENT;
    }
    const ULONG_PTR last = start + length - 1;
    if (last < start || start < kNoAccessBelow) {
        return STATUS_ACCESS_VIOLATION;
    }
    km::PoolBlock block{};
    if (km::FindPoolBlock(reinterpret_cast<void*>(start), &block) ||
        km::FindPoolBlock(reinterpret_cast<void*>(last), &block)) {
        return STATUS_ACCESS_VIOLATION; // kernel memory
    }
    PEPROCESS current = km::CurrentProcess();
    PEPROCESS first = km::ProcessOwningAddress(reinterpret_cast<void*>(start));
    PEPROCESS end = km::ProcessOwningAddress(reinterpret_cast<void*>(last));
    if (first != end || (first != nullptr && first != current)) {
        return STATUS_ACCESS_VIOLATION;
    }
    if (forWrite && first != nullptr) {
        for (ULONG_PTR page = start & ~(PAGE_SIZE - 1); page <= last; page += PAGE_SIZE) {
            bool writable = false;
            if (!km::IsMappedUserPage(reinterpret_cast<void*>(page), &writable) || !writable) {
                return STATUS_ACCESS_VIOLATION;
            }
        }
    }
    return STATUS_SUCCESS;
}

void Probe(const char* call, const volatile VOID* address, SIZE_T length, ULONG alignment,
           bool forWrite)
{
    if (alignment != 1 && alignment != 2 && alignment != 4 && alignment != 8 && alignment != 16) {
        sim::ReportViolation(sim::Rule::AssertionFailed, call,
                             "alignment %u is not 1, 2, 4, 8 or 16", alignment);
    }
    if (length == 0) {
        return;
    }
    const NTSTATUS status =
        CheckRange(reinterpret_cast<ULONG_PTR>(address), length, alignment, forWrite);
    if (!NT_SUCCESS(status)) {
        km::RaiseStatus(call, status);
    }
}

} // namespace

namespace km {

void RaiseStatus(const char* call, NTSTATUS status)
{
    if (t_guard == nullptr) {
        sim::ReportViolation(sim::Rule::ExceptionNotHandled, call,
                             "exception 0x%08X raised outside a caller-memory guard",
                             static_cast<unsigned>(status));
    }
    Resume(status);
}

} // namespace km

VOID NTAPI ProbeForRead(const volatile VOID* Address, SIZE_T Length, ULONG Alignment)
{
    Probe("ProbeForRead", Address, Length, Alignment, false);
}

VOID NTAPI ProbeForWrite(volatile VOID* Address, SIZE_T Length, ULONG Alignment)
{
    Probe("ProbeForWrite", Address, Length, Alignment, true);
}

VOID NTAPI ExRaiseStatus(NTSTATUS Status)
{
    km::RaiseStatus("ExRaiseStatus", Status);
}

NTSTATUS q57kmProbeCallerRange(const volatile VOID* Address, SIZE_T Length, ULONG Alignment,
                               BOOLEAN ForWrite)
{
    Probe(ForWrite ? "ProbeForWrite" : "ProbeForRead", Address, Length, Alignment, ForWrite);
    return STATUS_SUCCESS;
}

NTSTATUS q57kmGuardCallerAccess(Q57_CALLER_ACCESS_ROUTINE Routine, PVOID Context)
{
    InstallFaultHandler();
    GuardFrame frame;
    frame.status = STATUS_SUCCESS;
    frame.outer = t_guard;
    if (sigsetjmp(frame.resume, 1) != 0) {
        t_guard = frame.outer;
        return frame.status;
    }
    t_guard = &frame;
    const NTSTATUS status = Routine(Context);
    t_guard = frame.outer;
    return status;
}
