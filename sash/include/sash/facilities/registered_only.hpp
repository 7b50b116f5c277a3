#pragma once
// Facilities that hold only their key and settings: they answer no page
// command, so one addressed to them is refused at the gate unless a grant
// allows it, and is then answered "Command <name> not found".

#include <string_view>

#include "sash/facility.hpp"

namespace sash {

class FsFacility final : public Facility {
  public:
    std::string_view name() const override { return "fs"; }
};

class ProcessFacility final : public Facility {
  public:
    std::string_view name() const override { return "process"; }
};

// The persistent key-value store with its builder's defaults.
struct StoreSettings {
    bool auto_save = true;
};

class StoreFacility final : public Facility {
  public:
    explicit StoreFacility(StoreSettings settings = {}) : m_settings(settings) {}
    std::string_view name() const override { return "store"; }
    const StoreSettings& settings() const { return m_settings; }

  private:
    StoreSettings m_settings;
};

} // namespace sash
