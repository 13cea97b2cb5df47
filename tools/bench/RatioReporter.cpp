/*
 * RunWithRatios puts its own flags ahead of the caller's, prints the ABOUT lines and runs the
 * benchmarks through a CRatioReporter. ReportRuns stores one time per benchmark in m_figures as
 * results arrive, and Finalize divides the stored times once the table is complete. Names in the
 * ratio list must match the library's run names, arguments included, as in BM_DistributeInput/32.
 */
#include "RatioReporter.h"

#include <cstdio>
#include <ostream>

namespace {

// Later flags win, so a command line can still ask for other counts.
const char* const kDefaultFlags[] = {"--benchmark_repetitions=9",
                                     "--benchmark_report_aggregates_only=true"};

double Nanoseconds(const benchmark::BenchmarkReporter::Run& run)
{
    // The adjusted time is per iteration in the run's own unit: 2.5 us becomes 2.5 * 1e9 / 1e6 =
    // 2500 ns, so pairs shown in different units still compare.
    return run.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
           benchmark::GetTimeUnitMultiplier(run.time_unit);
}

} // namespace

// Without colour codes, so that a script reads the table and the ratio lines.
CRatioReporter::CRatioReporter(std::vector<CRatio> ratios)
    : ConsoleReporter(OO_Tabular), m_ratios(std::move(ratios))
{
}

void CRatioReporter::ReportRuns(const std::vector<Run>& runs)
{
    for (const Run& run : runs) {
        // A failed run stores no figure, so its ratio is reported as not measured.
        if (run.error_occurred) {
            continue;
        }
        const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        // With one repetition there is no median, so the run itself counts; with more, single runs
        // are ignored lest they overwrite the median.
        const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
        if (median || single) {
            m_figures[run.run_name.str()] = Figure{Nanoseconds(run), run.repetitions};
        }
    }
    ConsoleReporter::ReportRuns(runs);
}

void CRatioReporter::Finalize()
{
    ConsoleReporter::Finalize();
    std::ostream& out = GetOutputStream();
    for (const CRatio& ratio : m_ratios) {
        const auto a = m_figures.find(ratio.name);
        const auto b = m_figures.find(ratio.baseline);
        // Filters can leave out either benchmark, and a zero baseline cannot be divided by.
        if (a == m_figures.end() || b == m_figures.end() || b->second.ns <= 0) {
            out << "RATIO " << ratio.name << " not measured\n";
            continue;
        }
        char line[512];
        std::snprintf(
            line, sizeof(line),
            "RATIO %s takes %.2fx the time of %s (%s), median of %lld: %.0f ns vs %.0f ns\n",
            ratio.name.c_str(), a->second.ns / b->second.ns, ratio.baselineMeans.c_str(),
            ratio.baseline.c_str(), static_cast<long long>(a->second.repetitions), a->second.ns,
            b->second.ns);
        out << line;
    }
    out.flush();
}

int RunWithRatios(int argc, char** argv, const std::vector<std::string>& about,
                  std::vector<CRatio> ratios)
{
    const int program = argc > 0 ? 1 : 0;
    std::vector<char*> args(argv, argv + program);
    for (const char* flag : kDefaultFlags) {
        args.push_back(const_cast<char*>(flag));
    }
    // The program name stays first because Initialize skips that entry.
    args.insert(args.end(), argv + program, argv + argc);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 1;
    }
    std::printf("ABOUT Each figure is the median of the repetitions (the _median rows; _mean, "
                "_stddev and _cv show the spread); Time is per iteration.\n");
    for (const std::string& line : about) {
        std::printf("ABOUT %s\n", line.c_str());
    }
    std::fflush(stdout);
    CRatioReporter reporter(std::move(ratios));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
