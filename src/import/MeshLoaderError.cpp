#include "import/MeshLoaderError.h"

#include <utility>

namespace vellomar {

MeshLoaderError::MeshLoaderError(Kind kind, std::string payload, const std::string& text)
    : Error(text)
    , kind_(kind)
    , payload_(std::move(payload))
{
}

MeshLoaderError MeshLoaderError::unsupported(std::string extension)
{
    std::string text = "“" + extension + "” files aren’t supported yet. Try STL, OBJ or 3MF.";
    return MeshLoaderError(Kind::unsupported, std::move(extension), text);
}

MeshLoaderError MeshLoaderError::malformed(std::string reason)
{
    std::string text = "The model could not be read: " + reason;
    return MeshLoaderError(Kind::malformed, std::move(reason), text);
}

MeshLoaderError MeshLoaderError::empty()
{
    return MeshLoaderError(Kind::empty, std::string(), "That file doesn’t contain any triangles.");
}

} // namespace vellomar
