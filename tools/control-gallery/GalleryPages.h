// The gallery's pages: every control class in its states, drawn by the
// controls themselves and read back from the screen.
#pragma once

#include <windows.h>

#include <string>

// Writes into dir, for each page (panel, controls): <page>.png as drawn,
// <page>-notext.png with every text empty or drawn in its background colour
// (so that the two differ only where text is drawn) and <page>.cells, one line
// "name left top right bottom" per control in page coordinates. The
// controls' classes must be registered. Prints what failed to stderr.
bool WriteGallery(HINSTANCE instance, const std::string& dir);
