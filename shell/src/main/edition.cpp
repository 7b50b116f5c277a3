#include "main/shell.hpp"

namespace velto_desktop {

Edition edition_for(std::string_view identifier) {
    // Compared byte for byte: no case folding, trimming or normalisation.
    return identifier.ends_with(".demo") ? Edition::Demo : Edition::Normal;
}

std::string_view window_title(Edition edition) {
    return edition == Edition::Demo ? "Velto Demo" : "Velto";
}

std::string_view desktop_user_agent(Edition edition) {
    return edition == Edition::Demo ? "Velto-Desktop-Demo/1.0 (Sash)" : "Velto-Desktop/1.0 (Sash)";
}

} // namespace velto_desktop
