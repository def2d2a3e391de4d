#pragma once
// URLs as the launcher's requests take them: texts joined by the program,
// never escaped by it, checked and made fit for the wire here.
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace platform {

struct RequestURL {
  // The URL with every byte after the host that may not stand raw in a path,
  // query or fragment percent-encoded (escapes already there kept as they
  // are), the scheme in lower case: the form the log shows.
  std::string canonical;
  // What is sent: the canonical form without its fragment.
  std::string request;
};

// Fails for a '%' not followed by two hexadecimal digits, an ASCII control
// character anywhere, or a scheme other than http and https. Nothing else
// is changed: the first "?" starts the query and the first "#" the fragment,
// "." and ".." segments stay as they are.
base::Error ParseRequestURL(std::string_view text, RequestURL& url);

}  // namespace platform
