// Removal as the PnP manager orders it: descendants are queried and removed
// before their parent; a veto cancels the query for every device that was
// queried; a device its bus no longer reports gets SURPRISE_REMOVAL at
// once and REMOVE_DEVICE after its last handle is closed and its children
// are gone.
#include "pnp_state.h"

#include <algorithm>

namespace km {
namespace {

using sim::DeviceNodeState;

bool IsActive(const DevNode& node)
{
    return node.state != DeviceNodeState::Removed && node.state != DeviceNodeState::Initialized;
}

// After REMOVE_DEVICE: the PnP manager disables what the drivers left
// enabled, and the stack is gone.
void NoteRemovedLocked(DevNode& node)
{
    DropInterfacesOfLocked(node.pdo);
    node.state = DeviceNodeState::Removed;
    node.stackBuilt = false;
    node.driver = nullptr;
}

void ForgetSubtreeLocked(DevNode& node)
{
    while (!node.children.empty()) {
        ForgetSubtreeLocked(*node.children.back());
    }
    ForgetNodeLocked(node);
}

} // namespace

std::vector<DevNode*> PostOrderLocked(DevNode& node)
{
    std::vector<DevNode*> order;
    for (DevNode* child : node.children) {
        std::vector<DevNode*> below = PostOrderLocked(*child);
        order.insert(order.end(), below.begin(), below.end());
    }
    order.push_back(&node);
    return order;
}

void SurpriseRemoveLocked(DevNode& node)
{
    for (DevNode* gone : PostOrderLocked(node)) {
        if (gone->stackBuilt && IsActive(*gone) && gone->state != DeviceNodeState::DriversAdded) {
            SendPnpIrp(*gone, IRP_MN_SURPRISE_REMOVAL);
        }
        if (gone->state != DeviceNodeState::Removed) {
            gone->state = DeviceNodeState::SurpriseRemoved;
        }
        gone->present = false; // the bus below a gone device is gone too
    }
    CompletePendingRemovalsLocked();
}

void CompletePendingRemovalsLocked()
{
    bool progress = true;
    while (progress) {
        progress = false;
        for (DevNode* node : PostOrderLocked(RootNode())) {
            const bool gone = node != &RootNode() && node->children.empty() &&
                              node->openHandles == 0 &&
                              (node->state == DeviceNodeState::SurpriseRemoved ||
                               (node->state == DeviceNodeState::Removed && !node->present));
            if (!gone) {
                continue;
            }
            if (node->stackBuilt) {
                SendPnpIrp(*node, IRP_MN_REMOVE_DEVICE);
            }
            DropInterfacesOfLocked(node->pdo);
            ForgetNodeLocked(*node);
            progress = true;
            break; // the tree changed under the walk
        }
    }
    UnloadUnusedDriversLocked();
}

NTSTATUS RemoveSubtreeLocked(DevNode& target)
{
    std::vector<DevNode*> order = PostOrderLocked(target);
    order.erase(
        std::remove_if(order.begin(), order.end(),
                       [](DevNode* node) { return node->state == DeviceNodeState::Removed; }),
        order.end());
    for (DevNode* node : order) {
        if (node->openHandles != 0) {
            return STATUS_UNSUCCESSFUL; // an open handle vetoes, before any driver is asked
        }
    }
    for (size_t queried = 0; queried < order.size(); ++queried) {
        DevNode& node = *order[queried];
        const NTSTATUS status = SendPnpIrp(node, IRP_MN_QUERY_REMOVE_DEVICE);
        if (!NT_SUCCESS(status)) {
            for (size_t i = queried; i-- > 0;) {
                SendPnpIrp(*order[i], IRP_MN_CANCEL_REMOVE_DEVICE);
                order[i]->state = order[i]->stateBeforeQuery;
            }
            return status;
        }
        node.stateBeforeQuery = node.state;
        node.state = DeviceNodeState::RemovePending;
    }
    // A device taken off the root bus: its bus deletes the object at REMOVE.
    const bool rootDevice = target.parent == &RootNode();
    if (rootDevice) {
        MarkBusDeviceGone(target.pdo);
        target.present = false;
    }
    for (DevNode* node : order) {
        SendPnpIrp(*node, IRP_MN_REMOVE_DEVICE);
        NoteRemovedLocked(*node);
    }
    // The children's objects went with their bus driver's REMOVE.
    while (!target.children.empty()) {
        ForgetSubtreeLocked(*target.children.back());
    }
    if (rootDevice) {
        ForgetNodeLocked(target);
    }
    UnloadUnusedDriversLocked();
    return STATUS_SUCCESS;
}

void ForgetNodeLocked(DevNode& node)
{
    DropInterfacesOfLocked(node.pdo);
    ForgetInterfacesOf(node.pdo);
    ForgetBusIdentity(node.pdo);
    std::vector<DevNode*>& siblings = node.parent->children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), &node), siblings.end());
    PDEVICE_OBJECT pdo = node.pdo;
    EraseNodeLocked(node);
    ObDereferenceObject(pdo);
    AnnounceTreeChange();
}

} // namespace km
