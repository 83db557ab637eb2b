#pragma once
// The settings store. It keeps the live values of the five options that
// other threads read while they run (listing, icons, copying, deleting).

#include <atomic>

namespace Kw_Config {

class Config
{
public:
    Config() = default;

    // Check states 0 or 2; any non-zero value means on.
    std::atomic<int> showHidden{0};
    std::atomic<int> showThumbs{2};
    std::atomic<int> useInternalFileCopy{0};
    std::atomic<int> showIcons{0};
    std::atomic<int> confirmDelete{2};
};

} // namespace Kw_Config
