// A module's resources in the binary layouts of a PE file's resource
// section, built once from the compiled tables, for the windowing side's
// LoadMenuW, LoadStringW, LoadAcceleratorsW, LoadIconW and LoadCursorW.
#include <gui/module_resources.h>

#include <cwctype>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace gui {
namespace {

constexpr unsigned kTypeCursor = 1;
constexpr unsigned kTypeBitmap = 2;
constexpr unsigned kTypeIcon = 3;
constexpr unsigned kTypeMenu = 4;
constexpr unsigned kTypeString = 6;
constexpr unsigned kTypeAccelerator = 9;
constexpr unsigned kTypeGroupCursor = 12;
constexpr unsigned kTypeGroupIcon = 14;
constexpr unsigned kMfPopup = 0x10;
// Marks the last item of a menu level and the last entry of an accelerator table; readers find the
// end by it, as neither layout stores a count.
constexpr unsigned kMfEnd = 0x80;
constexpr unsigned kStringsPerBlock = 16;
constexpr size_t kIconDirSize = 6;
constexpr size_t kIconDirEntrySize = 16;

using Bytes = std::vector<unsigned char>;

// Low byte first: 0x1234 is written as 34 12. Put32 builds on this and writes its low half first.
void Put16(Bytes& out, unsigned value)
{
    out.push_back(static_cast<unsigned char>(value & 0xFF));
    out.push_back(static_cast<unsigned char>((value >> 8) & 0xFF));
}

void Put32(Bytes& out, unsigned long value)
{
    Put16(out, value & 0xFFFF);
    Put16(out, (value >> 16) & 0xFFFF);
}

// Reads byte by byte, so the pointer needs no alignment. The caller must know that two bytes are
// available.
unsigned Get16(const unsigned char* p)
{
    return p[0] | (p[1] << 8);
}

unsigned long Get32(const unsigned char* p)
{
    return Get16(p) | (static_cast<unsigned long>(Get16(p + 2)) << 16);
}

// UTF-16 units of a host wide text.
std::vector<unsigned> Utf16(const wchar_t* text)
{
    std::vector<unsigned> units;
    // A null text counts as empty, which lets missing strings and menu texts pass through without
    // a separate check.
    for (; text && *text; ++text) {
        const unsigned long code = static_cast<unsigned long>(*text);
        if (code > 0xFFFF) {
            // Codes above 0xFFFF become a surrogate pair: 0x1F600 gives 0xD83D and 0xDE00.
            units.push_back(0xD800 + ((code - 0x10000) >> 10));
            units.push_back(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            units.push_back(static_cast<unsigned>(code));
        }
    }
    return units;
}

void PutText(Bytes& out, const wchar_t* text)
{
    for (unsigned unit : Utf16(text)) {
        Put16(out, unit);
    }
    Put16(out, 0);
}

// Writes a menu level depth first: a popup's children follow its text directly, before its next
// sibling.
void PutMenuItems(Bytes& out, const MenuItemTemplate* items, unsigned count)
{
    for (unsigned i = 0; i < count; ++i) {
        const MenuItemTemplate& item = items[i];
        const bool popup = (item.flags & kMfPopup) != 0;
        // The end flag belongs to each level separately, so the last child of a popup carries it
        // even when the popup itself has siblings.
        Put16(out, item.flags | (i + 1 == count ? kMfEnd : 0));
        // A popup has no id field in this layout; writing one would shift everything after it.
        if (!popup) {
            Put16(out, item.id);
        }
        PutText(out, item.text);
        if (popup) {
            PutMenuItems(out, item.items, item.itemCount);
        }
    }
}

Bytes MenuBytes(const ResourceTemplate& menu)
{
    Bytes out;
    Put16(out, 0); // version
    Put16(out, 0); // header size
    PutMenuItems(out, menu.menu, menu.menuCount);
    return out;
}

// Each entry takes eight bytes, the last two being padding. A table without entries gives no
// bytes, which FindResourceBytes reports as not found.
Bytes AcceleratorBytes(const ResourceTemplate& table)
{
    Bytes out;
    for (unsigned i = 0; i < table.acceleratorCount; ++i) {
        const AcceleratorTemplate& a = table.accelerators[i];
        Put16(out, a.flags | (i + 1 == table.acceleratorCount ? kMfEnd : 0));
        Put16(out, a.key);
        Put16(out, a.command);
        Put16(out, 0);
    }
    return out;
}

Bytes StringBlock(HINSTANCE module, unsigned block)
{
    Bytes out;
    bool any = false;
    // Blocks count from 1, so block 7 holds ids 96 to 111. Block 0 would make the subtraction
    // wrap, which is why Build refuses it.
    for (unsigned id = (block - 1) * kStringsPerBlock; id < block * kStringsPerBlock; ++id) {
        const std::vector<unsigned> units = Utf16(FindResourceString(module, id));
        // Records that a string exists even if it is empty. Absent strings still need a zero
        // length, since readers find an id by skipping the entries before it.
        any = any || FindResourceString(module, id) != nullptr;
        Put16(out, static_cast<unsigned>(units.size()));
        for (unsigned unit : units) {
            Put16(out, unit);
        }
    }
    return any ? out : Bytes{};
}

// The images of an .ico or .cur file, numbered across the module's icons
// (or cursors) in the order of the script, from 1, as the compiler does.
struct Image
{
    const ResourceTemplate* file;
    size_t entry; // offset of its directory entry
    unsigned number;
};

// Casts the handle straight to the module's table, so it must have passed IsResourceModule. Two
// icon files with 3 and 2 images are numbered 1 to 3 and 4 to 5.
std::vector<Image> ImagesOf(HINSTANCE module, ResourceType type)
{
    std::vector<Image> images;
    const ResourceModuleImage* image = reinterpret_cast<const ResourceModuleImage*>(module);
    unsigned number = 1;
    for (unsigned r = 0; r < image->resourceCount; ++r) {
        const ResourceTemplate& file = image->resources[r];
        if (file.type != type || file.size < kIconDirSize) {
            continue;
        }
        const unsigned count = Get16(file.data + 4);
        for (unsigned i = 0; i < count; ++i) {
            const size_t entry = kIconDirSize + i * kIconDirEntrySize;
            // Stops at a directory entry that would run past the data, whatever count the header
            // claims.
            if (entry + kIconDirEntrySize > file.size) {
                break;
            }
            images.push_back({&file, entry, number++});
        }
    }
    return images;
}

bool ImageInside(const Image& image)
{
    const unsigned char* e = image.file->data + image.entry;
    const unsigned long size = Get32(e + 8);
    const unsigned long offset = Get32(e + 12);
    // Subtracting after the offset test avoids a sum that could overflow.
    return offset <= image.file->size && size <= image.file->size - offset;
}

Bytes GroupBytes(HINSTANCE module, const ResourceTemplate& file, bool cursor)
{
    Bytes out;
    // Holds pointers into `images`, so that vector must stay unchanged until the output is
    // complete.
    std::vector<const Image*> mine;
    const std::vector<Image> images = ImagesOf(module, file.type);
    for (const Image& image : images) {
        // Files are matched by address, so `file` must be the table's own element and not a copy.
        // An image outside its file is left out but still uses up its number, which keeps the
        // numbering in step with ImageBytes.
        if (image.file == &file && ImageInside(image)) {
            mine.push_back(&image);
        }
    }
    Put16(out, 0);
    Put16(out, cursor ? 2 : 1);
    Put16(out, static_cast<unsigned>(mine.size()));
    for (const Image* image : mine) {
        const unsigned char* e = file.data + image->entry;
        // A stored size of 0 stands for 256, because one byte cannot hold that value.
        const unsigned width = e[0] ? e[0] : 256;
        const unsigned height = e[1] ? e[1] : 256;
        const unsigned long size = Get32(e + 8);
        if (cursor) {
            Put16(out, width);
            // The height is doubled because the cursor's DIB stacks the colour picture and the
            // mask.
            Put16(out, height * 2);
            Put16(out, 1);
            Put16(out, Get16(file.data + Get32(e + 12) + 14)); // the DIB's bit count
            // Counts the four hot spot bytes that ImageBytes puts in front of a cursor's data.
            Put32(out, size + 4);
        } else {
            out.push_back(e[0]);
            out.push_back(e[1]);
            out.push_back(e[2]);
            out.push_back(0);
            Put16(out, Get16(e + 4));
            Put16(out, Get16(e + 6));
            Put32(out, size);
        }
        // The resource form ends each entry with a two-byte image number where the file form has a
        // four-byte offset; the loader passes that number back to fetch the image.
        Put16(out, image->number);
    }
    return out;
}

Bytes ImageBytes(HINSTANCE module, ResourceType type, unsigned number)
{
    for (const Image& image : ImagesOf(module, type)) {
        if (image.number != number || !ImageInside(image)) {
            continue;
        }
        const unsigned char* e = image.file->data + image.entry;
        const unsigned char* start = image.file->data + Get32(e + 12);
        Bytes out;
        if (type == ResourceType::Cursor) {
            // In a cursor file these two directory fields hold the hot spot, and the resource form
            // moves them in front of the image.
            Put16(out, Get16(e + 4)); // hot spot
            Put16(out, Get16(e + 6));
        }
        out.insert(out.end(), start, start + Get32(e + 8));
        return out;
    }
    return {};
}

// Chooses the builder by type number. Empty bytes stand for an unknown type, a missing resource or
// an unsuitable name.
Bytes Build(HINSTANCE module, unsigned type, LPCWSTR name)
{
    const auto find = [&](ResourceType kind) { return FindResourceTemplate(module, kind, name); };
    switch (type) {
    case kTypeMenu:
        if (const ResourceTemplate* menu = find(ResourceType::Menu)) {
            return MenuBytes(*menu);
        }
        break;
    case kTypeAccelerator:
        if (const ResourceTemplate* table = find(ResourceType::Accelerators)) {
            return AcceleratorBytes(*table);
        }
        break;
    case kTypeString:
        // String blocks and single images exist only under numbers, so a text name is refused
        // before its pointer could be read as one.
        if (IS_INTRESOURCE(name) && LOWORD(reinterpret_cast<ULONG_PTR>(name)) > 0) {
            return StringBlock(module, LOWORD(reinterpret_cast<ULONG_PTR>(name)));
        }
        break;
    case kTypeGroupIcon:
    case kTypeGroupCursor: {
        const bool cursor = type == kTypeGroupCursor;
        if (const ResourceTemplate* file =
                find(cursor ? ResourceType::Cursor : ResourceType::Icon)) {
            return GroupBytes(module, *file, cursor);
        }
        break;
    }
    case kTypeIcon:
    case kTypeCursor:
        if (IS_INTRESOURCE(name)) {
            return ImageBytes(module, type == kTypeIcon ? ResourceType::Icon : ResourceType::Cursor,
                              LOWORD(reinterpret_cast<ULONG_PTR>(name)));
        }
        break;
    default: break;
    }
    return {};
}

// Makes one cache key per resource: number 101 becomes #101, and text is upper-cased so that
// spellings differing in case share an entry.
std::wstring NameKey(LPCWSTR name)
{
    if (IS_INTRESOURCE(name)) {
        return L"#" + std::to_wstring(LOWORD(reinterpret_cast<ULONG_PTR>(name)));
    }
    std::wstring key;
    for (const wchar_t* c = name; *c; ++c) {
        key += static_cast<wchar_t>(std::towupper(*c));
    }
    return key;
}

} // namespace

bool FindResourceBytes(HINSTANCE module, LPCWSTR type, LPCWSTR name, ResourceBytes* out)
{
    if (!out || !name || !IS_INTRESOURCE(type) || !IsResourceModule(module)) {
        return false;
    }
    const unsigned typeNumber = LOWORD(reinterpret_cast<ULONG_PTR>(type));
    // Bitmaps need no conversion, so the result points straight at the module's data and bypasses
    // the cache and its lock.
    if (typeNumber == kTypeBitmap) {
        const ResourceTemplate* bitmap = FindResourceTemplate(module, ResourceType::Bitmap, name);
        if (!bitmap) {
            return false;
        }
        *out = {bitmap->data, bitmap->size};
        return true;
    }
    // Built on first request and kept: the callers hold on to the bytes.
    static std::mutex mutex;
    // Map nodes do not move on insertion and nothing is erased, so pointers handed out earlier
    // stay valid as the cache grows.
    static std::map<std::tuple<HINSTANCE, unsigned, std::wstring>, Bytes> built;
    std::lock_guard<std::mutex> lock(mutex);
    const auto key = std::make_tuple(module, typeNumber, NameKey(name));
    auto found = built.find(key);
    if (found == built.end()) {
        // Building under the lock keeps two threads from creating the same entry. Failed lookups
        // are stored too, as empty bytes, so a repeated request does not search again.
        found = built.emplace(key, Build(module, typeNumber, name)).first;
    }
    if (found->second.empty()) {
        return false;
    }
    *out = {found->second.data(), found->second.size()};
    return true;
}

} // namespace gui
