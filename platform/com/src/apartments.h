// COM apartments: each thread that called CoInitialize(Ex) is in its own
// single-threaded apartment or in its process's one multithreaded apartment.
#pragma once

#include <windows.h>

#include <sim/processes.h>

#include <string>
#include <vector>

namespace com {

struct ApartmentId
{
    sim::Process process;
    DWORD thread; // 0 for the process's multithreaded apartment

    bool operator==(const ApartmentId& other) const
    {
        return process == other.process && thread == other.thread;
    }
};

// The calling thread's apartment: the one it entered, or else its process's
// multithreaded apartment while that exists, as Windows puts such a thread
// in it implicitly. False outside any.
bool CurrentApartment(ApartmentId* apartment);

void ForgetApartmentsOf(sim::Process process);
void ResetApartments();
void CollectApartmentProblems(std::vector<std::string>& problems);

} // namespace com
