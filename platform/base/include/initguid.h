// Included before headers that use DEFINE_GUID, in the one unit that should
// hold the GUIDs' definitions.
#define INITGUID
#include <guiddef.h>
