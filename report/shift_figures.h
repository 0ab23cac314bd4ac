// The figures of a shift, gathered run by run: per step its runs, units, yields, killed runs,
// failure reasons and times, and per unit and step what happened. Memory grows with the
// number of steps, units and distinct reasons, and by 8 bytes a run for the times, never
// with the records' size.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "step_run.h"

// How a unit fared at a step.
struct UnitStep {
    int runs = 0;
    int failedRuns = 0;                   // fail or error
    int64_t firstTime = INT64_MAX, lastTime = INT64_MIN;  // of the runs with a verdict
    RunVerdict first = RunVerdict::kOutput;  // kOutput: no pass, fail or error yet
    RunVerdict last = RunVerdict::kOutput;
    bool lastKilled = false;
    int lastReason = -1;                  // the last failed run's reason (an index in reasons)
    int64_t lastFailureTime = INT64_MIN;
    int reasons[3] = {-1, -1, -1};        // the distinct reasons, at most three, in order seen
};

// How a unit ended a step.
enum class StepOutcome { kPassed, kPassedOnRetry, kFailed, kKilled, kNoVerdict };
StepOutcome OutcomeOf(const UnitStep& cell);
// "passed", "passed on retry", "failed", "killed", "no verdict".
const char* OutcomeName(StepOutcome outcome);

struct Quantiles {
    double median = 0, p95 = 0;
};

struct StepFigures {
    std::string name;
    int runs = 0;
    int killed = 0;
    int units = 0;                        // units that ran it
    int judged = 0;       // units with a verdict (pass, fail or error) at this step
    int firstPassed = 0;  // of those, the units whose first run passed
    int finalPassed = 0;  // and whose last run passed
    std::vector<std::pair<std::string, int>> topReasons;  // the three most common, count first
    Quantiles machineMs, operatorMs;
};

struct UnitFigures {
    std::string name;  // empty: runs without a unit
    struct FailedStep {
        std::string step;
        UnitStep figures;
        std::vector<std::string> reasons;
    };
    std::vector<FailedStep> failedSteps;  // in the order of the steps
};

class ShiftFigures {
public:
    void add(const StepRun& run);

    int64_t runCount() const { return runs_; }
    int64_t from() const { return from_; }
    int64_t to() const { return to_; }

    // The steps and the units in the order they first ran.
    std::vector<StepFigures> steps() const;
    // Each unit that failed a step, in turn (one at a time: a line of stations has many).
    void forEachUnitWithFailures(const std::function<void(const UnitFigures&)>& take) const;
    std::vector<std::string> unitNames() const;
    size_t unitCount() const { return units_.size(); }
    // How a unit fared at a step; null when it never ran it.
    const UnitStep* unitStep(const std::string& unit, const std::string& step) const;
    const std::string& reason(int index) const { return reasons_[static_cast<size_t>(index)]; }

private:
    struct Step {
        std::string name;
        int64_t firstSeen = INT64_MAX;
        int runs = 0, killed = 0;
        std::unordered_map<int, int> reasonCounts;
        std::vector<float> machineMs, operatorMs;
    };
    struct Unit {
        std::string name;
        int64_t firstSeen = INT64_MAX;
    };
    int intern(std::unordered_map<std::string, int>& index, const std::string& name);
    std::vector<size_t> stepOrder() const;
    std::vector<size_t> unitOrder() const;
    static uint64_t key(size_t unit, size_t step) { return (static_cast<uint64_t>(unit) << 32) | step; }

    int64_t runs_ = 0;
    int64_t from_ = INT64_MAX, to_ = INT64_MIN;
    std::unordered_map<std::string, int> stepIndex_, unitIndex_, reasonIndex_;
    std::vector<Step> steps_;
    std::vector<Unit> units_;
    std::vector<std::string> reasons_;
    std::unordered_map<uint64_t, UnitStep> unitSteps_;
};

// The median (the mean of the two middle values for an even count) and the 95th percentile
// (nearest rank: the smallest value that at least 95 % of the values do not exceed).
Quantiles QuantilesOf(std::vector<float> values);
