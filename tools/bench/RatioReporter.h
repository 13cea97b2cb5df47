// Console reporter that also prints, for named pairs of benchmarks, how many
// times slower the first is than its baseline.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

class CRatioReporter : public benchmark::ConsoleReporter
{
public:
    // Pairs of (benchmark name, baseline name), full names as printed.
    explicit CRatioReporter(std::vector<std::pair<std::string, std::string>> pairs);

    void ReportRuns(const std::vector<Run>& runs) override;
    void Finalize() override;

private:
    std::vector<std::pair<std::string, std::string>> m_pairs;
    std::map<std::string, double> m_nsPerIteration;
};

// Runs the registered benchmarks with the ratio reporter; returns main's result.
int RunWithRatios(int argc, char** argv, std::vector<std::pair<std::string, std::string>> pairs);
