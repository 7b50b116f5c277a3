/*
 * Decides whether a page may run a command, reading command names as "plugin:<facility>|<command>"
 * and classing document addresses as local or remote by their scheme.
 */
#include "sash/gate.hpp"

#include "sash/assets.hpp"
#include "sash/text.hpp"

namespace sash {

// Example: "plugin:event|listen" gives facility event and command listen; "plugin:event" gives an
// empty command; a name without the prefix is an app command.
CommandName split_command_name(std::string_view name) {
    constexpr std::string_view prefix = "plugin:";
    if (!name.starts_with(prefix))
        return CommandName{false, {}, name};
    auto rest = name.substr(prefix.size());
    auto bar = rest.find('|');
    if (bar == std::string_view::npos)
        return CommandName{true, rest, {}};
    auto command = rest.substr(bar + 1);
    // Pieces after a second "|" are ignored.
    command = command.substr(0, command.find('|'));
    return CommandName{true, rest.substr(0, bar), command};
}

DocumentKind CommandGate::classify(std::string_view document_address) {
    // The application serves only its own scheme; an address on it (the local
    // origin or anything below it) is a local document.
    return scheme_of(document_address) == local_scheme ? DocumentKind::Local : DocumentKind::Remote;
}

std::optional<std::string> CommandGate::check(std::string_view name,
                                              std::string_view document_address) const {
    auto parsed = split_command_name(name);
    auto kind = classify(document_address);
    // App commands from local documents pass unchecked unless the grants carry an app command
    // table.
    bool examined = parsed.is_facility || kind == DocumentKind::Remote || m_grants.has_app_command_table;
    if (!examined)
        return std::nullopt;
    // Once examined, the channel fetch passes whatever the grants say.
    if (name == channel_fetch_command)
        return std::nullopt;

    auto refused = [&] { return "Command " + std::string(name) + " not allowed by ACL"; };
    // A denial wins over any grant; a granted name must also list the document's origin, or
    // "local" for local documents.
    if (m_grants.denied.contains(name))
        return refused();
    auto allowed = m_grants.allowed.find(name);
    if (allowed == m_grants.allowed.end())
        return refused();
    const auto& origins = allowed->second;
    bool matches = kind == DocumentKind::Local ? origins.contains("local")
                                               : origins.contains(origin_of(document_address));
    if (!matches)
        return refused();
    return std::nullopt;
}

} // namespace sash
