/*
 * Renders a reader error as its message, adding line and column when known.
 */
#include "core/src/json/errors.hpp"

namespace pimo_capture_core::json {

std::string ReadError::text() const {
    if (!position_)
        return message_;
    return fmt::format("{} at line {} column {}", message_, position_->line, position_->column);
}

}  // namespace pimo_capture_core::json
