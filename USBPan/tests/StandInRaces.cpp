// A race of the stand-in's USB bus that the panel's tests reach (a rate
// change stops the streams while a transfer is being submitted), reported
// to its owners; TSan is told of it in this program only, so that every
// other race still fails the panel's tests. The bus reads the IRP's Cancel
// flag after setting its cancel routine, as a Windows driver does, with a
// plain read, while IoCancelIrp sets the flag under the cancel spin lock.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions()
{
    return "race:SubmitUrb\n";
}
#endif
