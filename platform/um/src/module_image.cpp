// Shared objects as module images.
#include "module_image.h"

#include <sim/verifier.h>

#include <cstring>
#include <utility>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A copy of the file in memory, opened through /proc/self/fd: the host's
// loader tells files apart by device and inode, so a copy gets images of
// its own.
int CopyToMemory(const std::string& hostFile)
{
    const int source = open(hostFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) {
        return -1;
    }
    struct stat info = {};
    int copy = -1;
    if (fstat(source, &info) == 0) {
        copy = memfd_create("q57-module", MFD_CLOEXEC);
    }
    off_t offset = 0;
    while (copy >= 0 && offset < info.st_size) {
        if (sendfile(copy, source, &offset, static_cast<size_t>(info.st_size - offset)) <= 0) {
            close(copy);
            copy = -1;
        }
    }
    close(source);
    return copy;
}

bool IsResident(const std::string& path)
{
    void* resident = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (resident != nullptr) {
        dlclose(resident);
    }
    return resident != nullptr;
}

} // namespace

namespace um {

CModuleImage::CModuleImage(CModuleImage&& other) noexcept
    : m_library(std::exchange(other.m_library, nullptr)),
      m_base(std::exchange(other.m_base, nullptr)), m_copy(std::exchange(other.m_copy, -1))
{
}

CModuleImage& CModuleImage::operator=(CModuleImage&& other) noexcept
{
    if (this != &other) {
        Close();
        m_library = std::exchange(other.m_library, nullptr);
        m_base = std::exchange(other.m_base, nullptr);
        m_copy = std::exchange(other.m_copy, -1);
    }
    return *this;
}

CModuleImage::~CModuleImage()
{
    Close();
}

ImageError CModuleImage::Open(const std::string& hostFile)
{
    if (access(hostFile.c_str(), R_OK) != 0) {
        return ImageError::FileNotFound;
    }
    std::string path = hostFile;
    if (IsResident(hostFile)) {
        m_copy = CopyToMemory(hostFile);
        if (m_copy < 0) {
            return ImageError::FileNotFound;
        }
        path = "/proc/self/fd/" + std::to_string(m_copy);
    }
    m_library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_library == nullptr) {
        const char* why = dlerror();
        if (why != nullptr && std::strstr(why, "undefined symbol") != nullptr) {
            sim::ReportViolation(sim::Rule::SimulationMisuse, "LoadLibrary",
                                 "%s needs a call the stand-in does not offer: %s",
                                 hostFile.c_str(), why);
        }
        if (m_copy >= 0) {
            close(m_copy);
            m_copy = -1;
        }
        return ImageError::BadFormat;
    }
    link_map* map = nullptr;
    if (dlinfo(m_library, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr) {
        m_base = reinterpret_cast<void*>(map->l_addr);
    }
    return ImageError::None;
}

void CModuleImage::Close()
{
    if (m_library != nullptr) {
        dlclose(m_library);
    }
    // The host's loader finds an open image by its name first, so the name
    // of a copy the host keeps loaded must not come back with a new copy:
    // its descriptor stays open.
    if (m_copy >= 0 && !IsResident("/proc/self/fd/" + std::to_string(m_copy))) {
        close(m_copy);
    }
    Abandon();
}

void CModuleImage::Abandon()
{
    m_library = nullptr;
    m_base = nullptr;
    m_copy = -1;
}

void* CModuleImage::Symbol(const char* name) const
{
    return m_library != nullptr ? dlsym(m_library, name) : nullptr;
}

} // namespace um
