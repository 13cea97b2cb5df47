#include "RatioReporter.h"

#include <cstdio>

CRatioReporter::CRatioReporter(std::vector<std::pair<std::string, std::string>> pairs)
    : m_pairs(std::move(pairs))
{
}

void CRatioReporter::ReportRuns(const std::vector<Run>& runs)
{
    for (const Run& run : runs) {
        if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
            m_nsPerIteration[run.benchmark_name()] =
                run.GetAdjustedRealTime() *
                benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                benchmark::GetTimeUnitMultiplier(run.time_unit);
        }
    }
    ConsoleReporter::ReportRuns(runs);
}

void CRatioReporter::Finalize()
{
    ConsoleReporter::Finalize();
    for (const auto& [name, baseline] : m_pairs) {
        const auto a = m_nsPerIteration.find(name);
        const auto b = m_nsPerIteration.find(baseline);
        if (a == m_nsPerIteration.end() || b == m_nsPerIteration.end() || b->second <= 0) {
            continue;
        }
        std::printf("ratio %-44s / %-36s = %6.2f  (%.0f ns vs %.0f ns)\n", name.c_str(),
                    baseline.c_str(), a->second / b->second, a->second, b->second);
    }
}

int RunWithRatios(int argc, char** argv, std::vector<std::pair<std::string, std::string>> pairs)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    CRatioReporter reporter(std::move(pairs));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
