#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>

#include "platform/flush_ahead.hpp"
#include "support/fault_file_system.hpp"
#include "support/test_support.hpp"

namespace orvex {
namespace {

using test::FsCall;
using test::FsOp;

// Holds each flush ahead until the test lets it go, so the test can write while
// one is under way.
class FlushGate {
public:
    explicit FlushGate(test::FaultFileSystem& fs) {
        fs.before = [this](const FsCall& call) -> std::optional<int> {
            if (call.op != FsOp::SyncVolumeAhead) return std::nullopt;
            std::unique_lock lock(m_);
            ++entered_;
            changed_.notify_all();
            changed_.wait(lock, [&] { return open_ || released_ >= entered_; });
            return std::nullopt;
        };
    }
    void wait_entered(int count) {
        std::unique_lock lock(m_);
        changed_.wait(lock, [&] { return entered_ >= count; });
    }
    void release_one() {
        std::lock_guard lock(m_);
        ++released_;
        changed_.notify_all();
    }
    void open() {
        std::lock_guard lock(m_);
        open_ = true;
        changed_.notify_all();
    }
    int entered() {
        std::lock_guard lock(m_);
        return entered_;
    }

private:
    std::mutex m_;
    std::condition_variable changed_;
    int entered_ = 0;
    int released_ = 0;
    bool open_ = false;
};

TEST(FlushAheadTest, FlushesEachStepOnItsWorkerWhileTheWritingGoesOn) {
    test::TempDir dir;
    test::FaultFileSystem fs;
    FlushGate gate(fs);
    {
        FlushAhead ahead(fs, dir.path(), 100);
        ahead.wrote(99);
        ahead.wrote(1);  // a step's worth
        gate.wait_entered(1);

        // The flush is held: the writing goes on without waiting for it, and all
        // that gathers meanwhile makes one more flush, not one per step.
        ahead.wrote(100);
        ahead.wrote(300);
        gate.release_one();
        gate.wait_entered(2);

        // Less than a step is flushed when the writing is over.
        ahead.wrote(30);
        ahead.finished();
        gate.release_one();
        gate.wait_entered(3);
        gate.open();
    }
    EXPECT_EQ(gate.entered(), 3);
    for (const FsCall& call : fs.calls()) {
        EXPECT_EQ(call.op, FsOp::SyncVolumeAhead);
        EXPECT_EQ(call.path, dir.path());
    }
}

}  // namespace
}  // namespace orvex
