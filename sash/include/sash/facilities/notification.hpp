#pragma once
// Desktop notifications through the freedesktop notification service on the
// session bus. Showing hands the notification to a worker thread of its own
// and returns at once: the service may take long to answer, or never answer.

#include <string>
#include <string_view>

#include "sash/facility.hpp"
#include "sash/result.hpp"

namespace sash {

class NotificationFacility final : public Facility {
  public:
    std::string_view name() const override { return "notification"; }

    // Registers the application's product name with the notification
    // library, once per process.
    Result<void> setup(const AppHandle& app) override;

    // Queues a notification posted under the application's identifier and
    // returns at once. It fails only for what it can tell without waiting:
    // the facility is not set up, there is no session bus at all, or too many
    // notifications are still waiting to be shown.
    Result<void> show(std::string title, std::string body);

  private:
    std::string m_desktop_entry;
    bool m_set_up = false;
};

} // namespace sash
