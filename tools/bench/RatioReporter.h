// Console reporter that also prints, for named pairs of benchmarks, how many
// times its baseline's time the first takes, from the medians of their
// repetitions: above 1 it is slower than the baseline.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// A benchmark, its baseline and what the baseline does, all as printed.
struct CRatio
{
    std::string name;
    std::string baseline;
    std::string baselineMeans;
};

class CRatioReporter : public benchmark::ConsoleReporter
{
public:
    explicit CRatioReporter(std::vector<CRatio> ratios);

    void ReportRuns(const std::vector<Run>& runs) override;
    void Finalize() override;

private:
    struct Figure
    {
        double ns;
        int64_t repetitions;
    };

    std::vector<CRatio> m_ratios;
    std::map<std::string, Figure> m_figures;
};

// Runs the registered benchmarks with the ratio reporter, as medians of
// repetitions unless the command line says otherwise; the `about` lines,
// printed first, say what each figure means. Returns main's result.
int RunWithRatios(int argc, char** argv, const std::vector<std::string>& about,
                  std::vector<CRatio> ratios);
