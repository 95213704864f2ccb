#pragma once
// The failure every model reader reports: an unsupported file type, a file that cannot be read as
// the model it claims to be, a file without triangles, or a model too large for this computer's
// memory (ModelBudget). what() is the text the window shows.

#include "model/Error.h"

#include <cstdint>
#include <string>

namespace vellomar {

class MeshLoaderError : public Error {
public:
    enum class Kind { unsupported, malformed, empty, tooLarge };
    // What a too-large model has too much of.
    enum class Measure { triangles, vertices, bytes, references };

    // payload: the lower-cased file extension, possibly empty.
    static MeshLoaderError unsupported(std::string extension);
    // payload: the reason, shown after "The model could not be read: ".
    static MeshLoaderError malformed(std::string reason);
    static MeshLoaderError empty();
    // "The model is too large to load: …", telling `amount` of the measure (exactly, or "over" it
    // when the reader stopped counting there) and, for an exact amount, the budget's `limit`.
    // payload: the text after "is too large to load: ".
    static MeshLoaderError tooLarge(Measure measure, std::uint64_t amount, bool exact, std::uint64_t limit);
    // The same failure naming the file: "“big.stl” is too large to load: …". Other kinds are
    // returned as they are.
    MeshLoaderError named(const std::string& fileName) const;

    Kind kind() const noexcept { return kind_; }
    const std::string& payload() const noexcept { return payload_; }

private:
    MeshLoaderError(Kind kind, std::string payload, const std::string& text);

    Kind kind_;
    std::string payload_;
};

} // namespace vellomar
