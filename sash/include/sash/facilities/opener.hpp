#pragma once
// The URL opener: hands an address to the operating system's default handler
// for its scheme.

#include <string>
#include <string_view>
#include <vector>

#include "sash/facility.hpp"
#include "sash/result.hpp"

namespace sash {

struct OpenerSettings {
    // Adds a page script that sends the opener's "open_url" page command for
    // clicks on links meant for another window (target "_blank", or Ctrl or
    // Shift held) to http, https, mailto and tel addresses.
    bool link_click_script = false;
};

class OpenerFacility final : public Facility {
  public:
    explicit OpenerFacility(OpenerSettings settings = {}) : m_settings(settings) {}

    std::string_view name() const override { return "opener"; }
    std::vector<std::string> page_scripts() const override;
    const OpenerSettings& settings() const { return m_settings; }

    // Starts handing the address to the default handler of its scheme and
    // returns at once: it never waits for the handler, and never goes through
    // a shell. Fails at once for a text without a URI scheme or with a NUL
    // byte; a failure found later (no handler, a handler that cannot be
    // started) is logged under "sash::opener". Main thread.
    Result<void> open_url(const std::string& url);

  private:
    OpenerSettings m_settings;
};

} // namespace sash
