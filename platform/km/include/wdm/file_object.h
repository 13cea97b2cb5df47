// File objects: what a handle opened on a device names. The I/O manager
// sends IRP_MJ_CREATE when it is opened, IRP_MJ_CLEANUP when its last handle
// closes and IRP_MJ_CLOSE when its last reference goes.
#pragma once

#include <wdm/io.h>

typedef struct _FILE_OBJECT
{
    CSHORT Type;
    CSHORT Size;
    PDEVICE_OBJECT DeviceObject;
    PVOID Vpb;
    PVOID FsContext;
    PVOID FsContext2;
    PVOID SectionObjectPointer;
    PVOID PrivateCacheMap;
    NTSTATUS FinalStatus;
    struct _FILE_OBJECT* RelatedFileObject;
    BOOLEAN LockOperation;
    BOOLEAN DeletePending;
    BOOLEAN ReadAccess;
    BOOLEAN WriteAccess;
    BOOLEAN DeleteAccess;
    BOOLEAN SharedRead;
    BOOLEAN SharedWrite;
    BOOLEAN SharedDelete;
    ULONG Flags;
    UNICODE_STRING FileName;
    LARGE_INTEGER CurrentByteOffset;
    ULONG Waiters;
    ULONG Busy;
    PVOID LastLock;
    KEVENT Lock;
    KEVENT Event;
    PVOID CompletionContext;
    KSPIN_LOCK IrpListLock;
    LIST_ENTRY IrpList;
    PVOID FileObjectExtension;
} FILE_OBJECT;

#define IO_TYPE_FILE 5

#define FILE_READ_DATA 0x0001
#define FILE_WRITE_DATA 0x0002

#ifdef __cplusplus
extern "C" {
#endif

extern POBJECT_TYPE* IoFileObjectType;

#ifdef __cplusplus
}
#endif
