#pragma once
// The command gate: every page command meets it before a facility or the
// command hook sees it.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace sash {

enum class DocumentKind { Local, Remote };

struct CommandName {
    bool is_facility = false;  // "plugin:<facility>|<command>"
    std::string_view facility; // empty for a program command
    std::string_view command;  // the command part, or the whole name
};

CommandName split_command_name(std::string_view name);

// The resolved grants. A facility command, any command from a remote
// document, and any command at all once the application has a command table,
// goes on only if a grant allows it for the sending document's origin and no
// grant denies it; empty grants refuse every command they examine.
struct Grants {
    // Command name -> origins for which it is allowed ("local" or an origin).
    std::map<std::string, std::set<std::string>, std::less<>> allowed;
    std::set<std::string, std::less<>> denied;
    bool has_app_command_table = false;
};

// The framework's own command for fetching channel data, allowed without grant.
inline constexpr std::string_view channel_fetch_command = "plugin:__channel__|fetch";

class CommandGate {
  public:
    explicit CommandGate(Grants grants) : m_grants(std::move(grants)) {}

    static DocumentKind classify(std::string_view document_address);

    // Nothing when the command goes on; the rejection text when it is refused.
    std::optional<std::string> check(std::string_view name, std::string_view document_address) const;

  private:
    Grants m_grants;
};

} // namespace sash
