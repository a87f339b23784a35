#pragma once
// The rich-text document model: everything a caller needs in one include.

#include "runtime/qdoc/blobstore.hpp"
#include "runtime/qdoc/history.hpp"
#include "runtime/qdoc/ids.hpp"
#include "runtime/qdoc/links.hpp"
#include "runtime/qdoc/markdown.hpp"
#include "runtime/qdoc/model.hpp"
#include "runtime/qdoc/mut.hpp"
#include "runtime/qdoc/outline.hpp"
#include "runtime/qdoc/schema.hpp"
#include "runtime/qdoc/types.hpp"
