#pragma once
// The desktop shell: start-up, the setup hook and the main window.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sash/app.hpp"
#include "sash/builder.hpp"
#include "sash/context.hpp"
#include "sash/result.hpp"

namespace velto_desktop {

// The password's UTF-8 bytes, unchanged, as the vault's key material.
std::vector<std::uint8_t> vault_key_from_password(const std::string& password);

// The builder with the ten facilities in their order and both hooks.
sash::Builder make_builder();

using ContextFactory = std::function<sash::Context(const sash::EmbeddedAssets&)>;

// Builds the context on the context-creation thread, then builds and runs
// the application. Never returns.
[[noreturn]] void run_application(sash::Builder builder, ContextFactory create_context,
                                  const sash::EmbeddedAssets& assets);

// The program's entry routine.
[[noreturn]] void main();

enum class Edition { Normal, Demo };

Edition edition_for(std::string_view identifier);
std::string_view window_title(Edition edition);
std::string_view desktop_user_agent(Edition edition);

sash::Result<void> setup_shell(sash::AppHandle& app);

} // namespace velto_desktop
