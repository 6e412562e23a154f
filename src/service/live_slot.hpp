#pragma once
// The one live event stream that may run: its id (chosen by the page) and the
// token that ends it.

#include <cstdint>
#include <mutex>
#include <optional>

#include "core/sync.hpp"

namespace orvex {

struct LiveStreamHandle {
    std::uint32_t id;
    CancelToken token;
};

struct LiveSlot {
    std::mutex mutex;
    std::optional<LiveStreamHandle> current;
};

}  // namespace orvex
