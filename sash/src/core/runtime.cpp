#include "sash/runtime.hpp"

#include <algorithm>
#include <thread>

namespace sash {

Runtime& Runtime::global() {
    // Never destroyed: detached tasks may still run while the process ends,
    // and joining a pool whose listener blocks in accept would hang the exit.
    static Runtime* runtime = new Runtime(std::max(4u, std::thread::hardware_concurrency()));
    return *runtime;
}

} // namespace sash
