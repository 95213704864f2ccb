/*
 * Pairs each failure kind with its text through the private constructor, so callers can branch on
 * kind() without parsing the message.
 */
#include "engine/EngineError.h"

#include <utility>

namespace vellomar {

EngineError EngineError::failed(std::string message)
{
    // Only a zero-length text is replaced; one of blanks alone is kept.
    if (message.empty())
        message = "The slicing engine exited with an error.";
    return EngineError(Kind::failed, message);
}

EngineError EngineError::notFound()
{
    return EngineError(Kind::notFound, "The slicing engine (quenlo-slicer-engine) is missing from this installation.");
}

EngineError EngineError::cancelled() { return EngineError(Kind::cancelled, "Slicing was cancelled."); }

EngineError EngineError::missingOutput()
{
    return EngineError(Kind::missingOutput, "The engine finished but did not write a G-code file.");
}

} // namespace vellomar
