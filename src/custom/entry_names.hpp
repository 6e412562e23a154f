#pragma once
// Name rules of the custom folder: operation keys of entry changes and the
// reserved device names that no entry or manifest path component may carry.

#include <string>
#include <string_view>

namespace orvex {

// The base before the first ".", trailing white space removed, ASCII-lower-cased,
// is one of con, prn, aux, nul, com0-9, lpt0-9, conin$, conout$, clock$.
bool is_reserved_device_name(std::string_view name);

// "content:" + key for a pack folder ("orvex-" + a valid pack key, any ASCII case),
// otherwise "custom:entry:" + the ASCII-lower-cased name.
std::string entry_operation_key(std::string_view name);

}  // namespace orvex
