#pragma once

// Prints, after the usual console output, a table that sets each measured
// figure beside a baseline measured in the same run. Absolute times on a
// shared machine move by more than the differences that matter, while two
// figures taken in one run move together; so the table reports ratios.
//
// Each figure is the median CPU time per iteration over the repetitions
// (--benchmark_repetitions); run with --benchmark_enable_random_interleaving
// so that a burst of load elsewhere spreads over all figures alike. The one
// baseline that is not measured is a command's wire time, a fixed figure:
// that ratio moves with the load of the machine.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace pelix::bench {

// One line of the table: speed of `figure` relative to `baseline`
// (baseline time / figure time), to be at least `target`. A baseline that
// is not measured gives its time in `fixedBaselineSeconds`.
struct RatioRow {
    std::string label;
    std::string figure;
    std::string baseline;
    double target = 0;
    double fixedBaselineSeconds = 0;
};

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    explicit RatioReporter(std::vector<RatioRow> rows) : rows_(std::move(rows)) {}

    // Takes the repetitions themselves or, when only aggregates are shown
    // (--benchmark_display_aggregates_only), their median.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations <= 0) {
                continue;
            }
            const double perIteration =
                run.cpu_accumulated_time / static_cast<double>(run.iterations);
            if (run.run_type == Run::RT_Iteration) {
                times_[run.run_name.str()].push_back(perIteration);
            } else if (run.aggregate_name == "median") {
                medians_[run.run_name.str()] = perIteration;
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::FILE* out = stdout;
        std::fprintf(out, "\n%-52s %12s %12s %14s %10s  %s\n", "figure (against baseline)",
                     "figure ns", "baseline ns", "speed ratio", "target", "");
        for (const RatioRow& row : rows_) {
            const double figure = median(row.figure);
            const double baseline =
                row.fixedBaselineSeconds > 0 ? row.fixedBaselineSeconds : median(row.baseline);
            if (figure <= 0 || baseline <= 0) {
                std::fprintf(out, "%-52s %12s\n", row.label.c_str(), "(not run)");
                continue;
            }
            const double ratio = baseline / figure;
            std::fprintf(out, "%-52s %12.1f %12.1f %14s %10s  %s\n", row.label.c_str(),
                         figure * 1e9, baseline * 1e9, format(ratio).c_str(),
                         row.target > 0 ? (">= " + format(row.target)).c_str() : "",
                         row.target <= 0       ? ""
                         : ratio >= row.target ? "ok"
                                               : "MISSED");
        }
    }

  private:
    // Ratios below 1 as 1/x, which is how the targets are phrased.
    static std::string format(double ratio) {
        char text[32];
        if (ratio < 1) {
            std::snprintf(text, sizeof text, "1/%.1f", 1 / ratio);
        } else {
            std::snprintf(text, sizeof text, "%.1fx", ratio);
        }
        return text;
    }

    double median(const std::string& name) const {
        const auto given = medians_.find(name);
        if (given != medians_.end()) {
            return given->second;
        }
        const auto it = times_.find(name);
        if (it == times_.end() || it->second.empty()) {
            return 0;
        }
        std::vector<double> t = it->second;
        std::sort(t.begin(), t.end());
        const std::size_t n = t.size();
        return n % 2 == 1 ? t[n / 2] : (t[n / 2 - 1] + t[n / 2]) / 2;
    }

    std::vector<RatioRow> rows_;
    std::map<std::string, std::vector<double>> times_;
    std::map<std::string, double> medians_;
};

}  // namespace pelix::bench
