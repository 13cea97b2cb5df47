// The routing records as the patch-bay edits them: four ports, port p's
// block starting blockStride x p records into the settings block's sixteen,
// of which each scan visits recordsPerPort (never more than the stride, so
// that no two blocks overlap). Record (p, j) owns the one
// cable that may start at source jack j of port p; its linkCount counts the
// cables that end at target jack j of port p. Plain C++ over the shared
// records, so that the engine's tests can drive it as well.
#pragma once

#include "shared/DrvSetBlock.h"

constexpr int PATCH_PORTS = 4;
constexpr int PATCH_RECORDS = static_cast<int>(sizeof(DrvSetBlock::links) / sizeof(PatchLink));
constexpr int PATCH_SIDE_SOURCE = 0;
constexpr int PATCH_SIDE_TARGET = 1;

class CPatchLinks
{
public:
    CPatchLinks(PatchLink* links, int blockStride, int recordsPerPort);

    // Null for a record the layout names but the sixteen do not hold.
    PatchLink* Record(int port, int jack) const;
    int RecordsPerPort() const { return m_recordsPerPort; }

    void Connect(int targetPort, int targetSide, int targetJack, int sourcePort, int sourceJack);
    void Disconnect(int port, int jack);
    bool FindLinkTo(int port, int side, int jack, int& sourcePort, int& sourceJack) const
    {
        return FindLinkWhere(port, side, jack, sourcePort, sourceJack,
                             [](int, int, const PatchLink&) { return true; });
    }
    void DisconnectTarget(int port, int side, int jack);
    void ClearAll();

    // Every linkCount from the cables themselves; every edit ends with it,
    // also one that found nothing to change. A count kept by adding and
    // subtracting would carry a stored mismatch on into the engine, which
    // routes by the counts.
    void Recount();

    // The first connected record in scan order (ports, then jacks) whose
    // cable ends at (port, side, jack) and that `accept` takes.
    template <class Accept>
    bool FindLinkWhere(int port, int side, int jack, int& sourcePort, int& sourceJack,
                       Accept accept) const
    {
        for (int p = 0; p < PATCH_PORTS; ++p) {
            for (int j = 0; j < m_recordsPerPort; ++j) {
                const PatchLink* link = Record(p, j);
                if (link && link->connected != 0 && link->targetPort == port &&
                    link->targetSide == side && link->targetJack == jack && accept(p, j, *link)) {
                    sourcePort = p;
                    sourceJack = j;
                    return true;
                }
            }
        }
        return false;
    }

private:
    PatchLink* m_links[PATCH_PORTS]; // block of port p
    int m_blockStride;
    int m_recordsPerPort;
};
