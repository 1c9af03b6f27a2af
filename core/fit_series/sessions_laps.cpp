#include "core/fit_series/sessions_laps.h"

#include "core/pipeline/normalize.h"
#include "core/sampling/interpolation.h"

#include <algorithm>
#include <cmath>

namespace vtc {
namespace {

using fit::Activity;
using fit::LapMessage;
using fit::SessionMessage;

bool finite_nonnegative(const std::optional<double>& v) {
    return v && std::isfinite(*v) && *v >= 0.0;
}

// The session that ends last with a usable distance, and where it ends on the timeline.
const SessionMessage* last_ending_session(const std::vector<SessionMessage>& sessions,
                                          const TimerTimeline& timeline, double& end_time) {
    const SessionMessage* last = nullptr;
    for (const SessionMessage& s : sessions) {
        const std::optional<double> end = session_end(s, timeline);
        if (!end || !std::isfinite(*end) || *end < 0.0 || !finite_nonnegative(s.total_distance)) {
            continue;
        }
        if (last == nullptr || *end > end_time) {
            last = &s;
            end_time = *end;
        }
    }
    return last;
}

} // namespace

bool is_cycling_at(std::optional<uint32_t> record_time,
                   const std::vector<const SessionMessage*>& sessions_by_start,
                   const Activity& activity) {
    const SessionMessage* session = nullptr;
    if (record_time) {
        const auto it = std::upper_bound(
            sessions_by_start.begin(), sessions_by_start.end(), *record_time,
            [](uint32_t value, const SessionMessage* s) { return value < *s->start_time; });
        if (it != sessions_by_start.begin()) {
            session = *(it - 1);
        }
    }
    if (session == nullptr && activity.sessions.size() == 1) {
        session = &activity.sessions.front();
    }
    return session != nullptr && session->sport && (*session->sport == 2 || *session->sport == 21);
}

std::optional<double> session_end(const SessionMessage& s, const TimerTimeline& t) {
    if (s.start_time) {
        const double start = static_cast<double>(*s.start_time);
        if (finite_nonnegative(s.total_timer_time)) {
            return t.map(start) + *s.total_timer_time;
        }
        if (finite_nonnegative(s.total_elapsed_time)) {
            return t.map(start + *s.total_elapsed_time);
        }
    }
    if (s.timestamp && *s.timestamp > t.start) {
        return t.map(static_cast<double>(*s.timestamp));
    }
    return std::nullopt;
}

std::optional<double> lap_end(const LapMessage& lap, const TimerTimeline& t) {
    if (lap.start_time) {
        const double start = static_cast<double>(*lap.start_time);
        if (lap.total_timer_time) {
            return t.map(start) + *lap.total_timer_time;
        }
        if (lap.total_elapsed_time) {
            const double elapsed = *lap.total_elapsed_time;
            return elapsed < 0.0 ? t.map(start) + elapsed : t.map(start + elapsed);
        }
    }
    if (lap.timestamp && *lap.timestamp >= t.start) {
        return t.map(static_cast<double>(*lap.timestamp));
    }
    return std::nullopt;
}

std::vector<SessionWindow> session_windows(const std::vector<SessionMessage>& sessions,
                                           const TimerTimeline& t) {
    std::vector<SessionWindow> windows;
    for (const SessionMessage& s : sessions) {
        if (!s.start_time) {
            return {};
        }
        const double start = t.map(static_cast<double>(*s.start_time));
        const std::optional<double> end = session_end(s, t);
        if (!end || !std::isfinite(*end) || start >= *end) {
            return {};
        }
        windows.push_back({&s, start, *end});
    }
    std::stable_sort(
        windows.begin(), windows.end(),
        [](const SessionWindow& a, const SessionWindow& b) { return a.start < b.start; });
    for (size_t i = 1; i < windows.size(); ++i) {
        if (windows[i - 1].start == windows[i].start ||
            windows[i - 1].end > windows[i].start + 0.001) {
            return {};
        }
    }
    return windows;
}

std::optional<double> total_session_distance(const std::vector<SessionWindow>& windows) {
    if (windows.size() < 2) {
        return std::nullopt;
    }
    double sum = 0.0;
    for (const SessionWindow& w : windows) {
        if (!finite_nonnegative(w.session->total_distance)) {
            return std::nullopt;
        }
        sum += *w.session->total_distance;
    }
    if (!std::isfinite(sum)) {
        return std::nullopt;
    }
    return sum;
}

void add_calorie_point(std::vector<VTCCaloriePoint>& points, VTCCaloriePoint point) {
    if (!points.empty() && std::fabs(points.back().elapsed - point.elapsed) < 1e-6) {
        points.back() = point;
    } else {
        points.push_back(point);
    }
}

void distribute_session_calories(std::vector<VTCCaloriePoint>& points,
                                 const std::vector<LapSpan>& spans,
                                 const std::vector<SessionWindow>& windows) {
    if (windows.empty() || spans.empty() || spans.front().end < 0.0) {
        return;
    }
    for (size_t i = 1; i < spans.size(); ++i) {
        if (spans[i].end < spans[i - 1].end) {
            return;
        }
    }
    std::vector<VTCCaloriePoint> next{{0.0, 0.0}};
    double total = 0.0;
    bool used = false;
    size_t q = 0;
    for (const SessionWindow& w : windows) {
        while (q < spans.size() && spans[q].end <= w.start) {
            if (spans[q].calories) {
                total += *spans[q].calories;
                add_calorie_point(next, {spans[q].end, total});
            }
            ++q;
        }
        size_t r = q;
        while (r < spans.size() && spans[r].end <= w.end) {
            ++r;
        }
        bool fits = w.start >= next.back().elapsed;
        bool open = r == q;
        bool any_calories = false;
        double cur = w.start;
        double lap_calories = 0.0;
        double gap_time = 0.0;
        for (size_t k = q; k < r; ++k) {
            const LapSpan& lap = spans[k];
            const double s = lap.start.value_or(cur);
            if (s < cur - 0.001 || std::max(cur, s) > lap.end) {
                fits = false;
                break;
            }
            const double lo = std::max(cur, s);
            if (lap.calories) {
                any_calories = true;
                lap_calories += *lap.calories;
                if (lap.end - lo == 0.0 && *lap.calories >= 1) {
                    fits = false;
                }
            } else {
                open = true;
                gap_time += lap.end - lo;
            }
            cur = lap.end;
        }
        const std::optional<uint32_t>& raw_total = w.session->total_calories;
        const double session_total =
            raw_total ? static_cast<double>(static_cast<int32_t>(*raw_total)) : 0.0;
        const bool has_total = raw_total && session_total >= lap_calories;
        if (fits && open && (has_total || points.size() >= 2)) {
            used = true;
            if (any_calories || gap_time != 0.0) {
                double v = w.start;
                for (size_t k = q; k < r; ++k) {
                    const LapSpan& lap = spans[k];
                    const double lo = std::max(v, lap.start.value_or(v));
                    add_calorie_point(next, {lo, total});
                    if (lap.calories) {
                        total += *lap.calories;
                    } else if (gap_time > 0.0) {
                        total += (lap.end - lo) * (has_total ? session_total - lap_calories : 0.0) /
                                 gap_time;
                    }
                    add_calorie_point(next, {lap.end, total});
                    v = lap.end;
                }
            } else {
                add_calorie_point(next, {w.start, total});
                if (has_total) {
                    total += session_total;
                }
            }
            add_calorie_point(next, {w.end, total});
        } else {
            for (size_t k = q; k < r; ++k) {
                if (spans[k].calories) {
                    total += *spans[k].calories;
                    add_calorie_point(next, {spans[k].end, total});
                }
            }
        }
        q = r;
    }
    if (!used) {
        return;
    }
    for (; q < spans.size(); ++q) {
        if (spans[q].calories) {
            total += *spans[q].calories;
            add_calorie_point(next, {spans[q].end, total});
        }
    }
    points = std::move(next);
}

std::vector<VTCCaloriePoint> build_calorie_points(const Activity& activity, const TimerTimeline& t,
                                                  const std::vector<SessionWindow>& windows,
                                                  double fallback_end) {
    std::vector<VTCCaloriePoint> points{{0.0, 0.0}};
    std::vector<const LapMessage*> laps;
    for (const LapMessage& lap : activity.laps) {
        laps.push_back(&lap);
    }
    std::stable_sort(laps.begin(), laps.end(), [](const LapMessage* a, const LapMessage* b) {
        return a->timestamp.value_or(0) < b->timestamp.value_or(0);
    });
    std::vector<LapSpan> spans;
    double lap_sum = 0.0;
    for (const LapMessage* lap : laps) {
        const std::optional<double> end = lap_end(*lap, t);
        if (!end || !std::isfinite(*end)) {
            continue;
        }
        LapSpan span;
        span.end = *end;
        if (lap->total_calories && static_cast<int32_t>(*lap->total_calories) >= 0) {
            span.calories = static_cast<int32_t>(*lap->total_calories);
        }
        if (lap->start_time) {
            span.start = t.map(static_cast<double>(*lap->start_time));
        }
        spans.push_back(span);
        if (span.calories) {
            lap_sum += *span.calories;
            if (span.end >= 0.0) {
                add_calorie_point(points, {span.end, lap_sum});
            }
        }
    }
    if (windows.empty() && activity.sessions.size() == 1) {
        const SessionMessage& only = activity.sessions.front();
        const double end = session_end(only, t).value_or(fallback_end);
        if (std::isfinite(end) && end > 0.0) {
            distribute_session_calories(points, spans, {{&only, 0.0, end}});
        }
    } else if (!windows.empty()) {
        distribute_session_calories(points, spans, windows);
    }
    if (points.size() >= 2) {
        // Laps go by their timestamps; a lap whose totals put its end after a later lap's would
        // otherwise make the calories fall.
        order_calorie_points(points);
        return points;
    }
    std::vector<std::pair<double, double>> totals;
    for (const SessionMessage& s : activity.sessions) {
        if (!s.total_calories || static_cast<int32_t>(*s.total_calories) < 0) {
            continue;
        }
        const double end = session_end(s, t).value_or(fallback_end);
        if (std::isfinite(end) && end > 0.0) {
            totals.emplace_back(end, static_cast<double>(*s.total_calories));
        }
    }
    std::stable_sort(totals.begin(), totals.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<VTCCaloriePoint> out{{0.0, 0.0}};
    double sum = 0.0;
    for (const auto& [end, calories] : totals) {
        sum += calories;
        add_calorie_point(out, {end, sum});
    }
    if (out.size() < 2) {
        out.clear();
    }
    return out;
}

std::optional<size_t> nearest_sample_index(const SampleStore& samples, double time) {
    if (samples.empty()) {
        return std::nullopt;
    }
    const double* times = samples.times();
    const size_t after =
        static_cast<size_t>(std::lower_bound(times, times + samples.size(), time) - times);
    if (after == samples.size()) {
        return after - 1;
    }
    if (after == 0) {
        return 0;
    }
    const double before_gap = time - samples.elapsed(after - 1);
    const double after_gap = samples.elapsed(after) - time;
    return before_gap <= after_gap ? after - 1 : after;
}

bool add_lap_distance_samples(TelemetrySeries& series, const std::vector<LapMessage>& laps,
                              const std::vector<SessionMessage>& sessions, const TimerTimeline& t,
                              std::optional<double> total_distance, double initial_offset) {
    if (series.samples.empty() || laps.empty()) {
        return false;
    }
    // The laps are placed against the series as it was; its samples change only after the walk.
    const TelemetrySeries& source = series;
    std::vector<std::pair<size_t, double>> moved;
    std::optional<double> latest_end;
    std::optional<double> cap = total_distance;
    for (const SessionMessage& s : sessions) {
        const std::optional<double> end = session_end(s, t);
        if (end && std::isfinite(*end) && (!latest_end || *end > *latest_end)) {
            latest_end = end;
        }
        if (!total_distance && s.total_distance && std::isfinite(*s.total_distance) &&
            (!cap || *s.total_distance > *cap)) {
            cap = s.total_distance;
        }
    }
    std::vector<const LapMessage*> order;
    for (const LapMessage& lap : laps) {
        order.push_back(&lap);
    }
    const auto key = [](const LapMessage* lap) {
        return lap->start_time ? *lap->start_time : lap->timestamp.value_or(0);
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](const LapMessage* a, const LapMessage* b) { return key(a) < key(b); });
    double sum = 0.0;
    double last = 0.0;
    bool changed = false;
    std::vector<TelemetrySample> added;
    const double first_elapsed = source.samples.elapsed(0);
    const double last_elapsed = source.samples.elapsed(source.samples.size() - 1);
    for (const LapMessage* lap : order) {
        if (!lap->total_distance || !std::isfinite(*lap->total_distance) ||
            !(*lap->total_distance > 0.0)) {
            continue;
        }
        const bool timer = lap->total_timer_time.has_value();
        const std::optional<double> duration =
            timer ? lap->total_timer_time : lap->total_elapsed_time;
        if (!duration || !std::isfinite(*duration) || !(*duration > 0.0)) {
            continue;
        }
        sum += *lap->total_distance;
        if (cap && sum > *cap + 0.01) {
            continue;
        }
        // The laps count from the device's zero, the samples from the first recorded distance.
        const double anchored = std::max(sum - initial_offset, 0.0);
        double h = 0.0;
        if (lap->start_time) {
            const double start = static_cast<double>(*lap->start_time);
            h = timer ? t.map(start) + *duration : t.map(start + *duration);
        } else if (lap->timestamp) {
            h = t.map(static_cast<double>(*lap->timestamp));
        } else {
            continue;
        }
        if (lap->timestamp) {
            const double l = t.map(static_cast<double>(*lap->timestamp));
            if (l > 0.0 && std::fabs(l - h) > 0.0005) {
                const TelemetrySample at = frame_to_sample(source, l);
                if (at.has(kDistance) && std::fabs(at.distance - anchored) <= 0.01) {
                    h = l;
                }
            }
        }
        if (!std::isfinite(h) || h <= 0.0 || anchored <= last + 0.001 ||
            (latest_end && h > *latest_end + 0.001)) {
            continue;
        }
        TelemetrySample at = frame_to_sample(source, h);
        if (!at.has(kDistance) || std::fabs(at.distance - anchored) > 25.0) {
            continue;
        }
        const std::optional<size_t> near = nearest_sample_index(series.samples, h);
        if (near && std::fabs(series.samples.elapsed(*near) - h) <= 0.25) {
            moved.emplace_back(*near, anchored);
        } else {
            at.elapsed = h;
            put(at, field::distance, anchored);
            at.synthetic = true;
            if (at.has(kClockTime)) {
                if (h > last_elapsed) {
                    at.clock_time += h - last_elapsed;
                } else if (h < first_elapsed) {
                    at.clock_time += h - first_elapsed;
                }
            }
            added.push_back(std::move(at));
        }
        changed = true;
        last = anchored;
    }
    for (const auto& [index, distance] : moved) {
        series.samples.put(index, field::distance, distance);
        series.samples.set_synthetic(index, true);
    }
    for (const TelemetrySample& s : added) {
        series.samples.push_back(s);
    }
    sort_samples(series.samples);
    return changed;
}

void extend_to_session_end(TelemetrySeries& series, const std::vector<SessionMessage>& sessions,
                           const TimerTimeline& timeline, std::optional<double> total,
                           double initial_offset) {
    const TelemetrySample tail = series.samples.back();
    const double m = tail.elapsed;
    const double n = tail.has(kDistance) ? tail.distance : 0.0;
    double q_end = 0.0;
    const SessionMessage* q = last_ending_session(sessions, timeline, q_end);
    if (q == nullptr) {
        return;
    }
    const double d = total ? *total : *q->total_distance;
    const double u = std::max(d - initial_offset, 0.0);
    if (!(q_end > m + 0.0005 || u > n + 0.01)) {
        return;
    }
    TelemetrySample done = tail;
    done.synthetic = true;
    done.elapsed = std::max(q_end, m);
    assign(done, field::calories, calories_at(series.calorie_points, done.elapsed));
    put(done, field::distance, std::max(u, n));
    if (done.has(kClockTime)) {
        done.clock_time += done.elapsed - m;
    } else if (q->timestamp) {
        put(done, field::clock_time, static_cast<double>(*q->timestamp) + kFitEpoch);
    }
    if (tail.has(kDistance) && done.elapsed - m >= 1.0) {
        const double v = (done.distance - tail.distance) / (done.elapsed - m);
        if (std::isfinite(v) && v >= 0.0) {
            put(done, field::speed, v);
        }
    }
    if (done.elapsed == m) {
        series.samples.set_row(series.samples.size() - 1, done);
    } else {
        series.samples.push_back(done);
    }
    series.duration = done.elapsed;
    normalize_samples(series, false);
}

} // namespace vtc
