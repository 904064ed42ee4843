#pragma once
// The application's LoopbackGet for tests, counting the requests it makes.

#include "engine/llama_slot.h"

#include <atomic>
#include <memory>

namespace dovoz::testing {

struct CountingLoopbackGet {
    std::shared_ptr<std::atomic<int>> requests = std::make_shared<std::atomic<int>>(0);
    LoopbackGet get;
};

[[nodiscard]] CountingLoopbackGet make_loopback_get();

} // namespace dovoz::testing
