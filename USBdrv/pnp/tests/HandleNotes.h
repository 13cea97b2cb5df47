// The stand-in's user-mode I/O path does not tell the PnP manager about the
// handles it opens, which removal waits for; the session client does, for
// the USB device's stack. Plain types, for user-mode code.
#pragma once

namespace drvtest {

void NoteControlHandleOpened();
void NoteControlHandleClosed();

} // namespace drvtest
