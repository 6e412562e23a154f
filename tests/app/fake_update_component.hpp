/*
 * Plays an updater whose every outcome is set by the test in public fields before the code under
 * test runs. That code asks for a checker, which reads the script, the counters and the clock
 * through a reference back to the component, so the component must outlive its checkers. Downloads
 * move the fake clock instead of waiting. A mutex guards the recorded settings and installs and
 * the counters are atomic, but the scripted fields are unguarded and should not change during a
 * call.
 */
#pragma once
// An update component scripted by the test: what setting up, checking and
// downloading give, chunk by chunk on a fake clock, and what installing gives.

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "app/update_component.hpp"
#include "fake_clock.hpp"

namespace orvex::test {

class FakeUpdateComponent final : public UpdateComponent {
public:
    struct Chunk {
        std::uint64_t length;
        std::chrono::milliseconds after;  // the clock moves this much before the chunk
    };

    explicit FakeUpdateComponent(FakeClock& clock) : clock_(clock) {}

    std::optional<std::string> setup_failure;
    // Defaults to a successful check that found no update; an error string stands for a check that
    // failed.
    std::expected<std::optional<UpdateRelease>, std::string> check_result = std::optional<UpdateRelease>();
    std::vector<Chunk> chunks;
    // Passed to the progress callback as it is, not summed from the chunks, so a test can leave
    // the size unknown or make it disagree.
    std::optional<std::uint64_t> total;
    std::optional<std::string> download_failure;  // after the chunks
    std::optional<std::string> install_failure;
    // Runs at the start of each check (a test can hold a check there).
    std::function<void()> on_check;

    std::atomic<int> setups{0};
    std::atomic<int> checks{0};
    std::atomic<int> downloads{0};

    std::expected<std::unique_ptr<UpdateChecker>, std::string> checker(const UpdaterSettings& settings) override {
        // Counted and recorded before the scripted failure, so failed setups show up too.
        ++setups;
        {
            std::lock_guard l(m_);
            last_settings_ = settings;
        }
        if (setup_failure) return std::unexpected(*setup_failure);
        return std::make_unique<Checker>(*this);
    }

    std::expected<void, std::string> install(const ReadyUpdate& update) override {
        std::lock_guard l(m_);
        // Kept even when the install then fails, so a test can see what was attempted.
        installed_.push_back(update);
        if (install_failure) return std::unexpected(*install_failure);
        return {};
    }

    std::vector<ReadyUpdate> installed() const {
        std::lock_guard l(m_);
        return installed_;
    }
    UpdaterSettings last_settings() const {
        std::lock_guard l(m_);
        return last_settings_;
    }

    static UpdateRelease release(std::string version, std::optional<std::string> notes = std::nullopt) {
        return UpdateRelease{std::move(version), std::move(notes), "https://cdn.orvex.test/orvex", {}};
    }

private:
    class Checker final : public UpdateChecker {
    public:
        explicit Checker(FakeUpdateComponent& owner) : owner_(owner) {}
        std::expected<std::optional<UpdateRelease>, std::string> check() override {
            ++owner_.checks;
            if (owner_.on_check) owner_.on_check();
            return owner_.check_result;
        }
        std::expected<std::vector<std::uint8_t>, std::string> download(const UpdateRelease&,
                                                                       const ChunkFn& on_chunk) override {
            ++owner_.downloads;
            std::vector<std::uint8_t> bytes;
            // Chunks of 10 bytes after 100 ms and 5 after 50 ms advance the clock by 150 ms,
            // report 10 and then 5, not a running total, and return 15 bytes.
            for (const auto& c : owner_.chunks) {
                owner_.clock_.advance(c.after);
                bytes.insert(bytes.end(), c.length, std::uint8_t{0x42});
                on_chunk(c.length, owner_.total);
            }
            if (owner_.download_failure) return std::unexpected(*owner_.download_failure);
            return bytes;
        }

    private:
        FakeUpdateComponent& owner_;
    };

    FakeClock& clock_;
    mutable std::mutex m_;
    std::vector<ReadyUpdate> installed_;
    UpdaterSettings last_settings_;
};

}  // namespace orvex::test
