/*
 * Edits cable records in place in an array that stays the caller's. Each edit finds its record
 * through Record, which answers null for anything out of bounds, changes at most one source record
 * and then has Recount rebuild the counts of cable ends from scratch. ClearAll instead overwrites
 * whole records.
 */
#include "controls/patchbay/PatchLinks.h"

#include <algorithm>

namespace {

// Where the engine routes a cable: its link check sends a target port
// outside the four to port 0 and a target jack outside a port's four to the
// source's own jack number. Counting the same way keeps counts and routing
// in step even for a record stored out of range.
constexpr int ENGINE_JACKS_PER_PORT = PATCH_RECORDS / PATCH_PORTS;

int RoutedPort(const PatchLink& link)
{
    return link.targetPort >= 0 && link.targetPort < PATCH_PORTS ? link.targetPort : 0;
}

// Port and jack fall back separately: a record at port 1, jack 1 that names port 7, jack 9 counts
// at port 0, jack 1.
int RoutedJack(const PatchLink& link, int sourceJack)
{
    return link.targetJack >= 0 && link.targetJack < ENGINE_JACKS_PER_PORT ? link.targetJack
                                                                           : sourceJack;
}

} // namespace

// The stride is raised to 0 first because std::clamp needs an upper bound no lower than its lower
// one.
CPatchLinks::CPatchLinks(PatchLink* links, int blockStride, int recordsPerPort)
    : m_blockStride(std::max(blockStride, 0)),
      m_recordsPerPort(std::clamp(recordsPerPort, 0, m_blockStride))
{
    for (int p = 0; p < PATCH_PORTS; ++p) {
        // Stops at the array's end, since even forming a pointer further on is undefined.
        m_links[p] = links + std::min(p * m_blockStride, PATCH_RECORDS);
    }
}

PatchLink* CPatchLinks::Record(int port, int jack) const
{
    if (port < 0 || port >= PATCH_PORTS || jack < 0 || jack >= m_recordsPerPort) {
        return nullptr;
    }
    // With a stride of 6, port 2 starts at 12, so its jack 4 would be record 16 and is refused.
    if (port * m_blockStride + jack >= PATCH_RECORDS) {
        return nullptr;
    }
    return m_links[port] + jack;
}

void CPatchLinks::Connect(int targetPort, int targetSide, int targetJack, int sourcePort,
                          int sourceJack)
{
    PatchLink* source = Record(sourcePort, sourceJack);
    // Both ends must exist before anything is written; a cable already starting at the source is
    // replaced.
    if (source && Record(targetPort, targetJack)) {
        source->connected = 1;
        source->targetPort = targetPort;
        source->targetSide = targetSide;
        source->targetJack = targetJack;
    }
    Recount();
}

void CPatchLinks::Disconnect(int port, int jack)
{
    PatchLink* source = Record(port, jack);
    // Only the cable's own fields go; portMute in the same record survives.
    if (source && source->connected != 0) {
        source->connected = 0;
        source->targetJack = 0;
        source->targetSide = 0;
        source->targetPort = 0;
    }
    Recount();
}

// Takes out one cable per call, the first in scan order, and compares stored targets, not routed
// ones.
void CPatchLinks::DisconnectTarget(int port, int side, int jack)
{
    int sourcePort = 0;
    int sourceJack = 0;
    if (FindLinkTo(port, side, jack, sourcePort, sourceJack)) {
        Disconnect(sourcePort, sourceJack);
    }
    Recount();
}

void CPatchLinks::ClearAll()
{
    for (int p = 0; p < PATCH_PORTS; ++p) {
        for (int j = 0; j < m_recordsPerPort; ++j) {
            if (PatchLink* link = Record(p, j)) {
                *link = PatchLink{0, 0, 0, 0, 0, 0, -1};
            }
        }
    }
}

void CPatchLinks::Recount()
{
    for (int p = 0; p < PATCH_PORTS; ++p) {
        for (int j = 0; j < m_recordsPerPort; ++j) {
            if (PatchLink* target = Record(p, j)) {
                target->linkCount = 0;
            }
        }
    }
    // Needs its own pass: a cable from port 0 to port 1 is counted before port 1 is scanned, and
    // zeroing there would lose it.
    for (int p = 0; p < PATCH_PORTS; ++p) {
        for (int j = 0; j < m_recordsPerPort; ++j) {
            const PatchLink* source = Record(p, j);
            if (!source || source->connected == 0) {
                continue;
            }
            if (PatchLink* target = Record(RoutedPort(*source), RoutedJack(*source, j))) {
                ++target->linkCount;
            }
        }
    }
}
