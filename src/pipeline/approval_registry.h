#pragma once
// The process-wide table of one-time approval challenges.

namespace dovoz {

class ApprovalRegistry {
public:
    ApprovalRegistry() = default;
};

} // namespace dovoz
