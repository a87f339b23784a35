#pragma once
// The action framework in one include: data and JSON forms (types.hpp),
// argument binding (args.hpp), encoded actions, errors and the decoder
// registry (registry.hpp), catalogue records (resource.hpp), and the door
// (door.hpp). Formats and error texts: docs/actions-formats.md.

#include "runtime/actions/args.hpp"
#include "runtime/actions/door.hpp"
#include "runtime/actions/registry.hpp"
#include "runtime/actions/resource.hpp"
#include "runtime/actions/types.hpp"
