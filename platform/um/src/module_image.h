// A module's image on the host: a shared object opened with dlopen. Each
// load gets an image of its own, with fresh data, as every load of a DLL
// into a process does on Windows: when the file is already open in this
// host process (another simulated process has it, or an earlier load that
// the host could not unload), a private copy in memory is opened instead.
#pragma once

#include <string>

namespace um {

enum class ImageError
{
    None,
    FileNotFound,
    BadFormat,
};

class CModuleImage
{
public:
    CModuleImage() = default;
    CModuleImage(CModuleImage&& other) noexcept;
    CModuleImage& operator=(CModuleImage&& other) noexcept;
    CModuleImage(const CModuleImage&) = delete;
    CModuleImage& operator=(const CModuleImage&) = delete;
    ~CModuleImage();

    // Runs the module's static constructors. A symbol the module needs that
    // the program does not export stops the machine: the stand-in lacks a
    // call the module uses.
    ImageError Open(const std::string& hostFile);
    // Runs its static destructors, when the host can unload it.
    void Close();
    // Forgets the image without running any of its code (machine reset);
    // the host keeps it loaded.
    void Abandon();

    bool IsOpen() const { return m_library != nullptr; }
    void* Symbol(const char* name) const;
    // The address the image is mapped at: its module handle.
    void* Base() const { return m_base; }

private:
    void* m_library = nullptr;
    void* m_base = nullptr;
    int m_copy = -1;
};

} // namespace um
