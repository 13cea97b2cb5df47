// A simulated user process that the library's code runs in, as the panel
// and the ASIO host run it.
#pragma once

#include <sim/processes.h>

#include <string>

namespace devtest {

class CClientProcess
{
public:
    explicit CClientProcess(const std::string& name) : m_process(sim::CreateProcess(name)) {}
    ~CClientProcess() { Exit(); }
    CClientProcess(const CClientProcess&) = delete;
    CClientProcess& operator=(const CClientProcess&) = delete;

    // Runs `body` on this thread inside the process and gives back its result.
    template <typename Body> auto Run(Body body) -> decltype(body())
    {
        sim::AttachedThread thread(m_process);
        return body();
    }

    sim::Process Process() const { return m_process; }

    // The exit closes every handle the process still holds.
    void Exit()
    {
        if (!m_exited) {
            sim::ExitProcess(m_process);
            m_exited = true;
        }
    }

private:
    sim::Process m_process;
    bool m_exited = false;
};

} // namespace devtest
