#include "client/main/app.h"

namespace agent {

// TODO(feature): the relay session; until it exists there is never a link.
base::Status app::writeRevoke(const base::Context&) {
  return base::Error::io("not connected");
}

}  // namespace agent
