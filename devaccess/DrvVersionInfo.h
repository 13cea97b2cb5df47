#pragma once
// A version as the library reports it: numbers, release stage and build,
// and the two texts formatted from them.

#include <stdint.h>

enum DrvVersionStage : int32_t
{
    DRVVER_STAGE_DEVELOPMENT = 0,
    DRVVER_STAGE_ALPHA = 1,
    DRVVER_STAGE_BETA = 2,
    DRVVER_STAGE_RC = 3,
    DRVVER_STAGE_RELEASE = 4,
};

struct DrvVersionInfo
{
    int32_t major;
    int32_t minor;
    int32_t stage; // DRVVER_STAGE_*
    int32_t build;
    char revisionLetter;
    char versionText[64];
    char firmwareText[16];
};

// versionText: "1.3" for a release, "1.03b2" for beta build 2;
// firmwareText: "1.3  (0)" with the revision letter.
void FormatDrvVersionTexts(DrvVersionInfo* info);
