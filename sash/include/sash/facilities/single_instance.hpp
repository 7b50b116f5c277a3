#pragma once
// The single-instance facility: a later launch hands its argument list and
// working directory to the running instance over a local socket and ends
// with exit status 0; the running instance calls its callback for each.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sash/app.hpp"
#include "sash/facilities/single_instance_handover.hpp"
#include "sash/facility.hpp"
#include "sash/result.hpp"

namespace sash {

// Called on a runtime thread, once per hand-over, one call at a time, in the
// order in which the hand-overs were read: the next call begins only after
// this one returned.
using SecondInstanceCallback =
    std::function<void(const AppHandle& app, std::vector<std::string> args, std::string cwd)>;

class SingleInstanceFacility final : public Facility {
  public:
    explicit SingleInstanceFacility(SecondInstanceCallback callback) : m_callback(std::move(callback)) {}

    std::string_view name() const override { return "single-instance"; }

    // Hands over and ends the process with status 0 when an instance
    // listens; otherwise becomes the listening instance, or, when the socket
    // cannot be used, runs on without listening. Never fails the build.
    Result<void> setup(const AppHandle& app) override;

  private:
    SecondInstanceCallback m_callback;
};

} // namespace sash
