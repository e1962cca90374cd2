#include "core/room_address.h"

#include <boost/url/parse.hpp>

#include "core/settings.h"

namespace corvane {

bool IsOpenableRoomAddress(std::string_view address) {
  // Boost.URL's URI grammar refuses every byte that is not a URI's; the
  // scheme and host are the service address's rule.
  if (!boost::urls::parse_uri(boost::urls::string_view(address.data(), address.size())))
    return false;
  return IsAcceptableServiceURL(address);
}

}  // namespace corvane
