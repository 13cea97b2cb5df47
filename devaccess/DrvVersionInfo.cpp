#include "devaccess/DrvVersionInfo.h"

#include <stdio.h>

namespace {

const char* StageWord(int32_t stage)
{
    switch (stage) {
    case DRVVER_STAGE_ALPHA: return "a";
    case DRVVER_STAGE_BETA: return "b";
    case DRVVER_STAGE_RC: return "rc";
    default: return "d";
    }
}

} // namespace

void FormatDrvVersionTexts(DrvVersionInfo* info)
{
    if (info->stage == DRVVER_STAGE_RELEASE) {
        snprintf(info->versionText, sizeof(info->versionText), "%d.%d", info->major, info->minor);
    } else {
        snprintf(info->versionText, sizeof(info->versionText), "%d.%02d%s%d", info->major,
                 info->minor, StageWord(info->stage), info->build);
    }
    snprintf(info->firmwareText, sizeof(info->firmwareText), "%d.%d  (%c)", info->major,
             info->minor, info->revisionLetter);
}
