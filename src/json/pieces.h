// A JSON text written in pieces, so that a long answer or document is never
// held whole: the writer's text is handed on whenever it has grown to a
// piece, and dropped.
#pragma once

#include "base/result.h"
#include "json/json.h"

#include <cstddef>
#include <functional>
#include <string_view>

namespace hv::json {

// Where the pieces go; its first error ends the writing.
using PieceSink = std::function<Result<Done>(std::string_view)>;
// The size of a piece.
inline constexpr std::size_t piece_bytes = std::size_t(1) << 20;
// Hands the text written so far to `send`, and drops it, once it runs to
// `piece_bytes` or more; `at_end`: whatever it holds. Without `send` the
// text stays in the writer.
Result<Done> hand_on(Writer& w, PieceSink const& send, bool at_end = false);

} // namespace hv::json
