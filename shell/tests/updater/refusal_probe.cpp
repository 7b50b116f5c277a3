// Builds the application with the updater facility and a service origin on
// the plain http scheme, so that start-up must stop at the facility's set-up.

#include <memory>
#include <string>

#include "context.hpp"
#include "sash/builder.hpp"
#include "sash/facilities/updater.hpp"
#include "sash_test/assets.hpp"

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    auto context = velto_desktop::create_application_context(
        sash_test::no_documents(),
        velto_desktop::Settings{argv[1], "static.velto.example", "cHVia2V5", "Velto"});
    sash::Builder builder;
    builder.facility(std::make_unique<sash::UpdaterFacility>());
    std::move(builder).run(std::move(context));
}
