#include "main/shell.hpp"

namespace velto_desktop {

std::vector<std::uint8_t> vault_key_from_password(const std::string& password) {
    // The password's bytes are the key: nothing is hashed, salted or cut.
    if (password.empty())
        return {};
    return std::vector<std::uint8_t>(password.begin(), password.end());
}

} // namespace velto_desktop
