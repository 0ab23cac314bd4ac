/*
 * Gathers step runs one at a time into per-step tallies and per unit-and-step cells, and derives
 * the report's figures on request. add interns step, unit and reason names into dense ids that
 * index steps_, units_ and reasons_. Cells are keyed by the unit and step pair. The readers order
 * steps and units by their earliest run time, with names breaking ties, so every report lists them
 * alike. Each run's times are kept, and medians and percentiles are computed only when steps() is
 * called.
 */
#include "shift_figures.h"

#include <algorithm>
#include <cmath>

// try_emplace gives a new name the map's size before insertion and leaves a known one as it was.
// Ids therefore run 0, 1, 2 in first-seen order, and a caller knows a name is new when its id
// equals its vector's size.
int ShiftFigures::intern(std::unordered_map<std::string, int>& index, const std::string& name) {
    auto [it, added] = index.try_emplace(name, static_cast<int>(index.size()));
    return it->second;
}

void ShiftFigures::add(const StepRun& run) {
    ++runs_;
    // The span covers every run, output runs included.
    from_ = std::min(from_, run.timeMs);
    to_ = std::max(to_, run.timeMs);

    size_t s = static_cast<size_t>(intern(stepIndex_, run.step));
    // A new step's record is appended here, so its index matches the interned id.
    if (s == steps_.size()) {
        steps_.emplace_back();
        steps_.back().name = run.step;
    }
    Step& step = steps_[s];
    step.firstSeen = std::min(step.firstSeen, run.timeMs);
    ++step.runs;
    if (!run.killed.empty()) ++step.killed;
    // A double above 1e30 would overflow to infinity in the float cast, so times are capped first.
    constexpr double kLongest = 1e30;  // within a float: a damaged record's time stays a number
    step.machineMs.push_back(static_cast<float>(std::min(run.machineMs, kLongest)));
    step.operatorMs.push_back(static_cast<float>(std::min(run.operatorMs, kLongest)));

    size_t u = static_cast<size_t>(intern(unitIndex_, run.unit));
    // INT64_MAX as firstSeen lets the min below take the unit's first run time.
    if (u == units_.size()) units_.push_back(Unit{run.unit, INT64_MAX});
    units_[u].firstSeen = std::min(units_[u].firstSeen, run.timeMs);

    // operator[] creates the cell on a unit's first run of a step.
    UnitStep& cell = unitSteps_[key(u, s)];
    ++cell.runs;
    // Output runs count in runs only: they touch neither the verdicts nor the failure tallies.
    if (run.verdict == RunVerdict::kOutput) return;  // printed a piece of the reply: no verdict
    // The first verdict is that of the earliest run by time, not by reading order. On equal times,
    // the run read earlier stays.
    if (run.timeMs < cell.firstTime) {
        cell.firstTime = run.timeMs;
        cell.first = run.verdict;
    }
    // With >=, a run read later at the same time replaces the last verdict.
    if (run.timeMs >= cell.lastTime) {
        cell.lastTime = run.timeMs;
        cell.last = run.verdict;
        cell.lastKilled = !run.killed.empty();
    }
    // Every verdict but a pass counts as a failed run.
    if (run.verdict == RunVerdict::kPass) return;
    ++cell.failedRuns;
    int reason = intern(reasonIndex_, run.reason);
    if (static_cast<size_t>(reason) == reasons_.size()) reasons_.push_back(run.reason);
    ++step.reasonCounts[reason];
    // On equal times, the reason read later becomes the last one.
    if (run.timeMs >= cell.lastFailureTime) {
        cell.lastFailureTime = run.timeMs;
        cell.lastReason = reason;
    }
    // The slots fill in first-failure order, with a negative value marking a free slot. A reason
    // already held is not added twice, and once the slots are full, further new reasons are
    // dropped.
    for (int& r : cell.reasons) {
        if (r == reason) break;
        if (r < 0) {
            r = reason;
            break;
        }
    }
}

namespace {

// The indexes of `items` (steps or units) in the order they first ran, by name where they
// ran at the same moment.
template <typename Item>
std::vector<size_t> orderFirstSeen(const std::vector<Item>& items) {
    std::vector<size_t> order(items.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return items[a].firstSeen != items[b].firstSeen ? items[a].firstSeen < items[b].firstSeen
                                                        : items[a].name < items[b].name;
    });
    return order;
}

}  // namespace

std::vector<size_t> ShiftFigures::stepOrder() const {
    return orderFirstSeen(steps_);
}

std::vector<size_t> ShiftFigures::unitOrder() const {
    return orderFirstSeen(units_);
}

// Names in unitOrder: the order of each unit's earliest run.
std::vector<std::string> ShiftFigures::unitNames() const {
    std::vector<std::string> names;
    for (size_t u : unitOrder()) names.push_back(units_[u].name);
    return names;
}

// Null when either name is unknown or the unit never ran the step.
const UnitStep* ShiftFigures::unitStep(const std::string& unit, const std::string& step) const {
    auto u = unitIndex_.find(unit);
    auto s = stepIndex_.find(step);
    if (u == unitIndex_.end() || s == stepIndex_.end()) return nullptr;
    auto it = unitSteps_.find(key(static_cast<size_t>(u->second), static_cast<size_t>(s->second)));
    return it == unitSteps_.end() ? nullptr : &it->second;
}

std::vector<StepFigures> ShiftFigures::steps() const {
    std::vector<StepFigures> figures;
    for (size_t s : stepOrder()) {
        const Step& step = steps_[s];
        StepFigures f;
        f.name = step.name;
        f.runs = step.runs;
        f.killed = step.killed;
        // Looks up every unit for each step, so the cost grows as steps times units.
        for (size_t u = 0; u < units_.size(); ++u) {
            auto it = unitSteps_.find(key(u, s));
            if (it == unitSteps_.end()) continue;
            const UnitStep& cell = it->second;
            ++f.units;
            // A cell whose first verdict is kOutput counts in units but not in judged, so yields
            // cover only units with a verdict.
            if (cell.first == RunVerdict::kOutput) continue;
            ++f.judged;
            if (cell.first == RunVerdict::kPass) ++f.firstPassed;
            // A unit that failed first and later passed counts in finalPassed but not in
            // firstPassed.
            if (cell.last == RunVerdict::kPass) ++f.finalPassed;
        }
        std::vector<std::pair<int, int>> counts(step.reasonCounts.begin(), step.reasonCounts.end());
        // Reasons by count, highest first, with ties broken by reason text; the top three are
        // kept.
        std::sort(counts.begin(), counts.end(), [&](const auto& a, const auto& b) {
            return a.second != b.second ? a.second > b.second : reasons_[a.first] < reasons_[b.first];
        });
        for (size_t i = 0; i < counts.size() && i < 3; ++i) f.topReasons.emplace_back(reasons_[counts[i].first], counts[i].second);
        // QuantilesOf takes its vector by value, so its reordering leaves the stored times alone.
        f.machineMs = QuantilesOf(step.machineMs);
        f.operatorMs = QuantilesOf(step.operatorMs);
        figures.push_back(std::move(f));
    }
    return figures;
}

// A unit's record is built for every unit, but take is called only when it has a failed step;
// steps appear in stepOrder.
void ShiftFigures::forEachUnitWithFailures(const std::function<void(const UnitFigures&)>& take) const {
    std::vector<size_t> steps = stepOrder();
    for (size_t u : unitOrder()) {
        UnitFigures unit{units_[u].name, {}};
        for (size_t s : steps) {
            auto it = unitSteps_.find(key(u, s));
            if (it == unitSteps_.end() || it->second.failedRuns == 0) continue;
            UnitFigures::FailedStep failed{steps_[s].name, it->second, {}};
            for (int r : it->second.reasons)
                if (r >= 0) failed.reasons.push_back(reasons_[static_cast<size_t>(r)]);
            unit.failedSteps.push_back(std::move(failed));
        }
        if (!unit.failedSteps.empty()) take(unit);
    }
}

// Decided by the last verdict. A pass after any failed run is a pass on retry, and a failing last
// run is killed when that run was killed.
StepOutcome OutcomeOf(const UnitStep& cell) {
    if (cell.first == RunVerdict::kOutput) return StepOutcome::kNoVerdict;
    if (cell.last == RunVerdict::kPass) return cell.failedRuns > 0 ? StepOutcome::kPassedOnRetry : StepOutcome::kPassed;
    return cell.lastKilled ? StepOutcome::kKilled : StepOutcome::kFailed;
}

const char* OutcomeName(StepOutcome outcome) {
    // Indexed by the StepOutcome value; the order must match the enum and the HTML report's
    // kOutcomeClasses.
    static const char* const names[] = {"passed", "passed on retry", "failed", "killed", "no verdict"};
    return names[static_cast<int>(outcome)];
}

Quantiles QuantilesOf(std::vector<float> values) {
    Quantiles q;
    // An empty list returns Quantiles as default-constructed.
    if (values.empty()) return q;
    size_t n = values.size();
    // Each nth_element call reorders the values, but element k is right just after its own call,
    // which is all the lambda reads.
    auto nth = [&](size_t k) {
        std::nth_element(values.begin(), values.begin() + static_cast<long>(k), values.end());
        return static_cast<double>(values[k]);
    };
    // An even count takes the mean of the two middle values: {1, 2, 3, 4} gives (2 + 3) / 2 = 2.5.
    q.median = n % 2 == 1 ? nth(n / 2) : (nth(n / 2 - 1) + nth(n / 2)) / 2;
    // Nearest rank: rank is ceil(0.95 n) and the index is rank - 1. For n = 20, rank 19 gives the
    // 19th smallest value. For n = 1, rank 1 gives the only value.
    size_t rank = static_cast<size_t>(std::ceil(0.95 * static_cast<double>(n)));
    q.p95 = nth(std::max<size_t>(rank, 1) - 1);
    return q;
}
