// The PnP manager's device tree: a new device is queried for its IDs and
// capabilities, gets its driver, is started and asked for its children, as
// Windows does it: QUERY_ID (device, instance), QUERY_CAPABILITIES,
// QUERY_DEVICE_TEXT and QUERY_ID (hardware, compatible) to the physical
// device object alone; AddDevice; START_DEVICE down the new stack; then
// QUERY_CAPABILITIES, QUERY_PNP_DEVICE_STATE and BusRelations to the stack.
#include "pnp_state.h"
#include "registry_access.h"

#include <sim/pool.h>
#include <sim/verifier.h>

#include <algorithm>
#include <set>

namespace km {
namespace {

std::list<std::unique_ptr<DevNode>> g_nodes;
DevNode g_root;
// BusRelations to ask again; its own lock, since a DPC may add to it while
// an operation holds the PnP lock.
std::mutex g_invalidatedLock;
std::set<PDEVICE_OBJECT> g_invalidated;

std::vector<std::wstring> SplitMultiString(const WCHAR* text)
{
    std::vector<std::wstring> strings;
    while (text != nullptr && *text != L'\0') {
        strings.emplace_back(text);
        text += strings.back().size() + 1;
    }
    return strings;
}

// IRP_MN_QUERY_ID or _QUERY_DEVICE_TEXT: the answer is a paged-pool string
// the PnP manager frees.
std::vector<std::wstring> QueryStrings(DevNode& node, UCHAR minor, ULONG type)
{
    IO_STACK_LOCATION parameters{};
    if (minor == IRP_MN_QUERY_ID) {
        parameters.Parameters.QueryId.IdType = static_cast<BUS_QUERY_ID_TYPE>(type);
    } else {
        parameters.Parameters.QueryDeviceText.DeviceTextType = static_cast<DEVICE_TEXT_TYPE>(type);
    }
    ULONG_PTR information = 0;
    const NTSTATUS status = SendPnpIrp(node, minor, parameters, &information);
    auto* text = reinterpret_cast<WCHAR*>(information);
    if (!NT_SUCCESS(status) || text == nullptr) {
        return {};
    }
    std::vector<std::wstring> strings = SplitMultiString(text);
    ExFreePool(text);
    return strings;
}

std::wstring QueryString(DevNode& node, UCHAR minor, ULONG type)
{
    std::vector<std::wstring> strings = QueryStrings(node, minor, type);
    return strings.empty() ? std::wstring() : strings.front();
}

void QueryCapabilities(DevNode& node)
{
    DEVICE_CAPABILITIES capabilities{};
    capabilities.Size = sizeof capabilities;
    capabilities.Version = 1;
    capabilities.Address = 0xFFFFFFFF;
    capabilities.UINumber = 0xFFFFFFFF;
    IO_STACK_LOCATION parameters{};
    parameters.Parameters.DeviceCapabilities.Capabilities = &capabilities;
    if (NT_SUCCESS(SendPnpIrp(node, IRP_MN_QUERY_CAPABILITIES, parameters))) {
        node.capabilities = capabilities;
    }
}

// The objects of a BusRelations answer, each referenced by the bus driver.
std::vector<PDEVICE_OBJECT> QueryBusRelations(DevNode& node, bool* answered)
{
    IO_STACK_LOCATION parameters{};
    parameters.Parameters.QueryDeviceRelations.Type = BusRelations;
    ULONG_PTR information = 0;
    const NTSTATUS status =
        SendPnpIrp(node, IRP_MN_QUERY_DEVICE_RELATIONS, parameters, &information);
    auto* relations = reinterpret_cast<PDEVICE_RELATIONS>(information);
    *answered = NT_SUCCESS(status);
    std::vector<PDEVICE_OBJECT> objects;
    if (!*answered || relations == nullptr) {
        return objects;
    }
    for (ULONG i = 0; i < relations->Count; ++i) {
        CheckDeviceObject("IRP_MN_QUERY_DEVICE_RELATIONS", relations->Objects[i]);
        objects.push_back(relations->Objects[i]);
    }
    ExFreePool(relations);
    return objects;
}

thread_local bool t_inOperation = false;

VOID NTAPI RunInvalidations(PDEVICE_OBJECT, PVOID context)
{
    IoFreeWorkItem(static_cast<PIO_WORKITEM>(context));
    PnpOperation operation("IoInvalidateDeviceRelations"); // enumerates as it ends
}

} // namespace

std::mutex& PnpLock()
{
    static std::mutex lock;
    return lock;
}

DevNode& RootNode()
{
    return g_root;
}

DevNode* FindNodeLocked(PDEVICE_OBJECT pdo)
{
    for (const auto& node : g_nodes) {
        if (node->pdo == pdo) {
            return node.get();
        }
    }
    return nullptr;
}

DevNode* FindNodeOfStackLocked(PDEVICE_OBJECT device)
{
    for (PDEVICE_OBJECT below = device; below != nullptr; below = sim::LowerDeviceOf(below)) {
        device = below;
    }
    return FindNodeLocked(device);
}

void EraseNodeLocked(DevNode& node)
{
    g_nodes.remove_if(
        [&node](const std::unique_ptr<DevNode>& entry) { return entry.get() == &node; });
}

DevNode* AddChildLocked(DevNode& parent, PDEVICE_OBJECT pdo)
{
    auto node = std::make_unique<DevNode>();
    node->pdo = pdo;
    node->parent = &parent;
    pdo->Flags |= DO_BUS_ENUMERATED_DEVICE;
    parent.children.push_back(node.get());
    g_nodes.push_back(std::move(node));
    return g_nodes.back().get();
}

void BuildNodeLocked(DevNode& node)
{
    node.deviceId = QueryString(node, IRP_MN_QUERY_ID, BusQueryDeviceID);
    node.instanceId = QueryString(node, IRP_MN_QUERY_ID, BusQueryInstanceID);
    if (node.deviceId.empty()) {
        sim::ReportViolation(sim::Rule::SimulationMisuse, "IRP_MN_QUERY_ID",
                             "the bus driver of %p answers no device ID",
                             static_cast<void*>(node.pdo));
    }
    QueryCapabilities(node);
    node.description = QueryString(node, IRP_MN_QUERY_DEVICE_TEXT, DeviceTextDescription);
    node.hardwareIds = QueryStrings(node, IRP_MN_QUERY_ID, BusQueryHardwareIDs);
    node.compatibleIds = QueryStrings(node, IRP_MN_QUERY_ID, BusQueryCompatibleIDs);
    if (InstallDriverLocked(node)) {
        StartNodeLocked(node);
    }
    AnnounceTreeChange();
}

void StartNodeLocked(DevNode& node)
{
    IO_STACK_LOCATION parameters{};
    node.starting = true;
    const NTSTATUS status = SendPnpIrp(node, IRP_MN_START_DEVICE, parameters);
    node.starting = false;
    if (!NT_SUCCESS(status)) {
        // A stack that failed to start is torn down at once.
        SendPnpIrp(node, IRP_MN_REMOVE_DEVICE);
        DropInterfacesOfLocked(node.pdo);
        node.state = sim::DeviceNodeState::Removed;
        node.stackBuilt = false;
        node.driver = nullptr;
        UnloadUnusedDriversLocked();
        return;
    }
    node.state = sim::DeviceNodeState::Started;
    FlushPendingArrivalsLocked(node.pdo);
    QueryCapabilities(node);
    SendPnpIrp(node, IRP_MN_QUERY_PNP_DEVICE_STATE);
    EnumerateLocked(node);
}

void EnumerateLocked(DevNode& node)
{
    bool answered = false;
    const std::vector<PDEVICE_OBJECT> reported = QueryBusRelations(node, &answered);
    if (!answered) {
        return; // no bus driver in this stack: the children stay as they are
    }
    std::vector<DevNode*> found;
    for (PDEVICE_OBJECT pdo : reported) {
        DevNode* child = FindNodeLocked(pdo);
        if (child != nullptr && child->parent == &node) {
            ObDereferenceObject(pdo); // the node holds its reference already
            found.push_back(child);
        } else {
            found.push_back(AddChildLocked(node, pdo));
        }
    }
    const std::vector<DevNode*> before = node.children;
    for (DevNode* child : before) {
        if (child->present && std::find(found.begin(), found.end(), child) == found.end()) {
            child->present = false;
            SurpriseRemoveLocked(*child);
        }
    }
    for (DevNode* child : found) {
        if (child->deviceId.empty()) {
            BuildNodeLocked(*child);
        }
    }
}

void DrainInvalidationsLocked()
{
    for (;;) {
        PDEVICE_OBJECT pdo;
        {
            std::lock_guard<std::mutex> lock(g_invalidatedLock);
            if (g_invalidated.empty()) {
                return;
            }
            pdo = *g_invalidated.begin();
            g_invalidated.erase(g_invalidated.begin());
        }
        DevNode* node = FindNodeLocked(pdo);
        if (node != nullptr && node->state == sim::DeviceNodeState::Started) {
            EnumerateLocked(*node);
        }
    }
}

void ResetTree()
{
    // Reset does not call drivers: a failed test may have left them in any
    // state, and the pool below them is released as a whole.
    std::lock_guard<std::mutex> lock(PnpLock());
    g_nodes.clear();
    g_root.children.clear();
    std::lock_guard<std::mutex> invalidatedLock(g_invalidatedLock);
    g_invalidated.clear();
}

void CollectTreeProblems(std::vector<std::string>& problems)
{
    std::lock_guard<std::mutex> lock(PnpLock());
    for (const auto& node : g_nodes) {
        const std::wstring path = node->InstancePath();
        std::string line =
            "device " + std::string(path.begin(), path.end()) + " is still in the device tree";
        if (node->openHandles != 0) {
            line += " with " + std::to_string(node->openHandles) + " handle(s) open";
        }
        problems.push_back(line);
    }
}

PnpOperation::PnpOperation(const char* call)
{
    CheckIrqlAtMost(call, PASSIVE_LEVEL);
    if (t_inOperation) {
        sim::ReportViolation(sim::Rule::SimulationMisuse, call,
                             "called from inside a PnP operation (a driver's PnP handler)");
    }
    m_lock = std::unique_lock<std::mutex>(PnpLock());
    t_inOperation = true;
}

TreeAccess::TreeAccess()
{
    if (!t_inOperation) {
        m_lock = std::unique_lock<std::mutex>(PnpLock());
    }
}

PnpOperation::~PnpOperation()
{
    DrainInvalidationsLocked();
    t_inOperation = false;
}

void ReportBusDevice(PDEVICE_OBJECT pdo, const BusDeviceIdentity& identity)
{
    CheckDeviceObject("km::ReportBusDevice", pdo);
    PnpOperation operation("km::ReportBusDevice");
    SetBusIdentity(pdo, identity);
    if (!identity.portName.empty()) {
        SetDeviceParameter(identity.deviceId + L"\\" + identity.instanceId, L"PortName",
                           identity.portName);
    }
    ObReferenceObject(pdo);
    DevNode* node = AddChildLocked(g_root, pdo);
    node->setupClass = identity.setupClass;
    BuildNodeLocked(*node);
}

bool ReportBusDeviceGone(PDEVICE_OBJECT pdo)
{
    PnpOperation operation("km::ReportBusDeviceGone");
    DevNode* node = FindNodeLocked(pdo);
    if (node == nullptr) {
        return false;
    }
    MarkBusDeviceGone(pdo);
    node->present = false;
    if (!node->stackBuilt && node->state != sim::DeviceNodeState::Removed) {
        ForgetNodeLocked(*node);
        return false;
    }
    SurpriseRemoveLocked(*node);
    return true;
}

bool NoteDeviceHandleOpened(PDEVICE_OBJECT device)
{
    PnpOperation operation("km::NoteDeviceHandleOpened");
    DevNode* node = FindNodeOfStackLocked(device);
    if (node != nullptr) {
        ++node->openHandles;
    }
    return node != nullptr;
}

void NoteDeviceHandleClosed(PDEVICE_OBJECT device)
{
    PnpOperation operation("km::NoteDeviceHandleClosed");
    DevNode* node = FindNodeOfStackLocked(device);
    if (node == nullptr || node->openHandles == 0) {
        sim::ReportViolation(sim::Rule::SimulationMisuse, "km::NoteDeviceHandleClosed",
                             "no handle is open on device %p", static_cast<void*>(device));
    }
    --node->openHandles;
    CompletePendingRemovalsLocked();
}

} // namespace km

VOID NTAPI IoInvalidateDeviceRelations(PDEVICE_OBJECT DeviceObject, DEVICE_RELATION_TYPE Type)
{
    km::CheckIrqlAtMost("IoInvalidateDeviceRelations", DISPATCH_LEVEL);
    km::CheckDeviceObject("IoInvalidateDeviceRelations", DeviceObject);
    if (Type != BusRelations) {
        return; // the stand-in keeps no other relations
    }
    {
        std::lock_guard<std::mutex> lock(km::g_invalidatedLock);
        km::g_invalidated.insert(DeviceObject);
    }
    if (km::t_inOperation) {
        return; // drained before the operation ends
    }
    // Another thread, maybe at DISPATCH_LEVEL: the PnP manager's worker asks.
    PIO_WORKITEM item = IoAllocateWorkItem(DeviceObject);
    if (item == nullptr) {
        return;
    }
    IoQueueWorkItem(item, &km::RunInvalidations, DelayedWorkQueue, item);
}

BOOLEAN NTAPI IoIsWdmVersionAvailable(UCHAR MajorVersion, UCHAR MinorVersion)
{
    return MajorVersion < WDM_MAJORVERSION ||
           (MajorVersion == WDM_MAJORVERSION && MinorVersion <= WDM_MINORVERSION);
}

namespace sim {

void WaitForPnpIdle()
{
    WaitForWorkItems();
}

void OpenDeviceHandle(PDEVICE_OBJECT device)
{
    km::NoteDeviceHandleOpened(device);
}

void CloseDeviceHandle(PDEVICE_OBJECT device)
{
    km::NoteDeviceHandleClosed(device);
}

NTSTATUS RemoveDevice(PDEVICE_OBJECT pdo)
{
    km::PnpOperation operation("sim::RemoveDevice");
    km::DevNode* node = km::FindNodeLocked(pdo);
    if (node == nullptr) {
        ReportViolation(Rule::SimulationMisuse, "sim::RemoveDevice", "%p is no device of the tree",
                        static_cast<void*>(pdo));
    }
    return km::RemoveSubtreeLocked(*node);
}

NTSTATUS StopDevice(PDEVICE_OBJECT pdo)
{
    km::PnpOperation operation("sim::StopDevice");
    km::DevNode* node = km::FindNodeLocked(pdo);
    if (node == nullptr || node->state != DeviceNodeState::Started) {
        ReportViolation(Rule::SimulationMisuse, "sim::StopDevice", "%p is no started device",
                        static_cast<void*>(pdo));
    }
    const NTSTATUS status = km::SendPnpIrp(*node, IRP_MN_QUERY_STOP_DEVICE);
    if (!NT_SUCCESS(status)) {
        km::SendPnpIrp(*node, IRP_MN_CANCEL_STOP_DEVICE);
        return status;
    }
    node->state = DeviceNodeState::StopPending;
    km::SendPnpIrp(*node, IRP_MN_STOP_DEVICE);
    node->state = DeviceNodeState::Stopped;
    return STATUS_SUCCESS;
}

NTSTATUS StartDevice(PDEVICE_OBJECT pdo)
{
    km::PnpOperation operation("sim::StartDevice");
    km::DevNode* node = km::FindNodeLocked(pdo);
    if (node == nullptr || node->state != DeviceNodeState::Stopped) {
        ReportViolation(Rule::SimulationMisuse, "sim::StartDevice", "%p is no stopped device",
                        static_cast<void*>(pdo));
    }
    km::StartNodeLocked(*node);
    return node->state == DeviceNodeState::Started ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

std::vector<DeviceNodeInfo> DeviceTree()
{
    std::lock_guard<std::mutex> lock(km::PnpLock());
    std::vector<DeviceNodeInfo> tree;
    std::vector<km::DevNode*> pending(km::g_root.children.rbegin(), km::g_root.children.rend());
    while (!pending.empty()) {
        km::DevNode* node = pending.back();
        pending.pop_back();
        tree.push_back({node->pdo, node->parent->pdo, node->InstancePath(), node->hardwareIds,
                        node->service, node->state, node->openHandles, node->capabilities});
        pending.insert(pending.end(), node->children.rbegin(), node->children.rend());
    }
    return tree;
}

bool DeviceNodeOf(PDEVICE_OBJECT pdo, DeviceNodeInfo* info)
{
    for (const DeviceNodeInfo& node : DeviceTree()) {
        if (node.pdo == pdo) {
            *info = node;
            return true;
        }
    }
    return false;
}

} // namespace sim
