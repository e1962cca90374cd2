// Which room address from the service may be handed to the system's shell to
// open in the player's browser.
#ifndef CORVANE_CORE_ROOM_ADDRESS_H_
#define CORVANE_CORE_ROOM_ADDRESS_H_

#include <string_view>

namespace corvane {

// True for an absolute https address, or an http one to this computer, that
// is a URI as written (RFC 3986: no space, control character or other byte
// outside its grammar): never a javascript:, file: or other scheme the shell
// would run or open, never text a shell might read in another way.
bool IsOpenableRoomAddress(std::string_view address);

}  // namespace corvane

#endif  // CORVANE_CORE_ROOM_ADDRESS_H_
