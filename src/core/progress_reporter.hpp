#pragma once
// One operation's progress records on their way to the page. Every long operation
// (install, verify, backup, restore) sends through one of these, so the rules the
// page relies on hold in one place: a step's count only moves forward, steps come
// at most once per `gap` (the last of a stage always goes out), and the final
// record goes out exactly once, after which nothing more does. Records may come
// from several threads (an install's rate ticker and its own thread).

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace orvex {

// Steps at their own pace: every one that moves forward goes out.
inline constexpr std::chrono::milliseconds kEveryStep{0};

template <class Record>
class ProgressReporter {
public:
    using Sink = std::function<void(const Record&)>;
    using Now = std::function<std::chrono::steady_clock::time_point()>;

    explicit ProgressReporter(Sink sink, std::chrono::milliseconds gap = kEveryStep,
                              Now now = &std::chrono::steady_clock::now)
        : sink_(std::move(sink)), gap_(gap), now_(std::move(now)) {}

    ProgressReporter(const ProgressReporter&) = delete;
    ProgressReporter& operator=(const ProgressReporter&) = delete;

    // A record that opens a stage (a phase change, a stage's first count): it goes
    // out at once and starts the stage's count and time afresh.
    void begin(const Record& record) {
        std::lock_guard l(m_);
        if (finished_) return;
        last_done_.reset();
        last_sent_ = now_();
        send(record);
    }

    // A step of the current stage with `done` of it finished. It goes out when
    // `done` is past the last count sent and either `gap` has passed since the last
    // record or `last` marks the stage's end. `make` builds the record only then.
    template <class Make>
    void step(std::uint64_t done, bool last, Make&& make) {
        std::lock_guard l(m_);
        if (finished_) return;
        if (last_done_ && done <= *last_done_) return;
        const auto now = gap_ > kEveryStep ? now_() : std::chrono::steady_clock::time_point{};
        if (!last && gap_ > kEveryStep && now - last_sent_ < gap_) return;
        last_done_ = done;
        last_sent_ = now;
        send(std::forward<Make>(make)());
    }

    // A record the caller paces itself (the download ticker's): it goes out unless
    // the final record already has.
    void send_paced(const Record& record) {
        std::lock_guard l(m_);
        if (!finished_) send(record);
    }

    // The operation's last record; only the first call sends.
    void finish(const Record& record) {
        std::lock_guard l(m_);
        if (finished_) return;
        finished_ = true;
        send(record);
    }

private:
    void send(const Record& record) {
        if (sink_) sink_(record);
    }

    std::mutex m_;
    Sink sink_;
    std::chrono::milliseconds gap_;
    Now now_;
    std::optional<std::uint64_t> last_done_;
    std::chrono::steady_clock::time_point last_sent_{};
    bool finished_ = false;
};

}  // namespace orvex
