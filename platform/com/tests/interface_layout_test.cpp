// Interfaces keep Windows' layout: one pointer to a table of methods in
// declaration order, each taking the object first. A caller that walks the
// table by hand, as a C client or another compiler's code does, reaches the
// right methods of the test server's objects.
#include "com_fixture.h"

#include <objbase.h>

namespace {

struct ClassFactoryTable
{
    HRESULT (*QueryInterface)(void* self, REFIID riid, void** object);
    ULONG (*AddRef)(void* self);
    ULONG (*Release)(void* self);
    HRESULT (*CreateInstance)(void* self, IUnknown* outer, REFIID riid, void** object);
    HRESULT (*LockServer)(void* self, BOOL lock);
};

struct CounterTable
{
    HRESULT (*QueryInterface)(void* self, REFIID riid, void** object);
    ULONG (*AddRef)(void* self);
    ULONG (*Release)(void* self);
    ULONG (*Increment)(void* self);
};

template <typename Table> const Table& TableOf(void* object)
{
    return **static_cast<const Table* const*>(object);
}

class InterfaceLayout : public comtest::ComFixture
{
};

TEST_F(InterfaceLayout, MethodsSitInDeclarationOrderAndTakeTheObjectFirst)
{
    static_assert(sizeof(IUnknown) == sizeof(void*), "one table pointer");
    InHost([] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        void* factory = nullptr;
        ASSERT_EQ(CoGetClassObject(CLSID_TestCounter, CLSCTX_INPROC_SERVER, nullptr,
                                   IID_IClassFactory, &factory),
                  S_OK);
        const auto& factoryTable = TableOf<ClassFactoryTable>(factory);
        EXPECT_EQ(factoryTable.AddRef(factory), 2u);
        EXPECT_EQ(factoryTable.Release(factory), 1u);
        EXPECT_EQ(factoryTable.LockServer(factory, TRUE), S_OK);
        EXPECT_EQ(factoryTable.LockServer(factory, FALSE), S_OK);

        void* counter = nullptr;
        ASSERT_EQ(factoryTable.CreateInstance(factory, nullptr, IID_ITestCounter, &counter), S_OK);
        EXPECT_EQ(factoryTable.Release(factory), 0u);
        const auto& counterTable = TableOf<CounterTable>(counter);
        EXPECT_EQ(counterTable.Increment(counter), 1u);
        void* unknown = nullptr;
        EXPECT_EQ(counterTable.QueryInterface(counter, IID_IUnknown, &unknown), S_OK);
        EXPECT_EQ(unknown, counter);
        EXPECT_EQ(counterTable.Release(unknown), 1u);
        EXPECT_EQ(counterTable.Release(counter), 0u);
        CoUninitialize();
    });
}

} // namespace
