// A race of the USB driver that the panel's tests reach and the driver's own
// tests do not, reported to its owners; TSan is told of it in this program
// only, so that every other race still fails the panel's tests. A stream
// start fills its first output transfer from the 44.1 kHz accumulator while
// the completion of the stopped stream's last transfer still updates it
// (FillTransfer against AsyncOutComplete): the panel changes the rate while
// the device streams.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions()
{
    return "race:CUsbCommon::FillTransfer\n";
}
#endif
