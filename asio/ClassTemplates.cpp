// The one class the library serves.

#include "asio/AsioDirectSound.h"
#include "asio/ClassFactory.h"

const CClassTemplate g_Templates[] = {
    {L"Asio 2.0", &CLSID_AsioDirectSound, &CreateAsioDirectSound, nullptr},
};
const int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
