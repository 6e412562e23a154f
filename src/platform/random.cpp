/*
 * Fills buffers from the kernel through a stateless RandomSource, asking again after short reads
 * until the whole span is written or an error is returned.
 */
#include "platform/random.hpp"

#include <cerrno>
#include <cstring>

#include <sys/random.h>

namespace orvex {
namespace {

class KernelRandom final : public RandomSource {
public:
    std::expected<void, std::string> fill(std::span<unsigned char> out) override {
        std::size_t done = 0;
        while (done < out.size()) {
            ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
            if (n < 0) {
                // A signal interrupted the call; `done` has not moved, so the same request is
                // repeated.
                if (errno == EINTR) continue;
                return std::unexpected(std::string("getrandom: ") + std::strerror(errno));
            }
            done += static_cast<std::size_t>(n);
        }
        return {};
    }
};

}  // namespace

std::unique_ptr<RandomSource> make_system_random() { return std::make_unique<KernelRandom>(); }

}  // namespace orvex
