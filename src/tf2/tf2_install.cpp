#include "tf2/tf2_install.hpp"

namespace orvex {

nlohmann::ordered_json tf2_install_to_json(const Tf2Install& install) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    // Native path bytes: the dispatcher refuses a reply whose path is not valid UTF-8.
    j["gameDir"] = install.gameDir.native();
    j["tfDir"] = install.tfDir.native();
    j["customDir"] = install.customDir.native();
    j["patchVersion"] = install.patchVersion ? nlohmann::ordered_json(*install.patchVersion) : nullptr;
    j["source"] = install.source;
    return j;
}

}  // namespace orvex
