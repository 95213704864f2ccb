#pragma once
// The failure every model reader reports: an unsupported file type, a file that cannot be read as
// the model it claims to be, or a file without triangles. what() is the text the window shows.

#include "model/Error.h"

#include <string>

namespace vellomar {

class MeshLoaderError : public Error {
public:
    enum class Kind { unsupported, malformed, empty };

    // payload: the lower-cased file extension, possibly empty.
    static MeshLoaderError unsupported(std::string extension);
    // payload: the reason, shown after "The model could not be read: ".
    static MeshLoaderError malformed(std::string reason);
    static MeshLoaderError empty();

    Kind kind() const noexcept { return kind_; }
    const std::string& payload() const noexcept { return payload_; }

private:
    MeshLoaderError(Kind kind, std::string payload, const std::string& text);

    Kind kind_;
    std::string payload_;
};

} // namespace vellomar
