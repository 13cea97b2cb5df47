#include "controls/ControlKit.h"

#include <cwchar>

BitmapCacheEntry g_BitmapCache[BITMAP_CACHE_ENTRIES];

namespace {

enum class LoadFailure
{
    ShowMessage,
    Silent
};

// Loads a bitmap into the cache under name, once; every later request of the
// name gives the same handle, or null at once after a failed load.
template <class Loader> HBITMAP LoadCached(LPCWSTR name, Loader load, LoadFailure failure)
{
    if (!name) {
        return nullptr;
    }
    // A longer name would not fit an entry, and a cut one would alias another.
    if (wcslen(name) >= BITMAP_NAME_CHARS) {
        Trace(L"%s", name);
        return nullptr;
    }
    for (BitmapCacheEntry& entry : g_BitmapCache) {
        if (wcscmp(entry.name, name) == 0) {
            return entry.bitmap;
        }
    }
    for (BitmapCacheEntry& entry : g_BitmapCache) {
        if (entry.bitmap) {
            continue;
        }
        HBITMAP bitmap = load();
        if (!bitmap && failure == LoadFailure::ShowMessage) {
            Trace(L"%s", name);
            MessageBoxW(nullptr, name, L"NotFound", MB_OK);
        }
        wcscpy(entry.name, name);
        entry.bitmap = bitmap;
        return bitmap;
    }
    return nullptr; // full
}

} // namespace

HBITMAP LoadBitmapCached(HINSTANCE instance, LPCWSTR name)
{
    return LoadCached(
        name, [&] { return LoadBitmapW(instance, name); }, LoadFailure::ShowMessage);
}

HBITMAP LoadBitmapFileCached(HINSTANCE instance, LPCWSTR path)
{
    return LoadCached(
        path,
        [&] {
            return static_cast<HBITMAP>(
                LoadImageW(instance, path, IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
        },
        LoadFailure::Silent);
}

HBITMAP LoadBmpFileCached(HINSTANCE instance, LPCWSTR name)
{
    WCHAR path[BITMAP_NAME_CHARS + 4];
    if (!name || wcslen(name) + 4 >= BITMAP_NAME_CHARS) {
        return nullptr;
    }
    wcscpy(path, name);
    wcscat(path, L".bmp");
    return LoadBitmapFileCached(instance, path);
}

void ClearBitmapCache()
{
    for (BitmapCacheEntry& entry : g_BitmapCache) {
        entry.bitmap = nullptr;
        entry.name[0] = L'\0';
    }
}

void FreeBitmapCache()
{
    for (BitmapCacheEntry& entry : g_BitmapCache) {
        if (entry.bitmap) {
            DeleteObject(entry.bitmap);
        }
        entry.bitmap = nullptr;
        entry.name[0] = L'\0';
    }
}
