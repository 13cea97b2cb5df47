// Further control interfaces beside the real driver's, for the search and
// numbering tests: root devices whose tiny kernel driver registers the same
// interface class and answers the identify request as each is told, and
// the buffer-size query with a number of its own so a test sees which
// device a request reached. Built as kernel code behind plain calls.
#pragma once

#include <cstdint>

namespace devtest {

enum class PeerAnswer
{
    Version,      // identify answers (major, minor)
    FailIdentify, // every control request fails
    FailOpen,     // IRP_MJ_CREATE fails
};

struct PeerSpec
{
    PeerAnswer answer = PeerAnswer::Version;
    std::uint32_t major = 1;
    std::uint32_t minor = 0;
    std::uint32_t latency = 0; // DRVCMD_PANEL_GET_LATENCY's answer
};

void InstallPeerDriver();
// Plugs a peer in; its interface is enabled once this returns. Peers are
// numbered from 0 in the order they were plugged.
int PlugInPeer(const PeerSpec& spec);
void UnplugPeers();
int PeerHandles(int peer);
std::uint32_t PeerRequests(int peer); // control requests it received

} // namespace devtest
