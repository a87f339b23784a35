#pragma once
// Which link targets a document may carry. Shared by the Markdown import and
// the word processor's hyperlink checks, so that every path into a "link"
// mark applies the same test.

#include <string_view>

namespace qdoc::links {

// A target is safe when, in this order:
//  - it is not empty, has no leading or trailing Unicode white space and has
//    at most 2048 characters;
//  - "#name" is accepted when name is 1 to 128 bytes of ASCII letters, digits,
//    "-" and "_" (a bookmark in the document); any other "#..." is refused;
//  - otherwise it must be a URL: "https://" with a host, no user name and no
//    password, or "mailto:" whose path holds an "@" that is neither its first
//    nor its last character. The scheme is matched ignoring ASCII case.
//    Everything else is refused, and so is anything the parse below does not
//    read plainly: control characters, backslashes, "https:" without "//",
//    a port that is not a number up to 65535, a host with characters a host
//    cannot hold, or "mailto://".
bool is_safe_link_target(std::string_view target);

}  // namespace qdoc::links
