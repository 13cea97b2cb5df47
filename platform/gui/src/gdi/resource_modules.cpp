// The programs' resource modules, registered by their generated sources; a
// module's HINSTANCE is the address of its image.
#include <gui/module_resources.h>
#include <sim/resources.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <vector>

namespace gui {
namespace {

std::vector<const ResourceModuleImage*>& Modules()
{
    static std::vector<const ResourceModuleImage*> modules;
    return modules;
}

const ResourceModuleImage* ImageOf(HINSTANCE module)
{
    for (const ResourceModuleImage* image : Modules()) {
        if (reinterpret_cast<HINSTANCE>(const_cast<ResourceModuleImage*>(image)) == module) {
            return image;
        }
    }
    return nullptr;
}

bool SameName(const wchar_t* a, const wchar_t* b)
{
    for (; *a && *b; ++a, ++b) {
        if (std::towupper(*a) != std::towupper(*b)) {
            return false;
        }
    }
    return *a == *b;
}

bool Matches(const ResourceTemplate& resource, LPCWSTR name)
{
    if (IS_INTRESOURCE(name)) {
        return resource.id != 0 && resource.id == LOWORD(reinterpret_cast<ULONG_PTR>(name));
    }
    if (name[0] == L'#') {
        wchar_t* end = nullptr;
        const unsigned long id = std::wcstoul(name + 1, &end, 10);
        return *end == 0 && resource.id != 0 && resource.id == id;
    }
    return resource.name && SameName(resource.name, name);
}

} // namespace

bool RegisterResourceModule(const ResourceModuleImage& image)
{
    Modules().push_back(&image);
    return true;
}

bool IsResourceModule(HINSTANCE module)
{
    return ImageOf(module) != nullptr;
}

HINSTANCE FindResourceModule(const char* name)
{
    for (const ResourceModuleImage* image : Modules()) {
        if (name && std::strcmp(image->name, name) == 0) {
            return reinterpret_cast<HINSTANCE>(const_cast<ResourceModuleImage*>(image));
        }
    }
    return nullptr;
}

const ResourceTemplate* FindResourceTemplate(HINSTANCE module, ResourceType type, LPCWSTR name)
{
    const ResourceModuleImage* image = ImageOf(module);
    if (!image || !name) {
        return nullptr;
    }
    for (unsigned i = 0; i < image->resourceCount; ++i) {
        const ResourceTemplate& resource = image->resources[i];
        if (resource.type == type && Matches(resource, name)) {
            return &resource;
        }
    }
    return nullptr;
}

const wchar_t* FindResourceString(HINSTANCE module, unsigned id)
{
    const ResourceModuleImage* image = ImageOf(module);
    if (!image) {
        return nullptr;
    }
    for (unsigned i = 0; i < image->stringCount; ++i) {
        if (image->strings[i].id == id) {
            return image->strings[i].text;
        }
    }
    return nullptr;
}

} // namespace gui

namespace sim {

HINSTANCE ResourceModule(const char* name)
{
    return gui::FindResourceModule(name);
}

} // namespace sim
